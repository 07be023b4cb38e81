#pragma once

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Answers the next modal dialog: a filter on the application sees the dialog shown and runs `answer`
// from inside its event loop, so no test polls for it. Should the answer leave it open (a failed check
// inside), the dialog is closed after a while, and a dialog that never comes stops the watch, so that a
// failure cannot hang the test or answer a later one.
inline void whenModal(std::function<void(QWidget *)> answer)
{
    class Watch : public QObject
    {
    public:
        explicit Watch(std::function<void(QWidget *)> a) : m_answer(std::move(a))
        {
            QTimer::singleShot(5000, this, [this] { deleteLater(); });
        }

    protected:
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            auto *w = qobject_cast<QWidget *>(watched);
            if (event->type() != QEvent::Show || !w || !w->isWindow() || !w->isModal() || m_fired)
                return false;
            m_fired = true;
            QPointer<QWidget> modal(w);
            // Posted, so it runs once the dialog's own event loop has started.
            QTimer::singleShot(0, w, [modal, answer = m_answer] {
                if (!modal)
                    return;
                answer(modal);
                QTimer::singleShot(5000, modal, [modal] {
                    if (modal && modal->isVisible())
                        modal->close();
                });
            });
            deleteLater();
            return false;
        }

    private:
        std::function<void(QWidget *)> m_answer;
        bool m_fired = false;
    };
    qApp->installEventFilter(new Watch(std::move(answer)));
}

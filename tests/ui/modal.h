#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Runs `answer` on the modal dialog once it is up. If the answer leaves it open (a failed check inside),
// the dialog is closed after a while so that a failure cannot hang the test.
inline void whenModal(std::function<void(QWidget *)> answer)
{
    auto *poll = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, tries, answer] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal && ++*tries < 500)
            return;
        poll->stop();
        poll->deleteLater();
        if (!modal)
            return;
        QPointer<QWidget> guard(modal);
        answer(modal);
        QTimer::singleShot(5000, modal, [guard] {
            if (guard && guard->isVisible())
                guard->close();
        });
    });
    poll->start(10);
}

#pragma once

#include "core/composedraft.h"
#include "core/packet.h"
#include "core/sendhistory.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace velmora {

class AutoReplies;
class AutoRepliesDialog;
class ComposePanel;
class SequenceRunner;
class SequencesDialog;
class ConnectionController;
class RepeatDialog;
class RepeatSender;

// The "Messages" menu and what stands behind it: saved messages in the settings file, the session's
// send history on Ctrl+Up and Ctrl+Down in the message box, and repeated sends.
class MessagesMenu : public QObject
{
    Q_OBJECT

public:
    // Sends as the Send button does; true when the packet went out (not declined at the preview, not refused).
    using SendFunction = std::function<bool(const QByteArray &text, const ComposeOptions &options)>;

    MessagesMenu(QWidget *window, QMenuBar *bar, ComposePanel *compose, ConnectionController *connections,
                 SendFunction send);
    ~MessagesMenu() override;

    QMenu *menu() const { return m_menu; }
    SendHistory &history() { return m_history; }
    RepeatSender *repeatSender() const { return m_repeat; }
    AutoReplies *autoReplies() const { return m_autoReplies; }
    SequenceRunner *sequenceRunner() const { return m_sequenceRunner; }

    void recordSent(const ComposeDraft &draft) { m_history.recordSent(draft); }

    void saveMessageAsClick();
    void manageMessagesClick();
    void sendRepeatedlyClick();
    void stopSendingClick();
    void autoRepliesClick();
    void sequencesClick();
    // Runs the saved sequence of that name; its steps must read.
    void runSequence(const QByteArray &name);
    void stopSequenceClick();
    // Repeats the message the compose controls hold now; count 0 repeats until stopped.
    void startRepeating(qint64 count, int intervalMs);
    // Rebuilds the saved messages' items from the settings file and the other items' states.
    void refresh();
    // The open dialogs' last edit, still waiting to be stored, goes to the settings file now.
    void storeEdits();

private:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void place(QMenuBar *bar);

    QWidget *m_window;
    ComposePanel *m_compose;
    QObject *m_messageBox = nullptr; // compared only, never used: it may outlive the panel at teardown
    ConnectionController *m_connections;
    SendFunction m_send;

    QMenu *m_menu = nullptr;
    QAction *m_saveAs = nullptr;
    QAction *m_savedEnd = nullptr;   // the separator after the saved messages' items
    QList<QAction *> m_savedItems;
    QAction *m_manage = nullptr;
    QAction *m_sendRepeatedly = nullptr;
    QAction *m_stopSending = nullptr;
    QAction *m_autoRepliesItem = nullptr;
    QAction *m_sequencesItem = nullptr;
    QMenu *m_runSequence = nullptr;
    QAction *m_stopSequence = nullptr;

    SendHistory m_history;
    RepeatSender *m_repeat = nullptr;
    RepeatDialog *m_repeatDialog = nullptr;
    AutoReplies *m_autoReplies = nullptr;
    QPointer<AutoRepliesDialog> m_autoRepliesDialog; // the window's child, editing what this owns
    SequenceRunner *m_sequenceRunner = nullptr;
    QPointer<SequencesDialog> m_sequencesDialog;
};

} // namespace velmora

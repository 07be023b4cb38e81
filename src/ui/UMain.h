#pragma once

#include "settings/composesettings.h"

#include <QByteArray>
#include <QMainWindow>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QTimer;

namespace velmora {

class ComposePanel;
class ConnectionController;
class CaptureSaver;
class DumpSaver;
class ListenDialog;
class LogView;
class MessagesMenu;
class TClientSocket;
class TfrmAbout;
class TfrmConfirmationBeforeSend;
class TfrmConnect;

// The main window: builds the compose panel, Send, the traffic log and the menu, and wires them to the
// connection controller, the Messages menu and the dump save, which do the work.
class TfrmVelmoraMain : public QMainWindow
{
    Q_OBJECT

public:
    explicit TfrmVelmoraMain(QWidget *parent = nullptr);
    ~TfrmVelmoraMain() override;

    // The program-wide dialogs the handlers run; owned by the caller.
    void setDialogs(TfrmConnect *connect, TfrmConfirmationBeforeSend *confirmation, TfrmAbout *about);

    // Appends one timestamped entry; dump entries keep their bytes raw.
    void AddLog(const QByteArray &entryText);
    void AddLogDump(const QByteArray &head, const QByteArray &bytes);

    TClientSocket *socket() const;
    LogView *log() const { return mmLog; }
    ConnectionController *connections() const { return m_connections; }
    ComposePanel *compose() const { return m_compose; }
    // True while Save Dump writes its file on the worker.
    bool isSavingDump() const;
    // Closes the window as the user would, for a signal that ends the program: open dialogs are cancelled
    // first, as their own event loops would otherwise keep the program running once the window is gone.
    void closeAsTerminated();

    void menuConnectClick();
    void menuDisConnectClick();
    void menuReconnectClick();
    void btnSendPacketClick();
    void timerUglyMethodTimer();
    void FormClose();
    void FormShow();
    void menuSaveDumpClick();
    void menuSaveCaptureClick();
    void cbMsgTypeChange();
    void menuAboutClick();
    void menuSplitReceivedClick();
    void menuListenClick();
    void menuDisconnectClientClick();
    void menuClearLogClick();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildControls();
    void buildMenu();
    void placeControls();
    void placePanel2Controls(int panelWidth);
    MainWindowSettings savedSettings() const;
    // One send as the Send button makes it; true when the packet went out.
    bool sendMessage(const QByteArray &text, const ComposeOptions &options);
    void splitModeChanged();
    // The clients a send can go to while listening, keeping the user's choice while others come and go.
    void refreshSendTo();
    bool eventFilter(QObject *watched, QEvent *event) override;

    QMenuBar *MainMenuVelmora = nullptr;
    QMenu *menuConnection = nullptr;
    QAction *menuConnect = nullptr;
    QAction *menuReconnect = nullptr;
    QAction *menuListen = nullptr;
    QAction *menuDisconnectClient = nullptr;
    QMenu *menuFile = nullptr;
    QAction *menuSaveDump = nullptr;
    QAction *menuSaveCapture = nullptr;
    QFrame *Panel1 = nullptr;
    QFrame *Panel2 = nullptr;
    LogView *mmLog = nullptr;
    QLabel *lbLogCaption = nullptr;
    QPushButton *btnSendPacket = nullptr;
    QComboBox *cbSendTo = nullptr;
    QTimer *timerUglyMethod = nullptr;
    QAction *menuAbout = nullptr;
    QMenu *menuView = nullptr;
    QAction *menuSplitReceived = nullptr;
    QAction *menuClearLog = nullptr;

    ComposePanel *m_compose = nullptr;
    ConnectionController *m_connections = nullptr;
    QString m_splitToolTip; // the split item's tooltip while it applies
    MessagesMenu *m_messages = nullptr;
    DumpSaver *m_dumpSaver = nullptr;
    CaptureSaver *m_captureSaver = nullptr;
    bool m_menuConnectDisconnects = false; // menuConnect runs menuDisConnectClick when set
    TfrmConnect *m_frmConnect = nullptr;
    TfrmConfirmationBeforeSend *m_frmConfirmation = nullptr;
    TfrmAbout *m_frmAbout = nullptr;
    ListenDialog *m_listenDialog = nullptr;
    bool m_shown = false;
    bool m_waitingForSave = false;
};

} // namespace velmora

#pragma once

#include "core/framesplitter.h"
#include "core/packet.h"
#include "log/logdocument.h"
#include "net/clientsocket.h"
#include "settings/composesettings.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMainWindow>

#include <exception>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QProgressDialog;
class QPushButton;
class QTimer;

namespace velmora {

class BackgroundDumpSave;
class LogView;
class MessageEdit;
class MessagesMenu;
class TfrmAbout;
class TfrmConfirmationBeforeSend;
class TfrmConnect;

// The main window: compose controls, Send, the traffic log, the menu, the client socket and the status poll.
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

    TClientSocket *socket() const { return sockClient; }
    LogView *log() const { return mmLog; }
    // True while Save Dump writes its file on the worker.
    bool isSavingDump() const;

    void menuConnectClick();
    void menuDisConnectClick();
    void sockClientRead();
    void btnSendPacketClick();
    void timerUglyMethodTimer();
    void FormClose();
    void FormShow();
    void menuSaveDumpClick();
    void sockClientConnect();
    void cbMsgTypeChange();
    void sockClientError(TErrorEvent errorEvent, int &errorCode);
    void menuAboutClick();
    void menuSplitReceivedClick();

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
    QByteArray recvEntryHead(qint64 count);
    QByteArray recvEntryLine(qint64 count);
    void readFrames(qint32 pending);
    void splitModeChanged();
    // Logs the bytes of a frame still waiting for its rest as one RECV entry; when the connection ended,
    // an "Incomplete frame" entry follows it.
    void flushWaitingFrame(bool connectionEnded);
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dumpSaveEnded(std::exception_ptr error);
    void showSaveProgress();
    void waitForDumpSave();

    QMenuBar *MainMenuVelmora = nullptr;
    QMenu *menuConnection = nullptr;
    QAction *menuConnect = nullptr;
    QMenu *menuFile = nullptr;
    QAction *menuSaveDump = nullptr;
    QFrame *Panel1 = nullptr;
    MessageEdit *mmMessage = nullptr;
    QFrame *Panel2 = nullptr;
    LogView *mmLog = nullptr;
    QLabel *lbLogCaption = nullptr;
    QLabel *Label1 = nullptr;
    QComboBox *cbMsgType = nullptr;
    QPushButton *btnSendPacket = nullptr;
    TClientSocket *sockClient = nullptr;
    QTimer *timerUglyMethod = nullptr;
    QComboBox *cbHeaderLength = nullptr;
    QCheckBox *cbHeaderSettings = nullptr;
    QFileDialog *sdSaveDump = nullptr;
    QCheckBox *cbPreviewFirst = nullptr;
    QAction *menuAbout = nullptr;
    QMenu *menuView = nullptr;
    QAction *menuSplitReceived = nullptr;

    // Received data split into frames by the length header, when the user turns it on.
    FrameSplitter m_splitter;
    std::vector<FrameCut> m_cuts;
    QByteArray m_frameHeads; // the heads of one read's frames, side by side
    std::vector<LogDocument::DumpPart> m_frameParts;
    QByteArray m_waitingFrameHead; // the waiting bytes' RECV head up to its length, "Length=" last
    bool m_readingFrames = false;
    bool m_endedWhileReading = false;

    qint32 m_lastReceivedCount = 0;

    bool m_menuConnectDisconnects = false; // menuConnect runs menuDisConnectClick when set
    TfrmConnect *m_frmConnect = nullptr;
    TfrmConfirmationBeforeSend *m_frmConfirmation = nullptr;
    TfrmAbout *m_frmAbout = nullptr;
    MessagesMenu *m_messages = nullptr;
    QString m_lastDumpName;
    bool m_shown = false;
    std::unique_ptr<BackgroundDumpSave> m_dumpSave;
    QProgressDialog *pdSaveDump = nullptr;
    QTimer *m_saveProgressTimer = nullptr;
    QElapsedTimer m_saveClock;
    bool m_waitingForSave = false;
};

} // namespace velmora

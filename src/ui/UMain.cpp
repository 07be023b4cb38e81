#include "ui/UMain.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "core/hex.h"
#include "core/inttext.h"
#include "core/logtext.h"
#include "core/send.h"
#include "log/dumpfile.h"
#include "log/fixedfont.h"
#include "log/logview.h"
#include "settings/composesettings.h"
#include "settings/inifile.h"
#include "settings/settingspath.h"
#include "ui/UFrmAbout.h"
#include "ui/UFrmConfirmation.h"
#include "ui/UFrmConnect.h"
#include "ui/buttonenterkeys.h"
#include "ui/fileversion.h"
#include "ui/messageedit.h"
#include "ui/messagesmenu.h"
#include "ui/textboxes.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QEventLoop>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <charconv>
#include <cstring>
#include <span>

namespace velmora {

namespace {

constexpr int DesignClientWidth = 678;
constexpr int DesignClientHeight = 444;
constexpr qint32 ReadChunk = 1 << 20;

constexpr int DesignPanelHeight = 33;

// Places a control at its design position, shifted down by dy; a platform font larger than the design font
// may widen or heighten it, in which case it grows about its design centre line so that nothing is clipped.
void place(QWidget *w, int left, int top, int width, int height, int dy)
{
    const QSize hint = w->sizeHint();
    const int h = qMax(height, hint.height());
    // A low control (the log caption) stays within its band however tall the font makes it.
    const int y = qMin(dy + top - (h - height) / 2, w->parentWidget()->height() - h);
    w->setGeometry(left, qMax(0, y), qMax(width, hint.width()), h);
}

// Places a control whose right edge keeps its design distance from the parent's right edge, or stands
// further left where `rightLimit` (the next control's left edge less a gap) says so.
void placeRight(QWidget *w, int parentWidth, int designLeft, int top, int width, int height, int dy, int rightLimit)
{
    const QSize hint = w->sizeHint();
    const int h = qMax(height, hint.height());
    const int wd = qMax(width, hint.width());
    const int rightGap = DesignClientWidth - (designLeft + width);
    const int right = qMin(parentWidth - rightGap, rightLimit);
    w->setGeometry(right - wd, dy + top - (h - height) / 2, wd, h);
}

// A band's height: the design height, or more where the platform font makes a control taller.
int bandHeight(std::initializer_list<const QWidget *> controls)
{
    int tallest = 0;
    for (const QWidget *w : controls)
        tallest = qMax(tallest, w->sizeHint().height());
    return qMax(DesignPanelHeight, tallest + 4);
}

class SocketSink : public ConnectionSink
{
public:
    explicit SocketSink(TClientSocket &s) : m_socket(s) {}
    qint32 SendBytes(const QByteArray &bytes) override { return m_socket.SendBytes(bytes); }
    QString PeerAddress() override { return m_socket.PeerAddress(); }
    qint32 PeerPort() override { return m_socket.PeerPort(); }
    QString BoundAddress() override { return m_socket.BoundAddress(); }
    qint32 BoundPort() override { return m_socket.BoundPort(); }

private:
    TClientSocket &m_socket;
};

class MainLogSink : public LogSink
{
public:
    explicit MainLogSink(TfrmVelmoraMain &w) : m_window(w) {}
    void LogSend(const Endpoints &endpoints, qint32 length, const QByteArray &bytes) override
    {
        m_window.AddLogDump(SendEntryHead(endpoints, length), bytes);
    }

private:
    TfrmVelmoraMain &m_window;
};

// Stands in when no preview dialog is wired: nothing is confirmed.
class NoPreview : public PreviewSink
{
public:
    int Execute(const QByteArray &) override { return 2; }
};

// Notes whether the packet went out: a SEND entry is logged only for bytes handed to the connection.
class NotedLog : public LogSink
{
public:
    explicit NotedLog(LogSink &inner) : m_inner(inner) {}
    void LogSend(const Endpoints &endpoints, qint32 length, const QByteArray &bytes) override
    {
        m_inner.LogSend(endpoints, length, bytes);
        logged = true;
    }
    bool logged = false;

private:
    LogSink &m_inner;
};

QByteArray nowTimestamp()
{
    const QLocale locale = QLocale::system();
    return LogTimestamp(QDateTime::currentDateTime(), LocaleDateSeparator(locale), LocaleTimeSeparator(locale));
}

void applySelection(QComboBox *box, int index)
{
    if (box->currentIndex() != index)
        box->setCurrentIndex(index);
}

} // namespace

TfrmVelmoraMain::TfrmVelmoraMain(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmVelmoraMain"));
    setWindowTitle(QStringLiteral("Velmora"));
    buildMenu();
    buildControls();
    // The main window lives as long as the program, so its key rule covers every dialog too.
    new ButtonEnterKeys(this);

    sockClient = new TClientSocket(this);
    sockClient->setObjectName(QStringLiteral("sockClient"));
    sockClient->OnConnect = [this] { RunGuarded([this] { sockClientConnect(); }); };
    sockClient->OnRead = [this] { RunGuarded([this] { sockClientRead(); }); };
    sockClient->OnError = [this](TErrorEvent e, int &code) { RunGuarded([&] { sockClientError(e, code); }); };
    // Caption, Send and the connection command follow each event at once; the poll still runs as ever.
    // Queued, so the update never runs inside a read or a send that is under way.
    sockClient->OnStateChange = [this] {
        QMetaObject::invokeMethod(this, [this] { RunGuarded([this] { timerUglyMethodTimer(); }); }, Qt::QueuedConnection);
    };

    m_messages = new MessagesMenu(this, MainMenuVelmora, {cbMsgType, cbHeaderLength, cbHeaderSettings, mmMessage, cbPreviewFirst},
                                  sockClient, [this](const QByteArray &text, const ComposeOptions &options) {
                                      return sendMessage(text, options);
                                  },
                                  [this] { cbMsgTypeChange(); });

    timerUglyMethod = new QTimer(this);
    timerUglyMethod->setObjectName(QStringLiteral("timerUglyMethod"));
    timerUglyMethod->setInterval(1000);
    connect(timerUglyMethod, &QTimer::timeout, this, [this] { RunGuarded([this] { timerUglyMethodTimer(); }); });
    timerUglyMethod->start();

    sdSaveDump = new QFileDialog(this, QStringLiteral("Save TCP Dump data to file"));
    sdSaveDump->setObjectName(QStringLiteral("sdSaveDump"));
    sdSaveDump->setAcceptMode(QFileDialog::AcceptSave);
    sdSaveDump->setFileMode(QFileDialog::AnyFile);
    sdSaveDump->setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog);
    sdSaveDump->setNameFilters({QStringLiteral("Velmora Dump File (*.vm.dmp)"), QStringLiteral("Log file (.log) (*.log)")});

    m_dumpSave = std::make_unique<BackgroundDumpSave>();
    pdSaveDump = new QProgressDialog(this);
    pdSaveDump->setObjectName(QStringLiteral("pdSaveDump"));
    pdSaveDump->setWindowTitle(QStringLiteral("Save Dump"));
    pdSaveDump->setWindowModality(Qt::NonModal);
    pdSaveDump->setAutoReset(false);
    pdSaveDump->setAutoClose(false);
    pdSaveDump->setRange(0, 1000);
    pdSaveDump->setMinimumDuration(0);
    pdSaveDump->reset();
    pdSaveDump->hide();
    connect(pdSaveDump, &QProgressDialog::canceled, this, [this] { m_dumpSave->cancel(); });
    m_saveProgressTimer = new QTimer(this);
    m_saveProgressTimer->setInterval(100);
    connect(m_saveProgressTimer, &QTimer::timeout, this, [this] { showSaveProgress(); });

    // Saving also when the desktop session ends, so that run's settings are not lost.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) {
        RunGuarded([this] { FormClose(); });
    });

    // The design size, grown by what a larger platform font adds to the bands and their width.
    const int bandsGrowth = Panel1->height() + Panel2->height() - 2 * DesignPanelHeight;
    resize(qMax(DesignClientWidth, centralWidget()->minimumWidth()),
           DesignClientHeight + bandsGrowth + menuBar()->sizeHint().height());
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmVelmoraMain::~TfrmVelmoraMain()
{
    // The socket goes first so that no notification reaches a half-destroyed window.
    delete sockClient;
    sockClient = nullptr;
}

void TfrmVelmoraMain::buildMenu()
{
    MainMenuVelmora = menuBar();
    MainMenuVelmora->setObjectName(QStringLiteral("MainMenuVelmora"));

    menuFile = MainMenuVelmora->addMenu(QStringLiteral("File"));
    menuFile->setObjectName(QStringLiteral("menuFile"));
    menuSaveDump = menuFile->addAction(QStringLiteral("Save Dump"));
    menuSaveDump->setObjectName(QStringLiteral("menuSaveDump"));
    connect(menuSaveDump, &QAction::triggered, this, [this] { RunGuarded([this] { menuSaveDumpClick(); }); });

    menuConnection = MainMenuVelmora->addMenu(QStringLiteral("Connection"));
    menuConnection->setObjectName(QStringLiteral("menuConnection"));
    menuConnect = menuConnection->addAction(QStringLiteral("Connect"));
    menuConnect->setObjectName(QStringLiteral("menuConnect"));
    connect(menuConnect, &QAction::triggered, this, [this] { RunGuarded([this] { m_menuConnectDisconnects ? menuDisConnectClick() : menuConnectClick(); }); });

    menuView = MainMenuVelmora->addMenu(QStringLiteral("View"));
    menuView->setObjectName(QStringLiteral("menuView"));
    menuSplitReceived = menuView->addAction(QStringLiteral("Split received data by header"));
    menuSplitReceived->setObjectName(QStringLiteral("menuSplitReceived"));
    menuSplitReceived->setCheckable(true);
    connect(menuSplitReceived, &QAction::triggered, this, [this] { RunGuarded([this] { menuSplitReceivedClick(); }); });

    menuAbout = MainMenuVelmora->addAction(QStringLiteral("About"));
    menuAbout->setObjectName(QStringLiteral("menuAbout"));
    connect(menuAbout, &QAction::triggered, this, [this] { RunGuarded([this] { menuAboutClick(); }); });
}

void TfrmVelmoraMain::buildControls()
{
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("clientArea"));
    auto *bands = new QVBoxLayout(central);
    bands->setContentsMargins(0, 0, 0, 0);
    bands->setSpacing(0);

    Panel1 = new QFrame(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(33);
    Label1 = new QLabel(QStringLiteral("Treat following data as:"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    cbMsgType = new QComboBox(Panel1);
    cbMsgType->setObjectName(QStringLiteral("cbMsgType"));
    cbMsgType->addItems({QStringLiteral("ASCII HEX String"), QStringLiteral("ASCII String")});
    cbMsgType->setAccessibleName(QStringLiteral("Message type"));
    Label1->setBuddy(cbMsgType);
    cbHeaderLength = new QComboBox(Panel1);
    cbHeaderLength->setObjectName(QStringLiteral("cbHeaderLength"));
    cbHeaderLength->addItems({QStringLiteral("with no header length"), QStringLiteral("with exclude header length"),
                              QStringLiteral("with include header length")});
    cbHeaderLength->setAccessibleName(QStringLiteral("Header length"));
    connect(cbHeaderLength, &QComboBox::currentIndexChanged, this, [this] { RunGuarded([this] { splitModeChanged(); }); });
    cbHeaderSettings = new QCheckBox(QStringLiteral("Add header per lines"), Panel1);
    cbHeaderSettings->setObjectName(QStringLiteral("cbHeaderSettings"));
    cbHeaderSettings->setAccessibleName(cbHeaderSettings->text());
    connect(cbMsgType, &QComboBox::activated, this, [this] { RunGuarded([this] { cbMsgTypeChange(); }); });
    // The marks follow the message type however it is set, by the user or by loading the settings.
    connect(cbMsgType, &QComboBox::currentIndexChanged, this,
            [this](int index) { mmMessage->setHexMarks(index == HexString); });

    mmMessage = new MessageEdit(central);
    mmMessage->setObjectName(QStringLiteral("mmMessage"));
    mmMessage->setFixedHeight(116);
    mmMessage->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmMessage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mmMessage->setTabChangesFocus(true);
    mmMessage->setAccessibleName(QStringLiteral("Message"));

    Panel2 = new QFrame(central);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedHeight(33);
    lbLogCaption = new QLabel(QStringLiteral("TCPIP Packet Log:"), Panel2);
    lbLogCaption->setObjectName(QStringLiteral("lbLogCaption"));
    QFont bold = lbLogCaption->font();
    bold.setBold(true);
    lbLogCaption->setFont(bold);
    btnSendPacket = new QPushButton(QStringLiteral("Send "), Panel2);
    btnSendPacket->setObjectName(QStringLiteral("btnSendPacket"));
    btnSendPacket->setAccessibleName(QStringLiteral("Send"));
    btnSendPacket->setEnabled(false);
    connect(btnSendPacket, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnSendPacketClick(); }); });
    cbPreviewFirst = new QCheckBox(QStringLiteral("Preview first"), Panel2);
    cbPreviewFirst->setObjectName(QStringLiteral("cbPreviewFirst"));
    cbPreviewFirst->setAccessibleName(cbPreviewFirst->text());
    Panel2->installEventFilter(this);

    mmLog = new LogView(central);
    mmLog->setObjectName(QStringLiteral("mmLog"));
    mmLog->setFont(FixedPitchFont());
    mmLog->setAccessibleName(QStringLiteral("Traffic log"));
    lbLogCaption->setBuddy(mmLog);
    // Find searches the log wherever the focus is in the window; the other controls have no find of their own.
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, mmLog, &LogView::showFind);

    bands->addWidget(Panel1);
    bands->addWidget(mmMessage);
    bands->addWidget(Panel2);
    bands->addWidget(mmLog, 1);
    setCentralWidget(central);

    setTabOrder(cbMsgType, cbHeaderLength);
    setTabOrder(cbHeaderLength, cbHeaderSettings);
    setTabOrder(cbHeaderSettings, mmMessage);
    setTabOrder(mmMessage, btnSendPacket);
    setTabOrder(btnSendPacket, cbPreviewFirst);
    setTabOrder(cbPreviewFirst, mmLog);
    placeControls();
}

// Every control at its design place, grown to what the platform font needs; the bands and the window's
// minimum size grow with them, so no caption is ever clipped.
void TfrmVelmoraMain::placeControls()
{
    const int panel1Height = bandHeight({Label1, cbMsgType, cbHeaderLength, cbHeaderSettings});
    const int dy1 = (panel1Height - DesignPanelHeight) / 2;
    Panel1->setFixedHeight(panel1Height);
    place(Label1, 4, 10, 110, 13, dy1);
    place(cbMsgType, 116, 6, 145, 21, dy1);
    place(cbHeaderLength, 264, 6, 209, 21, dy1);
    place(cbHeaderSettings, 482, 8, 129, 17, dy1);
    // A wider platform font must not push one control over the next.
    if (Label1->geometry().right() >= cbMsgType->x())
        cbMsgType->move(Label1->geometry().right() + 3, cbMsgType->y());
    if (cbMsgType->geometry().right() >= cbHeaderLength->x())
        cbHeaderLength->move(cbMsgType->geometry().right() + 4, cbHeaderLength->y());
    if (cbHeaderLength->geometry().right() >= cbHeaderSettings->x())
        cbHeaderSettings->move(cbHeaderLength->geometry().right() + 10, cbHeaderSettings->y());

    Panel2->setFixedHeight(bandHeight({lbLogCaption, cbPreviewFirst, btnSendPacket}));
    place(lbLogCaption, 4, 17, 110, 13, (Panel2->height() - DesignPanelHeight) / 2);

    // Panel2's right-hand pair keeps its design gaps from the right edge, so the narrowest client area
    // that shows everything is found by placing them at width 0.
    const int panel1Needs = cbHeaderSettings->geometry().right() + 1 + 4;
    placePanel2Controls(0);
    const int pairWidth = -cbPreviewFirst->x();
    placePanel2Controls(Panel2->width() > 0 ? Panel2->width() : DesignClientWidth);
    const int panel2Needs = lbLogCaption->geometry().right() + 1 + 8 + pairWidth;
    centralWidget()->setMinimumWidth(qMax(panel1Needs, panel2Needs));
}

void TfrmVelmoraMain::placePanel2Controls(int w)
{
    const int dy = (Panel2->height() - DesignPanelHeight) / 2;
    placeRight(btnSendPacket, w, 591, 4, 75, 25, dy, w);
    placeRight(cbPreviewFirst, w, 496, 8, 81, 17, dy, btnSendPacket->x() - 14);
}

void TfrmVelmoraMain::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::FontChange && Panel1)
        placeControls();
}

bool TfrmVelmoraMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Panel2 && event->type() == QEvent::Resize)
        placePanel2Controls(Panel2->width());
    return QMainWindow::eventFilter(watched, event);
}

void TfrmVelmoraMain::setDialogs(TfrmConnect *connect, TfrmConfirmationBeforeSend *confirmation, TfrmAbout *about)
{
    m_frmConnect = connect;
    m_frmConfirmation = confirmation;
    m_frmAbout = about;
}

void TfrmVelmoraMain::AddLog(const QByteArray &entryText)
{
    mmLog->appendEntry(LogLine(nowTimestamp(), entryText));
}

void TfrmVelmoraMain::AddLogDump(const QByteArray &head, const QByteArray &bytes)
{
    mmLog->appendDumpEntry(LogLine(nowTimestamp(), head), bytes);
}

void TfrmVelmoraMain::menuConnectClick()
{
    if (!m_frmConnect || m_frmConnect->Execute() != 1)
        return;
    const QString host = m_frmConnect->HostText;
    const qint32 port = StrToIntDef(TextToBytes(m_frmConnect->PortText), 8080);
    // A port outside 0..65535 would otherwise reach a different port than the one typed.
    if (port < 0 || port > 65535)
        throw ESocketError(QStringLiteral("Invalid port number %1").arg(port));
    flushWaitingFrame(true);
    sockClient->setHost(host);
    sockClient->setPort(port);
    sockClient->BeginConnect();
}

void TfrmVelmoraMain::menuDisConnectClick()
{
    sockClient->CloseConnection();
    flushWaitingFrame(true);
}

void TfrmVelmoraMain::sockClientConnect()
{
    AddLog(ConnectedEntryText(sockClient->endpoints()));
}

QByteArray TfrmVelmoraMain::recvEntryHead(qint64 count)
{
    // Length counts the bytes this entry dumps, not an earlier count of waiting bytes.
    return RecvEntryHead(sockClient->endpoints(), qint32(count));
}

QByteArray TfrmVelmoraMain::recvEntryLine(qint64 count)
{
    return LogLine(nowTimestamp(), recvEntryHead(count));
}

void TfrmVelmoraMain::sockClientRead()
{
    // One read takes at most ReadChunk bytes, so a flood fills the log's prepared pages instead of asking
    // for fresh memory per read; what is left waiting makes the next readable notification.
    const qint32 pending = qBound(0, sockClient->PendingCount(), ReadChunk);
    if (m_splitter.splitting()) {
        readFrames(pending);
        return;
    }
    // The bytes go straight into the log's store: a fresh buffer per read would cost more than the log.
    // An error the read raises is logged at once, so its entry comes before this read's entry.
    const std::span<char> room = mmLog->reserveDump(pending);
    const qint64 count = qMax<qint64>(0, sockClient->ReadPendingInto(room.data(), qint64(room.size())));
    m_lastReceivedCount = qint32(count);
    mmLog->commitDump(count, recvEntryLine(count));
}

void TfrmVelmoraMain::readFrames(qint32 pending)
{
    // The waiting bytes of an incomplete frame go in front of the new ones, so every frame lies whole in
    // the log's store and each becomes an entry without a copy of its bytes.
    const QByteArray waiting = m_splitter.pending();
    const std::span<char> room = mmLog->reserveDump(waiting.size() + pending);
    std::memcpy(room.data(), waiting.constData(), size_t(waiting.size()));
    m_readingFrames = true;
    m_endedWhileReading = false;
    const qint64 count = qMax<qint64>(
        0, sockClient->ReadPendingInto(room.data() + waiting.size(), qint64(room.size()) - waiting.size()));
    m_readingFrames = false;
    m_lastReceivedCount = qint32(count);

    // One timestamp and one endpoint query a read, not one a frame; "Length=" is the head's last field.
    const QByteArray entryHead = recvEntryHead(0).chopped(1);
    const QByteArray head = LogLine(nowTimestamp(), entryHead);
    m_cuts.clear();
    m_splitter.cut(room.data(), waiting.size() + count, m_cuts);
    // The frames go to the log together, up to each malformed header, whose note follows its entry.
    for (size_t from = 0; from < m_cuts.size();) {
        size_t to = from;
        m_frameHeads.resize(0); // keeps its capacity
        m_frameParts.clear();
        // Room for every head at once, so the views taken below stay valid while more are appended.
        constexpr qsizetype MaxDigits = 20;
        m_frameHeads.reserve(qsizetype(m_cuts.size() - from) * (head.size() + MaxDigits));
        while (to < m_cuts.size()) {
            const qsizetype at = m_frameHeads.size();
            char digits[MaxDigits];
            const char *end = std::to_chars(digits, digits + MaxDigits, qint64(m_cuts[to].length)).ptr;
            m_frameHeads.append(head).append(digits, end - digits);
            m_frameParts.push_back({m_cuts[to].length, QByteArrayView(m_frameHeads).sliced(at)});
            if (m_cuts[to++].malformedLength >= 0)
                break;
        }
        mmLog->commitDumpParts(m_frameParts);
        if (m_cuts[to - 1].malformedLength >= 0)
            AddLog("Malformed frame header: length " + QByteArray::number(m_cuts[to - 1].malformedLength)
                   + " includes itself");
        from = to;
    }
    mmLog->abandonDump();
    if (!m_splitter.pending().isEmpty())
        m_waitingFrameHead = entryHead;
    if (m_endedWhileReading)
        flushWaitingFrame(true);
}

void TfrmVelmoraMain::flushWaitingFrame(bool connectionEnded)
{
    if (m_splitter.pending().isEmpty())
        return;
    const qint64 expected = m_splitter.expectedLength();
    const QByteArray bytes = m_splitter.takePending();
    // The connection may be gone: the head keeps the endpoints of the read that brought the bytes.
    mmLog->appendDumpEntry(LogLine(nowTimestamp(), m_waitingFrameHead + QByteArray::number(bytes.size())), bytes);
    if (connectionEnded)
        AddLog("Incomplete frame: " + QByteArray::number(bytes.size()) + " of " + QByteArray::number(expected)
               + " bytes");
}

void TfrmVelmoraMain::splitModeChanged()
{
    const int mode = menuSplitReceived->isChecked() ? cbHeaderLength->currentIndex() : int(NoHeader);
    if (mode == int(m_splitter.mode()))
        return;
    // Nothing waits for a rule that no longer applies: the waiting bytes are logged as they are.
    flushWaitingFrame(false);
    m_splitter.setMode(mode);
}

void TfrmVelmoraMain::menuSplitReceivedClick()
{
    splitModeChanged();
}

void TfrmVelmoraMain::sockClientError(TErrorEvent, int &errorCode)
{
    // An error ends the connection; the bytes of a frame that cannot complete now are logged before it.
    if (m_readingFrames)
        m_endedWhileReading = true;
    else
        flushWaitingFrame(true);
    const SocketErrorDetail &about = sockClient->ErrorDetail();
    AddLog(ErrorEntryText(errorCode, about.reason, about.target, about.unsentBytes));
    errorCode = 0;
}

void TfrmVelmoraMain::btnSendPacketClick()
{
    ComposeOptions options;
    options.MsgType = cbMsgType->currentIndex();
    options.HeaderMode = cbHeaderLength->currentIndex();
    options.HeaderPerLine = cbHeaderSettings->isChecked() && cbHeaderSettings->isEnabled();
    options.PreviewFirst = cbPreviewFirst->isChecked();
    const ComposeDraft draft = m_messages->currentDraft();
    if (sendMessage(draft.text, options))
        m_messages->recordSent(draft);
}

bool TfrmVelmoraMain::sendMessage(const QByteArray &text, const ComposeOptions &options)
{
    SocketSink connection(*sockClient);
    MainLogSink logSink(*this);
    NoPreview noPreview;
    PreviewSink &preview = m_frmConfirmation ? static_cast<PreviewSink &>(*m_frmConfirmation) : noPreview;
    NotedLog noted(logSink);
    SendPacket(text, options, preview, connection, noted);
    return noted.logged;
}

void TfrmVelmoraMain::timerUglyMethodTimer()
{
    const bool connected = sockClient->IsConnected();
    if (!connected)
        flushWaitingFrame(true); // a close by the peer has no notification of its own
    if (btnSendPacket->isEnabled() != connected)
        btnSendPacket->setEnabled(connected);
    const QString caption = connected ? QStringLiteral("Velmora (Connected)") : QStringLiteral("Velmora (Disconnected)");
    if (windowTitle() != caption)
        setWindowTitle(caption);
    const QString command = connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect");
    if (menuConnect->text() != command)
        menuConnect->setText(command);
    m_menuConnectDisconnects = connected; // the click binding is rebound at every tick
}

MainWindowSettings TfrmVelmoraMain::savedSettings() const
{
    MainWindowSettings settings;
    settings.options.MsgType = cbMsgType->currentIndex();
    settings.options.HeaderMode = cbHeaderLength->currentIndex();
    settings.options.HeaderPerLine = cbHeaderSettings->isChecked();
    settings.options.PreviewFirst = cbPreviewFirst->isChecked();
    settings.message = BoxBytes(mmMessage);
    settings.splitReceived = menuSplitReceived->isChecked();
    return settings;
}

void TfrmVelmoraMain::FormShow()
{
    const TIniFile ini(SettingsFilePath());
    const MainWindowSettings loaded = LoadComposeSettings(ini, savedSettings());
    applySelection(cbMsgType, loaded.options.MsgType);
    applySelection(cbHeaderLength, loaded.options.HeaderMode);
    SetBoxBytes(mmMessage, loaded.message);
    cbHeaderSettings->setChecked(loaded.options.HeaderPerLine);
    cbPreviewFirst->setChecked(loaded.options.PreviewFirst);
    menuSplitReceived->setChecked(loaded.splitReceived);
    splitModeChanged();
    cbMsgTypeChange();
}

void TfrmVelmoraMain::FormClose()
{
    TIniFile ini(SettingsFilePath());
    SaveComposeSettings(ini, savedSettings());
}

void TfrmVelmoraMain::cbMsgTypeChange()
{
    cbHeaderSettings->setEnabled(cbMsgType->currentIndex() == AsciiString);
}

void TfrmVelmoraMain::menuSaveDumpClick()
{
    m_dumpSave->checkIdle();
    if (!m_lastDumpName.isEmpty()) {
        const QFileInfo last(m_lastDumpName);
        sdSaveDump->setDirectory(last.absolutePath());
        sdSaveDump->selectFile(last.fileName());
    }
    if (sdSaveDump->exec() != QDialog::Accepted || sdSaveDump->selectedFiles().isEmpty())
        return;
    m_lastDumpName = sdSaveDump->selectedFiles().constFirst();
    const int fileType = int(sdSaveDump->nameFilters().indexOf(sdSaveDump->selectedNameFilter()));
    m_dumpSave->start(mmLog->document().snapshot(), DumpFileName(m_lastDumpName, fileType), this,
                      [this](std::exception_ptr error) { dumpSaveEnded(error); });
    m_saveClock.start();
    m_saveProgressTimer->start();
}

bool TfrmVelmoraMain::isSavingDump() const
{
    return m_dumpSave->isRunning();
}

void TfrmVelmoraMain::showSaveProgress()
{
    // A cancelled save is only finishing: its dialog stays closed.
    if (!m_dumpSave->isRunning() || m_dumpSave->isCancelled())
        return;
    // A short save shows nothing; a long one its bytes written of the total, with Cancel.
    if (!pdSaveDump->isVisible() && m_saveClock.elapsed() < 500)
        return;
    const qint64 total = m_dumpSave->total();
    const qint64 written = m_dumpSave->written();
    pdSaveDump->setLabelText(QStringLiteral("Saving TCP Dump data: %1 of %2 bytes written")
                                 .arg(QLocale().toString(written), QLocale().toString(total)));
    pdSaveDump->setValue(total > 0 ? int(written * 1000 / total) : 0);
    if (!pdSaveDump->isVisible())
        pdSaveDump->show();
}

void TfrmVelmoraMain::dumpSaveEnded(std::exception_ptr error)
{
    m_saveProgressTimer->stop();
    pdSaveDump->hide();
    if (error)
        RunGuarded([&] { std::rethrow_exception(error); });
}

void TfrmVelmoraMain::waitForDumpSave()
{
    if (!m_dumpSave->isRunning())
        return;
    // Closing while a save runs waits for it, showing how far it is.
    if (!m_dumpSave->isCancelled())
        pdSaveDump->show();
    showSaveProgress();
    QEventLoop wait;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &wait, [&] {
        if (!m_dumpSave->isRunning())
            wait.quit();
    });
    poll.start(20);
    wait.exec();
}

void TfrmVelmoraMain::menuAboutClick()
{
    if (m_frmAbout)
        m_frmAbout->Execute(FileVersionText(QCoreApplication::applicationFilePath()));
}

void TfrmVelmoraMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    RunGuarded([this] { FormShow(); });
}

void TfrmVelmoraMain::closeEvent(QCloseEvent *event)
{
    // A second close while the first waits for the save changes nothing.
    if (m_waitingForSave) {
        event->ignore();
        return;
    }
    m_waitingForSave = true;
    waitForDumpSave();
    m_waitingForSave = false;
    // A failed save is shown in the error box; the window closes all the same so the user is never trapped.
    RunGuarded([this] { FormClose(); });
    event->accept();
}

} // namespace velmora

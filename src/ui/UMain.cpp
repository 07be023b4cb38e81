#include "ui/UMain.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "core/send.h"
#include "log/fixedfont.h"
#include "log/logview.h"
#include "net/clientsocket.h"
#include "session/connectioncontroller.h"
#include "settings/inifile.h"
#include "settings/settingspath.h"
#include "ui/UFrmAbout.h"
#include "ui/UFrmConfirmation.h"
#include "ui/UFrmConnect.h"
#include "ui/buttonenterkeys.h"
#include "ui/certificatedialog.h"
#include "ui/composepanel.h"
#include "ui/designplace.h"
#include "ui/capturesaver.h"
#include "ui/dumpsaver.h"
#include "ui/fileversion.h"
#include "ui/listendialog.h"
#include "ui/messageedit.h"
#include "ui/messagesmenu.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Stands in when no preview dialog is wired: nothing is confirmed.
class NoPreview : public PreviewSink
{
public:
    int Execute(const QByteArray &) override { return 2; }
};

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

    m_connections = new ConnectionController(mmLog->document(), this);
    m_connections->setCertificateJudge([this](const PeerCertificate &c) { return JudgeCertificate(c, this); });
    // Caption, Send and the connection command follow each event at once; the poll still runs as ever.
    // Queued, so the update never runs inside a read or a send that is under way.
    connect(m_connections, &ConnectionController::stateChanged, this,
            [this] { RunGuarded([this] { timerUglyMethodTimer(); }); }, Qt::QueuedConnection);
    connect(m_compose, &ComposePanel::checksumChanged, this,
            [this] { RunGuarded([this] { m_connections->setChecksum(m_compose->options().Checksum); }); });

    m_messages = new MessagesMenu(this, MainMenuVelmora, m_compose, m_connections,
                                  [this](const QByteArray &text, const ComposeOptions &options) {
                                      return sendMessage(text, options);
                                  });

    timerUglyMethod = new QTimer(this);
    timerUglyMethod->setObjectName(QStringLiteral("timerUglyMethod"));
    timerUglyMethod->setInterval(1000);
    connect(timerUglyMethod, &QTimer::timeout, this, [this] { RunGuarded([this] { timerUglyMethodTimer(); }); });
    timerUglyMethod->start();

    m_dumpSaver = new DumpSaver(this);
    m_captureSaver = new CaptureSaver(this);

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
    // The connections go first so that no notification reaches a half-destroyed window.
    delete m_connections;
    m_connections = nullptr;
}

void TfrmVelmoraMain::buildMenu()
{
    MainMenuVelmora = menuBar();
    MainMenuVelmora->setObjectName(QStringLiteral("MainMenuVelmora"));
    const auto item = [this](QMenu *menu, const QString &text, const char *name, auto handler) {
        QAction *a = menu ? menu->addAction(text) : MainMenuVelmora->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, [this, handler] { RunGuarded([this, handler] { handler(this); }); });
        return a;
    };

    // Access keys on every caption (the screen reader hears the caption without the "&"); the desktop's own
    // key where it has one.
    menuFile = MainMenuVelmora->addMenu(QStringLiteral("&File"));
    menuFile->setObjectName(QStringLiteral("menuFile"));
    menuSaveDump = item(menuFile, QStringLiteral("&Save Dump"), "menuSaveDump", [](TfrmVelmoraMain *w) { w->menuSaveDumpClick(); });
    menuSaveDump->setShortcut(QKeySequence::Save);
    menuSaveCapture = item(menuFile, QStringLiteral("Save &Capture..."), "menuSaveCapture",
                           [](TfrmVelmoraMain *w) { w->menuSaveCaptureClick(); });
    menuSaveCapture->setToolTip(QStringLiteral("Saves the session as a pcapng file that Wireshark opens and dissects."));

    menuConnection = MainMenuVelmora->addMenu(QStringLiteral("&Connection"));
    menuConnection->setObjectName(QStringLiteral("menuConnection"));
    menuConnect = item(menuConnection, QStringLiteral("&Connect"), "menuConnect", [](TfrmVelmoraMain *w) {
        w->m_menuConnectDisconnects ? w->menuDisConnectClick() : w->menuConnectClick();
    });
    menuReconnect = item(menuConnection, QStringLiteral("&Reconnect"), "menuReconnect",
                         [](TfrmVelmoraMain *w) { w->menuReconnectClick(); });
    menuReconnect->setShortcut(QKeySequence(Qt::Key_F5));
    menuReconnect->setEnabled(false);
    menuListen = item(menuConnection, QStringLiteral("&Listen..."), "menuListen", [](TfrmVelmoraMain *w) { w->menuListenClick(); });
    menuDisconnectClient = item(menuConnection, QStringLiteral("Disconnect Cl&ient"), "menuDisconnectClient",
                                [](TfrmVelmoraMain *w) { w->menuDisconnectClientClick(); });
    menuDisconnectClient->setEnabled(false);

    menuView = MainMenuVelmora->addMenu(QStringLiteral("&View"));
    menuView->setObjectName(QStringLiteral("menuView"));
    menuSplitReceived = item(menuView, QStringLiteral("&Split received data by header"), "menuSplitReceived",
                             [](TfrmVelmoraMain *w) { w->menuSplitReceivedClick(); });
    menuSplitReceived->setCheckable(true);
    m_splitToolTip = QStringLiteral(
        "Splits received data into frames by the chosen length header and checks each frame's checksum. "
        "Without splitting there are no frame boundaries, so no checksum is checked.");
    menuSplitReceived->setToolTip(m_splitToolTip);
    menuView->addSeparator();
    menuClearLog = item(menuView, QStringLiteral("&Clear Log"), "menuClearLog", [](TfrmVelmoraMain *w) { w->menuClearLogClick(); });
    menuClearLog->setToolTip(QStringLiteral(
        "Empties the log. Ctrl+Z in the log brings it back until the next Clear Log, "
        "which gives the disk space it took back to the system."));
    menuView->setToolTipsVisible(true);

    menuAbout = item(nullptr, QStringLiteral("&About"), "menuAbout", [](TfrmVelmoraMain *w) { w->menuAboutClick(); });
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
    Panel1->setFixedHeight(DesignPanelHeight);
    Panel2 = new QFrame(central);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedHeight(DesignPanelHeight);
    m_compose = new ComposePanel(Panel1, central, Panel2);
    connect(m_compose, &ComposePanel::msgTypeActivated, this, [this] { RunGuarded([this] { cbMsgTypeChange(); }); });
    connect(m_compose, &ComposePanel::headerModeChanged, this, [this] { RunGuarded([this] { splitModeChanged(); }); });

    lbLogCaption = new QLabel(QStringLiteral("TCPIP Packet Log:"), Panel2);
    lbLogCaption->setObjectName(QStringLiteral("lbLogCaption"));
    QFont bold = lbLogCaption->font();
    bold.setBold(true);
    lbLogCaption->setFont(bold);
    btnSendPacket = new QPushButton(QStringLiteral("Send "), Panel2);
    btnSendPacket->setObjectName(QStringLiteral("btnSendPacket"));
    btnSendPacket->setAccessibleName(QStringLiteral("Send"));
    btnSendPacket->setEnabled(false);
    btnSendPacket->setToolTip(QStringLiteral("Ctrl+Return in the message box"));
    connect(btnSendPacket, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnSendPacketClick(); }); });
    // Sends from the message box as Send does; nothing while Send is disabled.
    for (const QKeyCombination key : {Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter}) {
        auto *send = new QShortcut(QKeySequence(key), m_compose->message(), nullptr, nullptr, Qt::WidgetShortcut);
        connect(send, &QShortcut::activated, btnSendPacket, &QPushButton::click);
    }
    // Shown while listening: every client, or one of them.
    cbSendTo = new QComboBox(Panel2);
    cbSendTo->setObjectName(QStringLiteral("cbSendTo"));
    cbSendTo->setAccessibleName(QStringLiteral("Send to"));
    cbSendTo->addItem(QStringLiteral("All clients"));
    cbSendTo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cbSendTo->hide();
    // On Linux assistive technology announces a combo box by its current item, and learns what the box is
    // for from the label whose buddy it is; its items say enough on the screen, so that label stays hidden.
    auto *sendToLabel = new QLabel(QStringLiteral("Send to"), Panel2);
    sendToLabel->setObjectName(QStringLiteral("cbSendToLabel"));
    sendToLabel->setBuddy(cbSendTo);
    sendToLabel->hide();
    connect(cbSendTo, &QComboBox::activated, this, [this](int index) {
        RunGuarded([this, index] { m_connections->setSendTarget(index - 1); });
    });
    Panel2->installEventFilter(this);

    mmLog = new LogView(central);
    mmLog->setObjectName(QStringLiteral("mmLog"));
    mmLog->setFont(FixedPitchFont());
    mmLog->setAccessibleName(QStringLiteral("Traffic log"));
    lbLogCaption->setBuddy(mmLog);
    // Find searches the log wherever the focus is in the window; the other controls have no find of their own.
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, mmLog, &LogView::showFind);

    bands->addWidget(Panel1);
    bands->addWidget(m_compose->message());
    bands->addWidget(Panel2);
    bands->addWidget(mmLog, 1);
    setCentralWidget(central);

    setTabOrder(m_compose->msgType(), m_compose->headerLength());
    setTabOrder(m_compose->headerLength(), m_compose->headerPerLine());
    setTabOrder(m_compose->headerPerLine(), m_compose->checksum());
    setTabOrder(m_compose->checksum(), m_compose->checksumOrder());
    setTabOrder(m_compose->checksumOrder(), m_compose->message());
    setTabOrder(m_compose->message(), cbSendTo);
    setTabOrder(cbSendTo, btnSendPacket);
    setTabOrder(btnSendPacket, m_compose->previewFirst());
    setTabOrder(m_compose->previewFirst(), mmLog);
    placeControls();
}

// Every control at its design place, grown to what the platform font needs; the bands and the window's
// minimum size grow with them, so no caption is ever clipped.
void TfrmVelmoraMain::placeControls()
{
    QWidget *label = m_compose->typeLabel();
    QWidget *type = m_compose->msgType();
    QWidget *header = m_compose->headerLength();
    QWidget *perLine = m_compose->headerPerLine();
    QWidget *checksum = m_compose->checksum();
    QWidget *order = m_compose->checksumOrder();
    const int panel1Height = BandHeight({label, type, header, perLine, checksum, order});
    const int dy1 = (panel1Height - DesignPanelHeight) / 2;
    Panel1->setFixedHeight(panel1Height);
    PlaceAtDesign(label, 4, 10, 110, 13, dy1);
    PlaceAtDesign(type, 116, 6, 145, 21, dy1);
    PlaceAtDesign(header, 264, 6, 209, 21, dy1);
    PlaceAtDesign(perLine, 482, 8, 129, 17, dy1);
    // The checksum follows the header settings, which keep their design places.
    PlaceAtDesign(checksum, 619, 6, 125, 21, dy1);
    PlaceAtDesign(order, 748, 6, 105, 21, dy1);
    // A wider platform font must not push one control over the next.
    if (label->geometry().right() >= type->x())
        type->move(label->geometry().right() + 3, type->y());
    if (type->geometry().right() >= header->x())
        header->move(type->geometry().right() + 4, header->y());
    if (header->geometry().right() >= perLine->x())
        perLine->move(header->geometry().right() + 10, perLine->y());
    if (perLine->geometry().right() >= checksum->x())
        checksum->move(perLine->geometry().right() + 8, checksum->y());
    if (checksum->geometry().right() >= order->x())
        order->move(checksum->geometry().right() + 4, order->y());

    Panel2->setFixedHeight(BandHeight({lbLogCaption, m_compose->previewFirst(), btnSendPacket}));
    PlaceAtDesign(lbLogCaption, 4, 17, 110, 13, (Panel2->height() - DesignPanelHeight) / 2);

    // Panel2's right-hand pair keeps its design gaps from the right edge, so the narrowest client area
    // that shows everything is found by placing them at width 0.
    const int panel1Needs = order->geometry().right() + 1 + 4;
    placePanel2Controls(0);
    const int pairWidth = -m_compose->previewFirst()->x();
    placePanel2Controls(Panel2->width() > 0 ? Panel2->width() : DesignClientWidth);
    // The caption reads on one line with "Preview first" and Send, at any font.
    const QRect beside = m_compose->previewFirst()->geometry();
    lbLogCaption->move(lbLogCaption->x(), beside.y() + (beside.height() - lbLogCaption->height()) / 2);
    // While listening, "Send to" stands left of the pair.
    const int sendToWidth = cbSendTo->isHidden() ? 0 : qMax(150, cbSendTo->sizeHint().width()) + 12;
    const int panel2Needs = lbLogCaption->geometry().right() + 1 + 8 + pairWidth + sendToWidth;
    centralWidget()->setMinimumWidth(qMax(panel1Needs, panel2Needs));
}

void TfrmVelmoraMain::placePanel2Controls(int w)
{
    const int dy = (Panel2->height() - DesignPanelHeight) / 2;
    PlaceRightAtDesign(btnSendPacket, w, 591, 4, 75, 25, dy, w);
    PlaceRightAtDesign(m_compose->previewFirst(), w, 496, 8, 81, 17, dy, btnSendPacket->x() - 14);
    if (!cbSendTo->isHidden()) {
        const int width = qMax(150, cbSendTo->sizeHint().width());
        const int height = cbSendTo->sizeHint().height();
        cbSendTo->setGeometry(m_compose->previewFirst()->x() - 12 - width,
                              btnSendPacket->y() + (btnSendPacket->height() - height) / 2, width, height);
    }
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

TClientSocket *TfrmVelmoraMain::socket() const
{
    return m_connections->client();
}

void TfrmVelmoraMain::AddLog(const QByteArray &entryText)
{
    m_connections->log().entry(entryText);
}

void TfrmVelmoraMain::AddLogDump(const QByteArray &head, const QByteArray &bytes)
{
    m_connections->log().dumpEntry(head, bytes);
}

void TfrmVelmoraMain::menuConnectClick()
{
    if (!m_frmConnect || m_frmConnect->Execute() != 1)
        return;
    m_connections->connectTo(m_frmConnect->HostText,
                             ConnectionController::PortNumber(TextToBytes(m_frmConnect->PortText)),
                             m_frmConnect->tlsOptions(), m_frmConnect->isUdp() ? Transport::Udp : Transport::Tcp);
    // An attempt under way is not a state change; Reconnect waits for it to end.
    menuReconnect->setEnabled(m_connections->canReconnect());
}

void TfrmVelmoraMain::menuDisConnectClick()
{
    m_connections->closeConnection();
}

void TfrmVelmoraMain::menuReconnectClick()
{
    m_connections->reconnect();
    menuReconnect->setEnabled(m_connections->canReconnect());
}

void TfrmVelmoraMain::splitModeChanged()
{
    m_connections->setSplitMode(menuSplitReceived->isChecked() ? m_compose->headerLength()->currentIndex()
                                                               : int(NoHeader));
}

void TfrmVelmoraMain::menuSplitReceivedClick()
{
    splitModeChanged();
}

void TfrmVelmoraMain::btnSendPacketClick()
{
    const ComposeDraft draft = m_compose->draft();
    if (sendMessage(draft.text, m_compose->options()))
        m_messages->recordSent(draft);
}

bool TfrmVelmoraMain::sendMessage(const QByteArray &text, const ComposeOptions &options)
{
    NoPreview noPreview;
    return m_connections->send(text, options,
                               m_frmConfirmation ? static_cast<PreviewSink &>(*m_frmConfirmation) : noPreview);
}

void TfrmVelmoraMain::timerUglyMethodTimer()
{
    // A close by the peer ends the connection without an error; a frame it left incomplete is logged now.
    m_connections->poll();
    const bool connected = m_connections->isConnected();
    const bool listening = m_connections->isListening();
    const bool canSend = m_connections->canSend();
    if (btnSendPacket->isEnabled() != canSend)
        btnSendPacket->setEnabled(canSend);
    QString caption = connected ? QStringLiteral("Velmora (Connected)") : QStringLiteral("Velmora (Disconnected)");
    if (listening) {
        const int clients = m_connections->clientCount();
        caption = QStringLiteral("Velmora (Listening on %1, %2 %3)")
                      .arg(m_connections->listenPort())
                      .arg(clients)
                      .arg(clients == 1 ? QStringLiteral("client") : QStringLiteral("clients"));
    }
    if (windowTitle() != caption)
        setWindowTitle(caption);
    const QString command = connected ? QStringLiteral("&Disconnect") : QStringLiteral("&Connect");
    if (menuConnect->text() != command)
        menuConnect->setText(command);
    m_menuConnectDisconnects = connected; // the click binding is rebound at every tick
    // Connecting out and listening exclude each other.
    menuConnect->setEnabled(!listening);
    menuListen->setText(listening ? QStringLiteral("Stop &Listening") : QStringLiteral("&Listen..."));
    menuListen->setEnabled(!connected);
    menuDisconnectClient->setEnabled(listening && m_connections->clientCount() > 0);
    menuReconnect->setEnabled(m_connections->canReconnect());
    refreshSendTo();
}

void TfrmVelmoraMain::refreshSendTo()
{
    // A datagram is a message of its own: there is nothing to split.
    const bool udp = m_connections->transport() == Transport::Udp;
    if (menuSplitReceived->isEnabled() == udp) {
        menuSplitReceived->setEnabled(!udp);
        menuSplitReceived->setToolTip(udp ? QStringLiteral("Not over UDP: each datagram is one message and is logged as one entry.")
                                          : m_splitToolTip);
    }
    const bool listening = m_connections->isListening();
    if (cbSendTo->isHidden() == listening) {
        cbSendTo->setVisible(listening);
        placeControls();
    }
    const QStringList names = QStringList{QStringLiteral("All clients")} + m_connections->clientNames();
    QStringList shown;
    for (int i = 0; i < cbSendTo->count(); ++i)
        shown << cbSendTo->itemText(i);
    if (shown != names) {
        cbSendTo->clear();
        cbSendTo->addItems(names);
        placeControls();
    }
    const int chosen = m_connections->sendTarget() + 1;
    if (cbSendTo->currentIndex() != chosen)
        cbSendTo->setCurrentIndex(chosen);
}

void TfrmVelmoraMain::menuListenClick()
{
    if (m_connections->isListening()) {
        m_connections->stopListening();
        return;
    }
    if (!m_listenDialog)
        m_listenDialog = new ListenDialog(this);
    if (m_listenDialog->Execute() != 1)
        return;
    m_connections->setMaxClients(m_listenDialog->maxClients());
    m_connections->listen(m_listenDialog->address(), m_listenDialog->port(), m_listenDialog->tlsOptions(),
                          m_listenDialog->isUdp() ? Transport::Udp : Transport::Tcp);
}

void TfrmVelmoraMain::menuDisconnectClientClick()
{
    m_connections->disconnectClient();
}

void TfrmVelmoraMain::menuClearLogClick()
{
    mmLog->clearLog();
    // Where Ctrl+Z takes the clear back.
    mmLog->setFocus();
}

MainWindowSettings TfrmVelmoraMain::savedSettings() const
{
    MainWindowSettings settings;
    m_compose->saveTo(settings.options, settings.message);
    settings.splitReceived = menuSplitReceived->isChecked();
    return settings;
}

void TfrmVelmoraMain::FormShow()
{
    const TIniFile ini(SettingsFilePath());
    const MainWindowSettings loaded = LoadComposeSettings(ini, savedSettings());
    m_compose->loadFrom(loaded.options, loaded.message);
    menuSplitReceived->setChecked(loaded.splitReceived);
    splitModeChanged();
}

void TfrmVelmoraMain::FormClose()
{
    TIniFile ini(SettingsFilePath());
    SaveComposeSettings(ini, savedSettings());
}

void TfrmVelmoraMain::cbMsgTypeChange()
{
    m_compose->updatePerLineEnabled();
}

void TfrmVelmoraMain::menuSaveDumpClick()
{
    m_dumpSaver->save(mmLog->document());
}

void TfrmVelmoraMain::menuSaveCaptureClick()
{
    m_captureSaver->save(mmLog->document());
}

bool TfrmVelmoraMain::isSavingDump() const
{
    return m_dumpSaver->isSaving() || m_captureSaver->isSaving();
}

void TfrmVelmoraMain::closeAsTerminated()
{
    // A save's progress stays: the window's close waits for the save, as it does for the user.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(w);
        if (dialog && dialog->isVisible() && dialog->isModal() && !qobject_cast<QProgressDialog *>(dialog))
            dialog->reject();
    }
    // Queued, so that a close that waits for a save does not wait inside the caller.
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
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
    m_dumpSaver->waitForSave();
    m_captureSaver->waitForSave();
    m_waitingForSave = false;
    // A failed save is shown in the error box; the window closes all the same so the user is never trapped.
    // Steps typed into the Sequences dialog wait a moment before they are stored: the program may end first.
    RunGuarded([this] { m_messages->storeEdits(); });
    RunGuarded([this] { FormClose(); });
    event->accept();
}

} // namespace velmora

#include "ui/messagesmenu.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "core/packet.h"
#include "session/connectioncontroller.h"
#include "settings/inifile.h"
#include "session/autoreplies.h"
#include "settings/autoreplysettings.h"
#include "session/sequencerunner.h"
#include "session/sequencescript.h"
#include "session/udpsession.h"
#include "settings/savedmessages.h"
#include "settings/sequencesettings.h"
#include "ui/sequencesdialog.h"
#include "ui/autorepliesdialog.h"
#include "ui/composepanel.h"
#include "ui/messageedit.h"
#include "settings/settingspath.h"
#include "ui/messagesdialog.h"
#include "ui/repeatdialog.h"
#include "ui/repeatsender.h"

#include <QAction>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include <memory>

namespace velmora {

namespace {

bool isHistoryKey(const QKeyEvent *key)
{
    return (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier
        && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down);
}

} // namespace

MessagesMenu::MessagesMenu(QWidget *window, QMenuBar *bar, ComposePanel *compose, ConnectionController *connections,
                           SendFunction send)
    : QObject(window)
    , m_window(window)
    , m_compose(compose)
    , m_connections(connections)
    , m_send(std::move(send))
{
    setObjectName(QStringLiteral("messagesMenu"));
    // Access keys like the window's other menus: Alt+M opens it.
    m_menu = new QMenu(QStringLiteral("&Messages"), bar);
    m_menu->setObjectName(QStringLiteral("menuMessages"));
    const auto item = [this](const QString &text, const char *name, auto handler) {
        QAction *a = m_menu->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); });
        return a;
    };
    m_saveAs = item(QStringLiteral("Save Message &As..."), "menuSaveMessageAs", &MessagesMenu::saveMessageAsClick);
    m_menu->addSeparator();
    m_savedEnd = m_menu->addSeparator();
    m_manage = item(QStringLiteral("&Manage Messages..."), "menuManageMessages", &MessagesMenu::manageMessagesClick);
    m_menu->addSeparator();
    m_sendRepeatedly = item(QStringLiteral("Send &Repeatedly..."), "menuSendRepeatedly", &MessagesMenu::sendRepeatedlyClick);
    m_stopSending = item(QStringLiteral("&Stop Sending"), "menuStopSending", &MessagesMenu::stopSendingClick);
    m_menu->addSeparator();
    m_autoRepliesItem = item(QStringLiteral("Au&to Replies..."), "menuAutoReplies", &MessagesMenu::autoRepliesClick);
    m_sequencesItem = item(QStringLiteral("Se&quences..."), "menuSequences", &MessagesMenu::sequencesClick);
    m_runSequence = m_menu->addMenu(QStringLiteral("Ru&n Sequence"));
    m_runSequence->setObjectName(QStringLiteral("menuRunSequence"));
    m_stopSequence = item(QStringLiteral("Sto&p Sequence"), "menuStopSequence", &MessagesMenu::stopSequenceClick);
    // Read when the menu opens: the file may have been changed by hand or by another copy of the program.
    connect(m_menu, &QMenu::aboutToShow, this, [this] { RunGuarded([this] { refresh(); }); });
    place(bar);

    m_repeat = new RepeatSender(this);
    m_repeat->setObjectName(QStringLiteral("repeatSender"));
    m_repeat->connected = [this] { return m_connections->canSend(); };
    m_repeat->backlog = [this] { return m_connections->queuedCount(); };
    connect(m_repeat, &RepeatSender::finished, this, [this] { refresh(); });

    // A reply takes its saved message as the file holds it when the reply is made.
    auto messagesFile = std::make_shared<TIniFile>(SettingsFilePath());
    m_autoReplies = new AutoReplies(*m_connections, [messagesFile](const QByteArray &name) -> std::optional<ComposeDraft> {
        for (const SavedMessage &m : LoadSavedMessages(*messagesFile)) {
            if (m.name == name)
                return m.draft;
        }
        return std::nullopt;
    }, this);
    m_autoReplies->setObjectName(QStringLiteral("autoReplies"));
    m_sequenceRunner = new SequenceRunner(*m_connections, m_autoReplies->lookup(), this);
    m_sequenceRunner->setObjectName(QStringLiteral("sequenceRunner"));
    connect(m_sequenceRunner, &SequenceRunner::finished, this, [this] { RunGuarded([this] { refresh(); }); });
    m_autoReplies->setRules(LoadAutoReplies(TIniFile(SettingsFilePath())));
    // A rule switched off for running away stays off in the next run too.
    // Only that rule: the others may have been changed by another copy of the program since they were read.
    connect(m_autoReplies, &AutoReplies::ruleSwitchedOff, this, [this](int row) {
        RunGuarded([this, row] {
            TIniFile ini(SettingsFilePath());
            SwitchOffAutoReply(ini, m_autoReplies->rule(row));
        });
    });

    // Kept apart from the panel: the box may still send events while the window takes its children down.
    m_messageBox = m_compose->message();
    m_messageBox->installEventFilter(this);
    refresh();
}

MessagesMenu::~MessagesMenu()
{
    // The dialogs edit what this owns, and store a last edit as they close.
    delete m_autoRepliesDialog;
    delete m_sequencesDialog;
}

void MessagesMenu::place(QMenuBar *bar)
{
    // After "View" where there is one, else after "Connection"; always before "About".
    QAction *before = nullptr;
    QAction *view = nullptr;
    for (QAction *a : bar->actions()) {
        if (a->objectName() == QLatin1String("menuAbout"))
            before = a;
        if (a->menu() && a->menu()->objectName() == QLatin1String("menuView"))
            view = a;
    }
    if (view) {
        const QList<QAction *> actions = bar->actions();
        const qsizetype i = actions.indexOf(view);
        before = i + 1 < actions.size() ? actions.at(i + 1) : nullptr;
    }
    if (before)
        bar->insertMenu(before, m_menu);
    else
        bar->addMenu(m_menu);
}

bool MessagesMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_messageBox)
        return false;
    if (event->type() == QEvent::ShortcutOverride && isHistoryKey(static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    if (event->type() != QEvent::KeyPress || !isHistoryKey(static_cast<QKeyEvent *>(event)))
        return false;
    const bool back = static_cast<QKeyEvent *>(event)->key() == Qt::Key_Up;
    RunGuarded([&] {
        const std::optional<ComposeDraft> d = back ? m_history.stepBack(m_compose->draft()) : m_history.stepForward();
        if (d)
            m_compose->loadDraft(*d);
    });
    return true;
}

void MessagesMenu::refresh()
{
    for (QAction *a : std::as_const(m_savedItems)) {
        m_menu->removeAction(a);
        a->deleteLater();
    }
    m_savedItems.clear();
    const QList<SavedMessage> saved = LoadSavedMessages(TIniFile(SettingsFilePath()));
    // However many are saved, the menu's own commands stay on the screen; "More..." reaches the rest.
    constexpr qsizetype MenuMessages = 30;
    const qsizetype shown = qMin(saved.size(), MenuMessages);
    for (qsizetype i = 0; i < shown; ++i) {
        auto *a = new QAction(MessageDisplayName(saved.at(i).name, true), m_menu);
        a->setObjectName(QStringLiteral("menuSavedMessage%1").arg(i + 1));
        const ComposeDraft draft = saved.at(i).draft;
        connect(a, &QAction::triggered, this, [this, draft] {
            RunGuarded([this, &draft] {
                m_compose->loadDraft(draft);
                m_history.resetStepping();
            });
        });
        m_menu->insertAction(m_savedEnd, a);
        m_savedItems.append(a);
    }
    if (saved.isEmpty()) {
        auto *none = new QAction(QStringLiteral("(no saved messages)"), m_menu);
        none->setEnabled(false);
        m_menu->insertAction(m_savedEnd, none);
        m_savedItems.append(none);
    }
    if (shown < saved.size()) {
        auto *more = new QAction(QStringLiteral("More..."), m_menu);
        more->setObjectName(QStringLiteral("menuMoreMessages"));
        connect(more, &QAction::triggered, this, [this] { RunGuarded([this] { manageMessagesClick(); }); });
        m_menu->insertAction(m_savedEnd, more);
        m_savedItems.append(more);
    }

    if (m_runSequence) {
        m_runSequence->clear();
        const QList<SavedSequence> sequences = LoadSequences(TIniFile(SettingsFilePath()));
        for (const SavedSequence &sequence : sequences) {
            QAction *a = m_runSequence->addAction(MessageDisplayName(sequence.name, true));
            const QByteArray name = sequence.name;
            connect(a, &QAction::triggered, this, [this, name] { RunGuarded([this, &name] { runSequence(name); }); });
        }
        if (sequences.isEmpty())
            m_runSequence->addAction(QStringLiteral("(no sequences)"))->setEnabled(false);
        const bool sequenceRunning = m_sequenceRunner && m_sequenceRunner->isRunning();
        m_runSequence->setEnabled(!sequenceRunning);
        m_stopSequence->setEnabled(sequenceRunning);
    }

    const bool running = m_repeat && m_repeat->isRunning();
    m_sendRepeatedly->setEnabled(!running && m_connections->canSend());
    m_stopSending->setEnabled(running);
    m_stopSending->setText(running ? QStringLiteral("&Stop Sending (%1 sent)").arg(m_repeat->sentCount())
                                   : QStringLiteral("&Stop Sending"));
}

void MessagesMenu::saveMessageAsClick()
{
    QString text;
    if (!AskMessageName(m_window, QStringLiteral("Save Message As"), text))
        return;
    const QByteArray name = TextToBytes(text);
    if (name.isEmpty())
        return;
    TIniFile ini(SettingsFilePath());
    const QList<SavedMessage> saved = LoadSavedMessages(ini);
    const SavedMessage message{name, m_compose->draft()};
    // Asked of the list as it is now; the save goes to the list as the file holds it then, so a message that
    // another copy of the program saved meanwhile stays.
    if (std::any_of(saved.begin(), saved.end(), [&](const SavedMessage &m) { return m.name == name; })) {
        const auto answer = QMessageBox::question(
            m_window, QStringLiteral("Save Message As"),
            QStringLiteral("A saved message is already named \"%1\". Replace it?").arg(text));
        if (answer != QMessageBox::Yes)
            return;
    }
    ApplySavedMessageChanges(ini, {SavedMessageChange::save(message)});
    refresh();
}

void MessagesMenu::manageMessagesClick()
{
    MessagesDialog dialog(LoadSavedMessages(TIniFile(SettingsFilePath())), m_window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The dialog's steps, not its list: what another copy of the program changed meanwhile stays.
    TIniFile ini(SettingsFilePath());
    ApplySavedMessageChanges(ini, dialog.changes());
    refresh();
}

void MessagesMenu::sendRepeatedlyClick()
{
    if (m_repeat->isRunning())
        return;
    if (!m_repeatDialog)
        m_repeatDialog = new RepeatDialog(m_window);
    if (m_repeatDialog->exec() != QDialog::Accepted)
        return;
    startRepeating(m_repeatDialog->count(), m_repeatDialog->intervalMs());
}

void MessagesMenu::startRepeating(qint64 count, int intervalMs)
{
    if (m_repeat->isRunning())
        return;
    if (!m_connections->canSend())
        throw ESocketError(QStringLiteral("Not connected"));

    // The message as it stands now is the one repeated, whatever is typed into the box meanwhile.
    const ComposeDraft draft = m_compose->draft();
    const ComposeOptions options = m_compose->options();
    // Repetitions for the one client chosen in "Send to" end when it leaves, instead of going to every other.
    const quint64 chosen = m_connections->sendTargetId();
    m_repeat->connected = [this, chosen] {
        return m_connections->canSend() && (chosen == 0 || m_connections->isOpen(chosen));
    };
    m_repeat->sendOnce = [this, draft, options, first = true]() mutable {
        ComposeOptions o = options;
        o.PreviewFirst = first && options.PreviewFirst;
        const bool sent = m_send(draft.text, o);
        if (first && sent)
            recordSent(draft);
        first = false;
        return sent;
    };
    // After the first, the repetitions at interval 0 go out in batches of the packet composed once; over
    // UDP only a message of one datagram to an aimed socket, the others one at a time.
    const QByteArray packet = ComposePacket(draft.text, options);
    m_repeat->packetSize = packet.size();
    m_repeat->sendBatch = nullptr;
    if (m_connections->sendsInBatches()
        && (m_connections->transport() == Transport::Tcp || ComposeDatagrams(draft.text, options).size() == 1))
        m_repeat->sendBatch = [this, packet](qint64 count) { return m_connections->sendRepeated(packet, count); };
    m_repeat->start(count, intervalMs);
    refresh();
}

void MessagesMenu::stopSendingClick()
{
    m_repeat->stop();
}

void MessagesMenu::autoRepliesClick()
{
    if (!m_autoRepliesDialog || !m_autoRepliesDialog->isVisible()) {
        // Another copy of the program may have changed them since they were read; an edit made now would
        // otherwise store this copy's old list over theirs. A file that is gone or cannot take an edit leaves
        // them be.
        const TIniFile ini(SettingsFilePath());
        const QList<AutoReplyRule> stored = LoadAutoReplies(ini);
        if (QFileInfo::exists(ini.fileName()) && ini.canWrite() && stored != m_autoReplies->rules()) {
            m_autoReplies->setRules(stored);
            if (m_autoRepliesDialog)
                m_autoRepliesDialog->refill();
        }
    }
    if (!m_autoRepliesDialog) {
        m_autoRepliesDialog = new AutoRepliesDialog(*m_autoReplies, [](const QList<AutoReplyRule> &rules) {
            TIniFile ini(SettingsFilePath());
            SaveAutoReplies(ini, rules);
        }, m_window);
    }
    QList<QByteArray> names;
    for (const SavedMessage &m : LoadSavedMessages(TIniFile(SettingsFilePath())))
        names.append(m.name);
    m_autoRepliesDialog->setMessageNames(names);
    m_autoRepliesDialog->refreshCounts();
    m_autoRepliesDialog->show();
    m_autoRepliesDialog->raise();
    m_autoRepliesDialog->activateWindow();
}

void MessagesMenu::sequencesClick()
{
    if (!m_sequencesDialog) {
        m_sequencesDialog = new SequencesDialog(LoadSequences(TIniFile(SettingsFilePath())), [this](const QList<SavedSequence> &sequences) {
            TIniFile ini(SettingsFilePath());
            SaveSequences(ini, sequences);
            refresh();
        }, m_window);
    } else if (!m_sequencesDialog->isVisible()) {
        // Another copy of the program may have changed them since it was last open; an edit made now
        // would otherwise store the old list over theirs. A file that is gone or cannot take an edit (nor
        // be read) lists none, and the list held stays.
        const TIniFile ini(SettingsFilePath());
        if (QFileInfo::exists(ini.fileName()) && ini.canWrite())
            m_sequencesDialog->setSequences(LoadSequences(ini));
    }
    QList<QByteArray> names;
    for (const SavedMessage &m : LoadSavedMessages(TIniFile(SettingsFilePath())))
        names.append(m.name);
    m_sequencesDialog->setMessageNames(names);
    m_sequencesDialog->show();
    m_sequencesDialog->raise();
    m_sequencesDialog->activateWindow();
}

void MessagesMenu::runSequence(const QByteArray &name)
{
    if (m_sequenceRunner->isRunning())
        return;
    if (m_sequencesDialog)
        m_sequencesDialog->flush();
    const QList<SavedSequence> sequences = LoadSequences(TIniFile(SettingsFilePath()));
    const auto found = std::find_if(sequences.begin(), sequences.end(), [&](const SavedSequence &s) { return s.name == name; });
    if (found == sequences.end())
        return;
    const QList<SavedMessage> messages = LoadSavedMessages(TIniFile(SettingsFilePath()));
    const SequenceScript script = ParseSequence(found->steps, [&](const QByteArray &message) {
        return std::any_of(messages.begin(), messages.end(), [&](const SavedMessage &m) { return m.name == message; });
    });
    if (!script.errors.isEmpty()) {
        const SequenceLineError &e = script.errors.first();
        throw Error(QStringLiteral("Sequence \"%1\" cannot run: line %2: %3")
                               .arg(BytesToText(name)).arg(e.line).arg(BytesToText(e.reason)));
    }
    if (script.steps.isEmpty())
        throw Error(QStringLiteral("Sequence \"%1\" has no steps").arg(BytesToText(name)));
    m_sequenceRunner->start(name, script);
    refresh();
}

void MessagesMenu::storeEdits()
{
    if (m_sequencesDialog)
        m_sequencesDialog->flush();
}

void MessagesMenu::stopSequenceClick()
{
    m_sequenceRunner->stop();
}

} // namespace velmora

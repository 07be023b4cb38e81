/*
 * Shows the auto reply engine's rules in a table whose cells edit them in place. A custom delegate
 * gives the kind and reply columns drop-down lists and the delay a spin box. Each edit passes
 * through cellEdited, which builds a changed copy of the rule, hands it to the engine, redraws the
 * row and stores all rules through the save function. fill and fillRow rebuild rows from the
 * engine while m_filling is set, so the cellChanged signals they cause are not taken for edits.
 * Hit counts reach the table through a short single-shot timer, so bursts of hits are drawn
 * together.
 */
#include "ui/autorepliesdialog.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "session/autoreplies.h"
#include "ui/designplace.h"
#include "ui/messagesdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

namespace {

// The order the kind list offers; setEditorData finds the current kind by its text, so this order
// only decides what the list shows.
const PatternKind Kinds[] = {PatternKind::Equal, PatternKind::Start, PatternKind::Contain, PatternKind::Regex};

// Lists for the kind and the reply, a spin box for the delay; plain text for the rest.
class RuleDelegate : public QStyledItemDelegate
{
public:
    // Parented to the dialog so it is deleted with it; the const_cast only serves QObject's parent
    // parameter, and the delegate reads the dialog through m_dialog without changing it.
    RuleDelegate(const AutoRepliesDialog *dialog) : QStyledItemDelegate(const_cast<AutoRepliesDialog *>(dialog)), m_dialog(dialog) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        switch (index.column()) {
        case AutoRepliesDialog::ColKind: {
            auto *box = new QComboBox(parent);
            for (PatternKind k : Kinds)
                box->addItem(QString::fromLatin1(PatternKindName(k)));
            return box;
        }
        // Each item shows the message's display name and carries the raw name as text data, which
        // is what setModelData writes back for a reply.
        case AutoRepliesDialog::ColReply: {
            auto *box = new QComboBox(parent);
            for (const QByteArray &name : m_dialog->messageNames())
                box->addItem(MessageDisplayName(name, false), BytesToText(name));
            return box;
        }
        case AutoRepliesDialog::ColDelay: {
            auto *spin = new QSpinBox(parent);
            // The same upper bound cellEdited clamps a typed delay to, so both editing paths
            // agree.
            spin->setRange(0, AutoReplyRule::MaxDelayMs);
            spin->setAccelerated(true);
            return spin;
        }
        default:
            return QStyledItemDelegate::createEditor(parent, option, index);
        }
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        const QString value = index.data(Qt::EditRole).toString();
        if (auto *box = qobject_cast<QComboBox *>(editor)) {
            // The reply is looked up by its stored name, the kind by its visible text, matching
            // what setModelData writes for each column; a kind the list lacks gives -1 and an
            // empty box.
            int at = index.column() == AutoRepliesDialog::ColReply ? box->findData(value) : box->findText(value);
            // A reply whose message is gone stays offered as it is, so that opening the list changes nothing.
            if (at < 0 && index.column() == AutoRepliesDialog::ColReply) {
                box->addItem(MessageDisplayName(TextToBytes(value), false), value);
                at = box->count() - 1;
            }
            box->setCurrentIndex(at);
        } else if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
            // A value that is not a number gives 0.
            spin->setValue(value.toInt());
        } else {
            QStyledItemDelegate::setEditorData(editor, index);
        }
    }

    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        if (auto *box = qobject_cast<QComboBox *>(editor)) {
            // With nothing selected the cell keeps its old value rather than becoming empty.
            if (box->currentIndex() >= 0)
                model->setData(index, index.column() == AutoRepliesDialog::ColReply ? box->currentData() : box->currentText(),
                               Qt::EditRole);
        } else if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
            // Takes in text typed but not yet confirmed, so a delay typed and left by a click is
            // not lost.
            spin->interpretText();
            model->setData(index, QString::number(spin->value()), Qt::EditRole);
        } else {
            QStyledItemDelegate::setModelData(editor, model, index);
        }
    }

private:
    const AutoRepliesDialog *m_dialog;
};

} // namespace

AutoRepliesDialog::AutoRepliesDialog(AutoReplies &replies, SaveFunction save, QWidget *parent)
    : QDialog(parent)
    , m_replies(replies)
    , m_save(std::move(save))
{
    setObjectName(QStringLiteral("dlgAutoReplies"));
    setWindowTitle(QStringLiteral("Auto Replies"));

    // The label's wording matches the engine's order: rows are tried top to bottom, so Move Up and
    // Down change which rule wins.
    auto *label = new QLabel(QStringLiteral("&Rules, the first that is on and matches replies:"), this);
    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("tblAutoReplies"));
    m_table->setAccessibleName(QStringLiteral("Auto reply rules"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("On"), QStringLiteral("Name"), QStringLiteral("Kind"),
                                        QStringLiteral("Pattern"), QStringLiteral("Reply"), QStringLiteral("Delay (ms)"),
                                        QStringLiteral("Hits")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Any key starts editing, so typing over a cell replaces it without a double click first.
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                             | QAbstractItemView::AnyKeyPressed);
    m_table->setTabKeyNavigation(false); // Tab leaves the table, as in every other dialog
    m_table->setItemDelegate(new RuleDelegate(this));
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(false);
    // The pattern column takes the spare width; the On column is only as wide as its check box.
    m_table->horizontalHeader()->setSectionResizeMode(ColPattern, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(ColOn, QHeaderView::ResizeToContents);
    label->setBuddy(m_table);
    // Every caption whole at the font in use: the columns start at least as wide as theirs, and the table
    // leaves the pattern's column, which takes the rest, as much as any other.
    QHeaderView *header = m_table->horizontalHeader();
    int columns = 0;
    // For example, with a default section width of 100 and a caption needing 80, the column starts
    // at 100; a caption needing 120 gets 120. The On and Pattern columns are not resized here but
    // still count toward the total.
    for (int column = 0; column < ColumnCount; ++column) {
        const int hint = header->sectionSizeHint(column);
        const int width = column == ColOn ? hint : qMax(header->defaultSectionSize(), hint);
        if (column != ColOn && column != ColPattern)
            header->resizeSection(column, width);
        columns += width;
    }
    // The frame on both sides and the vertical scroll bar are added so every column still fits
    // once the bar appears.
    m_table->setMinimumWidth(columns + 2 * m_table->frameWidth() + m_table->verticalScrollBar()->sizeHint().width());

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("lblPatternError"));
    m_error->setWordWrap(true);
    auto *note = new QLabel(QStringLiteral("Each RECV entry is matched: one read, or one whole frame when received "
                                           "data is split by header (View menu), which makes matching reliable."),
                            this);
    note->setObjectName(QStringLiteral("lblMatchNote"));
    note->setWordWrap(true);

    m_add = new QPushButton(QStringLiteral("&Add"), this);
    m_add->setObjectName(QStringLiteral("btnAdd"));
    m_add->setToolTip(QStringLiteral("Insert in the table; a new rule starts switched off"));
    m_remove = new QPushButton(QStringLiteral("Re&move"), this);
    m_remove->setObjectName(QStringLiteral("btnRemove"));
    m_remove->setToolTip(QStringLiteral("Delete in the table"));
    m_up = new QPushButton(QStringLiteral("Move &Up"), this);
    m_up->setObjectName(QStringLiteral("btnMoveUp"));
    m_up->setToolTip(QStringLiteral("Alt+Up in the table"));
    m_down = new QPushButton(QStringLiteral("Move Do&wn"), this);
    m_down->setObjectName(QStringLiteral("btnMoveDown"));
    m_down->setToolTip(QStringLiteral("Alt+Down in the table"));
    // Accessible names drop the mnemonic ampersand; none of these buttons turns into the default
    // button when it takes focus.
    for (QPushButton *b : {m_add, m_remove, m_up, m_down}) {
        b->setAccessibleName(b->text().remove(QLatin1Char('&')));
        b->setAutoDefault(false);
    }
    // Each action runs inside RunGuarded, the path by which a failing save is reported from this
    // dialog.
    connect(m_add, &QPushButton::clicked, this, [this] { RunGuarded([this] { addRule(); }); });
    connect(m_remove, &QPushButton::clicked, this, [this] { RunGuarded([this] { removeCurrent(); }); });
    connect(m_up, &QPushButton::clicked, this, [this] { RunGuarded([this] { moveCurrent(-1); }); });
    connect(m_down, &QPushButton::clicked, this, [this] { RunGuarded([this] { moveCurrent(1); }); });

    const auto tableKey = [this](QKeySequence key, auto action) {
        // A widget shortcut fires only while the table itself has focus, so Delete or Insert
        // inside an open cell editor still edits the text.
        auto *shortcut = new QShortcut(key, m_table, nullptr, nullptr, Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, [action] { RunGuarded(action); });
    };
    tableKey(QKeySequence(Qt::Key_Insert), [this] { addRule(); });
    tableKey(QKeySequence(QKeySequence::Delete), [this] { removeCurrent(); });
    tableKey(QKeySequence(Qt::ALT | Qt::Key_Up), [this] { moveCurrent(-1); });
    tableKey(QKeySequence(Qt::ALT | Qt::Key_Down), [this] { moveCurrent(1); });
    connect(m_table, &QTableWidget::cellChanged, this,
            [this](int row, int column) { RunGuarded([&] { cellEdited(row, column); }); });
    // Moving between rows re-enables the buttons and shows that row's pattern error.
    connect(m_table, &QTableWidget::currentCellChanged, this, &AutoRepliesDialog::updateButtons);

    auto *buttons = new QDialogButtonBox(this);
    buttons->setObjectName(QStringLiteral("buttons"));
    auto *close = buttons->addButton(QStringLiteral("&Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setAccessibleName(QStringLiteral("Close"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *side = new QVBoxLayout;
    side->addWidget(m_add);
    side->addWidget(m_remove);
    side->addSpacing(8);
    side->addWidget(m_up);
    side->addWidget(m_down);
    side->addStretch(1);
    auto *middle = new QHBoxLayout;
    middle->addWidget(m_table, 1);
    middle->addLayout(side);
    auto *outer = new QVBoxLayout(this);
    outer->addWidget(label);
    outer->addLayout(middle, 1);
    outer->addWidget(m_error);
    outer->addWidget(note);
    outer->addWidget(buttons);
    resize(720, 340);
    KeepTitleWhole(this);

    // Hits may change a thousand times a second; the table shows them a few times a second.
    m_countsTimer = new QTimer(this);
    m_countsTimer->setSingleShot(true);
    // Started only when not already running, so a thousand hits in a second cause about five
    // redraws, each reading the counts current at that moment.
    m_countsTimer->setInterval(200);
    connect(m_countsTimer, &QTimer::timeout, this, &AutoRepliesDialog::refreshCounts);
    connect(&m_replies, &AutoReplies::hitsChanged, this, [this] {
        if (!m_countsTimer->isActive())
            m_countsTimer->start();
    });
    // A rule switched off by the engine is shown at once rather than waiting for the timer.
    connect(&m_replies, &AutoReplies::ruleSwitchedOff, this, [this] { refreshCounts(); });

    // Selects the first rule when there is one; -1 leaves the table with no current row.
    fill(m_replies.count() > 0 ? 0 : -1);
    m_table->setFocus();
}

void AutoRepliesDialog::setMessageNames(const QList<QByteArray> &names)
{
    // Read whenever a reply editor opens and by addRule; rows already drawn are not redrawn by
    // this call.
    m_messageNames = names;
}

void AutoRepliesDialog::refill()
{
    // Keeps the current row, clamped into the new count: row 5 with 3 rules left selects row 2,
    // and no current row with rules present selects row 0.
    fill(m_replies.count() > 0 ? qBound(0, m_table->currentRow(), m_replies.count() - 1) : -1);
}

void AutoRepliesDialog::fill(int current)
{
    // Set around the rebuild so the cellChanged signals from setRowCount and fillRow are not
    // treated as user edits and saved.
    m_filling = true;
    m_table->setRowCount(m_replies.count());
    for (int row = 0; row < m_replies.count(); ++row)
        fillRow(row);
    m_filling = false;
    // Keeps the column the user was in; with current at -1 the table is left without a current
    // cell.
    m_table->setCurrentCell(current, current >= 0 ? qMax(0, m_table->currentColumn()) : 0);
    updateButtons();
}

void AutoRepliesDialog::fillRow(int row)
{
    // The earlier value is restored at the end, so a fillRow inside fill does not clear the flag
    // fill still needs.
    const bool filling = std::exchange(m_filling, true);
    const AutoReplyRule &rule = m_replies.rule(row);
    // Creates an item the first time a row is drawn and reuses it afterwards, only updating flags
    // and text.
    const auto cell = [&](int column, const QString &text, Qt::ItemFlags flags) {
        QTableWidgetItem *item = m_table->item(row, column);
        if (!item) {
            item = new QTableWidgetItem;
            m_table->setItem(row, column, item);
        }
        item->setFlags(flags);
        item->setText(text);
        return item;
    };
    const Qt::ItemFlags editable = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    // The On cell is checkable, not editable: ticking it raises cellChanged for ColOn, which
    // cellEdited reads from the check state.
    QTableWidgetItem *on = cell(ColOn, QString(), Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    on->setCheckState(rule.on ? Qt::Checked : Qt::Unchecked);
    // The cell has no text, so this gives a screen reader the state.
    on->setData(Qt::AccessibleTextRole, rule.on ? QStringLiteral("On") : QStringLiteral("Off"));
    cell(ColName, BytesToText(rule.name), editable);
    cell(ColKind, QString::fromLatin1(PatternKindName(rule.kind)), editable);
    QTableWidgetItem *pattern = cell(ColPattern, BytesToText(rule.pattern), editable);
    const QByteArray error = m_replies.patternError(row);
    pattern->setToolTip(error.isEmpty() ? QString() : BytesToText(error));
    // The colour alone would not reach a screen reader.
    pattern->setData(Qt::AccessibleDescriptionRole, error.isEmpty() ? QString() : BytesToText(error));
    // A broken pattern shows red, with the engine's error as tooltip and accessible description.
    pattern->setForeground(error.isEmpty() ? palette().text() : QBrush(Qt::red));
    QTableWidgetItem *reply = cell(ColReply, MessageDisplayName(rule.reply, false), editable);
    reply->setData(Qt::EditRole, BytesToText(rule.reply));
    reply->setData(Qt::DisplayRole, MessageDisplayName(rule.reply, false));
    cell(ColDelay, QString::number(rule.delayMs), editable)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Hits carry no editable flag; they change only through the engine and refreshCounts.
    cell(ColHits, QString::number(m_replies.hits(row)), Qt::ItemIsEnabled | Qt::ItemIsSelectable)
        ->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_filling = filling;
}

void AutoRepliesDialog::cellEdited(int row, int column)
{
    // Ignores changes made while filling and rows that no longer match a rule.
    if (m_filling || row < 0 || row >= m_replies.count())
        return;
    // Edits a copy, so the engine always receives a whole rule through setRule.
    AutoReplyRule rule = m_replies.rule(row);
    const QTableWidgetItem *item = m_table->item(row, column);
    switch (column) {
    case ColOn: rule.on = item->checkState() == Qt::Checked; break;
    case ColName: rule.name = TextToBytes(item->text()); break;
    // An unknown kind name keeps the rule's old kind.
    case ColKind: rule.kind = PatternKindFromName(item->text().toLatin1()).value_or(rule.kind); break;
    case ColPattern: rule.pattern = TextToBytes(item->text()); break;
    case ColReply: rule.reply = TextToBytes(item->data(Qt::EditRole).toString()); break;
    // A typed delay is clamped: -5 becomes 0, a value above the maximum becomes the maximum, text
    // that is not a number becomes 0.
    case ColDelay: rule.delayMs = std::clamp(item->text().toInt(), 0, AutoReplyRule::MaxDelayMs); break;
    default: return;
    }
    // An edit that changes nothing, such as retyping the same text, neither updates the engine nor
    // saves.
    if (rule == m_replies.rule(row))
        return;
    m_replies.setRule(row, rule);
    // Redraws the row so a clamped value or a new pattern error shows, then updates the buttons
    // and saves.
    fillRow(row);
    changed();
}

void AutoRepliesDialog::changed()
{
    updateButtons();
    // Every change saves the whole list; with no save function the change stays in the engine
    // only.
    if (m_save)
        m_save(m_replies.rules());
}

void AutoRepliesDialog::updateButtons()
{
    const int row = m_table->currentRow();
    const bool any = row >= 0 && row < m_replies.count();
    m_remove->setEnabled(any);
    // With 3 rules and row 2 current, Move Down is off; on row 0 Move Up is off.
    m_up->setEnabled(any && row > 0);
    m_down->setEnabled(any && row + 1 < m_replies.count());
    const QByteArray error = any ? m_replies.patternError(row) : QByteArray();
    m_error->setText(error.isEmpty() ? QString() : QStringLiteral("Pattern of this rule: %1").arg(BytesToText(error)));
}

void AutoRepliesDialog::refreshCounts()
{
    // Bounded by both counts, as the engine's rules may have changed number before the table is
    // refilled; each redraw runs under m_filling so the new check state does not come back as an
    // edit.
    for (int row = 0; row < m_replies.count() && row < m_table->rowCount(); ++row) {
        const bool filling = std::exchange(m_filling, true);
        m_table->item(row, ColHits)->setText(QString::number(m_replies.hits(row)));
        QTableWidgetItem *on = m_table->item(row, ColOn);
        on->setCheckState(m_replies.rule(row).on ? Qt::Checked : Qt::Unchecked);
        on->setData(Qt::AccessibleTextRole, m_replies.rule(row).on ? QStringLiteral("On") : QStringLiteral("Off"));
        m_filling = filling;
    }
}

void AutoRepliesDialog::addRule()
{
    // Off until the user has set its pattern: an empty "contain" would answer everything.
    AutoReplyRule rule;
    rule.on = false;
    // Numbered from the rule count, so with 2 rules the new one is Rule 3; after removals a name
    // may repeat.
    rule.name = "Rule " + QByteArray::number(m_replies.count() + 1);
    // The first saved message, or an empty name when there is none.
    rule.reply = m_messageNames.value(0);
    // Goes just below the current row, or at the end when no row is current.
    const int row = m_table->currentRow() >= 0 ? m_table->currentRow() + 1 : m_replies.count();
    m_replies.insertRule(row, rule);
    fill(row);
    // Leaves the Name cell current so the user can type the name at once.
    m_table->setCurrentCell(row, ColName);
    changed();
}

void AutoRepliesDialog::removeCurrent()
{
    const int row = m_table->currentRow();
    if (row < 0 || row >= m_replies.count())
        return;
    m_replies.removeRule(row);
    // Selects the rule that moved into the removed row, or the new last one; removing the only
    // rule leaves no current row.
    fill(qMin(row, m_replies.count() - 1));
    changed();
}

void AutoRepliesDialog::moveCurrent(int by)
{
    const int row = m_table->currentRow();
    const int to = row + by;
    // A move past either end, such as Alt+Up on the first row, does nothing.
    if (row < 0 || row >= m_replies.count() || to < 0 || to >= m_replies.count())
        return;
    m_replies.moveRule(row, to);
    // The selection follows the moved rule, so repeated moves keep acting on it.
    fill(to);
    changed();
}

} // namespace velmora

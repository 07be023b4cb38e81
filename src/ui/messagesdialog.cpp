/*
 * Implements the dialog for renaming, deleting and reordering saved messages, plus two helpers
 * that menus also use. The dialog edits its own copy of the messages. Each rename, delete or move
 * changes that copy, appends a SavedMessageChange to m_changes, then calls fill to rebuild the
 * list and select a row. fill ends in updateButtons, so the buttons follow the current row.
 * Buttons and list shortcuts reach the same three methods, and each of them checks the row again.
 */
#include "ui/messagesdialog.h"

#include "core/codepage.h"
#include "ui/designplace.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace velmora {

namespace {
// Longer names are cut so that, with "..." added, exactly this many characters show: a
// 100-character name becomes its first 57 characters plus "...".
constexpr qsizetype DisplayLength = 60;
} // namespace

QString MessageDisplayName(const QByteArray &name, bool forMenu)
{
    QString text = BytesToText(name);
    // Control characters such as line breaks would split or blank out a row; each becomes one
    // blank, so the length is unchanged before the cut.
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    }
    if (text.size() > DisplayLength)
        text = text.left(DisplayLength - 3) + QStringLiteral("...");
    // A lone & in a menu marks the next letter as access key, so it is doubled to show as itself;
    // this happens after the cut, so no pair is split by it.
    if (forMenu)
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}

bool AskMessageName(QWidget *parent, const QString &title, QString &name)
{
    QInputDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("dlgMessageName"));
    dialog.setWindowTitle(title);
    dialog.setLabelText(QStringLiteral("&Name:"));
    dialog.setTextValue(name);
    KeepTitleWhole(&dialog);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The caller's text is written only on OK; on Cancel it keeps its starting value.
    name = dialog.textValue();
    return true;
}

MessagesDialog::MessagesDialog(const QList<SavedMessage> &messages, QWidget *parent)
    : QDialog(parent)
    , m_messages(messages)
{
    setObjectName(QStringLiteral("dlgManageMessages"));
    setWindowTitle(QStringLiteral("Manage Messages"));

    auto *label = new QLabel(QStringLiteral("&Saved messages:"), this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("lstMessages"));
    m_list->setAccessibleName(QStringLiteral("Saved messages"));
    label->setBuddy(m_list);

    m_rename = new QPushButton(QStringLiteral("&Rename..."), this);
    m_rename->setObjectName(QStringLiteral("btnRename"));
    m_delete = new QPushButton(QStringLiteral("&Delete"), this);
    m_delete->setObjectName(QStringLiteral("btnDelete"));
    m_up = new QPushButton(QStringLiteral("Move &Up"), this);
    m_up->setObjectName(QStringLiteral("btnMoveUp"));
    m_up->setToolTip(QStringLiteral("Alt+Up in the list"));
    m_down = new QPushButton(QStringLiteral("Move Do&wn"), this);
    m_down->setObjectName(QStringLiteral("btnMoveDown"));
    m_down->setToolTip(QStringLiteral("Alt+Down in the list"));
    for (QPushButton *b : {m_rename, m_delete, m_up, m_down}) {
        // The label without access marks or ellipsis, e.g. "&Rename..." gives "Rename"; auto
        // default is off so that a focused side button does not become the dialog's default.
        b->setAccessibleName(b->text().remove(QLatin1Char('&')).remove(QStringLiteral("...")));
        b->setAutoDefault(false);
    }
    connect(m_rename, &QPushButton::clicked, this, &MessagesDialog::renameCurrent);
    connect(m_delete, &QPushButton::clicked, this, &MessagesDialog::deleteCurrent);
    connect(m_up, &QPushButton::clicked, this, [this] { moveCurrent(-1); });
    connect(m_down, &QPushButton::clicked, this, [this] { moveCurrent(1); });

    // The keys a list of this kind answers to, while the list has the focus.
    const auto listKey = [this](QKeySequence key, auto action) {
        // WidgetShortcut fires only while the list has the focus, so F2 or Delete typed elsewhere
        // is left alone.
        auto *shortcut = new QShortcut(key, m_list, nullptr, nullptr, Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    listKey(QKeySequence(Qt::Key_F2), [this] { renameCurrent(); });
    listKey(QKeySequence(QKeySequence::Delete), [this] { deleteCurrent(); });
    listKey(QKeySequence(Qt::ALT | Qt::Key_Up), [this] { moveCurrent(-1); });
    listKey(QKeySequence(Qt::ALT | Qt::Key_Down), [this] { moveCurrent(1); });
    connect(m_list, &QListWidget::currentRowChanged, this, &MessagesDialog::updateButtons);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *side = new QVBoxLayout;
    side->addWidget(m_rename);
    side->addWidget(m_delete);
    side->addSpacing(8);
    side->addWidget(m_up);
    side->addWidget(m_down);
    side->addStretch(1);
    auto *middle = new QHBoxLayout;
    middle->addWidget(m_list, 1);
    middle->addLayout(side);
    auto *outer = new QVBoxLayout(this);
    outer->addWidget(label);
    outer->addLayout(middle, 1);
    outer->addWidget(buttons);
    resize(420, 300);
    KeepTitleWhole(this);

    // Row -1 selects nothing in an empty list, which leaves all four buttons disabled.
    fill(m_messages.isEmpty() ? -1 : 0);
    m_list->setFocus();
}

void MessagesDialog::fill(int current)
{
    // updateButtons runs here as well, whether or not setCurrentRow signalled a change of row.
    m_list->clear();
    for (const SavedMessage &m : std::as_const(m_messages))
        m_list->addItem(MessageDisplayName(m.name, false));
    m_list->setCurrentRow(current);
    updateButtons();
}

void MessagesDialog::updateButtons()
{
    const int row = m_list->currentRow();
    // The row is checked against m_messages, the copy that the actions edit.
    const bool any = row >= 0 && row < m_messages.size();
    m_rename->setEnabled(any);
    m_delete->setEnabled(any);
    m_up->setEnabled(any && row > 0);
    m_down->setEnabled(any && row + 1 < m_messages.size());
}

void MessagesDialog::renameCurrent()
{
    const int row = m_list->currentRow();
    if (row < 0 || row >= m_messages.size())
        return;
    QString text = BytesToText(m_messages.at(row).name);
    if (!AskMessageName(this, QStringLiteral("Rename Message"), text))
        return;
    const QByteArray name = TextToBytes(text);
    // An empty name or the unchanged name records nothing.
    if (name.isEmpty() || name == m_messages.at(row).name)
        return;
    // A name another message already has is refused, and m_changes stays as it was.
    for (const SavedMessage &m : std::as_const(m_messages)) {
        if (m.name == name) {
            QMessageBox::warning(this, QStringLiteral("Rename Message"),
                                 QStringLiteral("A saved message is already named \"%1\".").arg(text));
            return;
        }
    }
    // The change is keyed by name, so it takes the old name before the copy is overwritten.
    m_changes.append(SavedMessageChange::rename(m_messages.at(row).name, name));
    m_messages[row].name = name;
    fill(row);
}

void MessagesDialog::deleteCurrent()
{
    const int row = m_list->currentRow();
    if (row < 0 || row >= m_messages.size())
        return;
    m_changes.append(SavedMessageChange::remove(m_messages.at(row).name));
    m_messages.removeAt(row);
    // The same row stays selected and now holds the next message. Deleting row 2 of 3 gives
    // qMin(2, 1) = 1, the new last row; deleting the only message gives -1.
    fill(qMin(row, int(m_messages.size()) - 1));
}

void MessagesDialog::moveCurrent(int by)
{
    const int row = m_list->currentRow();
    const int to = row + by;
    // Moving the first row up or the last row down does nothing and records nothing.
    if (row < 0 || row >= m_messages.size() || to < 0 || to >= m_messages.size())
        return;
    // The change stores the name and the offset, not row numbers.
    m_changes.append(SavedMessageChange::move(m_messages.at(row).name, by));
    m_messages.move(row, to);
    fill(to);
}

} // namespace velmora

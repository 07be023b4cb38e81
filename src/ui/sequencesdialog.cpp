/*
 * Edits a list of named step sequences and passes every change to a save callback. The list and
 * the steps editor share m_sequences, and m_shown is the row whose steps the editor holds. Each
 * keystroke writes the text into m_sequences at once and restarts a 500 ms single-shot timer.
 * flush saves only while that timer is pending, and it runs before any row switch, add, rename,
 * delete, list replacement or hide, so no edit is lost or applied to the wrong row. check
 * re-parses the shown steps after each change and underlines every line the parser rejects.
 */
#include "ui/sequencesdialog.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "session/sequencescript.h"
#include "ui/designplace.h"
#include "ui/messagesdialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

// The save callback may be empty; every call site checks it before calling.
SequencesDialog::SequencesDialog(const QList<SavedSequence> &sequences, SaveFunction save, QWidget *parent)
    : QDialog(parent)
    , m_sequences(sequences)
    , m_save(std::move(save))
{
    setObjectName(QStringLiteral("dlgSequences"));
    setWindowTitle(QStringLiteral("Sequences"));

    auto *listLabel = new QLabel(QStringLiteral("&Sequences:"), this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("lstSequences"));
    m_list->setAccessibleName(QStringLiteral("Sequences"));
    listLabel->setBuddy(m_list);

    auto *stepsLabel = new QLabel(QStringLiteral("S&teps, one a line (send \"name\", wait ms, expect kind \"pattern\" "
                                                 "within ms, repeat step times; # starts a comment):"),
                                  this);
    stepsLabel->setWordWrap(true);
    m_steps = new QPlainTextEdit(this);
    m_steps->setObjectName(QStringLiteral("edtSteps"));
    m_steps->setAccessibleName(QStringLiteral("Steps"));
    m_steps->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_steps->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_steps->setTabChangesFocus(true);
    stepsLabel->setBuddy(m_steps);
    m_errors = new QLabel(this);
    m_errors->setObjectName(QStringLiteral("lblStepErrors"));
    m_errors->setWordWrap(true);
    m_errors->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto *note = new QLabel(QStringLiteral("An expect matches each RECV entry: one read, or one whole frame when "
                                           "received data is split by header (View menu), which makes matching reliable."),
                            this);
    note->setWordWrap(true);

    m_add = new QPushButton(QStringLiteral("&Add..."), this);
    m_add->setObjectName(QStringLiteral("btnAdd"));
    m_rename = new QPushButton(QStringLiteral("&Rename..."), this);
    m_rename->setObjectName(QStringLiteral("btnRename"));
    m_rename->setToolTip(QStringLiteral("F2 in the list"));
    m_delete = new QPushButton(QStringLiteral("&Delete"), this);
    m_delete->setObjectName(QStringLiteral("btnDelete"));
    m_delete->setToolTip(QStringLiteral("Delete in the list"));
    // "&Rename..." becomes the accessible name "Rename". With auto-default off, a focused button
    // does not take over the Enter key.
    for (QPushButton *b : {m_add, m_rename, m_delete}) {
        b->setAccessibleName(b->text().remove(QLatin1Char('&')).remove(QStringLiteral("...")));
        b->setAutoDefault(false);
    }
    connect(m_add, &QPushButton::clicked, this, [this] { RunGuarded([this] { addClick(); }); });
    connect(m_rename, &QPushButton::clicked, this, [this] { RunGuarded([this] { renameClick(); }); });
    connect(m_delete, &QPushButton::clicked, this, [this] { RunGuarded([this] { deleteClick(); }); });
    // WidgetShortcut fires only while the list has focus, so F2 and Delete keep their editing
    // meaning in the steps editor.
    const auto listKey = [this](QKeySequence key, auto action) {
        auto *shortcut = new QShortcut(key, m_list, nullptr, nullptr, Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, [action] { RunGuarded(action); });
    };
    listKey(QKeySequence(Qt::Key_F2), [this] { renameClick(); });
    listKey(QKeySequence(QKeySequence::Delete), [this] { deleteClick(); });
    connect(m_list, &QListWidget::currentRowChanged, this, [this] { RunGuarded([this] { showCurrent(); }); });
    connect(m_steps, &QPlainTextEdit::textChanged, this, [this] { stepsEdited(); });

    m_saveTimer = new QTimer(this);
    // Starting a running single-shot timer restarts it, so the save comes 500 ms after the last
    // keystroke, not after the first one.
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(500);
    connect(m_saveTimer, &QTimer::timeout, this, [this] { RunGuarded([this] { flush(); }); });

    auto *buttons = new QDialogButtonBox(this);
    // With RejectRole, Close and Escape both close the dialog through reject.
    auto *close = buttons->addButton(QStringLiteral("&Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setAccessibleName(QStringLiteral("Close"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *side = new QVBoxLayout;
    side->addWidget(listLabel);
    side->addWidget(m_list, 1);
    auto *listButtons = new QHBoxLayout;
    listButtons->addWidget(m_add);
    listButtons->addWidget(m_rename);
    listButtons->addWidget(m_delete);
    side->addLayout(listButtons);
    auto *right = new QVBoxLayout;
    right->addWidget(stepsLabel);
    right->addWidget(m_steps, 1);
    right->addWidget(m_errors);
    auto *middle = new QHBoxLayout;
    middle->addLayout(side, 1);
    middle->addLayout(right, 2);
    auto *outer = new QVBoxLayout(this);
    outer->addLayout(middle, 1);
    outer->addWidget(note);
    outer->addWidget(buttons);
    resize(760, 420);
    KeepTitleWhole(this);
    // Down the list's column, its buttons included, then the steps beside it.
    setTabOrder(m_list, m_add);
    setTabOrder(m_add, m_rename);
    setTabOrder(m_rename, m_delete);
    setTabOrder(m_delete, m_steps);
    setTabOrder(m_steps, close);

    // The first sequence is chosen if there is one; otherwise -1 leaves the editor empty and
    // disabled.
    fill(m_sequences.isEmpty() ? -1 : 0);
    m_list->setFocus();
}

void SequencesDialog::setMessageNames(const QList<QByteArray> &names)
{
    m_messageNames = names;
    // Re-checked because a step that sends a message is valid only while that name is in the list.
    check();
}

void SequencesDialog::setSequences(const QList<SavedSequence> &sequences)
{
    // A pending edit is saved against the old list before the old list is dropped.
    flush();
    // The chosen sequence is found again by name, not by row. If "b" was row 1 and the new list is
    // [b, c], it becomes row 0. A name that has gone falls back to row 0, or to -1 when the list
    // is empty.
    const QByteArray chosen = m_shown >= 0 ? m_sequences.at(m_shown).name : QByteArray();
    m_sequences = sequences;
    const auto found = std::find_if(m_sequences.begin(), m_sequences.end(),
                                    [&](const SavedSequence &s) { return s.name == chosen; });
    m_shown = -1; // the editor's text belongs to the old list
    fill(found != m_sequences.end() ? int(found - m_sequences.begin()) : (m_sequences.isEmpty() ? -1 : 0));
}

void SequencesDialog::fill(int current)
{
    // With signals blocked, clearing and refilling the list does not call showCurrent for each
    // passing row. It is called once at the end instead.
    m_list->blockSignals(true);
    m_list->clear();
    for (const SavedSequence &s : std::as_const(m_sequences))
        m_list->addItem(MessageDisplayName(s.name, false));
    m_list->setCurrentRow(current);
    m_list->blockSignals(false);
    showCurrent();
}

void SequencesDialog::showCurrent()
{
    // Saves the row being left before the editor takes another row's text.
    flush();
    const int row = m_list->currentRow();
    m_shown = row >= 0 && row < m_sequences.size() ? row : -1;
    // While m_loading is set, the textChanged from setPlainText is ignored, so loading a row
    // neither writes its text back nor starts the save timer.
    m_loading = true;
    m_steps->setPlainText(m_shown >= 0 ? BytesToText(m_sequences.at(m_shown).steps) : QString());
    m_loading = false;
    m_steps->setEnabled(m_shown >= 0);
    check();
    updateButtons();
}

void SequencesDialog::stepsEdited()
{
    // Nothing is stored when no row is shown or the text is being loaded.
    if (m_loading || m_shown < 0)
        return;
    // The editor joins lines with LF alone, as the steps are stored.
    m_sequences[m_shown].steps = TextToBytes(m_steps->toPlainText());
    check();
    m_saveTimer->start();
}

void SequencesDialog::flush()
{
    // Without a pending edit there is nothing to save. A pending edit saves the whole list, not
    // just the edited sequence.
    if (!m_saveTimer->isActive())
        return;
    m_saveTimer->stop();
    if (m_save)
        m_save(m_sequences);
}

void SequencesDialog::check()
{
    QList<QTextEdit::ExtraSelection> marks;
    QStringList reasons;
    if (m_shown >= 0) {
        // The parser learns whether a sent name is known from this callback, which checks the
        // names last given to setMessageNames.
        const SequenceScript script = ParseSequence(m_sequences.at(m_shown).steps, [this](const QByteArray &name) {
            return m_messageNames.contains(name);
        });
        for (const SequenceLineError &e : script.errors) {
            QTextEdit::ExtraSelection mark;
            // e.line counts from 1 and findBlockByNumber from 0. The mark runs from the start of
            // the line to its end.
            mark.cursor = QTextCursor(m_steps->document()->findBlockByNumber(e.line - 1));
            mark.cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            mark.format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
            mark.format.setUnderlineColor(Qt::red);
            mark.format.setToolTip(BytesToText(e.reason));
            marks.append(mark);
            reasons << QStringLiteral("Line %1: %2").arg(e.line).arg(BytesToText(e.reason));
        }
    }
    m_steps->setExtraSelections(marks);
    // Empty when there are no errors, so the label shows nothing.
    const QString text = reasons.isEmpty() ? QString() : reasons.join(QLatin1Char('\n')) + QStringLiteral("\nIt cannot run until these lines are mended.");
    // The label and accessible description are set only when the text changes, so re-checking on
    // each keystroke leaves them alone when nothing differs.
    if (m_errors->text() != text) {
        m_errors->setText(text);
        m_steps->setAccessibleDescription(text);
    }
}

void SequencesDialog::updateButtons()
{
    const bool any = m_shown >= 0;
    m_rename->setEnabled(any);
    m_delete->setEnabled(any);
}

bool SequencesDialog::nameTaken(const QByteArray &name) const
{
    // Names are compared byte for byte, so names differing only in case are both allowed.
    return std::any_of(m_sequences.begin(), m_sequences.end(), [&](const SavedSequence &s) { return s.name == name; });
}

bool SequencesDialog::addSequence(const QByteArray &name)
{
    // An empty or taken name returns false, and nothing is saved or changed.
    if (name.isEmpty() || nameTaken(name))
        return false;
    flush();
    // A new sequence has no steps. The list is saved at once, and the new last row is chosen.
    m_sequences.append(SavedSequence{name, QByteArray()});
    if (m_save)
        m_save(m_sequences);
    fill(int(m_sequences.size()) - 1);
    return true;
}

bool SequencesDialog::renameCurrent(const QByteArray &name)
{
    // Needs a shown row and a free name. Renaming to the current name counts as taken, which is
    // why renameClick returns early for an unchanged name.
    if (m_shown < 0 || name.isEmpty() || nameTaken(name))
        return false;
    flush();
    m_sequences[m_shown].name = name;
    if (m_save)
        m_save(m_sequences);
    // The row index is unchanged, so the renamed sequence stays chosen.
    fill(m_shown);
    return true;
}

void SequencesDialog::addClick()
{
    QString text;
    if (!AskMessageName(this, QStringLiteral("Add Sequence"), text))
        return;
    const QByteArray name = TextToBytes(text);
    // An empty name is dropped without a message. Since the name is not empty, a false from
    // addSequence can only mean the name is taken.
    if (!name.isEmpty() && !addSequence(name))
        QMessageBox::warning(this, QStringLiteral("Add Sequence"),
                             QStringLiteral("A sequence is already named \"%1\".").arg(text));
}

void SequencesDialog::renameClick()
{
    if (m_shown < 0)
        return;
    QString text = BytesToText(m_sequences.at(m_shown).name);
    if (!AskMessageName(this, QStringLiteral("Rename Sequence"), text))
        return;
    const QByteArray name = TextToBytes(text);
    // Leaving the name unchanged is not an error. After this check, a failed rename can only mean
    // the name is taken.
    if (name.isEmpty() || name == m_sequences.at(m_shown).name)
        return;
    if (!renameCurrent(name))
        QMessageBox::warning(this, QStringLiteral("Rename Sequence"),
                             QStringLiteral("A sequence is already named \"%1\".").arg(text));
}

void SequencesDialog::deleteClick()
{
    if (m_shown < 0)
        return;
    flush();
    // The row is kept because m_shown changes once fill runs.
    const int row = m_shown;
    m_sequences.removeAt(row);
    if (m_save)
        m_save(m_sequences);
    // The choice moves to the row that took the deleted one's place, or to the row above at the
    // end. Deleting row 2 of 3 chooses row 1; deleting the only sequence gives -1.
    fill(qMin(row, int(m_sequences.size()) - 1));
}

void SequencesDialog::hideEvent(QHideEvent *event)
{
    // Saves an edit made within the last 500 ms when the dialog closes.
    RunGuarded([this] { flush(); });
    QDialog::hideEvent(event);
}

} // namespace velmora

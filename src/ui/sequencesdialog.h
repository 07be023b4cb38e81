#pragma once

#include "settings/sequencesettings.h"

#include <QDialog>
#include <QList>

#include <functional>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace velmora {

// The named sequences: a list to add, rename and delete them, and the chosen one's steps in a plain text
// editor that marks each line it cannot read and says why. Every change is stored as it is made.
class SequencesDialog : public QDialog
{
    Q_OBJECT

public:
    using SaveFunction = std::function<void(const QList<SavedSequence> &sequences)>;

    SequencesDialog(const QList<SavedSequence> &sequences, SaveFunction save, QWidget *parent = nullptr);

    // The saved messages a step may send, for checking the steps.
    void setMessageNames(const QList<QByteArray> &names);
    const QList<SavedSequence> &sequences() const { return m_sequences; }
    // Shows `sequences` in place of the list held, keeping the chosen one where it is still there.
    void setSequences(const QList<SavedSequence> &sequences);

    void addClick();
    void renameClick();
    void deleteClick();
    // The same without asking; false when the name is empty or taken.
    bool addSequence(const QByteArray &name);
    bool renameCurrent(const QByteArray &name);
    // Stores an edit of the steps now rather than after the pause that follows typing.
    void flush();

private:
    void fill(int current);
    void showCurrent();
    void stepsEdited();
    void check();
    void updateButtons();
    bool nameTaken(const QByteArray &name) const;
    void hideEvent(QHideEvent *event) override;

    QList<SavedSequence> m_sequences;
    SaveFunction m_save;
    QList<QByteArray> m_messageNames;
    QListWidget *m_list = nullptr;
    QPlainTextEdit *m_steps = nullptr;
    QLabel *m_errors = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_rename = nullptr;
    QPushButton *m_delete = nullptr;
    QTimer *m_saveTimer = nullptr;
    int m_shown = -1; // the row whose steps the editor holds
    bool m_loading = false;
};

} // namespace velmora

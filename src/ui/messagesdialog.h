#pragma once

#include "settings/savedmessages.h"

#include <QDialog>
#include <QList>

class QListWidget;
class QPushButton;

namespace velmora {

// Renames, deletes and reorders the saved messages. Works on a copy and records each step as a change, so
// that OK applies the steps to the list the file holds then (another copy of the program may have changed
// it meanwhile), and Cancel leaves everything as it was.
class MessagesDialog : public QDialog
{
    Q_OBJECT

public:
    explicit MessagesDialog(const QList<SavedMessage> &messages, QWidget *parent = nullptr);

    const QList<SavedMessage> &messages() const { return m_messages; }
    // The steps taken, in order; empty when nothing was changed.
    const QList<SavedMessageChange> &changes() const { return m_changes; }

    void renameCurrent();
    void deleteCurrent();
    void moveCurrent(int by);

private:
    void fill(int current);
    void updateButtons();

    QList<SavedMessage> m_messages;
    QList<SavedMessageChange> m_changes;
    QListWidget *m_list = nullptr;
    QPushButton *m_rename = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_up = nullptr;
    QPushButton *m_down = nullptr;
};

// A name as a menu or list shows it: line breaks and other control characters as blanks, "&" kept as
// itself in menus, long names cut short. The stored name is never changed by this.
QString MessageDisplayName(const QByteArray &name, bool forMenu);

// Asks for a message's name in a dialog titled `title` (wide enough to show it whole), starting from
// `name`; false when the user cancels.
bool AskMessageName(QWidget *parent, const QString &title, QString &name);

} // namespace velmora

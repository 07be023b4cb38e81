#pragma once

#include "core/autoreplyrule.h"

#include <QDialog>
#include <QList>

#include <functional>

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace velmora {

class AutoReplies;

// The auto reply rules in a table, edited in place: every change takes effect at once and is stored.
// Modeless, so that the hits can be watched while traffic flows.
class AutoRepliesDialog : public QDialog
{
    Q_OBJECT

public:
    enum Column { ColOn, ColName, ColKind, ColPattern, ColReply, ColDelay, ColHits, ColumnCount };
    // Stores the rules; may raise EIniFileException, which the dialog reports.
    using SaveFunction = std::function<void(const QList<AutoReplyRule> &rules)>;

    AutoRepliesDialog(AutoReplies &replies, SaveFunction save, QWidget *parent = nullptr);

    // The saved messages a rule may reply with, in menu order.
    void setMessageNames(const QList<QByteArray> &names);
    const QList<QByteArray> &messageNames() const { return m_messageNames; }

    void addRule();
    void removeCurrent();
    void moveCurrent(int by);
    // Shows the hits and switched-off rules as the engine has them now.
    void refreshCounts();
    // Shows the engine's rules afresh, after they were replaced as a whole.
    void refill();

private:
    void fill(int current);
    void fillRow(int row);
    void cellEdited(int row, int column);
    void changed();
    void updateButtons();

    AutoReplies &m_replies;
    SaveFunction m_save;
    QList<QByteArray> m_messageNames;
    QTableWidget *m_table = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_up = nullptr;
    QPushButton *m_down = nullptr;
    QTimer *m_countsTimer = nullptr;
    bool m_filling = false;
};

} // namespace velmora

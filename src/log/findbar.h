#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace velmora {

// The log's find bar: shown under the log only while in use. Enter and F3 ask for the next match,
// Shift+F3 for the previous one, Esc closes it.
class FindBar : public QWidget
{
    Q_OBJECT

public:
    enum class Status { None, Searching, Wrapped, NotFound, HexHint };

    explicit FindBar(QWidget *parent = nullptr);

    QString text() const;
    bool bytesMode() const;
    bool ignoreCase() const;
    // Shown beside the buttons in room kept for the longest status, so nothing in the bar moves when it
    // changes, and told to assistive technology.
    void setStatus(Status status);
    // Puts the keyboard focus in the text, selected.
    void focusText();

signals:
    void findRequested(bool backward);
    void closeRequested();
    // The text, mode or case option changed: a search for the old ones is stale.
    void criteriaChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QLineEdit *m_text;
    QComboBox *m_mode;
    QCheckBox *m_ignoreCase;
    QLabel *m_status;
};

} // namespace velmora

#pragma once

#include "core/composedraft.h"
#include "core/packet.h"

#include <QByteArray>
#include <QObject>

class QCheckBox;
class QComboBox;
class QLabel;
class QWidget;

namespace velmora {

class MessageEdit;

// The compose controls and the one place that reads and fills them: message type, length header,
// "per line", the message box and "Preview first". The window places them; this gives their message
// as one ComposeDraft and the options a send of it uses.
class ComposePanel : public QObject
{
    Q_OBJECT

public:
    // The type and header controls go on `bar`, the message box on `messageParent`, "Preview first" on
    // `sendBar` (beside Send).
    ComposePanel(QWidget *bar, QWidget *messageParent, QWidget *sendBar);

    // The message and its settings; headerPerLine is the check box's own state.
    ComposeDraft draft() const;
    // The options a send of the controls uses: "per line" counts only while it is enabled.
    ComposeOptions options() const;
    QByteArray text() const;
    // Fills the controls; the text replaces the box's as one step the user can undo.
    void loadDraft(const ComposeDraft &draft);
    // The saved state of the controls (options with "per line" as checked, and the whole text), and back.
    void saveTo(ComposeOptions &options, QByteArray &message) const;
    void loadFrom(const ComposeOptions &options, const QByteArray &message);

    // "Add header per lines" applies to plain text only.
    void updatePerLineEnabled();

    QLabel *typeLabel() const { return m_typeLabel; }
    QComboBox *msgType() const { return m_msgType; }
    QComboBox *headerLength() const { return m_headerLength; }
    QCheckBox *headerPerLine() const { return m_headerPerLine; }
    MessageEdit *message() const { return m_message; }
    QCheckBox *previewFirst() const { return m_previewFirst; }

signals:
    // The user chose a message type (not sent when it is set from a draft or the settings).
    void msgTypeActivated();
    void headerModeChanged(int mode);

private:
    QLabel *m_typeLabel;
    QComboBox *m_msgType;
    QComboBox *m_headerLength;
    QCheckBox *m_headerPerLine;
    MessageEdit *m_message;
    QCheckBox *m_previewFirst;
};

} // namespace velmora

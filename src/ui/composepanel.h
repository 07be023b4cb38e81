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

class CustomCrcDialog;
class MessageEdit;

// The compose controls and the one place that reads and fills them: message type, length header,
// "per line", checksum and its byte order, the message box and "Preview first". The window places them; this gives their message
// as one ComposeDraft and the options a send of it uses. Beside Send it shows the size of the packet those
// would send, and places that label itself, left of the controls at the bar's right.
class ComposePanel : public QObject
{
    Q_OBJECT

public:
    // The type, header and checksum controls go on `bar`, the message box on `messageParent`, "Preview
    // first" on `sendBar` (beside Send).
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
    // The parameters "Custom CRC" uses, kept while another checksum is chosen.
    const CrcParams &customCrc() const { return m_customCrc; }

    QLabel *typeLabel() const { return m_typeLabel; }
    QComboBox *msgType() const { return m_msgType; }
    QComboBox *headerLength() const { return m_headerLength; }
    QCheckBox *headerPerLine() const { return m_headerPerLine; }
    QComboBox *checksum() const { return m_checksum; }
    QComboBox *checksumOrder() const { return m_checksumOrder; }
    MessageEdit *message() const { return m_message; }
    QCheckBox *previewFirst() const { return m_previewFirst; }
    QLabel *packetSize() const { return m_packetSize; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // The user chose a message type (not sent when it is set from a draft or the settings).
    void msgTypeActivated();
    void headerModeChanged(int mode);
    // The checksum, its order or the custom parameters changed, by the user or by loading.
    void checksumChanged();

private:
    void checksumActivated(int index);
    // Shows the kind and order; the custom parameters are taken only with "Custom CRC".
    void setChecksum(const ChecksumChoice &choice);
    ChecksumChoice checksumChoice() const;
    // The order matters only for a checksum of more than one byte.
    void updateOrderEnabled();
    // The packet Send would write now, by the same composer; and the marks and note that go with hex text.
    void composeChanged();
    void placePacketSize();

    QLabel *m_typeLabel;
    QComboBox *m_msgType;
    QComboBox *m_headerLength;
    QCheckBox *m_headerPerLine;
    QComboBox *m_checksum;
    QComboBox *m_checksumOrder;
    CrcParams m_customCrc;
    int m_checksumBefore = NoChecksum; // shown again when the custom dialog is cancelled
    CustomCrcDialog *m_customDialog = nullptr;
    MessageEdit *m_message;
    QCheckBox *m_previewFirst;
    QLabel *m_packetSize;
};

} // namespace velmora

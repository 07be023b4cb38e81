/*
 * Builds the compose controls across three parent widgets and keeps a packet-size label beside
 * Send in step with them. Every change to the message type, header mode, per-line box, checksum or
 * message text ends in composeChanged, which composes the packet the way a send would, refreshes
 * the hex marks and byte count, and re-places the label. Event filters on the send bar and its
 * widget children re-place the label when those controls move, resize, show, hide or change font.
 * The checksum state is split between the two combo boxes and m_customCrc, and m_checksumBefore
 * remembers the last committed kind. Loading goes through selectIndex, so boxes that already show
 * the value stay quiet.
 */
#include "ui/composepanel.h"

#include "core/codepage.h"
#include "ui/customcrcdialog.h"
#include "ui/messageedit.h"
#include "ui/textboxes.h"

#include <QCheckBox>
#include <QChildEvent>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QTextCursor>

namespace velmora {

namespace {

// Only a real change, so that no change signal fires for a value the box already shows.
void selectIndex(QComboBox *box, int index)
{
    if (box->currentIndex() != index)
        box->setCurrentIndex(index);
}

// On Linux a combo box's accessible name is its current item, and assistive technology learns what the box
// is for from the label that names it as its buddy. Boxes without a caption of their own get a hidden one.
void nameByLabel(QComboBox *box, const QString &name)
{
    box->setAccessibleName(name);
    // Parented to the box's parent and never shown; only its buddy link matters.
    auto *label = new QLabel(name, box->parentWidget());
    // Derived from the box's name, e.g. "cbChecksum" gives "cbChecksumLabel", so the label can be
    // found by name.
    label->setObjectName(box->objectName() + QStringLiteral("Label"));
    label->setBuddy(box);
    label->hide();
}

} // namespace

ComposePanel::ComposePanel(QWidget *bar, QWidget *messageParent, QWidget *sendBar)
    : QObject(bar)
{
    setObjectName(QStringLiteral("composePanel"));
    m_typeLabel = new QLabel(QStringLiteral("Treat following data as:"), bar);
    m_typeLabel->setObjectName(QStringLiteral("Label1"));
    m_msgType = new QComboBox(bar);
    m_msgType->setObjectName(QStringLiteral("cbMsgType"));
    // Item order matters: each index is stored as the message type and compared with AsciiString
    // in updatePerLineEnabled.
    m_msgType->addItems({QStringLiteral("ASCII HEX String"), QStringLiteral("ASCII String")});
    m_msgType->setAccessibleName(QStringLiteral("Message type"));
    m_typeLabel->setBuddy(m_msgType);
    m_headerLength = new QComboBox(bar);
    m_headerLength->setObjectName(QStringLiteral("cbHeaderLength"));
    m_headerLength->addItems({QStringLiteral("with no header length"), QStringLiteral("with exclude header length"),
                              QStringLiteral("with include header length")});
    nameByLabel(m_headerLength, QStringLiteral("Header length"));
    m_headerPerLine = new QCheckBox(QStringLiteral("Add header per lines"), bar);
    m_headerPerLine->setObjectName(QStringLiteral("cbHeaderSettings"));
    m_headerPerLine->setAccessibleName(m_headerPerLine->text());
    m_checksum = new QComboBox(bar);
    m_checksum->setObjectName(QStringLiteral("cbChecksum"));
    m_checksum->addItem(QStringLiteral("No checksum"));
    // Each combo index is used directly as a checksum kind (checksumChoice, setChecksum,
    // checksumActivated), so items must stay in kind order with "Custom CRC..." last.
    for (int kind = NoChecksum + 1; kind < CustomCrc; ++kind)
        m_checksum->addItem(QString::fromLatin1(ChecksumName(kind)));
    m_checksum->addItem(QStringLiteral("Custom CRC..."));
    nameByLabel(m_checksum, QStringLiteral("Checksum"));
    m_checksum->setToolTip(QStringLiteral("Appended to each packet over all its bytes, the length header included"));
    m_checksumOrder = new QComboBox(bar);
    m_checksumOrder->setObjectName(QStringLiteral("cbChecksumOrder"));
    m_checksumOrder->addItems({QStringLiteral("High byte first"), QStringLiteral("Low byte first")});
    nameByLabel(m_checksumOrder, QStringLiteral("Checksum order"));
    // Starts disabled; updateOrderEnabled enables it once a checksum of more than one byte is
    // chosen.
    m_checksumOrder->setEnabled(false);

    m_message = new MessageEdit(messageParent);
    m_message->setObjectName(QStringLiteral("mmMessage"));
    m_message->setFixedHeight(116);
    m_message->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_message->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_message->setTabChangesFocus(true);
    m_message->setAccessibleName(QStringLiteral("Message"));

    m_previewFirst = new QCheckBox(QStringLiteral("Preview first"), sendBar);
    m_previewFirst->setObjectName(QStringLiteral("cbPreviewFirst"));
    m_previewFirst->setAccessibleName(m_previewFirst->text());
    m_packetSize = new QLabel(sendBar);
    m_packetSize->setObjectName(QStringLiteral("lbPacketSize"));
    m_packetSize->setToolTip(QStringLiteral("The bytes Send writes: the message with its length header and checksum"));
    // Placed left of whatever stands at the bar's right ("Preview first", Send, "Send to"), however the
    // window moves them.
    sendBar->installEventFilter(this);
    // Widgets present now get the filter here, and later ones get it through ChildAdded in
    // eventFilter. The label is left out because placing it raises its own move and resize events.
    for (QObject *child : sendBar->children())
        if (child != m_packetSize && child->isWidgetType())
            child->installEventFilter(this);

    // activated fires only for a choice made by the user, never for setCurrentIndex, which is why
    // loading does not emit this signal.
    connect(m_msgType, &QComboBox::activated, this, [this] { emit msgTypeActivated(); });
    connect(m_headerLength, &QComboBox::currentIndexChanged, this, [this](int index) { emit headerModeChanged(index); });
    // The user path opens the custom dialog and sets the default order. currentIndexChanged below
    // covers every change, including loading and a revert after a cancelled dialog.
    connect(m_checksum, &QComboBox::activated, this, [this](int index) { checksumActivated(index); });
    connect(m_checksum, &QComboBox::currentIndexChanged, this, [this] {
        updateOrderEnabled();
        emit checksumChanged();
    });
    connect(m_checksumOrder, &QComboBox::currentIndexChanged, this, [this] { emit checksumChanged(); });
    // The size, marks and note follow every change however it is made, by the user or by loading.
    connect(m_msgType, &QComboBox::currentIndexChanged, this, &ComposePanel::composeChanged);
    connect(m_headerLength, &QComboBox::currentIndexChanged, this, &ComposePanel::composeChanged);
    connect(m_headerPerLine, &QCheckBox::toggled, this, &ComposePanel::composeChanged);
    // setChecksum and checksumActivated can emit checksumChanged after an index change has already
    // done so. composeChanged then runs twice, but it only recomputes from the controls, so the
    // result is the same.
    connect(this, &ComposePanel::checksumChanged, this, &ComposePanel::composeChanged);
    connect(m_message, &QPlainTextEdit::textChanged, this, &ComposePanel::composeChanged);
    // Fills in the size for the empty message before any change arrives.
    composeChanged();
}

ComposeDraft ComposePanel::draft() const
{
    ComposeDraft d;
    d.text = text();
    d.msgType = m_msgType->currentIndex();
    d.headerMode = m_headerLength->currentIndex();
    d.headerPerLine = m_headerPerLine->isChecked();
    d.checksum = checksumChoice();
    // A draft keeps custom parameters only while "Custom CRC" is the chosen kind; otherwise they
    // are reset to the defaults.
    if (d.checksum.kind != CustomCrc)
        d.checksum.custom = CrcParams();
    return d;
}

ComposeOptions ComposePanel::options() const
{
    ComposeOptions o;
    o.MsgType = m_msgType->currentIndex();
    o.HeaderMode = m_headerLength->currentIndex();
    o.HeaderPerLine = m_headerPerLine->isChecked() && m_headerPerLine->isEnabled();
    o.PreviewFirst = m_previewFirst->isChecked();
    o.Checksum = checksumChoice();
    return o;
}

QByteArray ComposePanel::text() const
{
    return BoxBytes(m_message);
}

void ComposePanel::loadDraft(const ComposeDraft &draft)
{
    selectIndex(m_msgType, draft.msgType);
    selectIndex(m_headerLength, draft.headerMode);
    m_headerPerLine->setChecked(draft.headerPerLine);
    setChecksum(draft.checksum);
    QTextCursor cursor(m_message->document());
    cursor.beginEditBlock();
    // Selecting the whole document and inserting over it replaces the text. setPlainText would
    // instead clear the undo history.
    cursor.select(QTextCursor::Document);
    cursor.insertText(TextBoxString(draft.text));
    cursor.endEditBlock();
    // The cursor now sits after the inserted text, so the box scrolls to its end.
    m_message->setTextCursor(cursor);
    m_message->ensureCursorVisible();
    // selectIndex may have changed the message type without running updatePerLineEnabled, so the
    // enabled state of "per line" is refreshed here.
    updatePerLineEnabled();
}

void ComposePanel::saveTo(ComposeOptions &options, QByteArray &message) const
{
    options = this->options();
    // Stores the box as checked even while it is disabled, so the choice survives a hex message
    // and is back when plain text is chosen.
    options.HeaderPerLine = m_headerPerLine->isChecked();
    message = text();
}

void ComposePanel::loadFrom(const ComposeOptions &options, const QByteArray &message)
{
    selectIndex(m_msgType, options.MsgType);
    selectIndex(m_headerLength, options.HeaderMode);
    SetBoxBytes(m_message, message);
    m_headerPerLine->setChecked(options.HeaderPerLine);
    m_previewFirst->setChecked(options.PreviewFirst);
    // Set before setChecksum, which takes custom parameters only with "Custom CRC". This way saved
    // parameters are kept even while another kind is shown.
    m_customCrc = options.Checksum.custom;
    setChecksum(options.Checksum);
    updatePerLineEnabled();
}

void ComposePanel::updatePerLineEnabled()
{
    // options() reads isEnabled, and enabling the box emits no toggled signal, so the size must be
    // recomputed explicitly.
    m_headerPerLine->setEnabled(m_msgType->currentIndex() == AsciiString);
    composeChanged();
}

void ComposePanel::composeChanged()
{
    const ComposeOptions options = this->options();
    m_message->setHexMarks(DecodesHex(options));
    // Only the size of the composed packet is used here. For example, 1 gives "1 byte" and 0 gives
    // "0 bytes".
    const qsizetype size = ComposePacket(text(), options).size();
    m_packetSize->setText(size == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(size));
    placePacketSize();
}

void ComposePanel::placePacketSize()
{
    QWidget *bar = m_packetSize->parentWidget();
    const QSize size = m_packetSize->sizeHint();
    constexpr int Gap = 8;
    // Right of it only what stands right of the caption: start at "Preview first" and step left past any
    // control in the way.
    QRect place(0, 0, size.width(), size.height());
    // QRect::right() is left + width - 1, so this leaves exactly Gap free pixels. For example,
    // with "Preview first" at x 500 the label's right edge is 491 and pixels 492 to 499 stay
    // empty.
    place.moveRight(m_previewFirst->x() - Gap - 1);
    place.moveTop(m_previewFirst->geometry().center().y() - size.height() / 2);
    bool moved = true;
    // Each pass moves the label left past every visible sibling it overlaps. Passes repeat until
    // one moves nothing or the label has run past the bar's left edge.
    while (moved && place.left() >= 0) {
        moved = false;
        for (QObject *child : bar->children()) {
            auto *w = qobject_cast<QWidget *>(child);
            if (!w || w == m_packetSize || w->isHidden())
                continue;
            const QRect g = w->geometry();
            // Only horizontal overlap is tested, so a control anywhere in that column pushes the
            // label left whatever its height.
            if (g.left() <= place.right() && g.right() >= place.left()) {
                place.moveRight(g.left() - Gap - 1);
                moved = true;
            }
        }
    }
    // Where the bar is too narrow for it, the label makes way rather than covering another control.
    m_packetSize->setVisible(place.left() >= 0);
    m_packetSize->setGeometry(place);
}

bool ComposePanel::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        if (auto *child = static_cast<QChildEvent *>(event)->child(); child->isWidgetType() && child != m_packetSize)
            child->installEventFilter(this);
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::FontChange:
        // Placing the label moves, resizes, shows or hides it, so reacting to its own events would
        // place it again and again.
        if (watched != m_packetSize)
            placePacketSize();
        break;
    default:
        break;
    }
    // The filter only observes and never consumes an event.
    return QObject::eventFilter(watched, event);
}

ChecksumChoice ComposePanel::checksumChoice() const
{
    const int kind = m_checksum->currentIndex();
    // Any index other than LowByteFirst, including -1 for an empty box, reads as HighByteFirst.
    const int order = m_checksumOrder->currentIndex() == LowByteFirst ? LowByteFirst : HighByteFirst;
    // A box with no current item (-1) reads as NoChecksum.
    return {kind < 0 ? int(NoChecksum) : kind, order, m_customCrc};
}

void ComposePanel::setChecksum(const ChecksumChoice &choice)
{
    // A kind outside NoChecksum to ChecksumKindCount, such as one from an old settings file, falls
    // back to NoChecksum.
    const int kind = choice.kind > NoChecksum && choice.kind < ChecksumKindCount ? choice.kind : int(NoChecksum);
    if (kind == CustomCrc)
        m_customCrc = choice.custom;
    // Recorded so that a later cancelled custom dialog returns to this kind.
    m_checksumBefore = kind;
    selectIndex(m_checksum, kind);
    selectIndex(m_checksumOrder, choice.order == LowByteFirst ? LowByteFirst : HighByteFirst);
    updateOrderEnabled();
    // Emitted even when neither box changed, because only the custom parameters may have changed,
    // and those raise no index signal.
    emit checksumChanged();
}

// Choosing an algorithm sets the order its users expect. "Custom CRC..." asks for the parameters each
// time; cancelled, the checksum chosen before stays.
void ComposePanel::checksumActivated(int index)
{
    if (index == CustomCrc) {
        // Created on first use, parented to the window and reused afterwards.
        if (!m_customDialog)
            m_customDialog = new CustomCrcDialog(m_checksum->window());
        // The dialog starts from the last accepted custom parameters.
        CrcParams params = m_customCrc;
        if (m_customDialog->Execute(params) != 1) {
            // activated has already moved the box to "Custom CRC". Reverting raises
            // currentIndexChanged, which updates the order box and emits checksumChanged.
            selectIndex(m_checksum, m_checksumBefore);
            return;
        }
        m_customCrc = params;
    }
    m_checksumBefore = index;
    // Every user choice resets the order to that algorithm's default, even when the same algorithm
    // is chosen again.
    selectIndex(m_checksumOrder, DefaultChecksumOrder(index));
    updateOrderEnabled();
    emit checksumChanged();
}

void ComposePanel::updateOrderEnabled()
{
    // A checksum of zero or one byte has no byte order to pick.
    m_checksumOrder->setEnabled(Checksum(checksumChoice()).size() > 1);
}

} // namespace velmora

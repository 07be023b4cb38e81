#include "ui/messageedit.h"

#include "core/hex.h"
#include "ui/textboxes.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolTip>

#include <vector>

namespace velmora {

namespace {

const QColor MarkColor(Qt::red);

QString sentAsZero() { return QStringLiteral("sent as 00"); }
QString notSent() { return QStringLiteral("not sent: no second digit"); }
QString breakSentAsZero() { return QStringLiteral("line break: sent as 00"); }
QString separatorsSentAsZero() { return QStringLiteral("Separators between pairs are sent as 00 bytes"); }

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// A wavy line from x0 to x1 along y, as a spell checker draws it.
void drawWave(QPainter &painter, qreal x0, qreal x1, qreal y)
{
    constexpr qreal HalfPeriod = 2.0;
    constexpr qreal Amplitude = 1.5;
    QPainterPath path(QPointF(x0, y));
    qreal sign = -1;
    for (qreal x = x0; x < x1; x += HalfPeriod, sign = -sign)
        path.quadTo(x + HalfPeriod / 2, y + sign * Amplitude * 2, x + HalfPeriod, y);
    painter.drawPath(path);
}

struct Span {
    qsizetype start;
    qsizetype length;
};

bool isSeparator(char32_t c)
{
    return c == ' ' || c == '\t' || c == ',';
}

// A line break of the byte text (CR, LF) or of a document (its block and line separators).
bool isLineBreak(char32_t c)
{
    return c == '\r' || c == '\n' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == 0xFDD0
        || c == 0xFDD1;
}

bool isHexUnit(char32_t c)
{
    return c < 0x80 && HexDigitValue(char(c)) >= 0;
}

// The separators of hex pairs written apart, as spans of the units 0 to n-1, neighbours joined; false when
// the text holds anything but such pairs (an even run of digits, an 0x before it or not), separators and line
// breaks, or no pair at all. One scan serves the byte text and the document's characters, so that the note
// and the edit always agree.
template <typename Unit>
bool findSeparators(qsizetype n, Unit unit, std::vector<Span> &spans)
{
    const auto add = [&spans](qsizetype start, qsizetype length) {
        if (!spans.empty() && spans.back().start + spans.back().length == start)
            spans.back().length += length;
        else
            spans.push_back({start, length});
    };
    bool pairs = false;
    qsizetype i = 0;
    while (i < n) {
        const char32_t c = unit(i);
        if (isLineBreak(c)) {
            ++i;
            continue;
        }
        if (isSeparator(c)) {
            add(i++, 1);
            continue;
        }
        if (c == '0' && i + 2 < n && (unit(i + 1) | 0x20) == 'x' && isHexUnit(unit(i + 2))) {
            add(i, 2);
            i += 2;
        }
        const qsizetype digits = i;
        while (i < n && isHexUnit(unit(i)))
            ++i;
        if (i == digits || (i - digits) % 2 != 0 || (i < n && !isSeparator(unit(i)) && !isLineBreak(unit(i))))
            return false;
        pairs = true;
    }
    return pairs;
}

} // namespace

QByteArray WithoutHexSeparators(const QByteArray &text)
{
    std::vector<Span> spans;
    const auto unit = [&text](qsizetype i) { return char32_t(uchar(text[i])); };
    if (!findSeparators(text.size(), unit, spans) || spans.empty())
        return {};
    QByteArray out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (const Span &span : spans) {
        out.append(QByteArrayView(text).sliced(from, span.start - from));
        from = span.start + span.length;
    }
    return out.append(QByteArrayView(text).sliced(from));
}

bool HexSeparatorsSent(const QByteArray &text)
{
    const QByteArray pairs = WithoutHexSeparators(text);
    return !pairs.isNull() && HexToStr(pairs) != HexToStr(text);
}

// Each block's state is the parity of its first byte in the box's byte text (lines joined by CR LF), so a
// change that moves the pairs of the later lines rehighlights them.
class HexPairMarks : public QSyntaxHighlighter
{
public:
    explicit HexPairMarks(QTextDocument *document) : QSyntaxHighlighter(document) {}

    bool active = true;

protected:
    void highlightBlock(const QString &text) override;
};

void HexPairMarks::highlightBlock(const QString &text)
{
    // One byte of the byte text: whether it is a hex digit, and the character it comes from (-1 for a byte
    // of a line break, which belongs to no character of this block).
    struct Byte {
        bool hex;
        int at;
        int length;
    };
    std::vector<Byte> bytes;
    bytes.reserve(size_t(text.size()) + 3);
    if (previousBlockState() == 1)
        bytes.push_back({false, -1, 0}); // the LF before this line ends a pair that starts there
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes.push_back({false, i, 2}); // one '?' for the code point
            ++i;
        } else if (c == QChar::LineSeparator) {
            bytes.push_back({false, i, 1}); // a line break inside the line: CR LF in the byte text
            bytes.push_back({false, i, 1});
        } else {
            bytes.push_back({isHexDigit(c), i, 1});
        }
    }
    const bool lastLine = !currentBlock().next().isValid();
    if (!lastLine) {
        bytes.push_back({false, -1, 0});
        bytes.push_back({false, -1, 0});
    }

    QTextCharFormat bad;
    bad.setUnderlineStyle(QTextCharFormat::WaveUnderline);
    bad.setUnderlineColor(MarkColor);
    bad.setToolTip(sentAsZero());
    size_t k = 0;
    for (; active && k + 1 < bytes.size(); k += 2) {
        if (bytes[k].hex && bytes[k + 1].hex)
            continue;
        for (const Byte &b : {bytes[k], bytes[k + 1]})
            if (b.at >= 0)
                setFormat(b.at, b.length, bad);
    }
    const bool leftOver = bytes.size() % 2 == 1;
    if (active && leftOver && lastLine && bytes.back().at >= 0) {
        QTextCharFormat dropped = bad;
        dropped.setToolTip(notSent());
        setFormat(bytes.back().at, bytes.back().length, dropped);
    }
    // A byte left over here pairs with the next line's first byte.
    setCurrentBlockState(leftOver ? 1 : 0);
}

MessageEdit::MessageEdit(QWidget *parent)
    : QPlainTextEdit(parent)
    , m_marks(new HexPairMarks(document()))
{
    m_note = new QFrame(this);
    m_note->setObjectName(QStringLiteral("hexSeparatorNote"));
    m_note->setAutoFillBackground(true);
    m_note->setBackgroundRole(QPalette::ToolTipBase);
    m_note->setForegroundRole(QPalette::ToolTipText);
    m_noteText = new QLabel(separatorsSentAsZero(), m_note);
    m_noteText->setForegroundRole(QPalette::ToolTipText);
    // A narrow box clips the note rather than growing for it.
    m_noteText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_removeSeparators = new QPushButton(QStringLiteral("Remove Separators"), m_note);
    m_removeSeparators->setObjectName(QStringLiteral("btnRemoveSeparators"));
    auto *row = new QHBoxLayout(m_note);
    row->setContentsMargins(6, 2, 2, 2);
    row->addWidget(m_noteText, 1);
    row->addWidget(m_removeSeparators);
    m_note->hide();

    connect(m_removeSeparators, &QPushButton::clicked, this, [this] {
        removeHexSeparators();
        setFocus(); // the button goes with the note; Ctrl+Z is the box's
    });
    connect(document(), &QTextDocument::contentsChanged, this, &MessageEdit::updateSeparatorNote);
}

MessageEdit::~MessageEdit() = default;

void MessageEdit::setHexMarks(bool on)
{
    if (m_marks->active == on)
        return;
    m_marks->active = on;
    m_marks->rehighlight();
    viewport()->update();
    updateSeparatorNote();
}

bool MessageEdit::hexMarks() const
{
    return m_marks->active;
}

// Where the mark of a block's line break stands: one digit wide, after the end of the block's last line.
QRectF MessageEdit::breakMarkRect(const QTextBlock &block) const
{
    if (!m_marks->active || !block.next().isValid() || !block.isVisible())
        return {};
    const QTextLayout *layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return {};
    const QTextLine line = layout->lineAt(layout->lineCount() - 1);
    const QPointF origin = blockBoundingGeometry(block).translated(contentOffset()).topLeft();
    const qreal width = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    return QRectF(origin.x() + line.naturalTextRect().right(), origin.y() + line.y(), width, line.height());
}

void MessageEdit::paintEvent(QPaintEvent *event)
{
    QPlainTextEdit::paintEvent(event);
    if (!m_marks->active)
        return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(MarkColor, 1));
    const int bottom = viewport()->height();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF mark = breakMarkRect(block);
        if (mark.isValid())
            drawWave(painter, mark.left(), mark.right(), mark.top() + fontMetrics().ascent() + fontMetrics().underlinePos());
        if (blockBoundingGeometry(block).translated(contentOffset()).top() > bottom)
            break;
    }
}

QString MessageEdit::markAt(const QPoint &viewportPos) const
{
    if (!m_marks->active)
        return {};
    const QTextBlock block = cursorForPosition(viewportPos).block();
    if (!block.isValid() || !block.layout())
        return {};
    if (breakMarkRect(block).contains(viewportPos))
        return breakSentAsZero();
    const QPointF inBlock = QPointF(viewportPos) - blockBoundingGeometry(block).translated(contentOffset()).topLeft();
    const QTextLayout *layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        if (inBlock.y() < line.y() || inBlock.y() >= line.y() + line.height())
            continue;
        if (inBlock.x() < line.naturalTextRect().left() || inBlock.x() >= line.naturalTextRect().right())
            return {};
        const int at = line.xToCursor(inBlock.x(), QTextLine::CursorOnCharacter);
        for (const QTextLayout::FormatRange &range : layout->formats())
            if (at >= range.start && at < range.start + range.length)
                return range.format.toolTip();
        return {};
    }
    return {};
}

void MessageEdit::removeHexSeparators()
{
    if (!m_marks->active || !HexSeparatorsSent(BoxBytes(this)))
        return;
    // The document's own characters, so that each span is a document position.
    const QString text = document()->toRawText();
    std::vector<Span> spans;
    if (!findSeparators(text.size(), [&text](qsizetype i) { return char32_t(text[i].unicode()); }, spans))
        return;
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
        cursor.setPosition(int(span->start));
        cursor.setPosition(int(span->start + span->length), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();
}

void MessageEdit::updateSeparatorNote()
{
    const bool show = m_marks->active && HexSeparatorsSent(BoxBytes(this));
    if (show == !m_note->isHidden())
        return;
    m_note->setVisible(show);
    // Read with the box by a screen reader, and announced as it changes.
    setAccessibleDescription(show ? separatorsSentAsZero() : QString());
    if (show)
        setTabOrder(this, m_removeSeparators);
    placeSeparatorNote();
}

void MessageEdit::placeSeparatorNote()
{
    const int height = m_note->isHidden() ? 0 : m_note->sizeHint().height();
    if (viewportMargins().bottom() != height)
        setViewportMargins(0, 0, 0, height);
    const QRect text = viewport()->geometry();
    m_note->setGeometry(text.left(), text.bottom() + 1, text.width(), height);
}

// Called for the viewport's resizes too, as when a scroll bar comes or goes.
void MessageEdit::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    placeSeparatorNote();
}

void MessageEdit::changeEvent(QEvent *event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        placeSeparatorNote();
}

bool MessageEdit::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QString tip = markAt(help->pos());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QPlainTextEdit::viewportEvent(event);
}

} // namespace velmora

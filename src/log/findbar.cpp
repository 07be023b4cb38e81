#include "log/findbar.h"

#include "log/logaccessible.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStringList>
#include <QStyle>
#include <QToolButton>

#include <utility>

namespace velmora {

namespace {

// A label that asks the layout for the room of the longest text it will show, whatever it shows now, so
// setting its text never moves the controls beside it. Given less, it elides; readers get the whole text.
class StatusLabel : public QLabel
{
public:
    StatusLabel(QStringList texts, QWidget *parent) : QLabel(parent), m_texts(std::move(texts)) {}

    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        int width = 0;
        for (const QString &t : m_texts)
            width = qMax(width, fm.horizontalAdvance(t));
        // A character's room to spare: eliding measures a little wider than horizontalAdvance rounds to.
        width += fm.averageCharWidth();
        const QMargins m = contentsMargins();
        return QSize(width + m.left() + m.right() + 2 * margin(), fm.height() + m.top() + m.bottom() + 2 * margin());
    }

    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRect r = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
        style()->drawItemText(&p, r, QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter),
                              palette(), isEnabled(), shown, foregroundRole());
    }

private:
    QStringList m_texts;
};

// The status as assistive technology reads it: named for what it is, the status itself its description.
// Its label keeps a name of its own, so setting the text makes no event of Qt's; the bar sends one.
class StatusAccessible : public QAccessibleWidget
{
public:
    explicit StatusAccessible(QLabel *label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description)
            return static_cast<const QLabel *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *statusAccessibleFactory(const QString &, QObject *object)
{
    if (auto *label = dynamic_cast<StatusLabel *>(object))
        return new StatusAccessible(label);
    return nullptr;
}

QString statusText(FindBar::Status status)
{
    switch (status) {
    case FindBar::Status::None: return {};
    case FindBar::Status::Searching: return FindBar::tr("Searching...");
    case FindBar::Status::Wrapped: return FindBar::tr("Wrapped around");
    case FindBar::Status::NotFound: return FindBar::tr("Not found");
    case FindBar::Status::HexHint: return FindBar::tr("Enter hex pairs, such as 0D 0A");
    }
    return {};
}

} // namespace

FindBar::FindBar(QWidget *parent)
    : QWidget(parent)
    , m_text(new QLineEdit(this))
    , m_mode(new QComboBox(this))
    , m_ignoreCase(new QCheckBox(tr("&Ignore case"), this))
{
    // Before the status label exists, so Qt never caches another interface for it.
    static const bool installed = [] {
        QAccessible::installFactory(statusAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    m_status = new StatusLabel({statusText(Status::Searching), statusText(Status::Wrapped), statusText(Status::NotFound),
                                statusText(Status::HexHint)},
                               this);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    // The log around it has a fixed-pitch font; the bar's controls take the system's, as a dialog's do.
    setFont(QApplication::font());
    auto *label = new QLabel(tr("Fi&nd:"), this);
    label->setBuddy(m_text);
    m_text->setAccessibleName(tr("Find what"));
    m_mode->addItem(tr("Text"));
    m_mode->addItem(tr("Bytes (hex)"));
    m_mode->setAccessibleName(tr("Find mode"));
    // On Linux a combo box's accessible name is its current item; a reader takes what the box is from the
    // label it is the buddy of. The bar has no room for one on screen.
    auto *modeLabel = new QLabel(tr("Find mode"), this);
    modeLabel->setBuddy(m_mode);
    modeLabel->hide();
    m_ignoreCase->setAccessibleName(tr("Ignore case"));
    auto *previous = new QToolButton(this);
    previous->setText(tr("Previous"));
    previous->setAccessibleName(tr("Find previous"));
    previous->setToolTip(tr("Find previous (Shift+F3)"));
    auto *next = new QToolButton(this);
    next->setText(tr("Next"));
    next->setAccessibleName(tr("Find next"));
    next->setToolTip(tr("Find next (F3)"));
    auto *close = new QToolButton(this);
    close->setText(tr("Close"));
    close->setAccessibleName(tr("Close find bar"));
    close->setToolTip(tr("Close (Esc)"));
    m_status->setObjectName(QStringLiteral("findStatus"));
    m_status->setAccessibleName(tr("Find status"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(label);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_mode);
    layout->addWidget(m_ignoreCase);
    layout->addWidget(previous);
    layout->addWidget(next);
    layout->addWidget(m_status);
    layout->addWidget(close);
    connect(next, &QToolButton::clicked, this, [this] { emit findRequested(false); });
    connect(previous, &QToolButton::clicked, this, [this] { emit findRequested(true); });
    connect(close, &QToolButton::clicked, this, &FindBar::closeRequested);
    // Case has no meaning for bytes.
    connect(m_mode, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_ignoreCase->setEnabled(index == 0);
        emit criteriaChanged();
    });
    connect(m_text, &QLineEdit::textChanged, this, &FindBar::criteriaChanged);
    connect(m_ignoreCase, &QCheckBox::toggled, this, &FindBar::criteriaChanged);
}

QString FindBar::text() const
{
    return m_text->text();
}

bool FindBar::bytesMode() const
{
    return m_mode->currentIndex() == 1;
}

bool FindBar::ignoreCase() const
{
    return m_ignoreCase->isChecked();
}

void FindBar::setStatus(Status status)
{
    const QString text = statusText(status);
    if (text == m_status->text())
        return;
    m_status->setText(text);
    if (LogAccessibleNotifier::isActive()) {
        QAccessibleEvent event(m_status, QAccessible::DescriptionChanged);
        LogAccessibleNotifier::send(&event);
    }
    // The search box has the focus while the user searches: a screen reader speaks a change of its
    // description, where it would pass over one of a label elsewhere.
    m_text->setAccessibleDescription(text);
}

void FindBar::focusText()
{
    m_text->setFocus(Qt::ShortcutFocusReason);
    m_text->selectAll();
}

// Keys the controls leave (the line edit passes Enter on) come here. None goes on to the log under the
// bar: a letter typed while the mode box has the focus must not be typed into the log.
void FindBar::keyPressEvent(QKeyEvent *event)
{
    const bool backward = event->modifiers() & Qt::ShiftModifier;
    if (event->key() == Qt::Key_Escape)
        emit closeRequested();
    else if (event->key() == Qt::Key_F3 || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        emit findRequested(backward);
    else if (event->matches(QKeySequence::Find))
        focusText();
    event->accept();
}

void FindBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ApplicationFontChange)
        setFont(QApplication::font());
}

} // namespace velmora

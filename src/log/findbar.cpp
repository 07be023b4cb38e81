#include "log/findbar.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace velmora {

FindBar::FindBar(QWidget *parent)
    : QWidget(parent)
    , m_text(new QLineEdit(this))
    , m_mode(new QComboBox(this))
    , m_ignoreCase(new QCheckBox(tr("&Ignore case"), this))
    , m_status(new QLabel(this))
{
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

void FindBar::setStatus(const QString &status)
{
    m_status->setText(status);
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

/*
 * Builds the form that asks how many times and how fast to repeat a send, and reads the answers
 * back as a count and an interval. A count of 0 means "until stopped": setValues ticks the check
 * box for any count of 0 or less, and count() returns 0 while it is ticked. The spin boxes take
 * their limits from RepeatSender's MaxCount and MaxIntervalMs, so the dialog cannot offer values
 * the sender would clamp.
 */
#include "ui/repeatdialog.h"

#include "ui/designplace.h"
#include "ui/repeatsender.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace velmora {

RepeatDialog::RepeatDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgSendRepeatedly"));
    setWindowTitle(QStringLiteral("Send Repeatedly"));

    m_count = new QSpinBox(this);
    m_count->setObjectName(QStringLiteral("spnCount"));
    // The count starts at 1, so 0 can only be chosen through the "Until stopped" box.
    m_count->setRange(1, int(RepeatSender::MaxCount));
    m_count->setGroupSeparatorShown(true);
    m_count->setAccessibleName(QStringLiteral("Number of times"));
    m_untilStopped = new QCheckBox(QStringLiteral("Until &stopped"), this);
    m_untilStopped->setObjectName(QStringLiteral("chkUntilStopped"));
    m_untilStopped->setAccessibleName(QStringLiteral("Until stopped"));
    // The checked state goes straight to setDisabled, so a ticked box greys out the count.
    connect(m_untilStopped, &QCheckBox::toggled, m_count, &QWidget::setDisabled);
    m_interval = new QSpinBox(this);
    m_interval->setObjectName(QStringLiteral("spnInterval"));
    m_interval->setRange(0, RepeatSender::MaxIntervalMs);
    m_interval->setGroupSeparatorShown(true);
    m_interval->setSuffix(QStringLiteral(" ms"));
    m_interval->setAccessibleName(QStringLiteral("Interval in milliseconds"));

    auto *form = new QFormLayout;
    auto *countLabel = new QLabel(QStringLiteral("&Times:"), this);
    countLabel->setBuddy(m_count);
    form->addRow(countLabel, m_count);
    form->addRow(QString(), m_untilStopped);
    auto *intervalLabel = new QLabel(QStringLiteral("&Interval:"), this);
    intervalLabel->setBuddy(m_interval);
    form->addRow(intervalLabel, m_interval);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *outer = new QVBoxLayout(this);
    outer->addLayout(form);
    outer->addWidget(buttons);
    KeepTitleWhole(this);
    // Starts at 10 times every 1000 ms; since 10 > 0, the box starts unticked.
    setValues(10, 1000);
}

void RepeatDialog::setValues(qint64 count, int intervalMs)
{
    // For a count of 0 or less the spin box keeps its last value, so setValues(0, 500) leaves 10
    // shown but disabled.
    m_untilStopped->setChecked(count <= 0);
    if (count > 0)
        m_count->setValue(int(count));
    m_interval->setValue(intervalMs);
}

qint64 RepeatDialog::count() const
{
    // The spin box value is ignored while the box is ticked, even though it is still held.
    return m_untilStopped->isChecked() ? 0 : m_count->value();
}

int RepeatDialog::intervalMs() const
{
    return m_interval->value();
}

} // namespace velmora

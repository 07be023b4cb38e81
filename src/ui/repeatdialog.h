#pragma once

#include <QDialog>

class QCheckBox;
class QSpinBox;

namespace velmora {

// Asks how often and how fast to send the message again: a count or "until stopped", and an interval.
class RepeatDialog : public QDialog
{
    Q_OBJECT

public:
    explicit RepeatDialog(QWidget *parent = nullptr);

    // count 0 means until stopped.
    void setValues(qint64 count, int intervalMs);
    qint64 count() const;
    int intervalMs() const;

private:
    QSpinBox *m_count = nullptr;
    QCheckBox *m_untilStopped = nullptr;
    QSpinBox *m_interval = nullptr;
};

} // namespace velmora

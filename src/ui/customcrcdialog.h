#pragma once

#include "core/checksum.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace velmora {

// "Custom CRC": a CRC by its catalogue parameters, with the check value over "123456789" shown as they
// are typed, so the user can compare it with the protocol's documentation.
class CustomCrcDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CustomCrcDialog(QWidget *parent = nullptr);

    // Shows `params`, runs the dialog and, when accepted, gives back what was entered; 1 for OK, else 2.
    int Execute(CrcParams &params);

    void setParams(const CrcParams &params);
    // What the fields say now: the width is 8, 16 or 32; an empty hex field is 0.
    CrcParams params() const;

private:
    void widthChanged();
    void updateCheck();

    QComboBox *m_width;
    QLineEdit *m_poly;
    QLineEdit *m_init;
    QCheckBox *m_refin;
    QCheckBox *m_refout;
    QLineEdit *m_xorout;
    QLabel *m_check;
    int m_shownWidth = 16;
};

} // namespace velmora

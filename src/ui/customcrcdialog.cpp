/*
 * Edits CRC parameters (width, poly, init, input and output reflection, xorout) and shows the
 * check value live as they change. setParams writes every field from a CrcParams, and params reads
 * them back masked to the chosen width. Each field edit reruns updateCheck. A width change goes
 * through widthChanged, which shows the values again at the new width; m_shownWidth tells a user's
 * change apart from the one setParams makes itself. Execute loads the parameters, runs the dialog
 * modally and writes the result back only on OK.
 */
#include "ui/customcrcdialog.h"

#include "ui/designplace.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Must stay ascending: setParams picks the first width at least as large as the one asked for.
constexpr int Widths[] = {8, 16, 32};

quint32 maskOf(int width)
{
    // 32 is handled apart because shifting a 32-bit unsigned by 32 is undefined. For example, 16
    // gives 0xFFFF.
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

QString hexText(quint32 value, int width)
{
    // width / 4 digits, zero-padded and upper-case. For example, 0x7 at width 8 gives "07", and
    // 0xabc at width 16 gives "0ABC".
    return QStringLiteral("%1").arg(value & maskOf(width), width / 4, 16, QLatin1Char('0')).toUpper();
}

quint32 hexValue(const QLineEdit *edit)
{
    // toUInt gives 0 when parsing fails, so empty text reads as 0. Eight hex digits still fit a
    // 32-bit value.
    return edit->text().toUInt(nullptr, 16);
}

} // namespace

CustomCrcDialog::CustomCrcDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgCustomCrc"));
    setWindowTitle(QStringLiteral("Custom CRC"));

    m_width = new QComboBox(this);
    m_width->setObjectName(QStringLiteral("cbCrcWidth"));
    for (const int w : Widths)
        m_width->addItem(QString::number(w), w);
    // Index 1 is 16, matching m_shownWidth's initial value.
    m_width->setCurrentIndex(1);
    m_width->setAccessibleName(QStringLiteral("Width"));
    const auto hexEdit = [this](const char *name, const QString &accessible) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        // Accepts hex digits only, in any number; setMaxLength limits the count.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]*")), edit));
        edit->setAccessibleName(accessible);
        edit->setMaxLength(4);
        return edit;
    };
    m_poly = hexEdit("edCrcPoly", QStringLiteral("Poly"));
    m_init = hexEdit("edCrcInit", QStringLiteral("Init"));
    m_refin = new QCheckBox(QStringLiteral("Reflect &input"), this);
    m_refin->setObjectName(QStringLiteral("cbCrcRefIn"));
    m_refin->setAccessibleName(QStringLiteral("Reflect input"));
    m_refout = new QCheckBox(QStringLiteral("Reflect o&utput"), this);
    m_refout->setObjectName(QStringLiteral("cbCrcRefOut"));
    m_refout->setAccessibleName(QStringLiteral("Reflect output"));
    m_xorout = hexEdit("edCrcXorOut", QStringLiteral("XorOut"));
    m_check = new QLabel(this);
    m_check->setObjectName(QStringLiteral("lbCrcCheck"));
    // No accessible name of its own: the label's text, value included, is what a screen reader reads, and
    // its changes are announced only for a label named by its text.
    m_check->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *form = new QFormLayout;
    const auto row = [this, form](const QString &caption, QWidget *field) {
        auto *label = new QLabel(caption, this);
        label->setBuddy(field);
        form->addRow(label, field);
    };
    row(QStringLiteral("&Width:"), m_width);
    row(QStringLiteral("&Poly (hex):"), m_poly);
    row(QStringLiteral("I&nit (hex):"), m_init);
    // The check boxes carry their own text, so their rows have no caption.
    form->addRow(QString(), m_refin);
    form->addRow(QString(), m_refout);
    row(QStringLiteral("&XorOut (hex):"), m_xorout);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnCrcOk"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_check);
    layout->addWidget(buttons);
    KeepTitleWhole(this);

    connect(m_width, &QComboBox::currentIndexChanged, this, [this] { widthChanged(); });
    for (QLineEdit *edit : {m_poly, m_init, m_xorout})
        connect(edit, &QLineEdit::textChanged, this, [this] { updateCheck(); });
    for (QCheckBox *box : {m_refin, m_refout})
        connect(box, &QCheckBox::toggled, this, [this] { updateCheck(); });
    setParams(CrcParams());
}

int CustomCrcDialog::Execute(CrcParams &params)
{
    setParams(params);
    m_poly->setFocus();
    m_poly->selectAll();
    // Cancel, Escape or closing the window all return 2 and leave `params` untouched.
    if (exec() != QDialog::Accepted)
        return 2;
    params = this->params();
    return 1;
}

void CustomCrcDialog::setParams(const CrcParams &params)
{
    int index = 0;
    // Takes the first width not below the one asked for, capped at 32. For example, 12 gives 16, 0
    // gives 8 and 64 gives 32.
    while (index + 1 < int(std::size(Widths)) && Widths[index] < params.width)
        ++index;
    const int width = Widths[index];
    // setCurrentIndex raises widthChanged, which returns early because the widths match. Without
    // this it would reread the fields while they still show the old values.
    m_shownWidth = width; // before the box changes, so that its change keeps these values
    m_width->setCurrentIndex(index);
    for (QLineEdit *edit : {m_poly, m_init, m_xorout})
        edit->setMaxLength(width / 4);
    m_poly->setText(hexText(params.poly, width));
    m_init->setText(hexText(params.init, width));
    m_refin->setChecked(params.refin);
    m_refout->setChecked(params.refout);
    m_xorout->setText(hexText(params.xorout, width));
    updateCheck();
}

CrcParams CustomCrcDialog::params() const
{
    CrcParams p;
    // Taken from the item's data (8, 16 or 32), not its text.
    p.width = m_width->currentData().toInt();
    const quint32 mask = maskOf(p.width);
    p.poly = hexValue(m_poly) & mask;
    p.init = hexValue(m_init) & mask;
    p.refin = m_refin->isChecked();
    p.refout = m_refout->isChecked();
    p.xorout = hexValue(m_xorout) & mask;
    return p;
}

// A narrower width keeps each value's low digits, as the CRC of that width would read them.
void CustomCrcDialog::widthChanged()
{
    const int width = m_width->currentData().toInt();
    if (width == m_shownWidth)
        return;
    CrcParams p = params();
    p.poly = hexValue(m_poly);
    p.init = hexValue(m_init);
    p.xorout = hexValue(m_xorout);
    // setParams masks through hexText. For example, poly "1021" at 16 bits becomes "21" at 8 bits,
    // and "21" becomes "0021" when widened back to 16.
    p.width = width;
    setParams(p);
}

void CustomCrcDialog::updateCheck()
{
    const CrcParams p = params();
    // Shown with the width's number of digits, e.g. four for a 16-bit CRC.
    m_check->setText(QStringLiteral("Check value over \"123456789\": ") + hexText(Crc(p).checkValue(), p.width));
}

} // namespace velmora

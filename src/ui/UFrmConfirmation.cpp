#include "ui/UFrmConfirmation.h"

#include "core/codepage.h"
#include "log/fixedfont.h"
#include "ui/textboxes.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextOption>

namespace velmora {

namespace {
constexpr int ClientWidth = 489;
constexpr int ClientHeight = 343;
constexpr int StripHeight = 39;
constexpr int ResultSend = 1;
constexpr int ResultCancel = 2;
} // namespace

TfrmConfirmationBeforeSend::TfrmConfirmationBeforeSend(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmConfirmationBeforeSend"));
    setWindowTitle(QStringLiteral("Packet Preview"));
    setFixedSize(ClientWidth, ClientHeight);
    setSizeGripEnabled(false);
    // Laid out at this spot; once shown, it reopens wherever it was left.
    move(524, 127);

    pnlMainConfirm = new QWidget(this);
    pnlMainConfirm->setObjectName(QStringLiteral("pnlMainConfirm"));
    pnlMainConfirm->setGeometry(0, ClientHeight - StripHeight, ClientWidth, StripHeight);

    mmConfirm = new QPlainTextEdit(this);
    mmConfirm->setObjectName(QStringLiteral("mmConfirm"));
    mmConfirm->setGeometry(0, 0, ClientWidth, ClientHeight - StripHeight);
    mmConfirm->setReadOnly(true);
    // Read-only, yet the user may still select and copy with the keyboard as with the mouse.
    mmConfirm->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The log's fixed-pitch face at 8 points, small enough for a whole dump row to fit on one line.
    QFont fixed = FixedPitchFont();
    fixed.setPointSize(8);
    mmConfirm->setFont(fixed);
    mmConfirm->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mmConfirm->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    mmConfirm->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmConfirm->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    btnSend = new QPushButton(QStringLiteral("OK, Send"), pnlMainConfirm);
    btnSend->setObjectName(QStringLiteral("btnSend"));
    btnSend->setGeometry(ClientWidth - 89, 8, 75, 25);

    btnCancel = new QPushButton(QStringLiteral("Cancel"), pnlMainConfirm);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(ClientWidth - 169, 8, 75, 25);

    // No default button: QDialog would otherwise make an auto-default button answer Enter from anywhere.
    for (QPushButton *button : {btnSend, btnCancel}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    connect(btnSend, &QPushButton::clicked, this, [this] { done(ResultSend); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(ResultCancel); });

    setTabOrder(btnSend, btnCancel);
    setTabOrder(btnCancel, mmConfirm);
    btnSend->setFocus();
}

int TfrmConfirmationBeforeSend::Execute(const QByteArray &dumpText)
{
    mmConfirm->setPlainText(BytesToText(TextBoxText(dumpText)));
    const int result = exec();
    // exec() returns without hiding when the application is told to end.
    hide();
    return result == ResultSend ? ResultSend : ResultCancel;
}

void TfrmConfirmationBeforeSend::keyPressEvent(QKeyEvent *event)
{
    // A push button that is not a default button lets Enter through; Enter still presses the focused one.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (enter && plain) {
        QWidget *focused = focusWidget();
        if (focused == btnSend || focused == btnCancel) {
            static_cast<QPushButton *>(focused)->click();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

} // namespace velmora

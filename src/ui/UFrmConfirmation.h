#pragma once

#include "core/send.h"

#include <QDialog>

class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace velmora {

// Shows a packet's dump before it goes out; 1 means "OK, Send", 2 every other way out.
class TfrmConfirmationBeforeSend : public QDialog, public PreviewSink
{
    Q_OBJECT

public:
    explicit TfrmConfirmationBeforeSend(QWidget *parent = nullptr);

    int Execute(const QByteArray &dumpText) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *pnlMainConfirm;
    QPlainTextEdit *mmConfirm;
    QPushButton *btnSend;
    QPushButton *btnCancel;
};

} // namespace velmora

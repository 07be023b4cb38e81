/*
 * Declares the fixed-size About dialog with its picture, product name, version label and OK
 * button; m_placed records whether it has been centred once.
 */
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace velmora {

class TfrmAbout : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmAbout(QWidget *parent = nullptr);

    void Execute(const QByteArray &versionText);

private:
    QLabel *Image1;
    QPlainTextEdit *Memo1;
    QLabel *txtVersion;
    QPushButton *btnOk;
    bool m_placed = false;
};

} // namespace velmora

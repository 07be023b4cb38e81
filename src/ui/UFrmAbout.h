#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace velmora {

// "Version a.b.c Build d", each part in plain decimal.
QByteArray FormatFileVersion(quint16 a, quint16 b, quint16 c, quint16 d);
// The file version that an executable built by this project carries, formatted as above;
// empty when the file carries none or cannot be read.
QByteArray FileVersionText(const QString &executablePath);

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

#pragma once

#include "net/tlssession.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora {

// Asks for the host and port to connect to, offering every host and port used before. The history and
// the last picks live in the settings file: reloaded before each showing, written back at each close.
class TfrmConnect : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmConnect(QWidget *parent = nullptr);

    // 1 when closed with "Connect", 2 for every other way out.
    int Execute();
    // Refills both lists and applies the stored picks; a failure ends it quietly.
    void LoadHistory();

    void cbHostChange();
    void cbUserChange();
    // Writes the history and the picks; a refused write is reported and the close goes on.
    void FormClose();

    // The box texts of the latest showing, as loaded or as the user last changed them.
    QString HostText;
    QString PortText;

    QComboBox *cbHost;
    QLabel *Label1;
    QComboBox *cbUser;
    QLabel *Label2;
    QPushButton *btnLogin;

    // "TCP" (the default) or "UDP", remembered with the picks. TLS takes part only over TCP.
    QComboBox *cbProtocol;
    QLabel *lbProtocol;
    bool isUdp() const;

    // TLS for the connection, with an optional client certificate and key (PEM files), remembered with the
    // picks. The file boxes take part only while "Use TLS" is checked.
    TlsOptions tlsOptions() const;
    QCheckBox *chkTls;
    QLabel *lbClientCertificate;
    QLineEdit *edClientCertificate;
    QPushButton *btnClientCertificate;
    QLabel *lbClientKey;
    QLineEdit *edClientKey;
    QPushButton *btnClientKey;

public slots:
    void done(int result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool completeTyping(QComboBox *box, QChar typed);
    void removeBackwards(QComboBox *box);
    void userEdited(QComboBox *box);
    void boxChanged(QComboBox *box);
    void tlsChanged();
    void protocolChanged();
    void chooseFile(QLineEdit *box, const QString &caption);
};

} // namespace velmora

#pragma once

#include "net/tlssession.h"

#include <QDialog>
#include <QString>

#include <vector>

class QCheckBox;
class QFormLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace velmora {

// "Listen": the address and port to listen on. Both are remembered in the settings file, in a section
// of the dialog's own, with the most clients at once (MaxClients).
class ListenDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ListenDialog(QWidget *parent = nullptr);

    // Loads the remembered picks, runs the dialog and, when accepted, stores them; 1 for "Listen", else 2.
    int Execute();

    // Empty for "All addresses".
    QString address() const;
    qint32 port() const;
    int maxClients() const { return m_maxClients; }
    // TLS for every client, with the chosen certificate and key, or none for the machine's own; TCP only.
    TlsOptions tlsOptions() const;
    // The "Protocol" box says "UDP" rather than "TCP".
    bool isUdp() const;

    static constexpr int DefaultMaxClients = 64;

private:
    void load();
    void store();
    void addressChanged();
    void protocolChanged();
    QLineEdit *fileRow(QFormLayout *form, const QString &label, const char *name);

    QComboBox *m_address;
    QSpinBox *m_port;
    QComboBox *m_protocol;
    QLabel *m_note;
    QCheckBox *m_tls;
    QLineEdit *m_certificate;
    QLineEdit *m_key;
    std::vector<QWidget *> m_tlsFiles; // the file rows' boxes, buttons and labels
    int m_maxClients = DefaultMaxClients;
};

} // namespace velmora

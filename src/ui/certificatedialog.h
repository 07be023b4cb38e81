#pragma once

#include "net/tlssession.h"

#include <QDialog>
#include <QString>

class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora {

// "Certificate Not Trusted": a server certificate that failed verification, shown in full so the user can
// decide. When another certificate was trusted for the same host and port, the heading says it has changed
// and both fingerprints are shown.
class CertificateDialog : public QDialog
{
    Q_OBJECT

public:
    // `trustedBefore`: the fingerprint trusted for this host and port, empty when none.
    CertificateDialog(const PeerCertificate &certificate, const QString &trustedBefore, QWidget *parent = nullptr);

    // 1 for "Trust This Certificate", 2 for every other way out.
    int Execute();

    QLabel *heading() const { return m_heading; }
    QPushButton *trustButton() const { return m_trust; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    QLineEdit *addRow(QFormLayout *form, const QString &label, const QString &value, const char *name);

    QLabel *m_heading;
    QPushButton *m_trust;
    QPushButton *m_cancel;
};

// Decides on a server's certificate: the one trusted before for its host and port passes without a word, as
// does a valid one where none was trusted; any other (failed verification, or changed) is put to the user,
// and one the user trusts is remembered in the settings file.
bool JudgeCertificate(const PeerCertificate &certificate, QWidget *parent);

} // namespace velmora

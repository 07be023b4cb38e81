/*
 * Asks the user whether to trust a server certificate that failed verification or differs from the
 * one trusted before. JudgeCertificate reads the fingerprint stored for the host and port from the
 * settings file's trust store, accepts a matching certificate or a valid one with nothing trusted
 * before without asking, and otherwise shows CertificateDialog. On Trust it stores the new
 * fingerprint. The dialog lists the certificate's fields in read-only boxes and returns 1 for
 * Trust and 2 for any other way of closing.
 */
#include "ui/certificatedialog.h"

#include "core/errors.h"
#include "core/hostport.h"
#include "settings/settingspath.h"
#include "settings/truststore.h"
#include "ui/designplace.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

CertificateDialog::CertificateDialog(const PeerCertificate &c, const QString &trustedBefore, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgCertificate"));
    setWindowTitle(QStringLiteral("Certificate Not Trusted"));
    const QString where = HostPortText(c.host, c.port);
    // A fingerprint trusted before means the certificate changed; the heading, the fingerprint
    // caption and an extra row depend on it.
    const bool changed = !trustedBefore.isEmpty();
    m_heading = new QLabel(changed ? QStringLiteral("The certificate of %1 has changed").arg(where)
                                   : QStringLiteral("The certificate of %1 could not be verified").arg(where),
                           this);
    m_heading->setObjectName(QStringLiteral("lbCertificateHeading"));
    QFont bold = m_heading->font();
    bold.setBold(true);
    m_heading->setFont(bold);
    m_heading->setWordWrap(true);

    // Read-only boxes: each can be reached by Tab, read by a screen reader and copied (the fingerprint above all).
    auto *form = new QFormLayout;
    addRow(form, QStringLiteral("&Host:"), c.host, "edCertificateHost");
    addRow(form, QStringLiteral("P&ort:"), QString::number(c.port), "edCertificatePort");
    // An empty reason means verification passed, so the dialog appears only because a different
    // fingerprint was trusted.
    addRow(form, QStringLiteral("&Reason:"),
           c.reason.isEmpty() ? QStringLiteral("valid, but not the certificate trusted before") : c.reason,
           "edCertificateReason");
    addRow(form, QStringLiteral("&Subject:"), c.subject, "edCertificateSubject");
    addRow(form, QStringLiteral("&Issuer:"), c.issuer, "edCertificateIssuer");
    addRow(form, QStringLiteral("Valid &from:"), c.notBefore, "edCertificateNotBefore");
    addRow(form, QStringLiteral("Valid &until:"), c.notAfter, "edCertificateNotAfter");
    QLineEdit *fingerprint = addRow(form, changed ? QStringLiteral("&New SHA-256:") : QStringLiteral("SHA-&256:"),
                                    c.fingerprint, "edCertificateFingerprint");
    if (changed)
        addRow(form, QStringLiteral("&Trusted SHA-256:"), trustedBefore, "edTrustedFingerprint");
    // Wide enough for a whole fingerprint.
    fingerprint->setMinimumWidth(fingerprint->fontMetrics().horizontalAdvance(c.fingerprint) + 16);

    auto *buttons = new QDialogButtonBox(this);
    m_trust = buttons->addButton(QStringLiteral("Trust This Certificate"), QDialogButtonBox::AcceptRole);
    m_trust->setObjectName(QStringLiteral("btnTrustCertificate"));
    m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    m_cancel->setText(QStringLiteral("Cancel"));
    m_cancel->setObjectName(QStringLiteral("btnCancelCertificate"));
    // Enter never trusts by accident: Cancel is the default.
    m_trust->setAutoDefault(false);
    m_cancel->setDefault(true);
    // Fixed codes that Execute passes through as the dialog's answer.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { done(1); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(2); });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_heading);
    layout->addLayout(form);
    layout->addWidget(buttons);
    KeepTitleWhole(this);
    m_cancel->setFocus();
}

QLineEdit *CertificateDialog::addRow(QFormLayout *form, const QString &label, const QString &value, const char *name)
{
    auto *box = new QLineEdit(value, this);
    box->setObjectName(QLatin1String(name));
    box->setReadOnly(true);
    // A long value shows from its start.
    box->setCursorPosition(0);
    auto *caption = new QLabel(label, this);
    caption->setBuddy(box);
    // The caption without its ampersand and colon: "Valid &from:" becomes "Valid from".
    box->setAccessibleName(QString(label).remove(QLatin1Char('&')).chopped(1));
    form->addRow(caption, box);
    return box;
}

int CertificateDialog::Execute()
{
    setResult(0);
    // Everything but Trust, including Escape and the title bar's close, counts as 2.
    return exec() == 1 ? 1 : 2;
}

bool JudgeCertificate(const PeerCertificate &certificate, QWidget *parent)
{
    TrustStore store(SettingsFilePath());
    QString trusted;
    // A failed read leaves trusted empty, so the certificate is judged as if nothing had been
    // trusted.
    RunGuarded([&] { trusted = store.fingerprint(certificate.host, certificate.port); });
    // Compared without regard to case, so a fingerprint stored in another letter case still
    // matches.
    if (!trusted.isEmpty() && trusted.compare(certificate.fingerprint, Qt::CaseInsensitive) == 0)
        return true;
    // A valid certificate is taken unless another one was trusted for this host and port.
    if (certificate.reason.isEmpty() && trusted.isEmpty())
        return true;
    CertificateDialog dialog(certificate, trusted, parent);
    if (dialog.Execute() != 1)
        return false;
    // Trusted for this connection even when the settings file refuses the write (which is reported).
    RunGuarded([&] { store.trust(certificate.host, certificate.port, certificate.fingerprint); });
    return true;
}

} // namespace velmora

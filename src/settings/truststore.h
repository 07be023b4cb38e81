#pragma once

#include <QString>

namespace velmora {

// The server certificates the user chose to trust, one per host and port: the TrustedCertificates section
// of the settings file, key "host:port", value the certificate's SHA-256 fingerprint.
class TrustStore
{
public:
    explicit TrustStore(QString settingsFile);

    // The fingerprint trusted for this host and port; empty when none.
    QString fingerprint(const QString &host, qint32 port) const;
    // Replaces whatever was trusted for this host and port.
    void trust(const QString &host, qint32 port, const QString &fingerprint);

    // "localhost:8443", "[::1]:8443": host names compare without regard to letter case.
    static QByteArray key(const QString &host, qint32 port);

private:
    QString m_settingsFile;
};

} // namespace velmora

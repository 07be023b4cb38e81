/*
 * Keeps trusted fingerprints in one settings section, opening the settings file afresh at each
 * call so every read and write sees the file as it is now.
 */
#include "settings/truststore.h"

#include "core/hostport.h"
#include "settings/inifile.h"

namespace velmora {

namespace {

const QByteArray Section("TrustedCertificates");

} // namespace

TrustStore::TrustStore(QString settingsFile)
    : m_settingsFile(std::move(settingsFile))
{
}

QByteArray TrustStore::key(const QString &host, qint32 port)
{
    // Lowercasing the host makes "Example" and "example" share one key.
    return HostPortText(host.toLower(), port).toUtf8();
}

QString TrustStore::fingerprint(const QString &host, qint32 port) const
{
    const TIniFile ini(m_settingsFile);
    return QString::fromLatin1(ini.ReadText(Section, key(host, port), QByteArray()));
}

void TrustStore::trust(const QString &host, qint32 port, const QString &fingerprint)
{
    TIniFile ini(m_settingsFile);
    ini.WriteText(Section, key(host, port), fingerprint.toLatin1());
}

} // namespace velmora

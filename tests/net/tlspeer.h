#pragma once

// TLS peers nobody here wrote: certificates made by the openssl command in a temporary folder and
// `openssl s_server` processes on 127.0.0.1 that use them.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace velmora {

// Every certificate of the tests, made once per test program: a test CA; "good" (localhost and
// 127.0.0.1, signed by the CA); "self" and "self2" (two self-signed for localhost); "other" (signed, for
// other.example only); "expired" (signed, for localhost, January 2020); "client" (signed, for client auth),
// whose key "locked" holds under a pass phrase.
class TlsFiles
{
public:
    // Empty when all were made, else what failed.
    QString make()
    {
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        QFile config(path(QStringLiteral("openssl.cnf")));
        if (!config.open(QIODevice::WriteOnly))
            return config.errorString();
        config.write("[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = x\n"
                     "[ca_ext]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                     "subjectKeyIdentifier = hash\n"
                     "[localhost]\nbasicConstraints = CA:FALSE\nsubjectAltName = DNS:localhost,IP:127.0.0.1\n"
                     "[other]\nbasicConstraints = CA:FALSE\nsubjectAltName = DNS:other.example\n"
                     "[client]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = clientAuth\n"
                     "[ca]\ndefault_ca = testca\n"
                     "[testca]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\ndefault_md = sha256\n"
                     "policy = anything\nunique_subject = no\n"
                     "[anything]\ncommonName = supplied\n");
        config.close();
        QFile(path(QStringLiteral("index.txt"))).open(QIODevice::WriteOnly);
        QFile serial(path(QStringLiteral("serial")));
        serial.open(QIODevice::WriteOnly);
        serial.write("1000\n");
        serial.close();

        const QStringList key {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                               QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        auto selfSigned = [&](const QString &name, const QString &subject, const QString &extensions) {
            return run(QStringList {QStringLiteral("req"), QStringLiteral("-config"), QStringLiteral("openssl.cnf"),
                                    QStringLiteral("-x509")}
                       + key
                       + QStringList {QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                                      name + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("30"),
                                      QStringLiteral("-subj"), subject, QStringLiteral("-extensions"), extensions});
        };
        auto request = [&](const QString &name, const QString &subject) {
            return run(QStringList {QStringLiteral("req"), QStringLiteral("-config"), QStringLiteral("openssl.cnf"),
                                    QStringLiteral("-new")}
                       + key
                       + QStringList {QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                                      name + QStringLiteral(".csr"), QStringLiteral("-subj"), subject});
        };
        auto sign = [&](const QString &name, const QString &extensions) {
            return run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + QStringLiteral(".csr"),
                        QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                        QStringLiteral("-CAserial"), QStringLiteral("serial"), QStringLiteral("-days"), QStringLiteral("30"),
                        QStringLiteral("-extfile"), QStringLiteral("openssl.cnf"), QStringLiteral("-extensions"), extensions,
                        QStringLiteral("-out"), name + QStringLiteral(".pem")});
        };
        QString failure = selfSigned(QStringLiteral("ca"), QStringLiteral("/CN=Velmora Test CA"), QStringLiteral("ca_ext"));
        for (const auto &[name, subject, extensions] :
             {std::tuple {"good", "/CN=localhost", "localhost"}, std::tuple {"other", "/CN=other.example", "other"},
              std::tuple {"client", "/CN=Velmora Test Client", "client"}}) {
            if (failure.isEmpty())
                failure = request(QLatin1String(name), QLatin1String(subject));
            if (failure.isEmpty())
                failure = sign(QLatin1String(name), QLatin1String(extensions));
        }
        if (failure.isEmpty())
            failure = selfSigned(QStringLiteral("self"), QStringLiteral("/CN=localhost"), QStringLiteral("localhost"));
        if (failure.isEmpty())
            failure = selfSigned(QStringLiteral("self2"), QStringLiteral("/CN=localhost"), QStringLiteral("localhost"));
        // Dates in the past need the ca command: x509 and req count days from now.
        if (failure.isEmpty())
            failure = request(QStringLiteral("expired"), QStringLiteral("/CN=localhost"));
        if (failure.isEmpty())
            failure = run({QStringLiteral("ca"), QStringLiteral("-config"), QStringLiteral("openssl.cnf"),
                           QStringLiteral("-batch"), QStringLiteral("-notext"), QStringLiteral("-keyfile"),
                           QStringLiteral("ca.key"), QStringLiteral("-cert"), QStringLiteral("ca.pem"),
                           QStringLiteral("-in"), QStringLiteral("expired.csr"), QStringLiteral("-out"),
                           QStringLiteral("expired.pem"), QStringLiteral("-startdate"), QStringLiteral("20200101000000Z"),
                           QStringLiteral("-enddate"), QStringLiteral("20200201000000Z"), QStringLiteral("-extensions"),
                           QStringLiteral("localhost")});
        // The client's key again, under the pass phrase "secret".
        if (failure.isEmpty())
            failure = run({QStringLiteral("pkey"), QStringLiteral("-in"), QStringLiteral("client.key"), QStringLiteral("-aes256"),
                           QStringLiteral("-passout"), QStringLiteral("pass:secret"), QStringLiteral("-out"),
                           QStringLiteral("locked.key")});
        return failure;
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString cert(const char *name) const { return path(QLatin1String(name) + QStringLiteral(".pem")); }
    QString key(const char *name) const { return path(QLatin1String(name) + QStringLiteral(".key")); }

    // The SHA-256 fingerprint as `openssl x509 -fingerprint` prints it.
    QString fingerprint(const char *name)
    {
        QProcess p;
        p.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                                            QStringLiteral("-sha256"), QStringLiteral("-in"), cert(name)});
        p.waitForFinished();
        const QByteArray out = p.readAllStandardOutput().trimmed();
        return QString::fromLatin1(out.mid(out.indexOf('=') + 1));
    }

private:
    // Empty when the command succeeded, else its error output.
    QString run(const QStringList &arguments)
    {
        QProcess p;
        p.setWorkingDirectory(m_dir.path());
        p.start(QStringLiteral("openssl"), arguments);
        if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return arguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
                + QString::fromLocal8Bit(p.readAllStandardError());
        return {};
    }

    QTemporaryDir m_dir;
};

// One `openssl s_server -brief` on 127.0.0.1: what a client sends appears on its standard output byte for
// byte, what is written to its standard input goes to the client.
class TlsServer
{
public:
    ~TlsServer() { stop(); }

    // s_server cannot take port 0: a port the system just handed out is tried, and another on a clash.
    bool start(const QStringList &arguments)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = freePort();
            m_process = std::make_unique<QProcess>();
            m_process->start(QStringLiteral("openssl"),
                             QStringList {QStringLiteral("s_server"), QStringLiteral("-brief"), QStringLiteral("-accept"),
                                          QStringLiteral("127.0.0.1:%1").arg(m_port)}
                                 + arguments);
            if (!m_process->waitForStarted())
                return false;
            if (QTest::qWaitFor([&] { return listening() || m_process->state() == QProcess::NotRunning; }, 10000)
                && listening())
                return true;
            stop();
        }
        return false;
    }
    void stop()
    {
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished();
        m_process.reset();
    }

    quint16 port() const { return m_port; }
    QProcess &process() { return *m_process; }
    // What the server wrote about its connections (OpenSSL's errors among them).
    QByteArray errors()
    {
        m_errors += m_process->readAllStandardError();
        return m_errors;
    }

private:
    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }
    // The system's table of TCP sockets lists 127.0.0.1:port in the listening state (0A).
    bool listening() const
    {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly))
            return false;
        const QByteArray entry = "0100007F:" + QByteArray::number(m_port, 16).toUpper().rightJustified(4, '0')
            + " 00000000:0000 0A";
        return table.readAll().contains(entry);
    }

    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QByteArray m_errors;
};

} // namespace velmora

/*
 * Tests how the user decides on certificates that fail verification. `initTestCase` makes the key
 * and certificate files once and points OpenSSL's default certificate file at the generated "ca"
 * certificate, and `init` deletes the settings file so no stored trust or dialog choice carries
 * over between tests. The dialog is checked on its own. `JudgeCertificate` is checked against a
 * `TrustStore` while a zero-delay timer answers any dialog it opens. The last two tests drive the
 * real window through Connect and Listen with "Use TLS", against `openssl s_server` and `openssl
 * s_client`.
 */
#include "mainwindowfixture.h"
#include "modal.h"
#include "net/tlspeer.h"

#include "core/errors.h"
#include "settings/inifile.h"
#include "settings/settingspath.h"
#include "settings/truststore.h"
#include "ui/UFrmConnect.h"
#include "log/logview.h"
#include "ui/certificatedialog.h"
#include "session/connectioncontroller.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace velmora;

namespace {

// Only the fingerprint changes between uses. The reason is set, so the certificate counts as
// having failed verification unless a row clears it.
PeerCertificate sample(const QString &fingerprint)
{
    PeerCertificate c;
    c.host = QStringLiteral("Device.example");
    c.port = 8443;
    c.reason = QStringLiteral("self-signed certificate");
    c.subject = QStringLiteral("CN=device.example");
    c.issuer = QStringLiteral("CN=device.example");
    c.notBefore = QStringLiteral("Jan  1 00:00:00 2026 GMT");
    c.notAfter = QStringLiteral("Jan  1 00:00:00 2027 GMT");
    c.fingerprint = fingerprint;
    return c;
}

// Two different fingerprints, each 32 colon-separated byte pairs, as the SHA-256 form the dialog
// shows.
const QString First = QStringLiteral("AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99");
const QString Second = QStringLiteral("11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00");

QString field(QWidget *dialog, const char *name)
{
    auto *box = dialog->findChild<QLineEdit *>(QLatin1String(name));
    // The placeholder stands in for a missing box, and it is also what the never-trusted row
    // expects for the trusted fingerprint.
    return box ? box->text() : QStringLiteral("<none>");
}

} // namespace

// The user's say on certificates that fail verification: the dialog, what trusting remembers, and the whole
// path from the Connect dialog's "Use TLS" to the log, against `openssl s_server`.
class TestTlsWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void showsTheCertificate_data();
    void showsTheCertificate();
    void onlyTrustIsRemembered_data();
    void onlyTrustIsRemembered();
    void connectOverTlsFromTheMenu();
    void listenOverTlsFromTheMenu();

private:
    TlsFiles m_files;
    MainWindowFixture m_ui;
};

void TestTlsWindow::initTestCase()
{
    const QString failure = m_files.make();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // OpenSSL reads SSL_CERT_FILE as its default certificate file, so certificates issued by the
    // generated CA verify without a dialog.
    qputenv("SSL_CERT_FILE", m_files.cert("ca").toLocal8Bit());
}

void TestTlsWindow::init()
{
    QFile::remove(SettingsFilePath());
}

void TestTlsWindow::cleanup()
{
    m_ui.close();
    // Clears the error reporter so that it does not outlive the window that was closed.
    SetErrorReporter({});
}

void TestTlsWindow::showsTheCertificate_data()
{
    QTest::addColumn<QString>("trustedBefore");
    QTest::addColumn<QString>("heading");
    QTest::newRow("never trusted") << QString() << QStringLiteral("The certificate of Device.example:8443 could not be verified");
    // When another fingerprint was trusted before, the heading says the certificate changed, not
    // that it could not be verified.
    QTest::newRow("another one trusted") << Second << QStringLiteral("The certificate of Device.example:8443 has changed");
}

void TestTlsWindow::showsTheCertificate()
{
    QFETCH(QString, trustedBefore);
    QFETCH(QString, heading);
    CertificateDialog dialog(sample(First), trustedBefore);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Certificate Not Trusted"));
    QCOMPARE(dialog.heading()->text(), heading);
    QCOMPARE(field(&dialog, "edCertificateHost"), QStringLiteral("Device.example"));
    QCOMPARE(field(&dialog, "edCertificatePort"), QStringLiteral("8443"));
    QCOMPARE(field(&dialog, "edCertificateReason"), QStringLiteral("self-signed certificate"));
    QCOMPARE(field(&dialog, "edCertificateSubject"), QStringLiteral("CN=device.example"));
    QCOMPARE(field(&dialog, "edCertificateIssuer"), QStringLiteral("CN=device.example"));
    QCOMPARE(field(&dialog, "edCertificateNotBefore"), QStringLiteral("Jan  1 00:00:00 2026 GMT"));
    QCOMPARE(field(&dialog, "edCertificateNotAfter"), QStringLiteral("Jan  1 00:00:00 2027 GMT"));
    QCOMPARE(field(&dialog, "edCertificateFingerprint"), First);
    QCOMPARE(field(&dialog, "edTrustedFingerprint"), trustedBefore.isEmpty() ? QStringLiteral("<none>") : trustedBefore);
    QCOMPARE(dialog.trustButton()->text(), QStringLiteral("Trust This Certificate"));
    QCOMPARE(dialog.cancelButton()->text(), QStringLiteral("Cancel"));
    // The fingerprint box is named "New SHA-256" only when an old fingerprint is shown beside it.
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("edCertificateFingerprint"))->accessibleName(),
             QStringLiteral("SHA-256").prepend(trustedBefore.isEmpty() ? QString() : QStringLiteral("New ")));

    // Enter and Esc never trust: Cancel has the focus and is the default.
    whenModal([](QWidget *w) { QTest::keyClick(w, Qt::Key_Return); });
    // Execute returns 2 for Cancel and 1 for trusting. Return and Esc both give 2, so neither key
    // can trust by accident.
    QCOMPARE(dialog.Execute(), 2);
    whenModal([](QWidget *w) { QTest::keyClick(w, Qt::Key_Escape); });
    QCOMPARE(dialog.Execute(), 2);
    // `whenModal` runs its action once the dialog is modal. Here that is a real click on the trust
    // button.
    whenModal([&](QWidget *) { QTest::mouseClick(dialog.trustButton(), Qt::LeftButton); });
    QCOMPARE(dialog.Execute(), 1);
}

void TestTlsWindow::onlyTrustIsRemembered_data()
{
    QTest::addColumn<QString>("stored");      // trusted before, empty for none
    QTest::addColumn<QString>("offered");
    QTest::addColumn<bool>("valid");         // passed verification
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("heading");    // part of it
    QTest::addColumn<bool>("trust");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QString>("storedAfter");
    QTest::newRow("new, cancelled") << QString() << First << false << true << "could not be verified" << false << false << QString();
    QTest::newRow("new, trusted") << QString() << First << false << true << "could not be verified" << true << true << First;
    // A fingerprint trusted before passes without a question and the store is left as it was.
    QTest::newRow("trusted before, same") << First << First << false << false << "" << false << true << First;
    // Fingerprints match whatever their letter case, and the stored form is not rewritten.
    QTest::newRow("trusted before, same, other letter case") << First.toLower() << First << false << false << "" << false
                                                             << true << First.toLower();
    // Cancelling a changed certificate fails it and keeps the old trust.
    QTest::newRow("changed, cancelled") << First << Second << false << true << "has changed" << false << false << First;
    QTest::newRow("changed, trusted") << First << Second << false << true << "has changed" << true << true << Second;
    // A certificate that passed verification is neither asked about nor stored.
    QTest::newRow("valid, none trusted") << QString() << First << true << false << "" << false << true << QString();
    // Passing verification does not override a different trusted fingerprint: the user is still
    // asked, and cancelling fails.
    QTest::newRow("valid, another trusted") << Second << First << true << true << "has changed" << false << false << Second;
}

void TestTlsWindow::onlyTrustIsRemembered()
{
    QFETCH(QString, stored);
    QFETCH(QString, offered);
    QFETCH(bool, valid);
    QFETCH(bool, asked);
    QFETCH(QString, heading);
    QFETCH(bool, trust);
    QFETCH(bool, passes);
    QFETCH(QString, storedAfter);

    TrustStore store(SettingsFilePath());
    // The host is stored in lower case and later looked up as "DEVICE.example", while the offer
    // says "Device.example", so the lookup must ignore case.
    if (!stored.isEmpty())
        store.trust(QStringLiteral("device.example"), 8443, stored);
    bool shown = false;
    QString shownHeading;
    // Runs inside the dialog's loop when there is one; without one it finds no modal dialog.
    QTimer::singleShot(0, qApp, [&] {
        auto *dialog = qobject_cast<CertificateDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        shown = true;
        shownHeading = dialog->heading()->text();
        (trust ? dialog->trustButton() : dialog->cancelButton())->click();
    });
    PeerCertificate offer = sample(offered);
    // An empty reason is what marks the offer as having passed verification.
    if (valid)
        offer.reason.clear();
    QCOMPARE(JudgeCertificate(offer, nullptr), passes);
    // With no dialog open the timer has not run yet. Running it here finds nothing modal, so
    // `shown` stays false.
    QCoreApplication::processEvents();
    QCOMPARE(shown, asked);
    // An empty heading is contained in any text, so rows without a question check nothing here.
    QVERIFY2(shownHeading.contains(heading), qPrintable(shownHeading));
    QCOMPARE(store.fingerprint(QStringLiteral("DEVICE.example"), 8443), storedAfter);
    const TIniFile ini(SettingsFilePath());
    // At most one key is written under TrustedCertificates, formed from the lower-case host and
    // the port.
    QCOMPARE(ini.ListKeys("TrustedCertificates"), storedAfter.isEmpty() ? QList<QByteArray>() : QList<QByteArray> {"device.example:8443"});
}

// The whole path a user takes: Connect with "Use TLS", the dialog for a self-signed server, the log; then the
// same server again, passed without a question.
void TestTlsWindow::connectOverTlsFromTheMenu()
{
    TlsServer server;
    // The server uses the "self" certificate, which the generated CA does not vouch for, so
    // connecting must raise the certificate dialog.
    QVERIFY(server.start({QStringLiteral("-cert"), m_files.cert("self"), QStringLiteral("-key"), m_files.key("self")}));
    TfrmConnect connect;
    m_ui.open(&connect);
    if (QTest::currentTestFailed())
        return;
    const quint16 port = server.port();
    whenModal([port](QWidget *dialog) {
        QTest::keyClicks(dialog->findChild<QComboBox *>(QStringLiteral("cbHost")), QStringLiteral("localhost"));
        // The port is typed into the box named `cbUser`.
        QTest::keyClicks(dialog->findChild<QComboBox *>(QStringLiteral("cbUser")), QString::number(port));
        auto *tls = dialog->findChild<QCheckBox *>(QStringLiteral("chkTls"));
        tls->setFocus();
        // Space toggles the focused check box, as a keyboard user would.
        QTest::keyClick(tls, Qt::Key_Space);
        // The certificate dialog comes while the connection is made, after this one has closed.
        whenModal([](QWidget *certificate) {
            QVERIFY(qobject_cast<CertificateDialog *>(certificate));
            certificate->findChild<QPushButton *>(QStringLiteral("btnTrustCertificate"))->click();
        });
        dialog->findChild<QPushButton *>(QStringLiteral("btnLogin"))->click();
    });
    m_ui.window->findChild<QAction *>(QStringLiteral("menuConnect"))->trigger();
    auto logText = [&] { return QString::fromLatin1(m_ui.window->log()->text()); };
    // Waiting for the full established line checks the protocol, the cipher and the peer's subject
    // as they are logged.
    QTRY_VERIFY(logText().contains(QLatin1String("] TLS established. Protocol: TLSv1.3, Cipher: TLS_AES_256_GCM_SHA384, Peer: CN=localhost\r\n")));
    // Trusting stores the very fingerprint of the server's certificate, under "localhost" and the
    // server's port.
    QCOMPARE(TrustStore(SettingsFilePath()).fingerprint(QStringLiteral("localhost"), port), m_files.fingerprint("self"));

    // Connect disconnects while connected, once the window shows it so.
    auto *command = m_ui.window->findChild<QAction *>(QStringLiteral("menuConnect"));
    // Triggering before the text turns to "&Disconnect" could reach the action while it still
    // means Connect.
    QTRY_COMPARE(command->text(), QStringLiteral("&Disconnect"));
    command->trigger();
    QTRY_VERIFY(!m_ui.window->socket()->IsConnected());
    auto *reconnect = m_ui.window->findChild<QAction *>(QStringLiteral("menuReconnect"));
    QTRY_VERIFY(reconnect->isEnabled());
    // No dialog action is armed for this connection, so the second established line proves the
    // trusted certificate passed without a question.
    reconnect->trigger();
    QTRY_COMPARE(logText().count(QLatin1String("] TLS established.")), 2);
    QCOMPARE(m_ui.errors, QStringList());
}

// Listen with "Use TLS" and no files: the machine's own certificate, its fingerprint in the log, a real client;
// the choice is there again at the next showing.
void TestTlsWindow::listenOverTlsFromTheMenu()
{
    m_ui.open();
    if (QTest::currentTestFailed())
        return;
    auto *listen = m_ui.window->findChild<QAction *>(QStringLiteral("menuListen"));
    whenModal([](QWidget *dialog) {
        dialog->findChild<QComboBox *>(QStringLiteral("cbListenAddress"))->setCurrentText(QStringLiteral("127.0.0.1"));
        // Port 0 lets the system choose a free port, which is read back from the connections
        // afterwards.
        dialog->findChild<QSpinBox *>(QStringLiteral("sbListenPort"))->setValue(0);
        auto *tls = dialog->findChild<QCheckBox *>(QStringLiteral("chkListenTls"));
        QCOMPARE(tls->accessibleName(), QStringLiteral("Use TLS"));
        QVERIFY(!dialog->findChild<QLineEdit *>(QStringLiteral("edListenCertificate"))->isEnabled());
        tls->setFocus();
        QTest::keyClick(tls, Qt::Key_Space);
        QVERIFY(tls->isChecked());
        QVERIFY(dialog->findChild<QLineEdit *>(QStringLiteral("edListenCertificate"))->isEnabled());
        dialog->findChild<QPushButton *>(QStringLiteral("btnListen"))->click();
    });
    listen->trigger();
    auto logText = [&] { return QString::fromLatin1(m_ui.window->log()->text()); };
    QTRY_VERIFY(logText().contains(QLatin1String(", TLS, SHA-256 ")));
    QString failure;
    // Without certificate files the window listens with the default server identity, so the logged
    // fingerprint must be that certificate file's.
    const QString fingerprint = TlsSession::fileFingerprint(DefaultServerIdentity(failure).certificateFile);
    QVERIFY(logText().contains(QStringLiteral(", TLS, SHA-256 %1\r\n").arg(fingerprint)));
    const quint16 port = m_ui.window->connections()->listenPort();

    QProcess client;
    // `-quiet` keeps s_client running on its connection until it is killed, with no interactive
    // output.
    client.start(QStringLiteral("openssl"), {QStringLiteral("s_client"), QStringLiteral("-quiet"), QStringLiteral("-connect"),
                                             QStringLiteral("127.0.0.1:%1").arg(port)});
    QTRY_VERIFY(logText().contains(QLatin1String("] Client TLS established. RemoteIP: 127.0.0.1, RemotePort: ")));
    client.kill();
    // Killed and reaped so no client process outlives the test.
    client.waitForFinished();
    listen->trigger();   // Stop Listening
    QTRY_VERIFY(!m_ui.window->connections()->isListening());

    bool checked = false;
    whenModal([&](QWidget *dialog) {
        checked = dialog->findChild<QCheckBox *>(QStringLiteral("chkListenTls"))->isChecked();
        // Cancel closes the dialog without listening again. Only the restored check box is wanted
        // here.
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    });
    listen->trigger();
    QVERIFY(checked);
    QCOMPARE(m_ui.errors, QStringList());
}

QTEST_MAIN(TestTlsWindow)
#include "test_tlswindow.moc"

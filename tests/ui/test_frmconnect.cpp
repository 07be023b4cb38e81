/*
 * Tests the Connect dialog: its fixed layout and tab order, the host and port history kept in the
 * settings file, the TLS choices, keyboard handling, completion in the host box, and how it ends.
 * Each test starts with no settings file and a new dialog. Most tests drive it through execute,
 * which registers a callback with whenModal and then runs Execute, so the callback acts on the
 * shown dialog and the result (1 for Connect, 2 for the close box or an ended application) is
 * checked afterwards. setFileText and fileText let a test write the file before a showing and read
 * it back after, which is how saving on close is checked.
 */
#include "../settings/settingsfile.h"
#include "core/errors.h"
#include "settings/composesettings.h"
#include "settings/inifile.h"
#include "settings/settingspath.h"
#include "ui/UFrmConnect.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <functional>
#include <memory>

#include "modal.h"

using namespace velmora;
using namespace Qt::Literals::StringLiterals;

class TestFrmConnect : public QObject
{
    Q_OBJECT

private:
    // The dialog under test, made again in init before each test and reset after it.
    std::unique_ptr<TfrmConnect> dlg;

    // The item texts of a combo box, in list order.
    static QStringList items(const QComboBox *box)
    {
        QStringList list;
        for (int i = 0; i < box->count(); ++i)
            list << box->itemText(i);
        return list;
    }

    // Runs Execute; `answer` acts on the shown dialog and should close it (whenModal closes one left open).
    int execute(const std::function<void()> &answer)
    {
        // The raw pointer is captured instead of dlg, so the callback acts on the dialog that was
        // current when it was registered.
        TfrmConnect *d = dlg.get();
        whenModal([d, answer](QWidget *modal) {
            // Any other modal widget that appears gets no answer from this callback.
            if (modal == d)
                answer();
        });
        return d->Execute();
    }

private slots:
    void init()
    {
        // rmdir comes first because refusedWriteIsReportedAndCloses makes a folder at the settings
        // path; removing both leaves every test starting from a first run.
        QDir().rmdir(SettingsFilePath());
        QFile::remove(SettingsFilePath());
        // Clears any reporter a previous test installed, so errors are not recorded into a list
        // that no longer exists.
        SetErrorReporter(nullptr);
        dlg = std::make_unique<TfrmConnect>();
    }
    void cleanup() { dlg.reset(); }
    // Leaves no settings file behind when the run ends.
    void cleanupTestCase() { init(); }

    void layout()
    {
        QCOMPARE(dlg->objectName(), QStringLiteral("frmConnect"));
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Connect"));
        QCOMPARE(dlg->size(), QSize(265, 203));
        QCOMPARE(dlg->minimumSize(), dlg->maximumSize());
        const auto *label1 = dlg->findChild<QLabel *>(QStringLiteral("Label1"));
        const auto *label2 = dlg->findChild<QLabel *>(QStringLiteral("Label2"));
        const auto *cbHost = dlg->findChild<QComboBox *>(QStringLiteral("cbHost"));
        const auto *cbUser = dlg->findChild<QComboBox *>(QStringLiteral("cbUser"));
        const auto *btnLogin = dlg->findChild<QPushButton *>(QStringLiteral("btnLogin"));
        QVERIFY(label1 && label2 && cbHost && cbUser && btnLogin);
        QCOMPARE(label1->text(), QStringLiteral("Host"));
        QCOMPARE(label2->text(), QStringLiteral("Port"));
        // Each label shows its whole text in the platform font and stands left of its box.
        for (const QLabel *label : {label1, label2}) {
            QVERIFY(label->width() >= label->sizeHint().width());
            QVERIFY(label->geometry().right() < cbHost->x());
            // Every label starts within 84 pixels of the left edge.
            QVERIFY(label->x() <= 84);
        }
        QCOMPARE(cbHost->geometry(), QRect(112, 12, 145, 21));
        QCOMPARE(cbUser->geometry(), QRect(112, 38, 145, 21));
        QCOMPARE(btnLogin->geometry(), QRect(184, 170, 75, 25));
        QCOMPARE(btnLogin->text(), QStringLiteral("Connect"));
        QVERIFY(cbHost->isEditable() && cbUser->isEditable());
        QCOMPARE(cbHost->accessibleName(), QStringLiteral("Host"));
        QCOMPARE(cbUser->accessibleName(), QStringLiteral("Port"));
        QVERIFY(!btnLogin->isDefault() && !btnLogin->autoDefault());
        // The dialog is centred on the available screen area before it is ever shown, to within a
        // pixel.
        const QPoint screenCentre = dlg->screen()->availableGeometry().center();
        QVERIFY(qAbs(dlg->geometry().center().x() - screenCentre.x()) <= 1);
        QVERIFY(qAbs(dlg->geometry().center().y() - screenCentre.y()) <= 1);

        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        // Connect takes the first focus, although it is neither default nor autoDefault.
        QCOMPARE(dlg->focusWidget(), btnLogin);
        QTest::keyClick(dlg->focusWidget(), Qt::Key_Tab);
        QCOMPARE(dlg->focusWidget(), cbHost);
        QTest::keyClick(dlg->focusWidget(), Qt::Key_Tab);
        QCOMPARE(dlg->focusWidget(), cbUser);
        QTest::keyClick(dlg->focusWidget(), Qt::Key_Tab);
        QCOMPARE(dlg->focusWidget(), dlg->cbProtocol);
        QTest::keyClick(dlg->focusWidget(), Qt::Key_Tab);
        QCOMPARE(dlg->focusWidget(), dlg->chkTls);
        // The file boxes take part only with TLS.
        QTest::keyClick(dlg->focusWidget(), Qt::Key_Tab);
        QCOMPARE(dlg->focusWidget(), btnLogin);
        dlg->chkTls->setChecked(true);
        dlg->chkTls->setFocus();
        // With TLS checked, the tab order runs through both file boxes and their buttons before
        // returning to Connect.
        for (const QWidget *next : {static_cast<const QWidget *>(dlg->edClientCertificate),
                                    static_cast<const QWidget *>(dlg->btnClientCertificate),
                                    static_cast<const QWidget *>(dlg->edClientKey),
                                    static_cast<const QWidget *>(dlg->btnClientKey), static_cast<const QWidget *>(btnLogin)}) {
            QTest::keyClick(dlg->focusWidget(), Qt::Key_Tab);
            QCOMPARE(dlg->focusWidget(), next);
        }
        QCOMPARE(dlg->chkTls->text(), QStringLiteral("Use TLS"));
        QCOMPARE(dlg->chkTls->accessibleName(), QStringLiteral("Use TLS"));
        QCOMPARE(dlg->lbClientCertificate->text(), QStringLiteral("Client certificate"));
        QCOMPARE(dlg->lbClientKey->text(), QStringLiteral("Client key"));
        QCOMPARE(dlg->edClientCertificate->accessibleName(), QStringLiteral("Client certificate"));
        QCOMPARE(dlg->edClientKey->accessibleName(), QStringLiteral("Client key"));
        QCOMPARE(dlg->btnClientCertificate->text(), QStringLiteral("..."));
        QCOMPARE(dlg->btnClientKey->text(), QStringLiteral("..."));
        for (const QLabel *label : {dlg->lbClientCertificate, dlg->lbClientKey}) {
            QVERIFY(label->width() >= label->sizeHint().width());
            // Both file labels lie inside the dialog and end left of the file boxes.
            QVERIFY(label->x() >= 0 && label->geometry().right() < dlg->edClientCertificate->x());
        }
    }

    // "Use TLS" and the client certificate's files: remembered in the dialog's section, read back at the next
    // showing, and what the connection is made with.
    void tlsPicksRemembered()
    {
        // Before any showing the TLS options equal a default TlsOptions.
        QCOMPARE(dlg->tlsOptions(), TlsOptions {});
        const int result = execute([&] {
            QTest::keyClicks(dlg->cbHost, QStringLiteral("device"));
            dlg->chkTls->setFocus();
            // Space on the focused check box checks it, which enables the file boxes.
            QTest::keyClick(dlg->chkTls, Qt::Key_Space);
            QTest::keyClicks(dlg->edClientCertificate, QStringLiteral("/keys/me.pem"));
            dlg->edClientKey->insert(u"/keys/m\u00e9.key"_s);   // keyClicks types ASCII only
            dlg->btnLogin->click();
        });
        QCOMPARE(result, 1);
        const TlsOptions chosen {true, QStringLiteral("/keys/me.pem"), u"/keys/m\u00e9.key"_s};
        QCOMPARE(dlg->tlsOptions(), chosen);
        // Read straight after Execute returns, so the choices are written by the time the dialog
        // closes.
        const TIniFile ini(SettingsFilePath());
        QVERIFY(ini.ReadFlag("TfrmConnect", "UseTLS", false));
        QCOMPARE(ini.ReadText("TfrmConnect", "ClientCertificate", {}), QByteArray("/keys/me.pem"));

        // A new dialog shows nothing saved until LoadHistory reads the file.
        dlg = std::make_unique<TfrmConnect>();
        dlg->LoadHistory();
        QCOMPARE(dlg->tlsOptions(), chosen);
        QVERIFY(dlg->edClientKey->isEnabled());
        // Unchecked, the files are kept for later but not used.
        dlg->chkTls->setChecked(false);
        QVERIFY(!dlg->edClientKey->isEnabled());
        QCOMPARE(dlg->tlsOptions(), TlsOptions {});
        // FormClose saves the unchecked state, yet the file names stay in the file, as the next
        // LoadHistory shows.
        dlg->FormClose();
        QVERIFY(!TIniFile(SettingsFilePath()).ReadFlag("TfrmConnect", "UseTLS", true));
        dlg->LoadHistory();
        QCOMPARE(dlg->edClientCertificate->text(), QStringLiteral("/keys/me.pem"));
    }

    // First run: empty lists, Connect focused, Enter presses it; the typed texts become the history.
    void firstRunEnterConnectsAndSaves()
    {
        bool emptyLists = false;
        bool loginFocused = false;
        const int result = execute([&] {
            emptyLists = dlg->cbHost->count() == 0 && dlg->cbUser->count() == 0;
            loginFocused = dlg->focusWidget() == dlg->btnLogin;
            // From Connect, one Tab reaches the host box.
            QTest::keyClick(dlg->focusWidget(), Qt::Key_Tab);
            QTest::keyClicks(dlg->focusWidget(), QStringLiteral("192.168.1.20"));
            QTest::keyClick(dlg->focusWidget(), Qt::Key_Tab);
            QTest::keyClicks(dlg->focusWidget(), QStringLiteral("9000"));
            QTest::keyClick(dlg->focusWidget(), Qt::Key_Tab);   // Protocol
            QTest::keyClick(dlg->focusWidget(), Qt::Key_Tab);   // Use TLS
            // With TLS unchecked the file boxes are skipped, so this Tab lands back on Connect and
            // Return presses it.
            QTest::keyClick(dlg->focusWidget(), Qt::Key_Tab);
            QTest::keyClick(dlg->focusWidget(), Qt::Key_Return);
        });
        QCOMPARE(result, 1);
        QVERIFY(emptyLists);
        QVERIFY(loginFocused);
        QVERIFY(!dlg->isVisible());
        QCOMPARE(dlg->HostText, QStringLiteral("192.168.1.20"));
        QCOMPARE(dlg->PortText, QStringLiteral("9000"));

        // With the main window's save after it, the file reads as the documented example.
        TIniFile ini(SettingsFilePath());
        MainWindowSettings compose;
        compose.options.HeaderMode = ExcludeHeader;
        compose.options.PreviewFirst = true;
        compose.message = "0102";
        SaveComposeSettings(ini, compose);
        // ActiveHost and ActivePort are -1 because the texts were typed, not picked from a list;
        // both entries are keys with empty values.
        QCOMPARE(fileText(), QByteArray("[TfrmConnect.Hosts]\n192.168.1.20=\n\n"
                                        "[TfrmConnect.Ports]\n9000=\n\n"
                                        "[TfrmConnect]\nActiveHost=-1\nActivePort=-1\n\n"
                                        "[TfrmVelmoraMain]\nComposeDataType=0\nComposeHeaderLength=1\n"
                                        "ComposeData=30313032\nHeaderSettings=0\nPreviewFirst=1\nSplitReceived=0\n"));
    }

    void storedPicksPreselect()
    {
        // ActiveHost 1 selects the second host, b; ActivePort -1 leaves the port box empty.
        QVERIFY(setFileText("[TfrmConnect.Hosts]\na=\nb=\nc=\n[TfrmConnect.Ports]\n1=\n2=\n"
                            "[TfrmConnect]\nActiveHost=1\nActivePort=-1\n"));
        QStringList hosts, ports;
        QString hostBox, portBox;
        // A value no combo box gives, so an unset result is noticed.
        int hostIndex = -2;
        const int result = execute([&] {
            hosts = items(dlg->cbHost);
            ports = items(dlg->cbUser);
            hostBox = dlg->cbHost->currentText();
            portBox = dlg->cbUser->currentText();
            hostIndex = dlg->cbHost->currentIndex();
            dlg->btnLogin->click();
        });
        QCOMPARE(result, 1);
        QCOMPARE(hosts, (QStringList{u"a"_s, u"b"_s, u"c"_s}));
        QCOMPARE(ports, (QStringList{u"1"_s, u"2"_s}));
        QCOMPARE(hostBox, QStringLiteral("b"));
        QCOMPARE(hostIndex, 1);
        QCOMPARE(portBox, QString());
        QCOMPARE(dlg->HostText, QStringLiteral("b"));
        QCOMPARE(dlg->PortText, QString());
        TIniFile ini(SettingsFilePath());
        // b was picked, not typed, so the host list is unchanged and ActiveHost stays 1.
        QCOMPARE(ini.ListKeys("TfrmConnect.Hosts"), (QList<QByteArray>{"a", "b", "c"}));
        QCOMPARE(ini.ReadText("TfrmConnect", "ActiveHost", ""), QByteArray("1"));
        QCOMPARE(ini.ReadText("TfrmConnect", "ActivePort", ""), QByteArray("-1"));
    }

    // A typed new host goes last with no pick; the box keeps it in this run, a new dialog starts empty.
    void typedHostIsAppendedOnce()
    {
        QVERIFY(setFileText("[TfrmConnect.Hosts]\na=\nb=\n"));
        QCOMPARE(execute([&] {
                     QTest::keyClicks(dlg->cbHost, QStringLiteral("zeta"));
                     dlg->btnLogin->click();
                 }),
                 1);
        TIniFile ini(SettingsFilePath());
        QCOMPARE(ini.ListKeys("TfrmConnect.Hosts"), (QList<QByteArray>{"a", "b", "zeta"}));
        // A typed text is appended as a new key and counts as no pick, so ActiveHost becomes -1.
        QCOMPARE(ini.ReadNumber("TfrmConnect", "ActiveHost", 99), -1);

        QStringList hosts;
        QString hostBox;
        // A second showing of the same dialog still shows zeta in the box, and confirming it again
        // adds no second zeta key.
        QCOMPARE(execute([&] {
                     hosts = items(dlg->cbHost);
                     hostBox = dlg->cbHost->currentText();
                     dlg->btnLogin->click();
                 }),
                 1);
        QCOMPARE(hosts, (QStringList{u"a"_s, u"b"_s, u"zeta"_s}));
        QCOMPARE(hostBox, QStringLiteral("zeta"));
        QCOMPARE(ini.ListKeys("TfrmConnect.Hosts"), (QList<QByteArray>{"a", "b", "zeta"}));

        dlg = std::make_unique<TfrmConnect>();
        QCOMPARE(execute([&] {
                     hosts = items(dlg->cbHost);
                     hostBox = dlg->cbHost->currentText();
                     dlg->close();
                 }),
                 2);
        QCOMPARE(hosts, (QStringList{u"a"_s, u"b"_s, u"zeta"_s}));
        QCOMPARE(hostBox, QString());
    }

    // The close box returns 2 and saves all the same; an empty text is no history entry.
    void closeBoxSavesButEmptyTextIsSkipped()
    {
        const int result = execute([&] {
            QTest::keyClicks(dlg->cbUser, QStringLiteral("80"));
            dlg->close();
        });
        QCOMPARE(result, 2);
        QVERIFY(!dlg->isVisible());
        TIniFile ini(SettingsFilePath());
        // The host text was left empty, so no host key is written, while the typed port 80 is.
        QVERIFY(ini.ListKeys("TfrmConnect.Hosts").isEmpty());
        QCOMPARE(ini.ListKeys("TfrmConnect.Ports"), QList<QByteArray>{"80"});
        QCOMPARE(ini.ReadNumber("TfrmConnect", "ActiveHost", 99), -1);
        // A line starting with = would be a key with an empty name.
        QVERIFY2(!fileText().contains("\n="), fileText().constData());
    }

    void escAndEnterInABoxDoNotClose()
    {
        QVERIFY(setFileText("[TfrmConnect.Hosts]\nx=\n"));
        bool openAfterKeys = false;
        bool popupClosed = false;
        const int result = execute([&] {
            dlg->cbHost->setFocus();
            // The history holds only x, so h matches nothing and stays as typed.
            QTest::keyClicks(dlg->cbHost, QStringLiteral("h"));
            QTest::keyClick(dlg->cbHost, Qt::Key_Escape);
            QTest::keyClick(dlg->cbHost, Qt::Key_Return);
            // Esc and Return inside the box, and Esc sent to the dialog itself, must all leave it
            // open.
            QTest::keyClick(dlg.get(), Qt::Key_Escape);
            dlg->cbHost->showPopup();
            // Esc in the open list closes only the list, not the dialog.
            QTest::keyClick(dlg->cbHost->view(), Qt::Key_Escape);
            popupClosed = !dlg->cbHost->view()->isVisible();
            openAfterKeys = dlg->isVisible();
            dlg->btnLogin->click();
        });
        QVERIFY(openAfterKeys);
        QVERIFY(popupClosed);
        QCOMPARE(result, 1);
        QCOMPARE(dlg->HostText, QStringLiteral("h"));
    }

    void handEditSeenAtNextShowing()
    {
        QVERIFY(setFileText("[TfrmConnect.Hosts]\na=\nb=\n"));
        QCOMPARE(execute([&] { dlg->close(); }), 2);
        // The file is rewritten between showings; the next showing must list what the file now
        // holds, not the earlier list.
        QVERIFY(setFileText("[TfrmConnect.Hosts]\nb=\nnew=\n"));
        QStringList hosts;
        QCOMPARE(execute([&] {
                     hosts = items(dlg->cbHost);
                     dlg->close();
                 }),
                 2);
        QCOMPARE(hosts, (QStringList{u"b"_s, u"new"_s}));
    }

    // Completion picks the first item that begins with the typed text, case ignored, and highlights
    // its rest; Backspace removes the highlight or a character and leaves no item selected.
    void completionAndBackspace()
    {
        QVERIFY(setFileText("[TfrmConnect.Hosts]\nAlpha=\nalpine=\nbeta=\n"));
        // Loaded by hand because this test shows the dialog with show() instead of Execute.
        dlg->LoadHistory();
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        QComboBox *box = dlg->cbHost;
        QLineEdit *edit = box->lineEdit();

        QTest::keyClicks(box, QStringLiteral("al"));
        // Typing al matches Alpha, the first item beginning with al when case is ignored: the
        // typed letters keep their own case and pha is appended, selected.
        QCOMPARE(edit->text(), QStringLiteral("alpha"));
        QCOMPARE(edit->selectedText(), QStringLiteral("pha"));
        QCOMPARE(box->currentIndex(), 0);
        QCOMPARE(dlg->HostText, QStringLiteral("alpha"));

        QTest::keyClicks(box, QStringLiteral("pI"));
        // Typing pI replaces the selection; alpI no longer matches Alpha but matches alpine, item
        // 1, so ne is appended and selected.
        QCOMPARE(edit->text(), QStringLiteral("alpIne"));
        QCOMPARE(edit->selectedText(), QStringLiteral("ne"));
        QCOMPARE(box->currentIndex(), 1);

        // The first Backspace removes only the selected ne, and the index drops to -1 even though
        // alpI is still a prefix of alpine.
        QTest::keyClick(box, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QStringLiteral("alpI"));
        QCOMPARE(box->currentIndex(), -1);
        QCOMPARE(dlg->HostText, QStringLiteral("alpI"));
        QTest::keyClick(box, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QStringLiteral("alp"));
        QCOMPARE(box->currentIndex(), -1);

        // No item begins with alpx, so nothing is appended or selected.
        QTest::keyClicks(box, QStringLiteral("x"));
        QCOMPARE(edit->text(), QStringLiteral("alpx"));
        QCOMPARE(edit->selectedText(), QString());
        QCOMPARE(box->currentIndex(), -1);
        QCOMPARE(dlg->HostText, QStringLiteral("alpx"));

        // Picking from the list sets the text and HostText at once.
        box->setFocus();
        // Down picks items by index, with the item's own case, starting from the first.
        QTest::keyClick(box, Qt::Key_Down);
        QCOMPARE(box->currentIndex(), 0);
        QCOMPARE(dlg->HostText, QStringLiteral("Alpha"));
        QTest::keyClick(box, Qt::Key_Down);
        QCOMPARE(dlg->HostText, QStringLiteral("alpine"));

        // Closing with 1 saves the current pick, alpine, as ActiveHost 1.
        dlg->done(1);
        QCOMPARE(TIniFile(SettingsFilePath()).ReadNumber("TfrmConnect", "ActiveHost", 99), 1);
    }

    // Editing a picked item's text leaves no item selected, so the saved pick names what was typed.
    void editingAPickDeselects()
    {
        QVERIFY(setFileText("[TfrmConnect.Hosts]\na=\nb=\n[TfrmConnect]\nActiveHost=1\n"));
        const int result = execute([&] {
            // Moves the cursor to the end without selecting, so the typed 9 is added after b
            // instead of replacing a selection.
            dlg->cbHost->lineEdit()->end(false);
            QTest::keyClicks(dlg->cbHost, QStringLiteral("9"));
            dlg->btnLogin->click();
        });
        QCOMPARE(result, 1);
        QCOMPARE(dlg->HostText, QStringLiteral("b9"));
        TIniFile ini(SettingsFilePath());
        QCOMPARE(ini.ListKeys("TfrmConnect.Hosts"), (QList<QByteArray>{"a", "b", "b9"}));
        // The edited text b9 is saved as a new host after a and b, and the pick is cleared to -1.
        QCOMPARE(ini.ReadNumber("TfrmConnect", "ActiveHost", 99), -1);
    }

    // A settings file that cannot be written is reported, and the dialog still closes with its result.
    void refusedWriteIsReportedAndCloses()
    {
        // A folder at the settings path makes writing the file fail.
        QVERIFY(QDir().mkdir(SettingsFilePath()));
        QStringList reported;
        SetErrorReporter([&](const QString &message) { reported << message; });
        const int result = execute([&] {
            QTest::keyClicks(dlg->cbHost, QStringLiteral("h"));
            dlg->btnLogin->click();
        });
        QCOMPARE(result, 1);
        QVERIFY(!dlg->isVisible());
        // The reported message names the path twice, once as the file and once as the folder.
        QCOMPARE(reported, QStringList{u"Unable to write to %1 (%1 is a folder)"_s.arg(SettingsFilePath())});
        // Removing the folder here lets later tests write the file again.
        QVERIFY(QDir().rmdir(SettingsFilePath()));
    }

    // Ending the application ends the dialog's loop without a close: 2, and nothing written.
    // Last, because the ended loops stay ended for the rest of the run.
    void applicationEndingReturns2()
    {
        const int result = execute([&] {
            QTest::keyClicks(dlg->cbHost, QStringLiteral("h"));
            QCoreApplication::exit(0);
        });
        QCOMPARE(result, 2);
        // The host typed before exit is not saved, since init removed the file and none exists
        // afterwards.
        QVERIFY(!QFile::exists(SettingsFilePath()));
    }
};

QTEST_MAIN(TestFrmConnect)
#include "test_frmconnect.moc"

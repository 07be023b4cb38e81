#include "core/errors.h"
#include "settings/inifile.h"
#include "settings/settingspath.h"
#include "session/connectioncontroller.h"
#include "ui/UMain.h"

#include <QApplication>
#include <QFile>
#include <QTest>

#include <memory>

using namespace velmora;

// The main window at the platform's font sizes: every control of the two bands shows its whole caption at
// the window's default size and at its minimum size. Its own executable, since it changes the
// application's font.
class TestMainWindowFont : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_designFont = QApplication::font(); }
    void cleanup();

    void noControlClipped_data();
    void noControlClipped();

private:
    QFont m_designFont;
};

void TestMainWindowFont::cleanup()
{
    QApplication::setFont(m_designFont);
    QFile::remove(SettingsFilePath());
}

void TestMainWindowFont::noControlClipped_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("changedWhileOpen");
    QTest::addColumn<bool>("listening");
    QTest::newRow("platform font") << 0 << false << false;
    QTest::newRow("12 points") << 12 << false << false;
    QTest::newRow("16 points") << 16 << false << false;
    QTest::newRow("12 points, changed while open") << 12 << true << false;
    QTest::newRow("16 points, listening") << 16 << false << true;
}

void TestMainWindowFont::noControlClipped()
{
    QFETCH(int, points);
    QFETCH(bool, changedWhileOpen);
    QFETCH(bool, listening);
    QFont font = m_designFont;
    if (points > 0)
        font.setPointSize(points);
    if (!changedWhileOpen)
        QApplication::setFont(font);
    QFile::remove(SettingsFilePath());
    auto window = std::make_unique<TfrmVelmoraMain>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    if (changedWhileOpen)
        QApplication::setFont(font);
    // Listening shows "Send to" beside Send.
    if (listening) {
        QVERIFY(window->connections()->listen(QStringLiteral("127.0.0.1"), 0));
        window->timerUglyMethodTimer();
        QVERIFY(!window->findChild<QWidget *>(QStringLiteral("cbSendTo"))->isHidden());
    }

    // The platform font keeps the design height; the width is the design's or what the bands hold.
    if (points == 0) {
        const QWidget *area = window->findChild<QWidget *>(QStringLiteral("clientArea"));
        QCOMPARE(area->size(), QSize(qMax(678, area->minimumWidth()), 444));
    }

    const QStringList bands = {QStringLiteral("Panel1"), QStringLiteral("Panel2")};
    for (const bool atMinimum : {false, true}) {
        if (atMinimum)
            window->resize(1, 1); // held at its minimum
        QTest::qWait(0);
        for (const QString &band : bands) {
            const auto *panel = window->findChild<QWidget *>(band);
            QList<QWidget *> controls = panel->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
            // A hidden control ("Send to" while not listening) takes no room.
            controls.removeIf([](const QWidget *w) { return w->isHidden(); });
            for (const QWidget *c : controls) {
                const QString where = band + QLatin1Char('/') + c->objectName() + (atMinimum ? QStringLiteral(" at minimum") : QString());
                QVERIFY2(c->width() >= c->sizeHint().width() && c->height() >= c->sizeHint().height(), qPrintable(where));
                QVERIFY2(panel->rect().contains(c->geometry()), qPrintable(where));
                for (const QWidget *other : controls)
                    QVERIFY2(other == c || !other->geometry().intersects(c->geometry()), qPrintable(where));
            }
        }
    }
}

QTEST_MAIN(TestMainWindowFont)
#include "test_mainwindowfont.moc"

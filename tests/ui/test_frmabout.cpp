/*
 * Tests the About dialog through its Execute method: each test gives whenModal a callback that
 * inspects and closes the shown dialog, then calls Execute, and checks what the callback recorded
 * once Execute has returned. A fresh dialog is made before each test and destroyed after it, so
 * state kept between showings, such as the position, is only checked within a single test. The
 * checks cover the version label over repeated showings, the first placement and reopening where
 * the user left it, and the contents and tab order when no version is given.
 */
#include "ui/UFrmAbout.h"
#include "ui/fileversion.h"
#include "testversion.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "modal.h"

using namespace velmora;

class TestFrmAbout : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void showsVersionEveryTime();
    void reopensWhereLeft();
    void withoutVersion();

private:
    std::unique_ptr<TfrmAbout> m_about;
};

void TestFrmAbout::init()
{
    m_about = std::make_unique<TfrmAbout>();
}

void TestFrmAbout::cleanup()
{
    m_about.reset();
}

void TestFrmAbout::showsVersionEveryTime()
{
    QStringList shown;
    // Two showings of the same dialog object, so a label filled in only at the first showing would
    // fail the comparison after the loop.
    for (int showing = 0; showing < 2; ++showing) {
        whenModal([&](QWidget *about) {
            const auto *version = about->findChild<QLabel *>(QStringLiteral("txtVersion"));
            shown << version->text();
            QVERIFY(version->isVisible());
            QVERIFY(version->width() >= version->sizeHint().width());
            QTest::mouseClick(about->findChild<QPushButton *>(QStringLiteral("btnOk")), Qt::LeftButton);
        });
        m_about->Execute(FileVersionText(QCoreApplication::applicationFilePath()));
        QVERIFY(!m_about->isVisible());
    }
    QCOMPARE(shown, QStringList(2, QString::fromLatin1(AboutVersionText)));
}

void TestFrmAbout::reopensWhereLeft()
{
    QRect first;
    QPoint firstPos;
    QRect area;
    whenModal([&](QWidget *about) {
        first = about->geometry();
        firstPos = about->pos();
        area = about->screen()->availableGeometry();
        // Moved by a known offset of (-50, 35) so the second showing can be checked against the
        // first position plus exactly that offset.
        about->move(about->pos() + QPoint(-50, 35));
        about->close();
    });
    m_about->Execute(AboutVersionText);
    // The first size is fixed at 360 by 239, whatever the platform font.
    QCOMPARE(first.size(), QSize(360, 239));
    // Placed before its frame is known, so the window frame may shift it by a few pixels.
    QVERIFY2((first.center() - area.center()).manhattanLength() <= 12,
             qPrintable(QStringLiteral("centred on the desktop the first time: %1,%2 in %3x%4")
                            .arg(first.x()).arg(first.y()).arg(area.width()).arg(area.height())));

    QPoint second;
    whenModal([&](QWidget *about) {
        second = about->pos();
        about->close();
    });
    m_about->Execute(AboutVersionText);
    // The second showing keeps where the user left it instead of centring again.
    QCOMPARE(second, firstPos + QPoint(-50, 35));
}

void TestFrmAbout::withoutVersion()
{
    // Starts as "unset" so the empty comparison below fails if the callback never ran.
    QString version = QStringLiteral("unset");
    QSize picture;
    QString product;
    bool productReadOnly = false;
    QStringList tabOrder;
    whenModal([&](QWidget *about) {
        version = about->findChild<QLabel *>(QStringLiteral("txtVersion"))->text();
        const auto *image = about->findChild<QLabel *>(QStringLiteral("Image1"));
        picture = image->pixmap().size();
        const auto *memo = about->findChild<QPlainTextEdit *>(QStringLiteral("Memo1"));
        product = memo->toPlainText();
        productReadOnly = memo->isReadOnly();
        // Focus starts on btnOk, and one Tab moves it to Memo1.
        tabOrder << about->focusWidget()->objectName();
        QTest::keyClick(about->focusWidget(), Qt::Key_Tab);
        tabOrder << about->focusWidget()->objectName();
        about->close();
    });
    // An empty version: the label must show nothing rather than keep any text it was built with.
    m_about->Execute(QByteArray());
    QCOMPARE(version, QString());
    QCOMPARE(picture, QSize(117, 224));
    QCOMPARE(product, QStringLiteral("Velmora"));
    QVERIFY(productReadOnly);
    QCOMPARE(tabOrder, (QStringList{QStringLiteral("btnOk"), QStringLiteral("Memo1")}));
}

QTEST_MAIN(TestFrmAbout)
#include "test_frmabout.moc"

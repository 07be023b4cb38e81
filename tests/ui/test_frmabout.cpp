#include "ui/UFrmAbout.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

#include "modal.h"

using namespace velmora;

namespace {

// A version record as a build embeds it, assembled at run time so that this test's own
// executable does not carry a second, fake one.
QByteArray foreignRecord(quint16 a, quint16 b, quint16 c, quint16 d)
{
    QByteArray marker("REVELIF-AROMLEV\x7f");
    std::reverse(marker.begin(), marker.end());
    for (quint16 part : {a, b, c, d})
        marker.append(char(part & 0xFF)).append(char(part >> 8));
    return marker;
}

} // namespace

class TestFrmAbout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void formatFileVersion_data();
    void formatFileVersion();
    void fileVersionText_data();
    void fileVersionText();
    void showsVersionEveryTime();
    void reopensWhereLeft();
    void withoutVersion();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TfrmAbout> m_about;
};

void TestFrmAbout::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestFrmAbout::init()
{
    m_about = std::make_unique<TfrmAbout>();
}

void TestFrmAbout::cleanup()
{
    m_about.reset();
}

void TestFrmAbout::formatFileVersion_data()
{
    QTest::addColumn<QList<int>>("parts");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("all zero") << QList<int>{0, 0, 0, 0} << QByteArray("Version 0.0.0 Build 0");
    QTest::newRow("all 65535") << QList<int>{65535, 65535, 65535, 65535}
                               << QByteArray("Version 65535.65535.65535 Build 65535");
    QTest::newRow("this program") << QList<int>{1, 0, 2, 14} << QByteArray("Version 1.0.2 Build 14");
    QTest::newRow("parts keep their order") << QList<int>{4, 3, 2, 1} << QByteArray("Version 4.3.2 Build 1");
}

void TestFrmAbout::formatFileVersion()
{
    QFETCH(QList<int>, parts);
    QFETCH(QByteArray, text);
    QCOMPARE(FormatFileVersion(quint16(parts[0]), quint16(parts[1]), quint16(parts[2]), quint16(parts[3])), text);
}

void TestFrmAbout::fileVersionText_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("text");

    const auto write = [this](const QString &name, const QByteArray &content) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write the fixture %s", qPrintable(path));
        return path;
    };
    const QByteArray junk(5000, '\x90');

    QTest::newRow("this executable") << QCoreApplication::applicationFilePath() << QByteArray("Version 1.0.2 Build 14");
    QTest::newRow("another file's version")
        << write(QStringLiteral("other"), junk + foreignRecord(7, 65535, 0, 300) + junk)
        << QByteArray("Version 7.65535.0 Build 300");
    QTest::newRow("plain file") << write(QStringLiteral("plain.txt"), "no version here\n") << QByteArray();
    QTest::newRow("empty file") << write(QStringLiteral("empty"), QByteArray()) << QByteArray();
    QTest::newRow("record cut short") << write(QStringLiteral("cut"), junk + foreignRecord(1, 2, 3, 4).chopped(1))
                                      << QByteArray();
    QTest::newRow("missing file") << m_dir.filePath(QStringLiteral("missing")) << QByteArray();
    QTest::newRow("a folder") << m_dir.path() << QByteArray();
}

void TestFrmAbout::fileVersionText()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, text);
    QCOMPARE(FileVersionText(path), text);
}

void TestFrmAbout::showsVersionEveryTime()
{
    QStringList shown;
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
    QCOMPARE(shown, QStringList(2, QStringLiteral("Version 1.0.2 Build 14")));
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
        about->move(about->pos() + QPoint(-50, 35));
        about->close();
    });
    m_about->Execute("Version 1.0.2 Build 14");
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
    m_about->Execute("Version 1.0.2 Build 14");
    QCOMPARE(second, firstPos + QPoint(-50, 35));
}

void TestFrmAbout::withoutVersion()
{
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
        tabOrder << about->focusWidget()->objectName();
        QTest::keyClick(about->focusWidget(), Qt::Key_Tab);
        tabOrder << about->focusWidget()->objectName();
        about->close();
    });
    m_about->Execute(QByteArray());
    QCOMPARE(version, QString());
    QCOMPARE(picture, QSize(117, 224));
    QCOMPARE(product, QStringLiteral("Velmora"));
    QVERIFY(productReadOnly);
    QCOMPARE(tabOrder, (QStringList{QStringLiteral("btnOk"), QStringLiteral("Memo1")}));
}

QTEST_MAIN(TestFrmAbout)
#include "test_frmabout.moc"

#include "log/logdocument.h"
#include "session/autoreplies.h"
#include "session/connectioncontroller.h"
#include "settings/settingspath.h"
#include "ui/UFrmAbout.h"
#include "ui/UFrmConfirmation.h"
#include "ui/UFrmConnect.h"
#include "ui/UMain.h"
#include "ui/autorepliesdialog.h"
#include "ui/customcrcdialog.h"
#include "ui/listendialog.h"
#include "ui/messagesdialog.h"
#include "ui/repeatdialog.h"

#include "modal.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTableWidget>
#include <QLabel>
#include <QTest>

#include <memory>

using namespace velmora;

namespace {

// What a title bar needs at the least: the title in bold, an icon and a close button beside it, each about
// as wide as the bar is high.
int titleBarNeeds(const QString &title)
{
    QFont bold = QApplication::font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    return metrics.horizontalAdvance(title) + 3 * (metrics.height() + 8);
}

std::unique_ptr<QDialog> makeDialog(const QString &title)
{
    if (title == QLatin1String("Send Repeatedly"))
        return std::make_unique<RepeatDialog>();
    if (title == QLatin1String("Manage Messages"))
        return std::make_unique<MessagesDialog>(QList<SavedMessage>());
    if (title == QLatin1String("Listen"))
        return std::make_unique<ListenDialog>();
    if (title == QLatin1String("Custom CRC"))
        return std::make_unique<CustomCrcDialog>();
    if (title == QLatin1String("Connect"))
        return std::make_unique<TfrmConnect>();
    if (title == QLatin1String("About"))
        return std::make_unique<TfrmAbout>();
    if (title == QLatin1String("Packet Preview"))
        return std::make_unique<TfrmConfirmationBeforeSend>();
    return nullptr;
}

int centreLine(const QWidget *w)
{
    return w->y() + w->height() / 2;
}

// The fonts a layout is checked at: the platform's (0), then 12 and 16 points.
void addFontRows()
{
    QTest::addColumn<int>("points");
    QTest::newRow("platform font") << 0;
    QTest::newRow("12 points") << 12;
    QTest::newRow("16 points") << 16;
}

} // namespace

// Dialogs and the main window at the platform's font and at larger ones: every dialog is wide enough for
// its whole title, and the log's caption reads on one line with "Preview first" and Send. Its own
// executable, since it changes the application's font.
class TestFontFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_designFont = QApplication::font(); }
    void cleanup();

    void dialogShowsWholeTitle_data();
    void dialogShowsWholeTitle();
    void logCaptionLinesUp_data();
    void logCaptionLinesUp();
    void connectLabelsWhole_data();
    void connectLabelsWhole();
    void autoRepliesCaptionsWhole_data();
    void autoRepliesCaptionsWhole();

private:
    void setPoints(int points);
    QFont m_designFont;
};

void TestFontFit::cleanup()
{
    QApplication::setFont(m_designFont);
    QFile::remove(SettingsFilePath());
}

void TestFontFit::setPoints(int points)
{
    QFont font = m_designFont;
    if (points > 0)
        font.setPointSize(points);
    QApplication::setFont(font);
}

void TestFontFit::dialogShowsWholeTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("points");
    const QStringList titles = {QStringLiteral("Save Message As"), QStringLiteral("Rename Message"),
                                QStringLiteral("Send Repeatedly"), QStringLiteral("Manage Messages"),
                                QStringLiteral("Listen"), QStringLiteral("Custom CRC"), QStringLiteral("Connect"),
                                QStringLiteral("About"), QStringLiteral("Packet Preview")};
    for (const QString &title : titles) {
        QTest::addRow("%s, platform font", qPrintable(title)) << title << 0;
        QTest::addRow("%s, 12 points", qPrintable(title)) << title << 12;
    }
}

void TestFontFit::dialogShowsWholeTitle()
{
    QFETCH(QString, title);
    QFETCH(int, points);
    setPoints(points);
    std::unique_ptr<QDialog> dialog = makeDialog(title);
    int width = 0;
    QString shown;
    if (dialog) {
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        width = dialog->width();
        shown = dialog->windowTitle();
    } else {
        // The name dialogs are asked for by a function of their own.
        whenModal([&](QWidget *modal) {
            width = modal->width();
            shown = modal->windowTitle();
            static_cast<QDialog *>(modal)->reject();
        });
        QString name;
        QVERIFY(!AskMessageName(nullptr, title, name));
    }
    QCOMPARE(shown, title);
    QVERIFY2(width >= titleBarNeeds(title),
             qPrintable(QStringLiteral("%1 < %2").arg(width).arg(titleBarNeeds(title))));
}

void TestFontFit::logCaptionLinesUp_data()
{
    addFontRows();
}

void TestFontFit::logCaptionLinesUp()
{
    QFETCH(int, points);
    setPoints(points);
    QFile::remove(SettingsFilePath());
    TfrmVelmoraMain window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto *caption = window.findChild<QWidget *>(QStringLiteral("lbLogCaption"));
    const auto *preview = window.findChild<QWidget *>(QStringLiteral("cbPreviewFirst"));
    const auto *send = window.findChild<QWidget *>(QStringLiteral("btnSendPacket"));
    QVERIFY(qAbs(centreLine(caption) - centreLine(preview)) <= 1);
    QVERIFY(qAbs(centreLine(preview) - centreLine(send)) <= 1);
    // Still the band's first control, at its design distance from the left edge.
    QCOMPARE(caption->x(), 4);
}

void TestFontFit::connectLabelsWhole_data()
{
    addFontRows();
}

// Each caption of the Connect dialog shows its whole text inside the dialog, left of its box.
void TestFontFit::connectLabelsWhole()
{
    QFETCH(int, points);
    setPoints(points);
    TfrmConnect dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QList<QLabel *> labels = dialog.findChildren<QLabel *>();
    QCOMPARE(labels.size(), 5);
    for (const QLabel *label : labels) {
        const QString name = label->objectName();
        QVERIFY2(dialog.rect().contains(label->geometry()), qPrintable(name));
        QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(name));
        QVERIFY2(label->geometry().right() < label->buddy()->x(), qPrintable(name));
    }
}

void TestFontFit::autoRepliesCaptionsWhole_data()
{
    addFontRows();
}

// Each column of the rules' table shows its whole caption when the dialog opens, the pattern's too.
void TestFontFit::autoRepliesCaptionsWhole()
{
    QFETCH(int, points);
    setPoints(points);
    LogDocument log;
    ConnectionController connections(log);
    AutoReplies replies(connections, [](const QByteArray &) { return std::nullopt; });
    AutoRepliesDialog dialog(replies, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QHeaderView *header = dialog.findChild<QTableWidget *>(QStringLiteral("tblAutoReplies"))->horizontalHeader();
    for (int column = 0; column < AutoRepliesDialog::ColumnCount; ++column) {
        QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column),
                 qPrintable(QStringLiteral("column %1: %2 < %3").arg(column).arg(header->sectionSize(column))
                                .arg(header->sectionSizeHint(column))));
    }
}

QTEST_MAIN(TestFontFit)
#include "test_fontfit.moc"

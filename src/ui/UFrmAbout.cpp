#include "ui/UFrmAbout.h"

#include "core/codepage.h"

#include <QByteArrayView>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>

#include <array>

// The resources live in a static library: referring to them here keeps them linked, and so registered.
static void initVelmoraResources()
{
    Q_INIT_RESOURCE(velmora);
}

namespace velmora {

namespace {

// The executable's file version travels inside the file itself: a marker followed by the four
// parts as little-endian 16-bit numbers, so reading another file's version needs no loader.
struct VersionRecord
{
    char marker[16];
    unsigned char parts[8];
};

static_assert(VELMORA_VERSION_MAJOR <= 0xFFFF && VELMORA_VERSION_MINOR <= 0xFFFF && VELMORA_VERSION_PATCH <= 0xFFFF
                  && VELMORA_VERSION_TWEAK <= 0xFFFF,
              "each file version part is a 16-bit number");

constexpr unsigned char lowByte(unsigned v) { return static_cast<unsigned char>(v & 0xFF); }
constexpr unsigned char highByte(unsigned v) { return static_cast<unsigned char>(v >> 8); }

// Kept by [[gnu::used]] even though nothing reads it by name at run time.
[[gnu::used]] const VersionRecord versionRecord = {
    {'\x7f', 'V', 'E', 'L', 'M', 'O', 'R', 'A', '-', 'F', 'I', 'L', 'E', 'V', 'E', 'R'},
    {lowByte(VELMORA_VERSION_MAJOR), highByte(VELMORA_VERSION_MAJOR), lowByte(VELMORA_VERSION_MINOR),
     highByte(VELMORA_VERSION_MINOR), lowByte(VELMORA_VERSION_PATCH), highByte(VELMORA_VERSION_PATCH),
     lowByte(VELMORA_VERSION_TWEAK), highByte(VELMORA_VERSION_TWEAK)},
};

// Read through volatile so the compiler cannot fold the marker into code as immediates: the
// record must stay the one place in the executable where the marker's bytes stand together.
QByteArray recordMarker()
{
    const volatile char *p = versionRecord.marker;
    QByteArray marker(sizeof versionRecord.marker, Qt::Uninitialized);
    for (qsizetype i = 0; i < marker.size(); ++i)
        marker[i] = p[i];
    return marker;
}

} // namespace

QByteArray FormatFileVersion(quint16 a, quint16 b, quint16 c, quint16 d)
{
    return "Version " + QByteArray::number(a) + '.' + QByteArray::number(b) + '.' + QByteArray::number(c) + " Build "
           + QByteArray::number(d);
}

QByteArray FileVersionText(const QString &executablePath)
{
    QFile file(executablePath);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return {};
    const uchar *data = file.map(0, file.size());
    if (!data)
        return {};
    const QByteArrayView bytes(data, file.size());
    const QByteArray marker = recordMarker();
    const qsizetype at = bytes.indexOf(marker);
    if (at < 0 || bytes.size() - at < qsizetype(sizeof(VersionRecord)))
        return {};
    std::array<quint16, 4> parts{};
    const qsizetype first = at + qsizetype(sizeof versionRecord.marker);
    for (qsizetype i = 0; i < 4; ++i)
        parts[i] = quint16(quint8(bytes[first + 2 * i]) | quint8(bytes[first + 2 * i + 1]) << 8);
    return FormatFileVersion(parts[0], parts[1], parts[2], parts[3]);
}

TfrmAbout::TfrmAbout(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    initVelmoraResources();
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(360, 239);
    setSizeGripEnabled(false);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(8, 8, 117, 224);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(QPixmap(QStringLiteral(":/velmora/about.jpg")));

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(132, 12, 213, 29);
    Memo1->setReadOnly(true);
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The box's own background, so the product name reads as static text.
    QPalette memoPalette = Memo1->palette();
    memoPalette.setColor(QPalette::Base, memoPalette.color(QPalette::Window));
    Memo1->setPalette(memoPalette);
    QFont memoFont = Memo1->font();
    memoFont.setBold(true);
    Memo1->setFont(memoFont);
    // No inner margin: the name lines up with the version text below it.
    Memo1->document()->setDocumentMargin(0);
    Memo1->setPlainText(QStringLiteral("Velmora"));

    txtVersion = new QLabel(this);
    txtVersion->setObjectName(QStringLiteral("txtVersion"));
    txtVersion->setTextFormat(Qt::PlainText);
    txtVersion->move(132, 47);

    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(276, 208, 75, 25);
    connect(btnOk, &QPushButton::clicked, this, [this] { done(1); });

    setTabOrder(btnOk, Memo1);
    btnOk->setFocus();
}

void TfrmAbout::Execute(const QByteArray &versionText)
{
    txtVersion->setText(BytesToText(versionText));
    txtVersion->adjustSize();
    if (!m_placed) {
        // Centred on the desktop the first time; after that it reopens where the user left it.
        const QScreen *desktop = parentWidget() ? parentWidget()->screen() : screen();
        const QRect area = desktop->availableGeometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
        m_placed = true;
    }
    exec();
    // exec() returns without hiding when the application is told to end.
    hide();
}

} // namespace velmora

#include "ui/UFrmAbout.h"

#include "core/codepage.h"

#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>

// The resources live in a static library: referring to them here keeps them linked, and so registered.
static void initVelmoraResources()
{
    Q_INIT_RESOURCE(velmora);
}

namespace velmora {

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
    // Decoded at the first showing: a JPEG decoder is a millisecond of the program's start otherwise.
    if (Image1->pixmap().isNull())
        Image1->setPixmap(QPixmap(QStringLiteral(":/velmora/about.jpg")));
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

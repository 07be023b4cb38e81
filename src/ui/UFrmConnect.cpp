#include "ui/UFrmConnect.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "settings/inifile.h"
#include "settings/settingspath.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace velmora {

namespace {

const QByteArray SectionPicks("TfrmConnect");
const QByteArray SectionHosts("TfrmConnect.Hosts");
const QByteArray SectionPorts("TfrmConnect.Ports");

QComboBox *makeHistoryBox(QWidget *parent, const char *name, const QString &accessibleName, const QRect &geometry)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setEditable(true);
    // Completion is our own (see eventFilter); a new text joins the list only through the settings file.
    box->setCompleter(nullptr);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setAccessibleName(accessibleName);
    box->setGeometry(geometry);
    return box;
}

// The design size fits the design font only; a wider platform font grows the label leftwards,
// so its text stays whole and keeps its gap to the box.
void placeLabel(QLabel *label, QWidget *buddy, const QRect &design)
{
    const QSize hint = label->sizeHint();
    const int width = qMax(design.width(), hint.width());
    const int height = qMax(design.height(), hint.height());
    const int right = buddy->x() - 4;
    const int left = qMin(design.left(), right - width);
    label->setGeometry(left, design.top() - (height - design.height()) / 2, width, height);
    label->setBuddy(buddy);
}

// Empties the list and refills it; the box keeps its text and no item is selected.
void refill(QComboBox *box, const QList<QByteArray> &names)
{
    const QString text = box->currentText();
    box->clear();
    for (const QByteArray &name : names)
        box->addItem(BytesToText(name));
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

// A stored pick names an item or nothing; after a refill nothing is selected, so only an item index acts.
void applyPick(QComboBox *box, int index)
{
    if (index != box->currentIndex() && index >= 0 && index < box->count())
        box->setCurrentIndex(index);
}

// Leaves no item selected without touching the text or the caret.
void deselectKeepingText(QComboBox *box)
{
    if (box->currentIndex() < 0)
        return;
    QLineEdit *edit = box->lineEdit();
    const QString text = edit->text();
    const int caret = edit->cursorPosition();
    box->setCurrentIndex(-1);
    edit->setText(text);
    edit->setCursorPosition(caret);
}

// An empty key name would end the listing and hide every later entry, so an empty text is not kept.
void writeEntry(TIniFile &ini, const QByteArray &section, const QString &text)
{
    if (!text.isEmpty())
        ini.WriteText(section, TextToBytes(text), QByteArray());
}

} // namespace

TfrmConnect::TfrmConnect(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmConnect"));
    setWindowTitle(QStringLiteral("Connect"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(265, 203);

    cbHost = makeHistoryBox(this, "cbHost", QStringLiteral("Host"), QRect(112, 12, 145, 21));
    Label1 = new QLabel(QStringLiteral("Host"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    placeLabel(Label1, cbHost, QRect(84, 16, 22, 13));
    cbUser = makeHistoryBox(this, "cbUser", QStringLiteral("Port"), QRect(112, 38, 145, 21));
    Label2 = new QLabel(QStringLiteral("Port"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    placeLabel(Label2, cbUser, QRect(84, 44, 19, 13));
    btnLogin = new QPushButton(QStringLiteral("Connect"), this);
    btnLogin->setObjectName(QStringLiteral("btnLogin"));
    btnLogin->setGeometry(184, 170, 75, 25);
    // No default button: Enter presses Connect only while it has the focus (keyPressEvent).
    btnLogin->setAutoDefault(false);
    btnLogin->setDefault(false);

    cbProtocol = new QComboBox(this);
    cbProtocol->setObjectName(QStringLiteral("cbProtocol"));
    cbProtocol->addItems({QStringLiteral("TCP"), QStringLiteral("UDP")});
    cbProtocol->setAccessibleName(QStringLiteral("Protocol"));
    cbProtocol->setGeometry(112, 64, 145, 21);
    lbProtocol = new QLabel(QStringLiteral("Protocol"), this);
    lbProtocol->setObjectName(QStringLiteral("lbProtocol"));
    placeLabel(lbProtocol, cbProtocol, QRect(66, 68, 40, 13));

    chkTls = new QCheckBox(QStringLiteral("Use TLS"), this);
    chkTls->setObjectName(QStringLiteral("chkTls"));
    chkTls->setAccessibleName(QStringLiteral("Use TLS"));
    chkTls->setGeometry(112, 92, 145, 17);
    auto fileRow = [this](QLineEdit *&box, QPushButton *&browse, QLabel *&label, const char *name, const QString &text,
                          int top) {
        box = new QLineEdit(this);
        box->setObjectName(QLatin1String(name));
        box->setAccessibleName(text);
        box->setGeometry(112, top, 117, 21);
        browse = new QPushButton(QStringLiteral("..."), this);
        browse->setObjectName(QStringLiteral("btn") + QLatin1String(name).mid(2));
        browse->setAccessibleName(QStringLiteral("Choose ") + text.toLower());
        browse->setGeometry(233, top, 24, 21);
        browse->setAutoDefault(false);
        label = new QLabel(text, this);
        label->setObjectName(QStringLiteral("lb") + QLatin1String(name).mid(2));
        placeLabel(label, box, QRect(8, top + 4, 96, 13));
        connect(browse, &QPushButton::clicked, this, [this, box, text] { chooseFile(box, text); });
    };
    fileRow(edClientCertificate, btnClientCertificate, lbClientCertificate, "edClientCertificate",
            QStringLiteral("Client certificate"), 114);
    fileRow(edClientKey, btnClientKey, lbClientKey, "edClientKey", QStringLiteral("Client key"), 140);
    connect(chkTls, &QCheckBox::toggled, this, [this] { tlsChanged(); });
    connect(cbProtocol, &QComboBox::currentIndexChanged, this, [this] { protocolChanged(); });
    protocolChanged();

    setTabOrder(btnLogin, cbHost);
    setTabOrder(cbHost, cbUser);
    setTabOrder(cbUser, cbProtocol);
    setTabOrder(cbProtocol, chkTls);
    setTabOrder(chkTls, edClientCertificate);
    setTabOrder(edClientCertificate, btnClientCertificate);
    setTabOrder(btnClientCertificate, edClientKey);
    setTabOrder(edClientKey, btnClientKey);
    btnLogin->setFocus();

    // A label that a large font grows past the left edge takes the dialog wider, everything moving right
    // with it, so that no label is cut off.
    int left = 8;
    for (const QLabel *label : findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
        left = qMin(left, label->x());
    if (left < 8) {
        for (QWidget *w : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            w->move(w->x() + 8 - left, w->y());
        setFixedSize(width() + 8 - left, height());
    }

    cbHost->installEventFilter(this);
    cbUser->installEventFilter(this);
    connect(cbHost->lineEdit(), &QLineEdit::textEdited, this, [this] { userEdited(cbHost); });
    connect(cbUser->lineEdit(), &QLineEdit::textEdited, this, [this] { userEdited(cbUser); });
    connect(cbHost, &QComboBox::activated, this, [this] { cbHostChange(); });
    connect(cbUser, &QComboBox::activated, this, [this] { cbUserChange(); });
    connect(btnLogin, &QPushButton::clicked, this, [this] { done(1); });

    if (const QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());
}

int TfrmConnect::Execute()
{
    LoadHistory();
    setResult(0);
    return exec() == 1 ? 1 : 2;
}

void TfrmConnect::LoadHistory()
{
    try {
        const TIniFile ini(SettingsFilePath());
        refill(cbUser, ini.ListKeys(SectionPorts));
        refill(cbHost, ini.ListKeys(SectionHosts));
        applyPick(cbHost, ini.ReadNumber(SectionPicks, "ActiveHost", cbHost->currentIndex()));
        applyPick(cbUser, ini.ReadNumber(SectionPicks, "ActivePort", cbUser->currentIndex()));
        HostText = cbHost->currentText();
        PortText = cbUser->currentText();
        chkTls->setChecked(ini.ReadFlag(SectionPicks, "UseTLS", false));
        edClientCertificate->setText(QFile::decodeName(ini.ReadText(SectionPicks, "ClientCertificate", QByteArray())));
        edClientKey->setText(QFile::decodeName(ini.ReadText(SectionPicks, "ClientKey", QByteArray())));
        cbProtocol->setCurrentIndex(ini.ReadText(SectionPicks, "Protocol", QByteArray("TCP")).trimmed().toUpper() == "UDP" ? 1 : 0);
    } catch (...) {
        // The dialog is shown as far as it was prepared.
    }
}

void TfrmConnect::cbHostChange()
{
    HostText = cbHost->currentText();
}

void TfrmConnect::cbUserChange()
{
    PortText = cbUser->currentText();
}

void TfrmConnect::FormClose()
{
    TIniFile ini(SettingsFilePath());
    for (int i = 0; i < cbHost->count(); ++i)
        writeEntry(ini, SectionHosts, cbHost->itemText(i));
    for (int i = 0; i < cbUser->count(); ++i)
        writeEntry(ini, SectionPorts, cbUser->itemText(i));
    writeEntry(ini, SectionHosts, cbHost->currentText());
    writeEntry(ini, SectionPorts, cbUser->currentText());
    ini.WriteNumber(SectionPicks, "ActiveHost", cbHost->currentIndex());
    ini.WriteNumber(SectionPicks, "ActivePort", cbUser->currentIndex());
    // The TLS picks join the file once they are used, so a file of a user without TLS stays as it was.
    const QList<QByteArray> stored = ini.ListKeys(SectionPicks);
    if (chkTls->isChecked() || stored.contains("UseTLS"))
        ini.WriteFlag(SectionPicks, "UseTLS", chkTls->isChecked());
    if (!edClientCertificate->text().isEmpty() || stored.contains("ClientCertificate"))
        ini.WriteText(SectionPicks, "ClientCertificate", QFile::encodeName(edClientCertificate->text()));
    if (!edClientKey->text().isEmpty() || stored.contains("ClientKey"))
        ini.WriteText(SectionPicks, "ClientKey", QFile::encodeName(edClientKey->text()));
    if (isUdp() || stored.contains("Protocol"))
        ini.WriteText(SectionPicks, "Protocol", isUdp() ? QByteArray("UDP") : QByteArray("TCP"));
}

TlsOptions TfrmConnect::tlsOptions() const
{
    TlsOptions options;
    options.enabled = chkTls->isChecked() && !isUdp();
    if (options.enabled) {
        options.certificateFile = edClientCertificate->text().trimmed();
        options.keyFile = edClientKey->text().trimmed();
    }
    return options;
}

bool TfrmConnect::isUdp() const
{
    return cbProtocol->currentIndex() == 1;
}

void TfrmConnect::protocolChanged()
{
    // TLS runs over TCP only; the box keeps its tick for when TCP is chosen again.
    chkTls->setEnabled(!isUdp());
    tlsChanged();
}

void TfrmConnect::tlsChanged()
{
    const bool on = chkTls->isChecked() && !isUdp();
    for (QWidget *w : {static_cast<QWidget *>(lbClientCertificate), static_cast<QWidget *>(edClientCertificate),
                       static_cast<QWidget *>(btnClientCertificate), static_cast<QWidget *>(lbClientKey),
                       static_cast<QWidget *>(edClientKey), static_cast<QWidget *>(btnClientKey)})
        w->setEnabled(on);
}

void TfrmConnect::chooseFile(QLineEdit *box, const QString &caption)
{
    const QString start = box->text().isEmpty() ? QString() : QFileInfo(box->text()).absolutePath();
    const QString chosen = QFileDialog::getOpenFileName(this, caption, start,
                                                        QStringLiteral("PEM files (*.pem *.crt *.key);;All files (*)"));
    if (!chosen.isEmpty())
        box->setText(chosen);
    box->setFocus();
}

// Every close passes here (Connect, the close box, the system menu); the user is never kept in the
// dialog by a settings file that cannot be written.
void TfrmConnect::done(int result)
{
    RunGuarded([this] { FormClose(); });
    QDialog::done(result);
}

bool TfrmConnect::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && (watched == cbHost || watched == cbUser)) {
        auto *box = static_cast<QComboBox *>(watched);
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool plain = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if (plain && key->key() == Qt::Key_Backspace) {
            removeBackwards(box);
            return true;
        }
        const QString typed = key->text();
        if (plain && typed.size() == 1 && typed.front().isPrint())
            return completeTyping(box, typed.front());
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmConnect::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // No cancel button: Esc only closes an open drop-down list, which handles it itself.
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (focusWidget() == btnLogin)
            btnLogin->click();
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

// The text before the highlighted part plus the typed character, looked up as the beginning of an item,
// letter case ignored. A match selects the item and shows its rest highlighted, so the next character
// replaces it; otherwise the character is typed as usual.
bool TfrmConnect::completeTyping(QComboBox *box, QChar typed)
{
    QLineEdit *edit = box->lineEdit();
    const QString text = edit->text();
    const QString lookedUp = (edit->hasSelectedText() ? text.left(edit->selectionStart()) : text) + typed;
    for (int i = 0; i < box->count(); ++i) {
        const QString item = box->itemText(i);
        if (!item.startsWith(lookedUp, Qt::CaseInsensitive))
            continue;
        box->setCurrentIndex(i);
        edit->setText(lookedUp + item.mid(lookedUp.size()));
        edit->setSelection(int(lookedUp.size()), int(item.size() - lookedUp.size()));
        boxChanged(box);
        return true;
    }
    return false;
}

// Backspace removes the highlighted part, or else the character before the caret, and selects no item.
void TfrmConnect::removeBackwards(QComboBox *box)
{
    box->lineEdit()->backspace();
    deselectKeepingText(box);
    boxChanged(box);
}

// Text that no longer reads as the selected item leaves no item selected, so that the pick saved at the
// close names what the user typed.
void TfrmConnect::userEdited(QComboBox *box)
{
    if (box->currentIndex() >= 0 && box->currentText() != box->itemText(box->currentIndex()))
        deselectKeepingText(box);
    boxChanged(box);
}

void TfrmConnect::boxChanged(QComboBox *box)
{
    if (box == cbHost)
        cbHostChange();
    else
        cbUserChange();
}

} // namespace velmora

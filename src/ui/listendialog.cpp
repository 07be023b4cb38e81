/*
 * Builds the "Listen" dialog, which picks an address, port, protocol and optional TLS files, and
 * keeps those picks in the settings file. The address list offers "All addresses", the loopback
 * addresses and this machine's own numeric interface addresses. Its text can also be typed, and
 * address() maps the all-addresses choice to an empty string. The TLS box and file rows are
 * enabled only for TCP with TLS ticked. Execute() loads the stored picks, runs the dialog and
 * stores the picks only when Listen is accepted.
 */
#include "ui/listendialog.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "settings/inifile.h"
#include "settings/settingspath.h"
#include "ui/designplace.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

namespace velmora {

namespace {

// The settings-file section under which every key of this dialog is read and written.
const QByteArray Section("Listen");
// The first list entry, meaning every address; it is also written to the settings file in place of
// an empty address.
const QString AllAddresses = QStringLiteral("All addresses");

// This machine's interface addresses, numeric, without the loopback ones the list names already.
QStringList interfaceAddresses()
{
    QStringList found;
    ifaddrs *list = nullptr;
    // If the interfaces cannot be read, the list shows only the fixed entries.
    if (::getifaddrs(&list) != 0)
        return found;
    for (const ifaddrs *i = list; i; i = i->ifa_next) {
        // Skips entries without an address, any family other than IPv4 or IPv6, and loopback
        // interfaces, whose addresses the list already names.
        if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)
            || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[NI_MAXHOST] = {};
        // getnameinfo needs the length of the address structure that matches its family.
        const socklen_t length = i->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        // Numeric output only, with no name lookups; an address seen on an earlier interface is
        // not added again.
        if (::getnameinfo(i->ifa_addr, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0
            && !found.contains(QString::fromLatin1(text)))
            found << QString::fromLatin1(text);
    }
    ::freeifaddrs(list);
    return found;
}

} // namespace

ListenDialog::ListenDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgListen"));
    setWindowTitle(QStringLiteral("Listen"));
    m_address = new QComboBox(this);
    m_address->setObjectName(QStringLiteral("cbListenAddress"));
    m_address->setEditable(true);
    // Typed text stays as the current text but is never added to the list.
    m_address->setInsertPolicy(QComboBox::NoInsert);
    m_address->addItems(QStringList{AllAddresses, QStringLiteral("127.0.0.1"), QStringLiteral("::1")} + interfaceAddresses());
    m_address->setAccessibleName(QStringLiteral("Address"));
    m_port = new QSpinBox(this);
    m_port->setObjectName(QStringLiteral("sbListenPort"));
    // Covers every TCP and UDP port; 7000 is the value shown until load() finds a stored one.
    m_port->setRange(0, 65535);
    m_port->setValue(7000);
    m_port->setAccessibleName(QStringLiteral("Port"));
    m_note = new QLabel(QStringLiteral("Other machines can connect to this port."), this);
    m_note->setObjectName(QStringLiteral("lbListenNote"));

    auto *form = new QFormLayout;
    auto *addressLabel = new QLabel(QStringLiteral("&Address:"), this);
    addressLabel->setBuddy(m_address);
    auto *portLabel = new QLabel(QStringLiteral("&Port:"), this);
    portLabel->setBuddy(m_port);
    form->addRow(addressLabel, m_address);
    form->addRow(portLabel, m_port);
    m_protocol = new QComboBox(this);
    m_protocol->setObjectName(QStringLiteral("cbListenProtocol"));
    m_protocol->addItems({QStringLiteral("TCP"), QStringLiteral("UDP")});
    m_protocol->setAccessibleName(QStringLiteral("Protocol"));
    auto *protocolLabel = new QLabel(QStringLiteral("P&rotocol:"), this);
    protocolLabel->setBuddy(m_protocol);
    form->addRow(protocolLabel, m_protocol);
    m_tls = new QCheckBox(QStringLiteral("Use &TLS"), this);
    m_tls->setObjectName(QStringLiteral("chkListenTls"));
    m_tls->setAccessibleName(QStringLiteral("Use TLS"));
    m_tls->setToolTip(QStringLiteral("Without a certificate and key, a self-signed certificate made once for this "
                                     "machine is used; the log shows its SHA-256 fingerprint."));
    // The check box takes a row with no label of its own.
    form->addRow(QString(), m_tls);
    // fileRow reads m_tls and isUdp(), so the check box and the protocol box must already exist at
    // this point.
    m_certificate = fileRow(form, QStringLiteral("&Certificate:"), "edListenCertificate");
    m_key = fileRow(form, QStringLiteral("&Key:"), "edListenKey");
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *listen = buttons->addButton(QStringLiteral("Listen"), QDialogButtonBox::AcceptRole);
    listen->setObjectName(QStringLiteral("btnListen"));
    listen->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_note);
    layout->addWidget(buttons);
    KeepTitleWhole(this);
    connect(m_address, &QComboBox::currentTextChanged, this, [this] { addressChanged(); });
    connect(m_protocol, &QComboBox::currentIndexChanged, this, [this] { protocolChanged(); });
    // An editable box keeps Return to itself; here it means "Listen", as everywhere else in the dialog.
    connect(m_address->lineEdit(), &QLineEdit::returnPressed, this, &QDialog::accept);
    // The initial values fire no signals, so the note and the enabled states are set here once;
    // protocolChanged also calls addressChanged.
    addressChanged();
    protocolChanged();
}

bool ListenDialog::isUdp() const
{
    // Index 1 is "UDP" in the order the items were added.
    return m_protocol->currentIndex() == 1;
}

void ListenDialog::protocolChanged()
{
    // TLS runs over TCP only; the box keeps its tick for when TCP is chosen again.
    m_tls->setEnabled(!isUdp());
    for (QWidget *w : m_tlsFiles)
        w->setEnabled(m_tls->isChecked() && !isUdp());
    addressChanged();
}

QString ListenDialog::address() const
{
    const QString text = m_address->currentText().trimmed();
    // "all addresses" in any case, or "*", after trimming, both mean every address and give an
    // empty string.
    return text.compare(AllAddresses, Qt::CaseInsensitive) == 0 || text == QLatin1String("*") ? QString() : text;
}

qint32 ListenDialog::port() const
{
    return m_port->value();
}

QLineEdit *ListenDialog::fileRow(QFormLayout *form, const QString &label, const char *name)
{
    auto *box = new QLineEdit(this);
    box->setObjectName(QLatin1String(name));
    // "&Certificate:" becomes "Certificate": the mnemonic is removed and the trailing colon
    // chopped off.
    const QString plain = QString(label).remove(QLatin1Char('&')).chopped(1);
    box->setAccessibleName(plain);
    auto *browse = new QPushButton(QStringLiteral("..."), this);
    // "edListenKey" gives "btnListenKey": mid(2) drops the two-letter prefix.
    browse->setObjectName(QStringLiteral("btn") + QLatin1String(name).mid(2));
    browse->setAccessibleName(QStringLiteral("Choose ") + plain.toLower());
    browse->setAutoDefault(false);
    // As narrow as its text, so the path gets the room.
    browse->setFixedWidth(browse->fontMetrics().horizontalAdvance(browse->text()) + 2 * browse->fontMetrics().height());
    connect(browse, &QPushButton::clicked, this, [this, box, plain] {
        // The file chooser opens in the folder of the current path, or in its default folder when
        // the box is empty.
        const QString start = box->text().isEmpty() ? QString() : QFileInfo(box->text()).absolutePath();
        const QString chosen = QFileDialog::getOpenFileName(this, plain, start,
                                                            QStringLiteral("PEM files (*.pem *.crt *.key);;All files (*)"));
        if (!chosen.isEmpty())
            box->setText(chosen);
        // Focus returns to the box whether or not a file was chosen.
        box->setFocus();
    });
    auto *row = new QHBoxLayout;
    row->addWidget(box, 1);
    row->addWidget(browse);
    auto *caption = new QLabel(label, this);
    caption->setBuddy(box);
    form->addRow(caption, row);
    // The files take part only with TLS.
    for (QWidget *w : {static_cast<QWidget *>(box), static_cast<QWidget *>(browse), static_cast<QWidget *>(caption)}) {
        m_tlsFiles.push_back(w);
        w->setEnabled(m_tls->isChecked() && !isUdp());
        // Each widget is the context of its own connection, so the connection ends with that
        // widget.
        connect(m_tls, &QCheckBox::toggled, w, [this, w] { w->setEnabled(m_tls->isChecked() && !isUdp()); });
    }
    return box;
}

TlsOptions ListenDialog::tlsOptions() const
{
    TlsOptions options;
    // A ticked box under UDP still gives TLS off, and the file paths then stay empty.
    options.enabled = m_tls->isChecked() && !isUdp();
    if (options.enabled) {
        options.certificateFile = m_certificate->text().trimmed();
        options.keyFile = m_key->text().trimmed();
    }
    return options;
}

void ListenDialog::addressChanged()
{
    // Said once, where it matters: every machine that reaches this one may connect.
    m_note->setText(isUdp() ? QStringLiteral("Other machines can send to this port.")
                            : QStringLiteral("Other machines can connect to this port."));
    // The note shows only when listening on every address.
    m_note->setVisible(address().isEmpty());
}

void ListenDialog::load()
{
    // A settings file that cannot be read leaves the picks as they are.
    RunGuarded([this] {
        // A settings file that cannot be read leaves the current picks as they are.
        const TIniFile ini(SettingsFilePath());
        const QByteArray address = ini.ReadText(Section, "Address", QByteArray());
        // With no stored address, the box keeps its current text.
        if (!address.isEmpty())
            m_address->setCurrentText(BytesToText(address));
        // Stored values out of range are clamped: 70000 becomes 65535 and -1 becomes 0.
        m_port->setValue(qBound(0, ini.ReadNumber(Section, "Port", m_port->value()), 65535));
        m_tls->setChecked(ini.ReadFlag(Section, "UseTLS", false));
        // Compared after trimming and upper-casing, so " udp " selects UDP; any other text selects
        // TCP.
        m_protocol->setCurrentIndex(ini.ReadText(Section, "Protocol", QByteArray("TCP")).trimmed().toUpper() == "UDP" ? 1 : 0);
        m_certificate->setText(QFile::decodeName(ini.ReadText(Section, "Certificate", QByteArray())));
        m_key->setText(QFile::decodeName(ini.ReadText(Section, "Key", QByteArray())));
        const int most = ini.ReadNumber(Section, "MaxClients", DefaultMaxClients);
        // Zero or a negative value falls back to 64.
        m_maxClients = most > 0 ? most : DefaultMaxClients;
    });
}

void ListenDialog::store()
{
    RunGuarded([this] {
        TIniFile ini(SettingsFilePath());
        // An empty address is stored as "All addresses", which address() turns back into an empty
        // string after the next load.
        ini.WriteText(Section, "Address", TextToBytes(address().isEmpty() ? AllAddresses : address()));
        ini.WriteNumber(Section, "Port", m_port->value());
        ini.WriteFlag(Section, "UseTLS", m_tls->isChecked());
        ini.WriteText(Section, "Protocol", isUdp() ? QByteArray("UDP") : QByteArray("TCP"));
        ini.WriteText(Section, "Certificate", QFile::encodeName(m_certificate->text()));
        ini.WriteText(Section, "Key", QFile::encodeName(m_key->text()));
        // MaxClients is not in the dialog, so it is written only when absent and a value already
        // in the file is kept.
        if (ini.ReadText(Section, "MaxClients", QByteArray()).isEmpty())
            ini.WriteNumber(Section, "MaxClients", m_maxClients);
    });
}

int ListenDialog::Execute()
{
    load();
    m_address->setFocus();
    m_address->lineEdit()->selectAll();
    // On Cancel nothing is stored and the result is 2.
    if (exec() != QDialog::Accepted)
        return 2;
    store();
    return 1;
}

} // namespace velmora

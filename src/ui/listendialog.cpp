#include "ui/listendialog.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "settings/inifile.h"
#include "settings/settingspath.h"
#include "ui/designplace.h"

#include <QComboBox>
#include <QDialogButtonBox>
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

const QByteArray Section("Listen");
const QString AllAddresses = QStringLiteral("All addresses");

// This machine's interface addresses, numeric, without the loopback ones the list names already.
QStringList interfaceAddresses()
{
    QStringList found;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return found;
    for (const ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)
            || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[NI_MAXHOST] = {};
        const socklen_t length = i->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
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
    m_address->setInsertPolicy(QComboBox::NoInsert);
    m_address->addItems(QStringList{AllAddresses, QStringLiteral("127.0.0.1"), QStringLiteral("::1")} + interfaceAddresses());
    m_address->setAccessibleName(QStringLiteral("Address"));
    m_port = new QSpinBox(this);
    m_port->setObjectName(QStringLiteral("sbListenPort"));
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
    // An editable box keeps Return to itself; here it means "Listen", as everywhere else in the dialog.
    connect(m_address->lineEdit(), &QLineEdit::returnPressed, this, &QDialog::accept);
    addressChanged();
}

QString ListenDialog::address() const
{
    const QString text = m_address->currentText().trimmed();
    return text.compare(AllAddresses, Qt::CaseInsensitive) == 0 || text == QLatin1String("*") ? QString() : text;
}

qint32 ListenDialog::port() const
{
    return m_port->value();
}

void ListenDialog::addressChanged()
{
    // Said once, where it matters: every machine that reaches this one may connect.
    m_note->setVisible(address().isEmpty());
}

void ListenDialog::load()
{
    // A settings file that cannot be read leaves the picks as they are.
    RunGuarded([this] {
        const TIniFile ini(SettingsFilePath());
        const QByteArray address = ini.ReadText(Section, "Address", QByteArray());
        if (!address.isEmpty())
            m_address->setCurrentText(BytesToText(address));
        m_port->setValue(qBound(0, ini.ReadNumber(Section, "Port", m_port->value()), 65535));
        const int most = ini.ReadNumber(Section, "MaxClients", DefaultMaxClients);
        m_maxClients = most > 0 ? most : DefaultMaxClients;
    });
}

void ListenDialog::store()
{
    RunGuarded([this] {
        TIniFile ini(SettingsFilePath());
        ini.WriteText(Section, "Address", TextToBytes(address().isEmpty() ? AllAddresses : address()));
        ini.WriteNumber(Section, "Port", m_port->value());
        if (ini.ReadText(Section, "MaxClients", QByteArray()).isEmpty())
            ini.WriteNumber(Section, "MaxClients", m_maxClients);
    });
}

int ListenDialog::Execute()
{
    load();
    m_address->setFocus();
    m_address->lineEdit()->selectAll();
    if (exec() != QDialog::Accepted)
        return 2;
    store();
    return 1;
}

} // namespace velmora

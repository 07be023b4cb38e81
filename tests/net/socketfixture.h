#pragma once

#include "core/errors.h"
#include "core/logtext.h"
#include "net/clientsocket.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>

namespace velmora {

inline QString errorText(int event, int code)
{
    return QStringLiteral("%1/%2").arg(event).arg(code);
}

// Takes what a socket reports the way the main window does: reads in OnRead, queries the
// endpoints in OnConnect and marks every error handled.
struct Recorder {
    int connects = 0;
    bool connectedInOnConnect = false;
    QString peerAddressInOnConnect;
    qint32 peerPortInOnConnect = 0;
    qint32 boundPortInOnConnect = -1;
    int reads = 0;
    QByteArray received;
    QStringList errors;
    // The error entries the main window would write for them.
    QStringList entries;
    // Runs inside OnError after recording; lets a test act from within the notification.
    std::function<void()> afterError;

    void attach(TClientSocket &socket)
    {
        socket.OnConnect = [this, &socket] {
            ++connects;
            connectedInOnConnect = socket.IsConnected();
            peerAddressInOnConnect = socket.PeerAddress();
            peerPortInOnConnect = socket.PeerPort();
            boundPortInOnConnect = socket.BoundPort();
        };
        socket.OnRead = [this, &socket] {
            ++reads;
            socket.PendingCount();
            received += socket.ReadPending();
        };
        socket.OnError = [this, &socket](TErrorEvent event, int &code) {
            errors << errorText(event, code);
            const SocketErrorDetail &about = socket.ErrorDetail();
            entries << QString::fromLatin1(ErrorEntryText(code, about.reason, about.target, about.unsentBytes));
            code = 0;
            if (auto act = afterError)   // a copy: the action may replace itself
                act();
        };
    }
};

// A loopback port that nothing listens on: bound once, then released.
inline quint16 closedPort(const QHostAddress &loopback = QHostAddress::LocalHost)
{
    QTcpServer server;
    if (!server.listen(loopback, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Whether a server can listen on ::1; machines without IPv6 skip the IPv6 cases.
inline bool hasIPv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

// The addresses of a lookup as numeric text, zone included.
inline QStringList addressTexts(const LookupResult &result)
{
    QStringList texts;
    for (const ResolvedAddress &a : result.addresses) {
        char text[NI_MAXHOST] = {};
        ::getnameinfo(reinterpret_cast<const sockaddr *>(&a.address), a.length, text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST);
        texts << QString::fromLatin1(text);
    }
    return texts;
}

// The descriptor of this process's TCP socket bound to the given local port, or -1.
inline int findSocketByLocalPort(qint32 localPort)
{
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0 && local.sin_family == AF_INET
            && ntohs(local.sin_port) == localPort)
            return fd;
    }
    return -1;
}

} // namespace velmora

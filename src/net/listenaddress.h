#pragma once

#include <QString>

#include <functional>
#include <vector>
#include <sys/socket.h>

namespace velmora {

// Why listening failed: the system's code and its text.
struct ListenFailure {
    int code = 0;
    QString reason;
};

// The address a listener is asked for, as typed: trimmed, an IPv6 address's brackets taken off. Empty means
// all addresses.
QString ListeningHost(const QString &address);

// Makes one socket bound to `address` (IPv4 mapped into it too when `dualStack`), or returns -1 with the
// system's code in `code`.
using BindOne = std::function<int(const sockaddr_storage &address, socklen_t length, bool dualStack, int &code)>;

// The sockets that listen on `host` (numeric; empty for all addresses) and `port` (0: one the system picks),
// opened by `bind`: for all addresses one IPv6 socket that takes IPv4 too where the system allows it, else
// an IPv4 socket and an IPv6 one on the same port. None, and `failure` filled in, when nothing could be opened.
std::vector<int> BindListening(const QString &host, quint16 port, int socketType, const BindOne &bind,
                               ListenFailure &failure);

void SetAddressPort(sockaddr_storage &address, quint16 port);
// The port a socket is bound to; 0 if it cannot be read.
quint16 BoundPort(int fd);

} // namespace velmora

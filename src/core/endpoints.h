// src/core/endpoints.h
#pragma once

#include <QString>

namespace velmora {

// Local and peer address and port of the connection as it reports them; without a connection the peer
// address is empty and its port 0, without a socket the local address is empty and its port -1.
struct Endpoints {
    QString localAddress;
    qint32 localPort = -1;
    QString peerAddress;
    qint32 peerPort = 0;
};

} // namespace velmora

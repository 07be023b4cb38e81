#pragma once

#include "net/listenaddress.h"
#include "net/resolver.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QSocketNotifier;

namespace velmora {

// Listens for TCP clients on one address or on all of them (IPv4 and IPv6: one dual-stack socket where the
// system allows it, else two), non-blocking, watched on the GUI thread.
class ListenSocket : public QObject
{
    Q_OBJECT

public:
    explicit ListenSocket(QObject *parent = nullptr);
    ~ListenSocket() override;

    // An empty address listens on all addresses; otherwise a numeric IPv4 or IPv6 address (brackets
    // allowed). Port 0 lets the system choose. Returns the failure, code 0 when listening.
    ListenFailure listen(const QString &address, quint16 port);
    void close();
    bool isListening() const { return !m_fds.empty(); }
    quint16 port() const { return m_port; }
    // "127.0.0.1:7000", "[::1]:7000" or "*:7000", as the log names it; the address and port asked for
    // until listening.
    QString endpointText() const;

    // A client was accepted: its descriptor (non-blocking, close-on-exec), which the handler owns, and its
    // address. At most a bounded number are accepted a turn, so a storm of connects never starves the loop.
    std::function<void(int fd, const ResolvedAddress &peer)> OnAccept;

private:
    int open(const sockaddr_storage &address, socklen_t length, bool dualStack, int &code);
    void acceptFrom(int fd);

    std::vector<int> m_fds;
    std::vector<QSocketNotifier *> m_notifiers;
    QString m_address; // empty: all addresses
    quint16 m_port = 0;
};

} // namespace velmora

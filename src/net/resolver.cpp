#include "net/resolver.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThreadPool>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <utility>

namespace velmora {

namespace {

LookupResult lookupIPv4(const QByteArray &name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (rc != 0)
        return {false, 0, rc};
    LookupResult result{false, 0, EAI_NONAME};
    for (const addrinfo *ai = found; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr) {
            result = {true, ntohl(reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr.s_addr), 0};
            break;
        }
    }
    ::freeaddrinfo(found);
    return result;
}

// Lets the worker post to the context only while it exists: the context's destruction
// clears the pointer under the same lock the worker holds while posting.
struct Delivery {
    QMutex mutex;
    QObject *context = nullptr;
    QMetaObject::Connection watch;
};

} // namespace

Resolver DefaultResolver()
{
    return [](const QString &host, QObject *context, std::function<void(LookupResult)> done) {
        auto delivery = std::make_shared<Delivery>();
        delivery->context = context;
        delivery->watch = QObject::connect(context, &QObject::destroyed, [delivery] {
            QMutexLocker lock(&delivery->mutex);
            delivery->context = nullptr;
        });
        // The global pool is drained when the application object goes, so no worker outlives it.
        QThreadPool::globalInstance()->start([delivery, name = host.toUtf8(), done = std::move(done)]() mutable {
            const LookupResult result = lookupIPv4(name);
            QMutexLocker lock(&delivery->mutex);
            if (!delivery->context)
                return;
            QMetaObject::invokeMethod(
                delivery->context,
                [delivery, done = std::move(done), result] {
                    QObject::disconnect(delivery->watch);
                    done(result);
                },
                Qt::QueuedConnection);
        });
    };
}

} // namespace velmora

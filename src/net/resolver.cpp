#include "net/resolver.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThreadPool>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <utility>

namespace velmora {

namespace {

// Lets the worker post to the context only while it exists: the context's destruction
// clears the pointer under the same lock the worker holds while posting.
struct Delivery {
    QMutex mutex;
    QObject *context = nullptr;
    QMetaObject::Connection watch;
};

} // namespace

namespace {

LookupResult lookUp(const QString &host, int flags)
{
    QString name = host;
    if (name.size() > 2 && name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo *found = nullptr;
    const int rc = ::getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &found);
    if (rc != 0)
        return {false, {}, rc};
    LookupResult result{true, {}, 0};
    for (const addrinfo *ai = found; ai; ai = ai->ai_next) {
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) || !ai->ai_addr
            || ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        ResolvedAddress address;
        std::memcpy(&address.address, ai->ai_addr, ai->ai_addrlen);
        address.length = ai->ai_addrlen;
        result.addresses.append(address);
    }
    ::freeaddrinfo(found);
    if (result.addresses.isEmpty())
        return {false, {}, EAI_NONAME};
    return result;
}

} // namespace

LookupResult LookUpHost(const QString &host)
{
    return lookUp(host, 0);
}

Resolver DefaultResolver()
{
    return [](const QString &host, QObject *context, std::function<void(LookupResult)> done) {
        // An address needs no lookup, so no worker: a command's connection to 127.0.0.1 starts no thread.
        // The answer still comes from the event loop, as a lookup's does.
        if (LookupResult numeric = lookUp(host, AI_NUMERICHOST); numeric.ok) {
            QMetaObject::invokeMethod(
                context, [done = std::move(done), numeric = std::move(numeric)] { done(numeric); },
                Qt::QueuedConnection);
            return;
        }
        auto delivery = std::make_shared<Delivery>();
        delivery->context = context;
        delivery->watch = QObject::connect(context, &QObject::destroyed, [delivery] {
            QMutexLocker lock(&delivery->mutex);
            delivery->context = nullptr;
        });
        // The global pool is drained when the application object goes, so no worker outlives it.
        QThreadPool::globalInstance()->start([delivery, host, done = std::move(done)]() mutable {
            const LookupResult result = LookUpHost(host);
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

/*
 * Wraps one OpenSSL connection over an existing non-blocking socket, in the client role (create)
 * or the server role (createServer). It also has file helpers for loading identities, reading
 * fingerprints and making a self-signed certificate. The caller drives handshake() until it
 * returns Done, then reads through fill, take and readInto and writes through write. Each of these
 * reports want-read or want-write instead of blocking. Certificate verification never stops the
 * handshake; peerCertificate reports its result afterwards. Handshake, read and write failures
 * become an errno-style code plus OpenSSL's reason through takeError.
 */
#include "net/tlssession.h"

#include <QFile>
#include <QSaveFile>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <tuple>
#include <utility>

namespace velmora {

namespace {

// One record's plaintext at most.
constexpr size_t BufferSize = 16384;

// OpenSSL's socket BIO writes with write(), which raises SIGPIPE on a connection the peer has closed.
// This one is the same BIO writing with MSG_NOSIGNAL, so a closed peer is an error, never a signal.
int writeNoSignal(BIO *bio, const char *data, int size)
{
    int fd = -1;
    BIO_get_fd(bio, &fd);
    // errno is cleared so that BIO_sock_should_retry judges this send's error only.
    errno = 0;
    // MSG_DONTWAIT keeps the call non-blocking whatever the descriptor's own mode is. n is how
    // much the kernel took, which may be part of size.
    const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Retry flags are reset on each call so an earlier EAGAIN cannot linger. They are set again
    // only for retryable errors, which SSL_write then reports as WANT_WRITE.
    BIO_clear_retry_flags(bio);
    if (n <= 0 && BIO_sock_should_retry(int(n)))
        BIO_set_retry_write(bio);
    return int(n);
}

const BIO_METHOD *socketMethod()
{
    // Built on first use and kept for the life of the process. Initialising a local static is
    // thread-safe in C++.
    static BIO_METHOD *method = [] {
        const BIO_METHOD *plain = BIO_s_socket();
        // Everything except write is copied from the plain socket BIO, so reads and the ctrl
        // behind BIO_set_fd and BIO_get_fd behave as before.
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                     "velmora socket");
        BIO_meth_set_write(m, writeNoSignal);
        BIO_meth_set_read(m, BIO_meth_get_read(plain));
        BIO_meth_set_puts(m, BIO_meth_get_puts(plain));
        BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(plain));
        BIO_meth_set_create(m, BIO_meth_get_create(plain));
        BIO_meth_set_destroy(m, BIO_meth_get_destroy(plain));
        return m;
    }();
    return method;
}

// The reason of the newest error OpenSSL queued ("wrong version number"), and the queue emptied.
QString queuedReason()
{
    // Only the newest error's reason is kept; ERR_clear_error discards any older entries.
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0)
        return {};
    if (const char *reason = ERR_reason_error_string(code))
        return QString::fromLatin1(reason);
    // When no reason string is registered, the full error line is used instead, cut to fit 256
    // bytes.
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

QString bioText(BIO *bio)
{
    char *data = nullptr;
    // A memory BIO's bytes are not NUL-terminated, so the size returned here bounds the text.
    const long size = BIO_get_mem_data(bio, &data);
    return QString::fromUtf8(data, size);
}

QString nameText(const X509_NAME *name)
{
    BIO *bio = BIO_new(BIO_s_mem());
    // One-line form with the spaces around '=' removed, for example "CN=host, O=org".
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~XN_FLAG_SPC_EQ);
    QString text = bioText(bio);
    BIO_free(bio);
    return text;
}

QString timeText(const ASN1_TIME *time)
{
    BIO *bio = BIO_new(BIO_s_mem());
    ASN1_TIME_print(bio, time);
    QString text = bioText(bio);
    BIO_free(bio);
    return text;
}

QString fingerprintText(const X509 *cert)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A SHA-256 digest of the certificate; the result is empty when hashing fails.
    if (!X509_digest(cert, EVP_sha256(), digest, &length))
        return {};
    // The 32 digest bytes become colon-separated uppercase hex pairs: 64 hex digits plus 31 colons
    // make 95 characters.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex(':').toUpper());
}

// An address typed as the host, brackets and zone left out; empty for a name.
QByteArray addressLiteral(const QString &host)
{
    QByteArray text = host.toLatin1();
    if (text.startsWith('[') && text.endsWith(']'))
        text = text.mid(1, text.size() - 2);
    // The zone in "fe80::1%eth0" is cut off because inet_pton does not accept it.
    if (const qsizetype zone = text.indexOf('%'); zone >= 0)
        text.truncate(zone);
    unsigned char address[sizeof(in6_addr)];
    // Only text that parses as IPv4 or IPv6 counts. Anything else returns empty and is treated as
    // a DNS name.
    if (::inet_pton(AF_INET, text.constData(), address) == 1 || ::inet_pton(AF_INET6, text.constData(), address) == 1)
        return text;
    return {};
}

// A key file's pass phrase would otherwise be asked for on the terminal, holding the program until it is
// typed there; none is given, and the key's load fails with its own reason.
int noPassPhrase(char *, int, int, void *asked)
{
    // Records that a pass phrase was wanted. Returning 0 supplies no phrase, so an encrypted key
    // fails to load.
    if (asked)
        *static_cast<bool *>(asked) = true;
    return 0;
}

// Why a certificate or key file cannot be read, or empty. Asked before OpenSSL opens it: its reason for a
// missing file is only "system lib", and a named pipe would hold the window until someone writes into it.
QString fileProblem(const QString &fileName)
{
    struct stat st;
    // stat follows symbolic links, so a link to a regular file passes.
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return fileName + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    // Directories, devices and named pipes are rejected before OpenSSL opens them.
    if (!S_ISREG(st.st_mode))
        return fileName + QStringLiteral(": not a regular file");
    return {};
}

// The certificate chain and its key into `context`; empty when both are in, else why not.
QString useIdentity(SSL_CTX *context, const QString &certificateFile, const QString &keyFile)
{
    // The certificate is checked first, so when both files are missing, the certificate's problem
    // is the one reported.
    for (const QString &file : {certificateFile, keyFile}) {
        if (const QString problem = fileProblem(file); !problem.isEmpty())
            return problem;
    }
    bool asked = false;
    // The user data points at `asked` on this stack frame, so it is reset below before returning.
    SSL_CTX_set_default_passwd_cb(context, noPassPhrase);
    SSL_CTX_set_default_passwd_cb_userdata(context, &asked);
    const QByteArray certificate = certificateFile.toLocal8Bit();
    const QByteArray key = keyFile.toLocal8Bit();
    // Evaluation stops at the first failure: the key loads only after the chain did, and
    // check_private_key confirms the key matches the certificate.
    const bool used = SSL_CTX_use_certificate_chain_file(context, certificate.constData()) == 1
        && SSL_CTX_use_PrivateKey_file(context, key.constData(), SSL_FILETYPE_PEM) == 1
        && SSL_CTX_check_private_key(context) == 1;
    SSL_CTX_set_default_passwd_cb_userdata(context, nullptr);
    if (used)
        return {};
    const QString reason = queuedReason();
    // If the pass-phrase callback ran, that is reported as the cause instead of OpenSSL's reason.
    return asked ? QStringLiteral("key protected by a pass phrase") : reason;
}

} // namespace

// Owns the context and the connection. SSL_free and SSL_CTX_free accept null, so a half-built
// Handles from a failed create needs no checks.
struct TlsSession::Handles {
    SSL_CTX *context = nullptr;
    SSL *ssl = nullptr;
    ~Handles()
    {
        SSL_free(ssl);
        SSL_CTX_free(context);
    }
};

std::unique_ptr<TlsSession> TlsSession::create(int fd, const TlsOptions &options, const QString &host, QString &error)
{
    // Cleared first so that queuedReason reports only errors raised by this call.
    ERR_clear_error();
    std::unique_ptr<TlsSession> session(new TlsSession);
    auto handles = std::make_unique<Handles>();
    handles->context = SSL_CTX_new(TLS_client_method());
    SSL_CTX *context = handles->context;
    // TLS 1.2 is the lowest version accepted.
    if (!context || !SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION)) {
        error = queuedReason();
        return nullptr;
    }
    // The system's store, or the one SSL_CERT_FILE / SSL_CERT_DIR name.
    SSL_CTX_set_default_verify_paths(context);
    // Partial writes let write() return after only part of a large buffer. A moving write buffer
    // lets a retried SSL_write pass a different pointer holding the same bytes.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    const bool hasCertificate = !options.certificateFile.isEmpty();
    const bool hasKey = !options.keyFile.isEmpty();
    // A certificate and a key must be given together; one without the other is refused before any
    // file is read.
    if (hasCertificate != hasKey) {
        error = hasCertificate ? QStringLiteral("client certificate given without its key")
                               : QStringLiteral("client key given without its certificate");
        return nullptr;
    }
    if (hasCertificate) {
        if (const QString failure = useIdentity(context, options.certificateFile, options.keyFile); !failure.isEmpty()) {
            error = QStringLiteral("client certificate: ") + failure;
            return nullptr;
        }
    }

    handles->ssl = SSL_new(context);
    SSL *ssl = handles->ssl;
    // The BIO is created only when SSL_new succeeded, and a null from either step leads to the
    // same error.
    BIO *bio = ssl ? BIO_new(socketMethod()) : nullptr;
    if (!bio) {
        error = queuedReason();
        return nullptr;
    }
    // With BIO_NOCLOSE the descriptor stays the caller's and outlives this session.
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
    // After SSL_set_bio the SSL owns the BIO, so SSL_free in Handles releases it.
    SSL_set_bio(ssl, bio, bio);
    // In the client role, the first handshake() call sends the opening hello.
    SSL_set_connect_state(ssl);
    session->m_fd = fd;
    // The certificate is verified against the host as typed, but a failure does not end the handshake:
    // the user sees the certificate and decides.
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    // An address literal is matched against the certificate's IP entries, and no SNI is sent. A
    // name is sent as SNI and matched as a host name, where a wildcard must cover a whole label.
    if (const QByteArray address = addressLiteral(host); !address.isEmpty()) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address.constData());
    } else {
        const QByteArray name = host.toUtf8();
        SSL_set_tlsext_host_name(ssl, name.constData());
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl, name.constData());
    }
    session->m_ssl = std::move(handles);
    return session;
}

std::unique_ptr<TlsSession> TlsSession::createServer(int fd, const TlsServerIdentity &identity, QString &error)
{
    ERR_clear_error();
    std::unique_ptr<TlsSession> session(new TlsSession);
    auto handles = std::make_unique<Handles>();
    handles->context = SSL_CTX_new(TLS_server_method());
    SSL_CTX *context = handles->context;
    if (!context || !SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION)) {
        error = QStringLiteral("server certificate: ") + queuedReason();
        return nullptr;
    }
    // Any file, pass-phrase or key-mismatch problem comes back prefixed with "server certificate:
    // ".
    if (const QString failure = useIdentity(context, identity.certificateFile, identity.keyFile); !failure.isEmpty()) {
        error = QStringLiteral("server certificate: ") + failure;
        return nullptr;
    }
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    handles->ssl = SSL_new(context);
    BIO *bio = handles->ssl ? BIO_new(socketMethod()) : nullptr;
    if (!bio) {
        error = queuedReason();
        return nullptr;
    }
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
    SSL_set_bio(handles->ssl, bio, bio);
    // In the server role, the first handshake() call waits for the client's hello.
    SSL_set_accept_state(handles->ssl);
    session->m_fd = fd;
    session->m_ssl = std::move(handles);
    return session;
}

QString TlsSession::serverIdentityError(const TlsServerIdentity &identity)
{
    QString error;
    // An fd of -1 is enough here: the session is built only to test the files and the key, then
    // dropped without a handshake.
    if (createServer(-1, identity, error))
        return {};
    return error;
}

QString TlsSession::fileFingerprint(const QString &certificateFile)
{
    // Any failure, including a missing file, returns empty. Only the first certificate in the file
    // is read.
    if (!fileProblem(certificateFile).isEmpty())
        return {};
    BIO *bio = BIO_new_file(certificateFile.toLocal8Bit().constData(), "r");
    if (!bio)
        return {};
    X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // A failed read leaves entries on OpenSSL's queue; clearing them keeps a later queuedReason
    // from reporting them.
    ERR_clear_error();
    if (!cert)
        return {};
    QString text = fingerprintText(cert);
    X509_free(cert);
    return text;
}

QString TlsSession::makeSelfSigned(const QString &hostName, const TlsServerIdentity &identity)
{
    ERR_clear_error();
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    // Frees both objects and appends OpenSSL's reason when there is one. Both free functions
    // accept null, so this also works when one allocation failed.
    auto fail = [&](const QString &what) {
        X509_free(cert);
        EVP_PKEY_free(key);
        const QString reason = queuedReason();
        return reason.isEmpty() ? what : what + QStringLiteral(": ") + reason;
    };
    if (!key || !cert)
        return fail(QStringLiteral("no key"));
    const QByteArray name = hostName.toUtf8();
    // The value 2 means an X.509 v3 certificate, which the extensions below require.
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // The top bit is cleared so the 16 random bytes read as a positive serial number.
    serial[0] &= 0x7F;
    BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
    BN_free(number);
    // Valid from one minute ago, so a peer whose clock is slightly behind accepts it, until 10 ×
    // 365 days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME *subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(name.constData()),
                               -1, -1, 0);
    // Self-signed: the issuer name is the subject name.
    X509_set_issuer_name(cert, subject);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    // The host name becomes a DNS subjectAltName, which host-name checks such as SSL_set1_host
    // match against. CA:FALSE marks the certificate as unable to sign others.
    const QByteArray altNames = "DNS:" + name;
    for (const auto &[nid, value] : {std::pair {NID_subject_alt_name, altNames.constData()},
                                     std::pair {NID_basic_constraints, "critical,CA:FALSE"}}) {
        X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        if (!extension)
            return fail(QStringLiteral("no certificate extension"));
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
    if (!X509_sign(cert, key, EVP_sha256()))
        return fail(QStringLiteral("cannot sign"));

    // Writes through a memory BIO and copies the bytes out before the BIO is freed.
    auto pem = [](auto write) {
        BIO *bio = BIO_new(BIO_s_mem());
        write(bio);
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        QByteArray bytes(data, int(size));
        BIO_free(bio);
        return bytes;
    };
    const QByteArray keyText = pem([&](BIO *b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
    const QByteArray certText = pem([&](BIO *b) { PEM_write_bio_X509(b, cert); });
    X509_free(cert);
    EVP_PKEY_free(key);
    // The key is its owner's alone from the moment it exists.
    for (const auto &[path, text, secret] : {std::tuple {identity.keyFile, keyText, true},
                                             std::tuple {identity.certificateFile, certText, false}}) {
        // QSaveFile writes to a temporary file and renames it on commit, so a failure leaves any
        // earlier file in place. The key comes first, and if it fails, the certificate is not
        // written.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return file.errorString();
        // Restricted before any bytes are written, and again on the final path after commit.
        if (secret)
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(text);
        if (!file.commit())
            return file.errorString();
        if (secret)
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return {};
}

TlsSession::~TlsSession() = default;

void TlsSession::takeError(int result)
{
    // errno is read straight after SSL_get_error, before the calls inside queuedReason can change
    // it.
    const int kind = SSL_get_error(m_ssl->ssl, result);
    const int code = errno;
    // Only a system-call failure with errno set keeps its own code, such as ECONNRESET; anything
    // else becomes EPROTO.
    m_errorCode = kind == SSL_ERROR_SYSCALL && code != 0 ? code : EPROTO;
    m_error = queuedReason();
    if (!m_error.isEmpty())
        return;
    // The reason is chosen in this order: OpenSSL's queued reason, then errno's text, then an
    // end-of-stream message, then the bare SSL_get_error kind.
    if (kind == SSL_ERROR_SYSCALL && code != 0)
        m_error = QString::fromLocal8Bit(std::strerror(code));
    else if (kind == SSL_ERROR_ZERO_RETURN || kind == SSL_ERROR_SYSCALL)
        m_error = QStringLiteral("unexpected eof while reading");
    else
        m_error = QStringLiteral("error %1").arg(kind);
}

TlsSession::Step TlsSession::handshake()
{
    // Both are cleared so that takeError sees only this handshake step's errors.
    ERR_clear_error();
    errno = 0;
    const int result = SSL_do_handshake(m_ssl->ssl);
    if (result == 1) {
        // From now on a stream that ends without the close notice reads as an end (fill tells the two apart).
        SSL_set_options(m_ssl->ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
        // The buffer that fill reads into is allocated only once the handshake is done.
        m_buffer.resize(BufferSize);
        return Step::Done;
    }
    // WantRead and WantWrite mean: call again once the socket is readable or writable.
    switch (SSL_get_error(m_ssl->ssl, result)) {
    case SSL_ERROR_WANT_READ:
        return Step::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return Step::WantWrite;
    default:
        takeError(result);
        return Step::Failed;
    }
}

PeerCertificate TlsSession::peerCertificate() const
{
    PeerCertificate about;
    X509 *cert = SSL_get0_peer_certificate(m_ssl->ssl);
    if (!cert) {
        about.reason = QStringLiteral("no peer certificate");
        return about;
    }
    // Verification was set to SSL_VERIFY_NONE, so its result is read here instead of failing the
    // handshake; an empty reason means it passed.
    const long result = SSL_get_verify_result(m_ssl->ssl);
    if (result != X509_V_OK)
        about.reason = QString::fromLatin1(X509_verify_cert_error_string(result));
    about.subject = nameText(X509_get_subject_name(cert));
    about.issuer = nameText(X509_get_issuer_name(cert));
    about.notBefore = timeText(X509_get0_notBefore(cert));
    about.notAfter = timeText(X509_get0_notAfter(cert));
    about.fingerprint = fingerprintText(cert);
    return about;
}

TlsSummary TlsSession::summary() const
{
    TlsSummary s;
    s.protocol = QString::fromLatin1(SSL_get_version(m_ssl->ssl));
    s.cipher = QString::fromLatin1(SSL_get_cipher_name(m_ssl->ssl));
    if (X509 *cert = SSL_get0_peer_certificate(m_ssl->ssl))
        s.peerSubject = nameText(X509_get_subject_name(cert));
    return s;
}

// Reads until capacity is full, OpenSSL wants more from the socket, or the stream ends. count
// keeps what was read even when the end arrives in the same call.
TlsSession::ReadEnd TlsSession::readInto(char *buffer, size_t capacity, size_t &count)
{
    count = 0;
    // m_ended is never set back to Open, so once the stream has ended, later calls return at once
    // with count 0.
    while (count < capacity && m_ended == ReadEnd::Open) {
        ERR_clear_error();
        errno = 0;
        // SSL_read takes an int, so a single call asks for at most INT_MAX bytes.
        const int n = SSL_read(m_ssl->ssl, buffer + count, int(qMin<size_t>(capacity - count, INT_MAX)));
        if (n > 0) {
            count += size_t(n);
            continue;
        }
        switch (SSL_get_error(m_ssl->ssl, n)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            return ReadEnd::Open;
        case SSL_ERROR_ZERO_RETURN:
            // The close notice, or an end of stream taken as one: only a record cut short has lost bytes.
            ERR_clear_error();
            m_ended = SSL_has_pending(m_ssl->ssl) ? ReadEnd::Truncated : ReadEnd::Closed;
            break;
        default:
            // Any other error records its code and reason and ends reading as Failed.
            takeError(n);
            m_ended = ReadEnd::Failed;
        }
    }
    return m_ended;
}

TlsSession::ReadEnd TlsSession::fill()
{
    // One record at most: the rest is decrypted straight into the reader's buffer by take().
    if (m_begin == m_end && m_ended == ReadEnd::Open) {
        size_t count = 0;
        // Refills only when the buffer is empty and the stream is still open, with at most
        // BufferSize (16384) bytes.
        readInto(m_buffer.data(), m_buffer.size(), count);
        m_begin = 0;
        m_end = count;
    }
    return m_ended;
}

qint64 TlsSession::take(char *buffer, qint64 capacity)
{
    // capacity is clamped to 0..buffered(), so a negative capacity copies nothing.
    const size_t count = size_t(qBound<qint64>(0, capacity, buffered()));
    std::memcpy(buffer, m_buffer.data() + m_begin, count);
    m_begin += count;
    // When the buffered bytes cover the request, nothing is read from the socket.
    if (m_begin < m_end)
        return qint64(count);
    size_t more = 0;
    // Once the buffer is empty, the rest of capacity is read straight from OpenSSL. For example,
    // 100 buffered bytes and a capacity of 4096 copy 100 and read up to 3996 more.
    readInto(buffer + count, size_t(qMax<qint64>(0, capacity - qint64(count))), more);
    return qint64(count + more);
}

qint64 TlsSession::available() const
{
    int queued = 0;
    // FIONREAD gives the bytes waiting in the kernel; if it fails, they count as none.
    if (::ioctl(m_fd, FIONREAD, &queued) < 0)
        queued = 0;
    // Ciphertext is never shorter than its plaintext, so this bounds what take() can give now.
    return buffered() + SSL_pending(m_ssl->ssl) + queued;
}

bool TlsSession::hasMore() const
{
    // Also true once the stream has ended, so the caller still gets to observe the end.
    return buffered() > 0 || SSL_pending(m_ssl->ssl) > 0 || m_ended != ReadEnd::Open;
}

qint64 TlsSession::write(const char *data, qint64 size, int &code)
{
    ERR_clear_error();
    errno = 0;
    // One call writes at most 1 GiB to fit SSL_write's int, and since partial writes are enabled,
    // n may be less than size.
    const int n = SSL_write(m_ssl->ssl, data, int(qMin<qint64>(size, 1 << 30)));
    if (n > 0)
        return n;
    const int kind = SSL_get_error(m_ssl->ssl, n);
    // A write can need a read first, so both wants map to EAGAIN: retry when the socket allows it.
    if (kind == SSL_ERROR_WANT_WRITE || kind == SSL_ERROR_WANT_READ) {
        code = EAGAIN;
        return -1;
    }
    takeError(n);
    code = m_errorCode;
    return -1;
}

void TlsSession::shutdown()
{
    ERR_clear_error();
    // Makes one attempt to send the close notice. Its result is not checked, and the errors it
    // leaves are cleared so a later queuedReason does not report them.
    SSL_shutdown(m_ssl->ssl);
    ERR_clear_error();
}

} // namespace velmora

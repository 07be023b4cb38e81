#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace velmora {

// How an outgoing connection speaks TLS. The client certificate and key are PEM files; both or neither.
struct TlsOptions {
    bool enabled = false;
    QString certificateFile;
    QString keyFile;
    bool operator==(const TlsOptions &) const = default;
};

// What a listening socket speaks TLS with: its certificate and key, PEM files.
struct TlsServerIdentity {
    QString certificateFile;
    QString keyFile;
};

// The server's certificate as the user is asked about it. An empty reason means it passed verification.
struct PeerCertificate {
    QString host;         // as typed
    qint32 port = 0;
    QString reason;       // OpenSSL's words: "self-signed certificate", "hostname mismatch", ...
    QString subject;      // one line, "CN=localhost"
    QString issuer;
    QString notBefore;
    QString notAfter;
    QString fingerprint;  // SHA-256, "AB:CD:...", as `openssl x509 -fingerprint -sha256` prints it
};

// What the log says of an established session.
struct TlsSummary {
    QString protocol;     // "TLSv1.3"
    QString cipher;       // "TLS_AES_256_GCM_SHA384"
    QString peerSubject;  // "CN=localhost"
};

// The client side of one TLS session over a connected non-blocking socket the caller owns and watches.
// Writes go straight to the socket; reads decrypt into a bounded buffer the caller empties.
class TlsSession
{
public:
    enum class Step { Done, WantRead, WantWrite, Failed };
    enum class ReadEnd { Open, Closed, Truncated, Failed };

    // Prepares the session for `host` (a name gets SNI and a name check, an address an address check);
    // null with `error` set when the options cannot be used (a missing or mismatched client key, say).
    static std::unique_ptr<TlsSession> create(int fd, const TlsOptions &options, const QString &host, QString &error);
    // The server side, for a client a listening socket accepted.
    static std::unique_ptr<TlsSession> createServer(int fd, const TlsServerIdentity &identity, QString &error);
    ~TlsSession();

    Step handshake();
    // OpenSSL's reason for the latest failure.
    const QString &errorText() const { return m_error; }
    // The system's code when the socket itself failed (a reset, say), else EPROTO.
    int errorCode() const { return m_errorCode; }

    // After the handshake: the peer's certificate with the outcome of its verification.
    PeerCertificate peerCertificate() const;
    TlsSummary summary() const;

    // With nothing decrypted yet, decrypts the next record, so that a reader is called only for bytes there
    // are. Closed: the peer ended the stream with nothing lost; Truncated: it ended inside a record; Failed:
    // an alert or a broken record (errorText). An end, once met, is what every later call returns.
    ReadEnd fill();
    qint64 buffered() const { return qint64(m_end - m_begin); }
    // The decrypted record, then as many more as the socket holds and `capacity` takes, decrypted straight
    // into `buffer` (no copy of the stream passes through here).
    qint64 take(char *buffer, qint64 capacity);
    // At least what take() can give now.
    qint64 available() const;
    // Decrypted bytes, or an end, wait that the socket will not announce again.
    bool hasMore() const;

    // Bytes taken, or -1 with `code` EAGAIN (try again when writable) or EPROTO (errorText).
    qint64 write(const char *data, qint64 size, int &code);
    // Sends the close notice once; does not wait for the peer's.
    void shutdown();

    // Why a listening socket could not speak TLS with this certificate and key; empty when it can.
    static QString serverIdentityError(const TlsServerIdentity &identity);
    // The SHA-256 fingerprint of a PEM certificate file, "AB:CD:..."; empty when it cannot be read.
    static QString fileFingerprint(const QString &certificateFile);
    // A self-signed certificate for `hostName` (and its key, readable by its owner only), valid for ten years.
    // Empty when made, else why not.
    static QString makeSelfSigned(const QString &hostName, const TlsServerIdentity &identity);

private:
    TlsSession() = default;
    void takeError(int result);
    ReadEnd readInto(char *buffer, size_t capacity, size_t &count);

    struct Handles;
    std::unique_ptr<Handles> m_ssl;
    std::vector<char> m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
    ReadEnd m_ended = ReadEnd::Open;
    int m_fd = -1;
    QString m_error;
    int m_errorCode = 0;
};

} // namespace velmora

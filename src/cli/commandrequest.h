#pragma once

#include "core/packet.h"
#include "session/sequencescript.h"
#include "settings/savedmessages.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velmora {

// What one command asks for, its options checked.
struct CommandRequest {
    enum Kind { Send, Listen, Run };
    Kind kind = Send;
    QString host;           // send
    QString address;        // listen; empty: every address
    qint32 port = 0;
    QByteArray text;        // send: the compose text, as the message box would hold it
    ComposeOptions compose;
    bool split = false;     // log received data as frames by compose.HeaderMode
    int frames = -1;        // -1: none asked for
    int waitMs = 2000;
    bool tls = false;
    bool udp = false;       // send, listen: over UDP, each packet one datagram
    QString trust;          // a SHA-256 fingerprint, "AB:CD:..."; empty: none
    QString dumpFile;
    QByteArray sequenceName; // run
    SequenceScript sequence;  // run
    QList<SavedMessage> messages; // run: the saved messages its steps send
};

// The commands the program runs instead of opening its window.
bool IsCommandName(const QString &argument);

// Where a request gets what the arguments only name: standard input, read to its end, and the settings file.
struct RequestSources {
    std::function<QByteArray()> readStandardInput;
    QString settingsFile;
};

// Parses a command's arguments (the command first). On a usage error returns nothing and sets `error`:
// one or more lines for standard error, without the "velmora: " prefix.
std::optional<CommandRequest> ParseCommand(const QStringList &arguments, const RequestSources &sources, QString &error);

// Strict hex text: the offset of the first pair that is not two hex digits, or of a lone last character;
// -1 when the text is pairs only.
qsizetype FirstBadHexPair(const QByteArray &text);
// The usage error for that pair: the message, then its line with the pair marked under it.
QString BadHexMessage(const QByteArray &text, qsizetype at);

// "ab:CD..." or "ABCD..." as "AB:CD:..."; empty when it is not 32 bytes of hex.
QString NormalizedFingerprint(const QString &text);

// The commands and their options, for --help.
QString CommandHelpText();

} // namespace velmora

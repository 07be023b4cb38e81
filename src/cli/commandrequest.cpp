/*
 * Turns a command's arguments into a checked CommandRequest, or into a usage error written to
 * `error`. ParseCommand builds a QCommandLineParser whose options depend on the command, then
 * checks the positional arguments, the port and the counts. Compose settings start from a saved
 * message when --message names one and are then overridden by the options given. Before returning
 * it either loads the run command's sequence or reads the send command's text and checks it as
 * hex. The small helpers return an empty optional for a value that is not accepted, and
 * ParseCommand turns that into an error naming the option.
 */
#include "cli/commandrequest.h"

#include "core/checksum.h"
#include "core/codepage.h"
#include "core/hex.h"
#include "core/inttext.h"
#include "core/linebreaks.h"
#include "settings/inifile.h"
#include "settings/savedmessages.h"
#include "settings/sequencesettings.h"

#include <QCommandLineParser>
#include <QFile>

namespace velmora {

namespace {

// An option with a value and no description; valueName is the placeholder name the parser shows
// for that value.
QCommandLineOption valueOption(const char *name, const char *valueName)
{
    return QCommandLineOption(QString::fromLatin1(name), QString(), QString::fromLatin1(valueName));
}

// An option that takes no value; only whether it is present matters.
QCommandLineOption flagOption(const char *name)
{
    return QCommandLineOption(QString::fromLatin1(name));
}

// Accepted as the window's port box accepts it (decimal, or hex as 0x1F90 or $1F90), but never read as a
// default: a port that is not a number is a usage error here.
std::optional<qint32> portNumber(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    // StrToIntDef is called with two different defaults: text it cannot read returns each default
    // in turn, so a != b, while a real number gives the same value twice. "abc" gives -1 and -2
    // and is refused; "0x1F90" gives 8080 twice and is accepted.
    const qint32 a = StrToIntDef(bytes, -1);
    const qint32 b = StrToIntDef(bytes, -2);
    // Values outside 0..65535, such as "-5" or "70000", are refused as well as text that is not a
    // number.
    if (a != b || a < 0 || a > 65535)
        return std::nullopt;
    return a;
}

std::optional<int> count(const QString &text)
{
    bool ok = false;
    // Decimal only. Zero is accepted: with --frames 0 the session finishes as soon as the packet
    // is sent.
    const int n = text.toInt(&ok, 10);
    if (!ok || n < 0)
        return std::nullopt;
    return n;
}

// Returns an int because compose.HeaderMode holds an int. The match is exact and case-sensitive,
// unlike the checksum names.
std::optional<int> headerMode(const QString &text)
{
    if (text == QLatin1String("none"))
        return int(NoHeader);
    if (text == QLatin1String("exclude"))
        return int(ExcludeHeader);
    if (text == QLatin1String("include"))
        return int(IncludeHeader);
    return std::nullopt;
}

// The names of the Checksum box, in any letter case; the custom CRC needs parameters the command line
// does not take.
std::optional<ChecksumChoice> checksumChoice(const QString &text)
{
    // "none" gives a default-constructed choice.
    if (text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return ChecksumChoice{};
    // Walks the kinds strictly between NoChecksum and CustomCrc, so the custom CRC can never be
    // chosen here. Each kind gets its default byte order.
    for (int kind = NoChecksum + 1; kind < CustomCrc; ++kind) {
        if (text.compare(QString::fromLatin1(ChecksumName(kind)), Qt::CaseInsensitive) == 0) {
            ChecksumChoice choice;
            choice.kind = kind;
            choice.order = DefaultChecksumOrder(kind);
            return choice;
        }
    }
    return std::nullopt;
}

// Uses the same range as checksumChoice, so the help text and the error message list exactly the
// names that are accepted.
QString checksumNames()
{
    QStringList names;
    for (int kind = NoChecksum + 1; kind < CustomCrc; ++kind)
        names << QString::fromLatin1(ChecksumName(kind));
    return names.join(QStringLiteral(", "));
}

} // namespace

bool IsCommandName(const QString &argument)
{
    // An exact, case-sensitive match: "Send" is not a command name.
    return argument == QLatin1String("send") || argument == QLatin1String("listen") || argument == QLatin1String("run");
}

qsizetype FirstBadHexPair(const QByteArray &text)
{
    qsizetype i = 0;
    // Steps two characters at a time. For "0a1g" the pair at 0 passes and the pair at 2 fails, so
    // the result is 2. For "0a1" the loop stops at i = 2, and 2 < 3 marks the lone last character.
    // Empty text gives -1.
    for (; i + 1 < text.size(); i += 2) {
        if (HexDigitValue(text[i]) < 0 || HexDigitValue(text[i + 1]) < 0)
            return i;
    }
    return i < text.size() ? i : -1;
}

QString BadHexMessage(const QByteArray &text, qsizetype at)
{
    // The pair is lone when it starts at the last character. Offsets in the message are 1-based
    // (at + 1).
    const bool lone = at + 1 >= text.size();
    QString message = lone ? QStringLiteral("bad hex: the last character, at %1, has no second digit").arg(at + 1)
                           : QStringLiteral("bad hex: the pair at %1 is not two hex digits").arg(at + 1);
    // The line that holds the pair, at most 60 characters of it, with the pair underlined.
    // (From -1, lastIndexOf would search from the text's end.)
    qsizetype lineStart = at > 0 ? text.lastIndexOf('\n', at - 1) + 1 : 0;
    // The line ends at '\r' because the text has been normalized to CR LF, so the excerpt stops
    // before the line break.
    qsizetype lineEnd = text.indexOf('\r', lineStart);
    if (lineEnd < 0)
        lineEnd = text.size();
    // Keeps at most 40 characters before the pair and 60 in all. For a 200-character line with the
    // pair at 100, the excerpt is 60..120 and the carets go under column 40.
    lineStart = qMax(lineStart, at - 40);
    lineEnd = qMin(lineEnd, lineStart + 60);
    QByteArray line = text.mid(lineStart, lineEnd - lineStart);
    // Control characters become spaces, so the excerpt printed on the error's line holds none.
    for (char &c : line) {
        if (uchar(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    const qsizetype column = at - lineStart;
    // Two carets under a pair, one under a lone character.
    const qsizetype width = lone ? 1 : 2;
    message += QStringLiteral("\n  ") + BytesToText(line) + QStringLiteral("\n  ") + QString(column, QLatin1Char(' '))
        + QString(width, QLatin1Char('^'));
    return message;
}

QString NormalizedFingerprint(const QString &text)
{
    QString hex = text;
    // Colons are removed wherever they are, so "AB:CD" and "ABCD" are treated the same.
    hex.remove(QLatin1Char(':'));
    if (hex.size() != 64)
        return {};
    QString out;
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        // toLatin1 turns a character outside Latin-1 into '?', which then fails the hex check.
        const QByteArray pair = hex.mid(i, 2).toLatin1();
        if (FirstBadHexPair(pair) >= 0)
            return {};
        if (!out.isEmpty())
            out += QLatin1Char(':');
        // Each pair is upper-cased and joined with ':', so "ab:cd..." becomes "AB:CD:...".
        out += QString::fromLatin1(pair.toUpper());
    }
    return out;
}

std::optional<CommandRequest> ParseCommand(const QStringList &arguments, const RequestSources &sources, QString &error)
{
    CommandRequest r;
    const QString command = arguments.value(0);
    // Any first argument other than listen or run is treated as send.
    r.kind = command == QLatin1String("listen") ? CommandRequest::Listen
        : command == QLatin1String("run")       ? CommandRequest::Run
                                                : CommandRequest::Send;
    const bool listen = r.kind == CommandRequest::Listen;
    const bool run = r.kind == CommandRequest::Run;

    QCommandLineParser parser;
    // "-hex" is read as "--hex", not as the flags -h -e -x.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption hex = flagOption("hex"), text = flagOption("text"), perLine = flagOption("per-line"),
                             split = flagOption("split"), tls = flagOption("tls"), udp = flagOption("udp");
    const QCommandLineOption header = valueOption("header", "mode"), checksum = valueOption("checksum", "name"),
                             frames = valueOption("frames", "n"), wait = valueOption("wait", "ms"),
                             trust = valueOption("trust", "sha256"), dump = valueOption("dump", "file"),
                             message = valueOption("message", "name"), address = valueOption("address", "a"),
                             steps = valueOption("steps", "file");
    // Shared options first, then the command's own. An option that belongs to another command is
    // unknown, so the parse fails.
    parser.addOptions({header, checksum, split, wait, dump});
    if (r.kind == CommandRequest::Send)
        parser.addOptions({frames, hex, text, perLine, tls, trust, message, udp});
    else if (listen)
        parser.addOptions({frames, address, udp});
    else
        parser.addOptions({tls, trust, steps});
    // parse() takes the first element as the program name. A placeholder goes there and the
    // command name is dropped with mid(1).
    if (!parser.parse(QStringList{QStringLiteral("velmora")} + arguments.mid(1))) {
        error = parser.errorText();
        return std::nullopt;
    }
    // The options found; asking the parser about an option the command lacks would warn.
    const QStringList found = parser.optionNames();
    const auto given = [&found](const QCommandLineOption &option) { return found.contains(option.names().constFirst()); };
    const auto fail = [&error](const QString &text) {
        error = text;
        return std::nullopt;
    };

    QStringList positional = parser.positionalArguments();
    // run takes the sequence's name first.
    if (run && !positional.isEmpty())
        r.sequenceName = TextToBytes(positional.takeFirst());
    // listen needs PORT; run needs HOST PORT, its SEQUENCE already taken; send with --message
    // needs HOST PORT; plain send needs HOST PORT MESSAGE.
    const qsizetype needed = listen ? 1 : (run || given(message)) ? 2 : 3;
    // Reached when run has no positional arguments at all.
    if (run && r.sequenceName.isEmpty())
        return fail(QStringLiteral("run: missing SEQUENCE, HOST and PORT"));
    // With fewer than two positionals the host and port are reported missing; otherwise only
    // send's MESSAGE can be missing.
    if (positional.size() < needed)
        return fail(listen ? QStringLiteral("listen: missing PORT")
                           : positional.size() < 2 ? command + QStringLiteral(": missing HOST and PORT")
                                                   : QStringLiteral("send: missing MESSAGE (or '-' for standard input)"));
    if (positional.size() > needed)
        return fail(QStringLiteral("unexpected argument '%1'").arg(positional.at(needed)));
    // listen's PORT is its only positional; for the other commands the port follows HOST.
    const QString portText = positional.at(listen ? 0 : 1);
    const std::optional<qint32> port = portNumber(portText);
    if (!port)
        return fail(QStringLiteral("port '%1' is not a number from 0 to 65535").arg(portText));
    r.port = *port;
    if (listen)
        r.address = parser.value(address);
    else
        r.host = positional.at(0);

    if (given(frames)) {
        const std::optional<int> n = count(parser.value(frames));
        if (!n)
            return fail(QStringLiteral("--frames '%1' is not a count").arg(parser.value(frames)));
        r.frames = *n;
    }
    if (given(wait)) {
        const std::optional<int> n = count(parser.value(wait));
        if (!n)
            return fail(QStringLiteral("--wait '%1' is not a number of milliseconds").arg(parser.value(wait)));
        r.waitMs = *n;
    }
    // value() is empty when the option is absent, so only an option given with an empty value is
    // refused.
    r.dumpFile = parser.value(dump);
    if (given(dump) && r.dumpFile.isEmpty())
        return fail(QStringLiteral("--dump needs a file name"));

    // A saved message brings its own settings; the options given here go over them.
    if (given(message)) {
        const QByteArray name = TextToBytes(parser.value(message));
        const QList<SavedMessage> saved = LoadSavedMessages(TIniFile(sources.settingsFile));
        const auto it = std::find_if(saved.begin(), saved.end(), [&](const SavedMessage &m) { return m.name == name; });
        if (it == saved.end())
            return fail(QStringLiteral("no saved message named '%1' in %2").arg(parser.value(message), sources.settingsFile));
        // The saved draft fills the text and compose fields. The --hex, --text, --header,
        // --per-line and --checksum checks below then override them.
        r.text = it->draft.text;
        r.compose.MsgType = it->draft.msgType;
        r.compose.HeaderMode = it->draft.headerMode;
        r.compose.HeaderPerLine = it->draft.headerPerLine;
        r.compose.Checksum = it->draft.checksum;
    }
    if (given(hex) && given(text))
        return fail(QStringLiteral("--hex and --text exclude each other"));
    if (given(hex))
        r.compose.MsgType = HexString;
    if (given(text))
        r.compose.MsgType = AsciiString;
    if (given(header)) {
        const std::optional<int> mode = headerMode(parser.value(header));
        if (!mode)
            return fail(QStringLiteral("--header '%1': use none, exclude or include").arg(parser.value(header)));
        r.compose.HeaderMode = *mode;
    }
    if (given(perLine))
        r.compose.HeaderPerLine = true;
    if (given(checksum)) {
        const std::optional<ChecksumChoice> choice = checksumChoice(parser.value(checksum));
        if (!choice)
            return fail(QStringLiteral("--checksum '%1': use none or one of %2").arg(parser.value(checksum), checksumNames()));
        r.compose.Checksum = *choice;
    }
    // Computed after the saved message and --header are applied, so a header mode that came from a
    // saved message counts as framed.
    const bool framed = r.compose.HeaderMode == ExcludeHeader || r.compose.HeaderMode == IncludeHeader;
    if (given(perLine) && !framed)
        return fail(QStringLiteral("--per-line needs --header exclude or include"));
    r.split = given(split);
    if (r.split && !framed)
        return fail(QStringLiteral("--split needs --header exclude or include"));
    r.tls = given(tls);
    r.udp = given(udp);
    if (r.udp && r.tls)
        return fail(QStringLiteral("--tls needs TCP: not with --udp"));
    if (r.udp && r.split)
        return fail(QStringLiteral("--split does not apply to --udp: each datagram is one message"));
    if (given(trust)) {
        if (!r.tls)
            return fail(QStringLiteral("--trust needs --tls"));
        // The fingerprint is stored normalized, so later comparisons are made in one form.
        r.trust = NormalizedFingerprint(parser.value(trust));
        if (r.trust.isEmpty())
            return fail(QStringLiteral("--trust '%1' is not a SHA-256 fingerprint (32 hex pairs)").arg(parser.value(trust)));
    }

    // The messages are loaded for every run, because the steps send messages by name. When no
    // --steps is given, "sequence" is used only as the file label in the error lines.
    if (run) {
        // The steps' messages are the saved ones, each sent with its own settings.
        r.messages = LoadSavedMessages(TIniFile(sources.settingsFile));
        // The saved sequence of that name, or the steps a file holds.
        const QString file = given(steps) ? parser.value(steps) : QStringLiteral("sequence");
        QByteArray text;
        if (!given(steps)) {
            const QList<SavedSequence> saved = LoadSequences(TIniFile(sources.settingsFile));
            const auto it = std::find_if(saved.begin(), saved.end(), [&](const SavedSequence &q) { return q.name == r.sequenceName; });
            if (it == saved.end())
                return fail(QStringLiteral("no saved sequence named '%1' in %2").arg(BytesToText(r.sequenceName), sources.settingsFile));
            text = it->steps;
        } else if (file == QLatin1String("-")) {
            // Without a reader for standard input the steps text is empty.
            text = sources.readStandardInput ? sources.readStandardInput() : QByteArray();
        } else {
            QFile in(file);
            if (!in.open(QIODevice::ReadOnly))
                return fail(QStringLiteral("--steps '%1': %2").arg(file, in.errorString()));
            text = in.readAll();
        }
        // Line breaks are normalized before parsing. The callback answers whether a saved message
        // of that name exists.
        r.sequence = ParseSequence(NormalizeLineBreaks(text, "\r\n"), [&r](const QByteArray &name) {
            return std::any_of(r.messages.begin(), r.messages.end(), [&](const SavedMessage &m) { return m.name == name; });
        });
        if (!r.sequence.errors.isEmpty()) {
            QStringList lines;
            for (const SequenceLineError &e : r.sequence.errors)
                lines << QStringLiteral("%1:%2: %3").arg(file).arg(e.line).arg(BytesToText(e.reason));
            return fail(lines.join(QLatin1Char('\n')));
        }
        if (r.sequence.steps.isEmpty())
            return fail(QStringLiteral("--steps '%1': no steps").arg(file));
        return r;
    }
    // listen and a saved message take no MESSAGE argument, and positional.at(2) would not exist
    // for them.
    if (listen || given(message))
        return r; // a saved message goes out as the window sends it
    // Safe to index: needed was 3 on this path, and the count was checked against it.
    const QString source = positional.at(2);
    // Line breaks become CR LF, as in the message box.
    if (source == QLatin1String("-")) {
        r.text = NormalizeLineBreaks(sources.readStandardInput ? sources.readStandardInput() : QByteArray(), "\r\n");
        // `echo 0102 | velmora send ...`: the line break that ends the input is no part of the hex text.
        if (DecodesHex(r.compose)) {
            // Only input read from standard input has its trailing CR LFs removed, and only when
            // it is decoded as hex; text passed as an argument keeps them.
            while (r.text.endsWith("\r\n"))
                r.text.chop(2);
        }
    } else {
        r.text = NormalizeLineBreaks(TextToBytes(source), "\r\n");
    }
    // Checked after normalization, so a line break inside the hex fails: "0102\r\n03" reports the
    // pair at offset 4.
    if (DecodesHex(r.compose)) {
        if (const qsizetype at = FirstBadHexPair(r.text); at >= 0)
            return fail(BadHexMessage(r.text, at));
    }
    return r;
}

QString CommandHelpText()
{
    // %1 is filled by checksumNames, so the help lists exactly the names that --checksum accepts.
    return QStringLiteral(
        "Commands (no display needed; the entries go to standard output as the log writes them):\n"
        "  velmora send [options] HOST PORT MESSAGE\n"
        "      Connect, send MESSAGE ('-': standard input), wait, and exit.\n"
        "      --hex                  MESSAGE is hex pairs, no separators (the default)\n"
        "      --text                 MESSAGE is text (Windows-1252; line breaks become CR LF)\n"
        "      --header MODE          length header: none (default), exclude or include\n"
        "      --per-line             one header per line (with --header exclude or include)\n"
        "      --checksum NAME        append a checksum: %1\n"
        "      --message NAME         send a saved message instead of MESSAGE, with its settings\n"
        "      --split                log received data as frames by the header mode\n"
        "      --frames N             wait for N frames (with --split) or N reads\n"
        "      --wait MS              the longest wait for the connection and after the send (2000)\n"
        "      --udp                  send over UDP: each packet one datagram (per line with --per-line)\n"
        "      --tls                  speak TLS; a certificate that fails verification ends with code 1\n"
        "      --trust SHA256         trust the server certificate with this fingerprint\n"
        "      --dump FILE            also write the entries to FILE, as Save Dump does\n"
        "  velmora listen [--address A] [--udp] [--split] [--header MODE] [--checksum NAME]\n"
        "                 [--frames N] [--wait MS] [--dump FILE] PORT\n"
        "      Listen on PORT (0: any free port) and log what arrives until N frames or the wait ends.\n"
        "  velmora run [--steps FILE] [--header MODE] [--split] [--checksum NAME] [--wait MS]\n"
        "              [--tls] [--trust SHA256] [--dump FILE] SEQUENCE HOST PORT\n"
        "      Connect and run the saved sequence SEQUENCE, or the steps FILE holds ('-': standard\n"
        "      input) under that name; its steps send saved messages. --wait bounds the connection.\n"
        "Exit codes: 0 done (the sequence passed); 1 socket, TLS or file error; 2 usage error; 3 the frames\n"
        "did not arrive in time (the sequence failed); 130 and 143 after SIGINT and SIGTERM.\n")
        .arg(checksumNames());
}

} // namespace velmora

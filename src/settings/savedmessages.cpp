/*
 * Turns saved messages to and from the numbered keys of their settings section, and applies the
 * user's changes to them. Reading walks Message1, Message2, ... until the first empty value, and
 * parsed drops values that do not read. Writing goes through TIniFile::Update: the stored values
 * are re-read under the file's lock, changes are applied to them, and store rewrites only keys
 * whose text differs, emptying those past the new end.
 */
#include "settings/savedmessages.h"

#include "core/hex.h"
#include "core/inttext.h"
#include "core/packet.h"
#include "settings/composesettings.h"
#include "settings/inidocument.h"
#include "settings/inifile.h"

#include <algorithm>

namespace velmora {

const QByteArray SavedMessagesSection("TfrmVelmoraMain.Messages");

namespace {

// Keys count from one: index 0 is "Message1".
QByteArray keyOf(qsizetype index)
{
    return "Message" + QByteArray::number(index + 1);
}

// Hex text of our own making: pairs of hex digits, nothing else.
bool isHexText(const QByteArray &text)
{
    if (text.size() % 2 != 0)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// A number the compose controls can show, else the default: an index out of range would leave its box blank.
int inRange(const QByteArray &text, int last)
{
    const qint32 n = StrToIntDef(text, 0);
    return n >= 0 && n <= last ? int(n) : 0;
}

// Reads keys in order until one reads empty. A missing key reads as empty too, so that is the
// listing's only bound.
template <typename Read>
QList<QByteArray> storedValues(Read read)
{
    QList<QByteArray> values;
    for (qsizetype i = 0;; ++i) {
        QByteArray value = read(keyOf(i));
        if (value.isEmpty())
            return values;
        values.append(std::move(value));
    }
}

QList<QByteArray> storedValues(const IniDocument &document)
{
    return storedValues([&](const QByteArray &key) { return document.value(SavedMessagesSection, key).value_or(QByteArray()); });
}

// Values that do not parse are dropped, so a message's place in the result can differ from its
// key's number.
QList<SavedMessage> parsed(const QList<QByteArray> &values)
{
    QList<SavedMessage> messages;
    for (const QByteArray &value : values) {
        if (std::optional<SavedMessage> m = ParseSavedMessage(value))
            messages.append(std::move(*m));
    }
    return messages;
}

// Makes the document hold `messages` in place of the values stored now.
void store(IniDocument &document, const QList<QByteArray> &stored, const QList<SavedMessage> &messages)
{
    QList<std::pair<QByteArray, QByteArray>> changed;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        QByteArray value = SavedMessageValue(messages.at(i));
        // Only differing values are written: with stored values a and b and new values a and c,
        // only Message2 changes. Values are compared by position, so a value that follows an
        // unreadable stored value moves up over it.
        if (i >= stored.size() || stored.at(i) != value)
            changed.append({keyOf(i), std::move(value)});
    }
    // An empty value ends the list, so what follows it is never read; emptied, a deleted text is gone.
    for (qsizetype i = messages.size(); i < stored.size(); ++i)
        changed.append({keyOf(i), QByteArray()});
    document.setValues(SavedMessagesSection, changed);
}

} // namespace

QByteArray SavedMessageValue(const SavedMessage &message)
{
    const ComposeDraft &d = message.draft;
    QByteArray value = IntToStr(d.msgType) + ',' + IntToStr(d.headerMode) + ',' + (d.headerPerLine ? '1' : '0')
        + ',' + StrToHex(message.name) + ',' + StrToHex(d.text);
    // Without a checksum the value stays as it always was.
    if (d.checksum.kind != NoChecksum)
        value += ',' + ChecksumSettingText(d.checksum, d.checksum.kind == CustomCrc);
    return value;
}

std::optional<SavedMessage> ParseSavedMessage(const QByteArray &value)
{
    const QList<QByteArray> fields = value.split(',');
    // Hex holds no commas, so the name and text fields split cleanly. An empty name is refused; an
    // empty text is allowed.
    if ((fields.size() != 5 && fields.size() != 6) || fields.at(3).isEmpty() || !isHexText(fields.at(3))
        || !isHexText(fields.at(4)))
        return std::nullopt;
    SavedMessage m;
    m.draft.msgType = inRange(fields.at(0), AsciiString);
    m.draft.headerMode = inRange(fields.at(1), IncludeHeader);
    // Any nonzero number turns the flag on; text that is not a number reads as 0, off.
    m.draft.headerPerLine = StrToIntDef(fields.at(2), 0) != 0;
    m.name = HexToStr(fields.at(3));
    m.draft.text = HexToStr(fields.at(4));
    if (fields.size() == 6) {
        m.draft.checksum = ReadChecksumSetting(fields.at(5), ChecksumChoice());
        // Custom parameters are kept only with Custom CRC, matching SavedMessageValue, which
        // writes them only then.
        if (m.draft.checksum.kind != CustomCrc)
            m.draft.checksum.custom = CrcParams();
    }
    return m;
}

QList<SavedMessage> LoadSavedMessages(const TIniFile &ini)
{
    return parsed(storedValues([&](const QByteArray &key) { return ini.ReadText(SavedMessagesSection, key, QByteArray()); }));
}

void SaveSavedMessages(TIniFile &ini, const QList<SavedMessage> &messages)
{
    // The stored values come from the document inside Update, so the comparison is with the file
    // as it stands under the lock.
    ini.Update([&](IniDocument &document) { store(document, storedValues(document), messages); });
}

void ApplySavedMessageChanges(QList<SavedMessage> &messages, const QList<SavedMessageChange> &changes)
{
    for (const SavedMessageChange &c : changes) {
        const auto found = std::find_if(messages.begin(), messages.end(),
                                        [&](const SavedMessage &m) { return m.name == c.name; });
        // Worked out before the switch for Delete and Move; when no message matches, it equals the
        // list size and is not used.
        const qsizetype at = found - messages.begin();
        switch (c.kind) {
        case SavedMessageChange::Save:
            if (found == messages.end())
                messages.append(c.message);
            else
                *found = c.message;
            break;
        case SavedMessageChange::Rename:
            // An empty new name is ignored, since its value would hold an empty name field, which
            // ParseSavedMessage refuses.
            if (found != messages.end() && !c.newName.isEmpty())
                found->name = c.newName;
            break;
        case SavedMessageChange::Delete:
            if (found != messages.end())
                messages.removeAt(at);
            break;
        case SavedMessageChange::Move:
            if (found != messages.end())
                messages.move(at, std::clamp<qsizetype>(at + c.by, 0, messages.size() - 1));
            break;
        }
    }
}

void ApplySavedMessageChanges(TIniFile &ini, const QList<SavedMessageChange> &changes)
{
    if (changes.isEmpty())
        return;
    ini.Update([&](IniDocument &document) {
        const QList<QByteArray> stored = storedValues(document);
        const QList<SavedMessage> before = parsed(stored);
        QList<SavedMessage> messages = before;
        ApplySavedMessageChanges(messages, changes);
        // An unchanged list is not stored, because store compares by position and would otherwise
        // rewrite keys around an unreadable stored value.
        if (messages != before)
            store(document, stored, messages);
    });
}

} // namespace velmora

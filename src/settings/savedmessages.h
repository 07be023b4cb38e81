#pragma once

#include "core/composedraft.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace velmora {

class TIniFile;

struct SavedMessage {
    QByteArray name;
    ComposeDraft draft;

    friend bool operator==(const SavedMessage &, const SavedMessage &) = default;
};

// One change the user made to the saved messages. It names the message it touches, so that it can be
// applied to the list as the file holds it when the change is made, whatever another copy of the program
// saved, renamed or deleted since the list was read.
struct SavedMessageChange {
    enum Kind { Save, Rename, Delete, Move };

    Kind kind = Save;
    QByteArray name;      // the message changed; for Save, the name of `message`
    QByteArray newName;   // Rename
    SavedMessage message; // Save: replaces the message of that name, or goes last when there is none
    int by = 0;           // Move: places towards the end, or towards the top when negative

    static SavedMessageChange save(const SavedMessage &message) { return {Save, message.name, {}, message, 0}; }
    static SavedMessageChange rename(const QByteArray &from, const QByteArray &to) { return {Rename, from, to, {}, 0}; }
    static SavedMessageChange remove(const QByteArray &name) { return {Delete, name, {}, {}, 0}; }
    static SavedMessageChange move(const QByteArray &name, int by) { return {Move, name, {}, {}, by}; }

    friend bool operator==(const SavedMessageChange &, const SavedMessageChange &) = default;
};

// Section of the settings file that holds the saved messages, one numbered key each ("Message1", ...),
// in menu order. Names and texts are stored as hex text so that no byte can upset the file's syntax.
extern const QByteArray SavedMessagesSection;

// The value of one key: "type,header,perline,<name as hex>,<text as hex>", then ",<checksum>" when the message
// has one (ChecksumSettingText, the custom parameters with "Custom CRC" only); and back. A value that does
// not hold a name gives nothing; a message type or header number out of range reads as the default, and a
// value without a checksum (as every message saved before checksums) or with one out of range as none.
QByteArray SavedMessageValue(const SavedMessage &message);
std::optional<SavedMessage> ParseSavedMessage(const QByteArray &value);

// The saved messages in order, up to the first missing or empty key. Reading never fails.
QList<SavedMessage> LoadSavedMessages(const TIniFile &ini);
// Makes the file hold `messages`: rewrites only the keys whose value changes and empties the keys of
// messages that are gone, in one write. A refused write raises EIniFileException and changes nothing.
void SaveSavedMessages(TIniFile &ini, const QList<SavedMessage> &messages);

// The changes in order, each to the list as the changes before it left it. A change whose message is
// gone does nothing; a message is found by its name, the first of that name when there are several.
void ApplySavedMessageChanges(QList<SavedMessage> &messages, const QList<SavedMessageChange> &changes);
// The same to the list the file holds, read and written back under the file's lock in one write.
void ApplySavedMessageChanges(TIniFile &ini, const QList<SavedMessageChange> &changes);

} // namespace velmora

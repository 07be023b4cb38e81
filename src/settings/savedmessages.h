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

// Section of the settings file that holds the saved messages, one numbered key each ("Message1", ...),
// in menu order. Names and texts are stored as hex text so that no byte can upset the file's syntax.
extern const QByteArray SavedMessagesSection;

// The value of one key: "type,header,perline,<name as hex>,<text as hex>"; and back. A value that does
// not hold a name gives nothing.
QByteArray SavedMessageValue(const SavedMessage &message);
std::optional<SavedMessage> ParseSavedMessage(const QByteArray &value);

// The saved messages in order, up to the first missing or empty key. Reading never fails.
QList<SavedMessage> LoadSavedMessages(const TIniFile &ini);
// Makes the file hold `messages`: writes only the keys whose value changes and empties the keys of
// messages that are gone, so adding or renaming one message is one write. A refused write raises
// EIniFileException; the keys written before it stay.
void SaveSavedMessages(TIniFile &ini, const QList<SavedMessage> &messages);

} // namespace velmora

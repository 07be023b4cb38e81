#include "settings/savedmessages.h"

#include "core/hex.h"
#include "core/inttext.h"
#include "settings/inifile.h"

namespace velmora {

const QByteArray SavedMessagesSection("TfrmVelmoraMain.Messages");

namespace {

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

QList<QByteArray> storedValues(const TIniFile &ini)
{
    QList<QByteArray> values;
    for (qsizetype i = 0;; ++i) {
        QByteArray value = ini.ReadText(SavedMessagesSection, keyOf(i), QByteArray());
        if (value.isEmpty())
            return values;
        values.append(std::move(value));
    }
}

} // namespace

QByteArray SavedMessageValue(const SavedMessage &message)
{
    const ComposeDraft &d = message.draft;
    return IntToStr(d.msgType) + ',' + IntToStr(d.headerMode) + ',' + (d.headerPerLine ? '1' : '0') + ','
        + StrToHex(message.name) + ',' + StrToHex(d.text);
}

std::optional<SavedMessage> ParseSavedMessage(const QByteArray &value)
{
    const QList<QByteArray> fields = value.split(',');
    if (fields.size() != 5 || fields.at(3).isEmpty() || !isHexText(fields.at(3)) || !isHexText(fields.at(4)))
        return std::nullopt;
    SavedMessage m;
    m.draft.msgType = StrToIntDef(fields.at(0), 0);
    m.draft.headerMode = StrToIntDef(fields.at(1), 0);
    m.draft.headerPerLine = StrToIntDef(fields.at(2), 0) != 0;
    m.name = HexToStr(fields.at(3));
    m.draft.text = HexToStr(fields.at(4));
    return m;
}

QList<SavedMessage> LoadSavedMessages(const TIniFile &ini)
{
    QList<SavedMessage> messages;
    for (const QByteArray &value : storedValues(ini)) {
        if (std::optional<SavedMessage> m = ParseSavedMessage(value))
            messages.append(std::move(*m));
    }
    return messages;
}

void SaveSavedMessages(TIniFile &ini, const QList<SavedMessage> &messages)
{
    const QList<QByteArray> stored = storedValues(ini);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QByteArray value = SavedMessageValue(messages.at(i));
        if (i >= stored.size() || stored.at(i) != value)
            ini.WriteText(SavedMessagesSection, keyOf(i), value);
    }
    // An empty value ends the list, so what follows it is never read; emptied, a deleted text is gone.
    for (qsizetype i = messages.size(); i < stored.size(); ++i)
        ini.WriteText(SavedMessagesSection, keyOf(i), QByteArray());
}

} // namespace velmora

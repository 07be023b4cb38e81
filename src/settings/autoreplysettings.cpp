/*
 * Stores auto-reply rules in one ini section under the keys Reply1, Reply2, and so on, each with
 * one comma-separated value: the on flag, the pattern kind's name, the delay, then the name,
 * pattern and reply as hex, so that commas in them cannot split fields. Loading reads the keys in
 * order until the first empty or missing one and skips values that do not parse. Saving and
 * switching off edit the document inside ini.Update.
 */
#include "settings/autoreplysettings.h"

#include "core/hex.h"
#include "core/inttext.h"
#include "settings/inidocument.h"
#include "settings/inifile.h"

#include <algorithm>

namespace velmora {

const QByteArray AutoRepliesSection("TfrmVelmoraMain.AutoReplies");

namespace {

QByteArray keyOf(qsizetype index)
{
    // Index 0 gives Reply1.
    return "Reply" + QByteArray::number(index + 1);
}

bool isHexText(const QByteArray &text)
{
    // The text must have even length and only hex digits; an empty field passes and becomes an
    // empty string.
    return text.size() % 2 == 0 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
}

} // namespace

QByteArray AutoReplyValue(const AutoReplyRule &rule)
{
    return QByteArray(rule.on ? "1" : "0") + ',' + PatternKindName(rule.kind) + ',' + IntToStr(rule.delayMs) + ','
        + StrToHex(rule.name) + ',' + StrToHex(rule.pattern) + ',' + StrToHex(rule.reply);
}

std::optional<AutoReplyRule> ParseAutoReply(const QByteArray &value)
{
    const QList<QByteArray> fields = value.split(',');
    // All six fields are checked before any is used, but a bad on flag or delay falls back to 0
    // instead of rejecting the value.
    if (fields.size() != 6 || !isHexText(fields.at(3)) || !isHexText(fields.at(4)) || !isHexText(fields.at(5)))
        return std::nullopt;
    const std::optional<PatternKind> kind = PatternKindFromName(fields.at(1).trimmed());
    if (!kind)
        return std::nullopt;
    AutoReplyRule rule;
    rule.on = StrToIntDef(fields.at(0), 0) != 0;
    rule.kind = *kind;
    // An out-of-range delay is clamped rather than refused: -5 becomes 0.
    rule.delayMs = std::clamp(StrToIntDef(fields.at(2), 0), 0, AutoReplyRule::MaxDelayMs);
    rule.name = HexToStr(fields.at(3));
    rule.pattern = HexToStr(fields.at(4));
    rule.reply = HexToStr(fields.at(5));
    return rule;
}

QList<AutoReplyRule> LoadAutoReplies(const TIniFile &ini)
{
    QList<AutoReplyRule> rules;
    // Example: with Reply1 good, Reply2 unparsable, Reply3 good and Reply4 empty, the rules from
    // Reply1 and Reply3 are returned.
    for (qsizetype i = 0;; ++i) {
        const QByteArray value = ini.ReadText(AutoRepliesSection, keyOf(i), QByteArray());
        if (value.isEmpty())
            return rules;
        if (std::optional<AutoReplyRule> rule = ParseAutoReply(value))
            rules.append(std::move(*rule));
    }
}

void SaveAutoReplies(TIniFile &ini, const QList<AutoReplyRule> &rules)
{
    ini.Update([&](IniDocument &document) {
        QList<std::pair<QByteArray, QByteArray>> values;
        for (qsizetype i = 0; i < rules.size(); ++i)
            values.append({keyOf(i), AutoReplyValue(rules.at(i))});
        // An empty value ends the list; the keys after it are emptied so that no old rule comes back.
        for (qsizetype i = rules.size(); document.value(AutoRepliesSection, keyOf(i)).value_or(QByteArray()).size() > 0; ++i)
            values.append({keyOf(i), QByteArray()});
        document.setValues(AutoRepliesSection, values);
    });
}

void SwitchOffAutoReply(TIniFile &ini, const AutoReplyRule &rule)
{
    // Only a stored rule equal in every field to this one, switched on, counts as a match; the
    // first match is rewritten in place as off, and the rest of the list is left alone.
    AutoReplyRule on = rule;
    on.on = true;
    AutoReplyRule off = rule;
    off.on = false;
    ini.Update([&](IniDocument &document) {
        for (qsizetype i = 0;; ++i) {
            const QByteArray value = document.value(AutoRepliesSection, keyOf(i)).value_or(QByteArray());
            if (value.isEmpty())
                return;
            if (ParseAutoReply(value) == on) {
                document.setValue(AutoRepliesSection, keyOf(i), AutoReplyValue(off));
                return;
            }
        }
    });
}

} // namespace velmora

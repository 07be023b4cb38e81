#pragma once

#include "core/autoreplyrule.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace velmora {

class TIniFile;

// Section of the settings file that holds the auto replies, one numbered key each ("Reply1", ...) in order.
extern const QByteArray AutoRepliesSection;

// "<on 0|1>,<kind>,<delay ms>,<name hex>,<pattern hex>,<reply message name hex>", and back. A value that
// does not read (a field missing, bad hex, an unknown kind) gives nothing; a delay out of range is clamped.
QByteArray AutoReplyValue(const AutoReplyRule &rule);
std::optional<AutoReplyRule> ParseAutoReply(const QByteArray &value);

// The rules in order, up to the first missing or empty key; values that do not read are skipped.
QList<AutoReplyRule> LoadAutoReplies(const TIniFile &ini);
// Makes the file hold `rules` in one write, emptying the keys of rules that are gone. A refused write
// raises EIniFileException and changes nothing.
void SaveAutoReplies(TIniFile &ini, const QList<AutoReplyRule> &rules);
// Stores `rule` switched off where the file holds it switched on, leaving every other rule as the file holds
// it: what another copy of the program saved meanwhile stays. Nothing when the file does not hold it.
void SwitchOffAutoReply(TIniFile &ini, const AutoReplyRule &rule);

} // namespace velmora

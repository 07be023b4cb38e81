/*
 * Stores sequences as numbered keys Sequence1, Sequence2, ... that hold the hex of name and steps.
 * LoadSequences reads until the first empty value and skips values that do not parse.
 * SaveSequences writes every key in one Update under the file's lock.
 */
#include "settings/sequencesettings.h"

#include "core/hex.h"
#include "settings/inidocument.h"
#include "settings/inifile.h"

#include <algorithm>

namespace velmora {

const QByteArray SequencesSection("TfrmVelmoraMain.Sequences");

namespace {

QByteArray keyOf(qsizetype index)
{
    return "Sequence" + QByteArray::number(index + 1);
}

bool isHexText(const QByteArray &text)
{
    return text.size() % 2 == 0 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
}

} // namespace

QByteArray SavedSequenceValue(const SavedSequence &sequence)
{
    return StrToHex(sequence.name) + ',' + StrToHex(sequence.steps);
}

std::optional<SavedSequence> ParseSavedSequence(const QByteArray &value)
{
    const QList<QByteArray> fields = value.split(',');
    // Exactly two fields are needed; hex has no commas. Empty steps are allowed, an empty name is
    // not.
    if (fields.size() != 2 || fields.at(0).isEmpty() || !isHexText(fields.at(0)) || !isHexText(fields.at(1)))
        return std::nullopt;
    return SavedSequence{HexToStr(fields.at(0)), HexToStr(fields.at(1))};
}

QList<SavedSequence> LoadSequences(const TIniFile &ini)
{
    QList<SavedSequence> sequences;
    for (qsizetype i = 0;; ++i) {
        const QByteArray value = ini.ReadText(SequencesSection, keyOf(i), QByteArray());
        if (value.isEmpty())
            return sequences;
        // An unreadable value is skipped but does not end the reading; only an empty one does.
        if (std::optional<SavedSequence> s = ParseSavedSequence(value))
            sequences.append(std::move(*s));
    }
}

void SaveSequences(TIniFile &ini, const QList<SavedSequence> &sequences)
{
    ini.Update([&](IniDocument &document) {
        QList<std::pair<QByteArray, QByteArray>> values;
        for (qsizetype i = 0; i < sequences.size(); ++i)
            values.append({keyOf(i), SavedSequenceValue(sequences.at(i))});
        // Empties stored keys past the new count, up to the first empty one: with three stored and
        // one saved, Sequence2 and Sequence3 are emptied.
        for (qsizetype i = sequences.size(); document.value(SequencesSection, keyOf(i)).value_or(QByteArray()).size() > 0; ++i)
            values.append({keyOf(i), QByteArray()});
        document.setValues(SequencesSection, values);
    });
}

} // namespace velmora

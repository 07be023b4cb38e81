#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace velmora {

class TIniFile;

struct SavedSequence {
    QByteArray name;
    QByteArray steps; // the text as the user wrote it

    friend bool operator==(const SavedSequence &, const SavedSequence &) = default;
};

// Section of the settings file that holds the sequences, "Sequence1=<name hex>,<steps text hex>", ... in order.
extern const QByteArray SequencesSection;

QByteArray SavedSequenceValue(const SavedSequence &sequence);
// Nothing for a value without a name or with bad hex.
std::optional<SavedSequence> ParseSavedSequence(const QByteArray &value);

// Up to the first missing or empty key; values that do not read are skipped.
QList<SavedSequence> LoadSequences(const TIniFile &ini);
// In one write, emptying the keys of sequences that are gone; a refused write raises EIniFileException.
void SaveSequences(TIniFile &ini, const QList<SavedSequence> &sequences);

} // namespace velmora

#pragma once

#include "core/backend/SpeakerMemoryDiagnosis.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <map>

// The rules of the two speaker editors that need no view: what a typed name may be, what the batch
// editor hands on, and how the chip and the voice-memory diagnosis read.
namespace tavik::SpeakerNamePolicy {

// Longest name, in Unicode scalars (a character made of several scalars counts each).
inline constexpr qsizetype maximumNameScalars = 32;

// A typed name as it is validated, compared and sent: white space and line breaks dropped at both
// ends.
QString trimmed(const QString &typed);

// Whether the label editor may save `draft` for a segment now labelled `currentSpeaker`. The
// unchanged name may be saved only to remember the voice.
bool isValidName(const QString &draft, const QString &currentSpeaker, bool rememberVoice);

// The batch editor's fields, keyed by the speaker's current name. A speaker without a field
// counts as unchanged.
using Drafts = QHash<QString, QString>;
// Whether any field differs from its speaker after trimming, an emptied field included.
bool hasBatchEdits(const QStringList &speakers, const Drafts &drafts);
// Old name → new name for every field that holds a new, non-empty name.
std::map<QString, QString> batchRenames(const QStringList &speakers, const Drafts &drafts);
// The batch editor's fields once the labels became `current`, so that a rename never looks like
// another speaker's: a label still there keeps its field's place; a field whose label went takes
// the label `renames` (old name → new name) gave it, else the next label that is new, in
// `current`'s order; labels left over follow at the end, and fields left over go.
QStringList keepPlaces(const QStringList &shown, const std::map<QString, QString> &renames, const QStringList &current);

// The chip's text: the speaker, or "对话人" for a segment without one.
QString chipText(const QString &speaker);
// What the voice memory's diagnosis of a segment shows: its last decision (reason, sample
// version, one line per candidate, the manual-correction note), or that there is none.
QStringList diagnosisLines(const SpeakerMemoryDiagnosis &diagnosis);

} // namespace tavik::SpeakerNamePolicy

/*
 * Turns what the user types into speaker names and decides how the editor's fields follow the
 * labels. Text goes through trimmed() before it is validated or compared, so the single-label
 * check and the two batch functions agree on what counts as a change. The functions share no
 * state: each works from its arguments alone and returns a new value.
 */
#include "app/speakers/SpeakerNamePolicy.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik::SpeakerNamePolicy {

QString trimmed(const QString &typed)
{
    // QChar::isSpace covers the Unicode separators, the ASCII controls of white space and U+0085.
    return typed.trimmed();
}

bool isValidName(const QString &draft, const QString &currentSpeaker, bool rememberVoice)
{
    const QString name = trimmed(draft);
    if (name.isEmpty())
        return false;
    // Counted in UTF-32, so a character outside the BMP counts once although QString stores it as
    // two units: 20 such emoji are 40 units but 20 scalars, and pass.
    const QList<uint> scalars = name.toUcs4();
    if (scalars.size() > maximumNameScalars)
        return false;
    if (name == currentSpeaker && !rememberVoice)
        return false;
    // Trimming has already dropped control characters of white space at the ends, so this mainly
    // refuses inner ones: a tab (0x09) between two words makes the name invalid.
    return std::none_of(scalars.cbegin(), scalars.cend(), [](uint scalar) { return scalar < 0x20; });
}

bool hasBatchEdits(const QStringList &speakers, const Drafts &drafts)
{
    return std::any_of(speakers.cbegin(), speakers.cend(), [&](const QString &speaker) {
        const auto field = drafts.constFind(speaker);
        // An emptied field counts as an edit here but gives no entry in batchRenames(), so true
        // does not promise a rename.
        return field != drafts.cend() && trimmed(*field) != speaker;
    });
}

std::map<QString, QString> batchRenames(const QStringList &speakers, const Drafts &drafts)
{
    std::map<QString, QString> renames;
    for (const QString &speaker : speakers) {
        const auto field = drafts.constFind(speaker);
        if (field == drafts.cend())
            continue;
        const QString name = trimmed(*field);
        if (!name.isEmpty() && name != speaker)
            renames.emplace(speaker, name);
    }
    return renames;
}

QStringList keepPlaces(const QStringList &shown, const std::map<QString, QString> &renames, const QStringList &current)
{
    // The slots start as null strings, and null marks a slot as still free in the passes below.
    QStringList places(shown.size());
    QSet<QString> placed;
    for (qsizetype slot = 0; slot < shown.size(); ++slot) {
        if (current.contains(shown[slot]) && !placed.contains(shown[slot])) {
            places[slot] = shown[slot];
            placed.insert(shown[slot]);
        }
    }
    // Runs only after all surviving labels have claimed their slots. With shown [A, B], A renamed
    // to B and current [B], B keeps slot 1; slot 0 finds B already placed, stays null and is
    // dropped, giving [B].
    for (qsizetype slot = 0; slot < shown.size(); ++slot) {
        const auto renamed = renames.find(shown[slot]);
        if (places[slot].isNull() && renamed != renames.end() && current.contains(renamed->second)
            && !placed.contains(renamed->second)) {
            places[slot] = renamed->second;
            placed.insert(renamed->second);
        }
    }
    QStringList newcomers;
    for (const QString &label : current) {
        if (!placed.contains(label) && !newcomers.contains(label))
            newcomers.append(label);
    }
    QStringList result;
    // With shown [A, B], A renamed to X and current [X, N, M], X takes slot 0, N fills the free
    // slot 1 and M is left for the end: [X, N, M].
    for (const QString &place : std::as_const(places)) {
        if (!place.isNull())
            result.append(place);
        else if (!newcomers.isEmpty())
            result.append(newcomers.takeFirst());
    }
    return result + newcomers;
}

QString chipText(const QString &speaker)
{
    return speaker.isEmpty() ? u"对话人"_s : speaker;
}

QStringList diagnosisLines(const SpeakerMemoryDiagnosis &diagnosis)
{
    if (diagnosis.decisions.empty())
        return {u"此句尚无声纹匹配记录"_s};
    const SpeakerMemoryDiagnosis::Decision &decision = diagnosis.decisions.back();
    QStringList lines{decision.reasonText(), u"样本版本 "_s + QString::number(decision.library_revision)};
    for (const SpeakerMemoryDiagnosis::Candidate &candidate : decision.candidates)
        lines << candidate.display_name + u"：相似度 "_s + QString::number(candidate.score, 'f', 3);
    if (diagnosis.manual)
        lines << u"当前归属由人工修正保护"_s;
    return lines;
}

} // namespace tavik::SpeakerNamePolicy

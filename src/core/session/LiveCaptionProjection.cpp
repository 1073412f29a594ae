/*
 * Keeps final captions, previews and their translations per audio source, and derives the shown
 * caption from these maps. Both apply() methods update the maps and then call project(), except
 * that a rejected preview returns early. offer() decides whether a newcomer takes its source's
 * place, while project() compares the winners across sources. The source line and the translation
 * line are picked independently, so they can come from different segments.
 */
#include "core/session/LiveCaptionProjection.h"

#include <tuple>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

const QString emptySourceToken = u"empty-source"_s;
const QString emptyTranslationToken = u"empty-translation"_s;

QString segmentToken(qint64 id)
{
    // The prefix keeps segment 7 ("segment:7") distinct from revision 7 of a preview
    // ("preview:mic:7").
    return u"segment:"_s + QString::number(id);
}

// The revision, not the utterance's seq: each revision is a different thing on screen.
QString previewToken(const SubtitlePreview &preview)
{
    return u"preview:"_s + preview.source + u':' + QString::number(preview.revision);
}

QString previewSpeaker(const QString &source)
{
    return source == u"mic"_s ? u"我"_s : u"会议"_s;
}

bool isPreviewSource(const QString &source)
{
    return source == u"mic"_s || source == u"system"_s;
}

} // namespace

bool LiveCaptionProjection::CaptionOrder::operator<(const CaptionOrder &other) const
{
    // Start time decides first: a preview at 1000–3000 ms outranks a final caption at 500–9000 ms.
    // With equal times the final one wins, 1 against 0.
    const auto times = std::tie(startMs, endMs, finalPriority, revision);
    const auto otherTimes = std::tie(other.startMs, other.endMs, other.finalPriority, other.revision);
    if (times != otherTimes)
        return times < otherTimes;
    return source < other.source;
}

// Starts with the same tokens project() sets when it finds nothing, so an empty projection has one
// form for operator==.
LiveCaptionProjection::LiveCaptionProjection()
    : m_sourceDisplayToken(emptySourceToken), m_translationDisplayToken(emptyTranslationToken)
{
}

bool LiveCaptionProjection::shouldReplace(const CaptionCandidate *current, const CaptionCandidate &candidate)
{
    // The same segment or preview revision always replaces itself, even with earlier times.
    return current == nullptr || current->token == candidate.token || current->order < candidate.order;
}

void LiveCaptionProjection::offer(std::map<QString, CaptionCandidate> &candidates, CaptionCandidate candidate)
{
    const auto it = candidates.find(candidate.order.source);
    if (it == candidates.end())
        candidates.emplace(candidate.order.source, std::move(candidate));
    else if (shouldReplace(&it->second, candidate))
        it->second = std::move(candidate);
}

void LiveCaptionProjection::apply(const Segment &segment)
{
    // With an empty text the translation becomes the source line; it then equals displayText below
    // and is not offered as a translation too.
    const QString &displayText = segment.text.isEmpty() ? segment.translation : segment.text;
    const CaptionOrder order{segment.start_ms, segment.end_ms, 1, segment.id, segment.source};
    const QString token = segmentToken(segment.id);
    offer(m_finalSources, CaptionCandidate{order, token, segment.id, segment.speaker, displayText});

    // A translation that only repeats the text is no translation.
    const QString translation = segment.translation.trimmed();
    // Trimming serves only the comparison; the translation is stored as received.
    if (!translation.isEmpty() && translation != displayText.trimmed()) {
        offer(m_finalTranslations, CaptionCandidate{order, token, segment.id, segment.speaker, segment.translation});
        const auto previewTranslation = m_previewTranslations.find(segment.source);
        // Goes unless it outranks this final translation. Without a final translation it stays, so
        // the translation line does not go blank while one is awaited.
        if (previewTranslation != m_previewTranslations.end() && !(order < previewTranslation->second.order))
            m_previewTranslations.erase(previewTranslation);
    }

    const auto preview = m_previews.find(segment.source);
    // Only end times count here: a final ending at 2000 ms drops a preview ending at 2000 but
    // keeps one that has run on to 2500.
    if (preview != m_previews.end() && segment.end_ms >= preview->second.end_ms)
        m_previews.erase(preview);

    project();
}

void LiveCaptionProjection::apply(const SubtitlePreview &preview)
{
    // Rejected before any map is touched. Revisions start at 1, and a preview needs a positive
    // duration and visible text.
    if (preview.type != u"preview"_s || !isPreviewSource(preview.source) || preview.revision < 1
        || preview.start_ms >= preview.end_ms || preview.text.trimmed().isEmpty())
        return;

    const CaptionOrder order{preview.start_ms, preview.end_ms, 0, preview.revision, preview.source};
    const auto finalSource = m_finalSources.find(preview.source);
    // Against a final at 1000–2000 ms, a preview with the same times loses on finalPriority, while
    // one at 1000–2500 passes.
    if (finalSource != m_finalSources.end() && !(finalSource->second.order < order))
        return;

    const auto stored = m_previews.find(preview.source);
    if (stored != m_previews.end()) {
        const SubtitlePreview &existing = stored->second;
        // Revisions of a stored preview may only rise; the same revision with other times or text
        // is refused below.
        if (preview.revision < existing.revision)
            return;
        // An identical repeat passes so that a translation arriving later for the same revision is taken.
        if (preview.revision == existing.revision
            && (preview.start_ms != existing.start_ms || preview.end_ms != existing.end_ms
                || preview.text != existing.text))
            return;
        stored->second = preview;
    } else {
        m_previews.emplace(preview.source, preview);
    }

    const QString translation = preview.translation.trimmed();
    // The translation may belong to an earlier wording than the current text, so it is compared
    // with the wording it was made from, when that is given.
    const QString translatedFrom = preview.translation_source_text ? preview.translation_source_text->trimmed()
                                                                   : preview.text.trimmed();
    if (!translation.isEmpty() && translation != translatedFrom) {
        // The stored translation outlives a later revision that brings none, since only an
        // accepted offer or a final translation replaces or removes it.
        offer(m_previewTranslations,
              CaptionCandidate{order, previewToken(preview), std::nullopt, previewSpeaker(preview.source),
                               preview.translation});
    }

    project();
}

void LiveCaptionProjection::project()
{
    // Final captions come before previews, so that at an equal order the first one found wins.
    const CaptionCandidate *bestSource = nullptr;
    for (const auto &[source, candidate] : m_finalSources) {
        if (bestSource == nullptr || bestSource->order < candidate.order)
            bestSource = &candidate;
    }
    // Declared outside the loop because bestSource may point into it until the fields are copied
    // below.
    std::optional<CaptionCandidate> previewCandidate;
    for (const auto &[source, preview] : m_previews) {
        const CaptionOrder order{preview.start_ms, preview.end_ms, 0, preview.revision, preview.source};
        if (bestSource == nullptr || bestSource->order < order) {
            previewCandidate = CaptionCandidate{order, previewToken(preview), std::nullopt,
                                                previewSpeaker(preview.source), preview.text};
            bestSource = &*previewCandidate;
        }
    }
    // Fields are rewritten together, so ID, token, speaker and text describe the same caption; a
    // preview leaves the segment ID empty.
    if (bestSource != nullptr) {
        m_sourceSegmentID = bestSource->segmentID;
        m_sourceDisplayToken = bestSource->token;
        m_speaker = bestSource->speaker;
        m_source = bestSource->text;
    } else {
        m_sourceSegmentID.reset();
        m_sourceDisplayToken = emptySourceToken;
        m_speaker.clear();
        m_source.clear();
    }

    const CaptionCandidate *bestTranslation = nullptr;
    for (const auto *candidates : {&m_finalTranslations, &m_previewTranslations}) {
        for (const auto &[source, candidate] : *candidates) {
            if (bestTranslation == nullptr || bestTranslation->order < candidate.order)
                bestTranslation = &candidate;
        }
    }
    if (bestTranslation != nullptr) {
        m_translationSegmentID = bestTranslation->segmentID;
        m_translationDisplayToken = bestTranslation->token;
        m_translation = bestTranslation->text;
    } else {
        // Resets what an earlier call may have set.
        m_translationSegmentID.reset();
        m_translationDisplayToken = emptyTranslationToken;
        m_translation.clear();
    }
}

} // namespace tavik

// The live caption: the projection of the subtitle stream, published as the live window's lines.
#include "app/live/LiveCaption.h"

#include "app/meeting/SegmentListModel.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// The result is a copy, so it stays valid after the list changes. It is empty in two cases: the
// projection names no segment, or the list does not hold the one it names.
std::optional<Segment> heldSegment(const SegmentListModel &list, const std::optional<qint64> &id)
{
    const Segment *segment = id ? list.find(*id) : nullptr;
    return segment ? std::optional<Segment>(*segment) : std::nullopt;
}

QVariant wireForm(const std::optional<Segment> &segment)
{
    return segment ? QVariant(segment->toJson().toVariantMap()) : QVariant();
}

} // namespace

LiveCaption::LiveCaption(const SegmentListModel &transcript, QObject *parent)
    : QObject(parent), m_transcript(transcript)
{
}

std::optional<Segment> LiveCaption::sourceSegment() const
{
    return heldSegment(m_transcript, m_projection.sourceSegmentID());
}

std::optional<Segment> LiveCaption::translationSegment() const
{
    return heldSegment(m_transcript, m_projection.translationSegmentID());
}

QVariant LiveCaption::sourceSegmentVariant() const
{
    return wireForm(sourceSegment());
}

QVariant LiveCaption::translationSegmentVariant() const
{
    return wireForm(translationSegment());
}

// Compares the IDs behind the two lines. With source ID 7, a translation line on ID 6, or on no
// segment the transcript holds, gives true; a translation line on 7 gives false. A source line
// without a segment in the transcript is never pending.
bool LiveCaption::isSourceTranslationPending() const
{
    const std::optional<qint64> &sourceID = m_projection.sourceSegmentID();
    if (!sourceID || !m_transcript.find(*sourceID))
        return false;
    const std::optional<Segment> translated = translationSegment();
    return !translated || translated->id != *sourceID;
}

void LiveCaption::present(const SubtitlePreview &preview)
{
    // Copies taken before apply() changes the projection; the comparisons below need the old
    // values.
    const QString sourceToken = m_projection.sourceDisplayToken();
    const QString source = m_projection.source();
    const QString translationToken = m_projection.translationDisplayToken();
    const QString translation = m_projection.translation();
    m_projection.apply(preview);
    publish();
    // Both flags only feed the log line, since publish() has already notified all three texts. The
    // token is compared as well as the text, so a new caption that repeats the same words still
    // counts as a change.
    const bool sourceChanged = m_projection.sourceDisplayToken() != sourceToken || m_projection.source() != source;
    const bool translationChanged = m_projection.translationDisplayToken() != translationToken
        || m_projection.translation() != translation;
    qCDebug(lcApp).noquote() << u"streaming preview projection meeting=%1 source=%2 revision=%3 source_token=%4 "
                                u"translation_token=%5 source_changed=%6 translation_changed=%7"_s.arg(
                                    preview.meeting_id, preview.source, QString::number(preview.revision),
                                    m_projection.sourceDisplayToken(), m_projection.translationDisplayToken(),
                                    boolText(sourceChanged), boolText(translationChanged));
}

void LiveCaption::present(const Segment &segment)
{
    // Final segments are compared by segment ID, where the preview overload compares display
    // tokens. In the log line, -1 stands for no segment.
    const std::optional<qint64> sourceID = m_projection.sourceSegmentID();
    const QString source = m_projection.source();
    const std::optional<qint64> translationID = m_projection.translationSegmentID();
    const QString translation = m_projection.translation();
    m_projection.apply(segment);
    publish();
    const bool sourceChanged = m_projection.sourceSegmentID() != sourceID || m_projection.source() != source;
    const bool translationChanged = m_projection.translationSegmentID() != translationID
        || m_projection.translation() != translation;
    qCDebug(lcApp).noquote() << u"live caption projection segment=%1 source_id=%2 translation_id=%3 "
                                u"source_changed=%4 translation_changed=%5"_s.arg(
                                    QString::number(segment.id),
                                    QString::number(m_projection.sourceSegmentID().value_or(-1)),
                                    QString::number(m_projection.translationSegmentID().value_or(-1)),
                                    boolText(sourceChanged), boolText(translationChanged));
}

void LiveCaption::refreshFromTranscript()
{
    // The replay starts from an empty projection, so preview text that is not in the transcript
    // drops out. Folding into a local and publishing once gives the views one update instead of
    // one per segment.
    LiveCaptionProjection projection;
    for (const Segment &segment : m_transcript.segments())
        projection.apply(segment);
    m_projection = std::move(projection);
    publish();
}

void LiveCaption::reset()
{
    m_projection = LiveCaptionProjection{};
    publish();
}

void LiveCaption::publish()
{
    // The texts are copies held by this object, while tokens and segment IDs are read straight
    // from the projection. Any change to m_projection therefore needs a publish(), or the lines
    // keep the old words beside the new tokens.
    storeSpeaker(m_projection.speaker());
    storeSource(m_projection.source());
    storeTranslation(m_projection.translation());
}

} // namespace tavik

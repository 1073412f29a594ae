// Exporting the review as Markdown with an MP3 beside it, and playing the meeting's recording.
#include "app/model/AppModel.h"

#include "app/export/MeetingAudioExportService.h"
#include "app/export/MeetingExportService.h"
#include "core/export/MeetingMarkdownBuilder.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QFileInfo>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

// Takes the backend's markdown when the review is ready and a locally built one otherwise, asks
// for a destination, writes the file and then encodes the MP3 next to it. The markdown is the part
// that must succeed: a failed write ends the export, while a failed MP3 only turns the closing
// notice into a warning.
QCoro::Task<void> AppModel::exportMarkdown()
{
    if (m_isUIPreviewMode) {
        qCCritical(lcApp).noquote() << u"markdown export ignored in UI preview mode"_s;
        co_return;
    }
    if (!canExportMeetingRecord()) {
        showPersistentError(u"会议记录尚未准备好，无法导出"_s);
        co_return;
    }
    // The model may start another meeting while this one is written: every step names this one.
    const QString meetingID = m_meetingID;
    // Raised before the first suspension; each later return that still has a model lowers it
    // again, so a new early exit has to do the same.
    setExporting(true);
    QPointer<AppModel> self(this);

    QString markdown;
    // For a review that never became ready, its own error is the reason given to the local
    // markdown; it may be empty.
    std::optional<QString> fallbackReason = m_reviewError;
    bool useFallback = !m_reviewReady;
    if (m_reviewReady) {
        try {
            // Inside the try, so an exception from getting the client leads to the local fallback
            // just like a failed request.
            std::shared_ptr<MeetingBackendClient> client = requireClient();
            auto exporting = client->exportMarkdown(meetingID);
            markdown = co_await exporting;
        } catch (const std::exception &error) {
            useFallback = true;
            fallbackReason = describeError(error);
        }
        if (!self)
            co_return;
        // In this branch only the catch above can have set useFallback, and it set fallbackReason
        // too, so the dereference below has a value.
        if (useFallback) {
            qCCritical(lcApp).noquote()
                << u"server markdown export failed; using local transcript fallback meeting=%1 error=%2"_s.arg(
                       meetingID, *fallbackReason);
        }
    }
    if (useFallback) {
        auto building = buildLocalMarkdownFallback(meetingID, fallbackReason);
        markdown = co_await building;
        if (!self)
            co_return;
    }

    std::optional<QString> destination;
    try {
        auto choosing = MeetingExportService::chooseMarkdownDestination(*m_saveDialog, meetingID);
        destination = co_await choosing;
    } catch (const std::exception &error) {
        // The dialog may have outlasted the model, so the error is reported only if the model
        // still exists.
        if (self) {
            report(error, u"导出失败"_s);
            setExporting(false);
        }
        co_return;
    }
    if (!self)
        co_return;
    // No destination means the dialog was cancelled: nothing is written and no notice is shown.
    if (!destination) {
        qCInfo(lcApp).noquote() << u"markdown export cancelled meeting=%1"_s.arg(meetingID);
        setExporting(false);
        co_return;
    }

    // Nothing suspends between the last check of self and this write, so the catch may use the
    // model without testing it again.
    try {
        MeetingExportService::writeMarkdown(*destination, markdown);
    } catch (const std::exception &error) {
        report(error, u"导出失败"_s);
        setExporting(false);
        co_return;
    }

    // Encoded on the thread pool; the main thread stays responsive and isExporting stays raised.
    const QString audioPath = MeetingExportService::audioDestination(*destination);
    // Kept for later instead of being shown in the catch, because the encoding suspended and self
    // has to be tested before the model is touched.
    std::optional<QString> audioFailure;
    try {
        auto encoding = MeetingAudioExportService::exportMixedMP3(meetingID, audioPath);
        co_await encoding;
    } catch (const std::exception &error) {
        audioFailure = describeError(error);
    }
    if (!self)
        co_return;
    const QString markdownName = QFileInfo(*destination).fileName();
    if (audioFailure) {
        qCCritical(lcApp).noquote()
            << u"meeting audio export failed after markdown export meeting=%1 markdown=%2 error=%3"_s.arg(
                   meetingID, *destination, *audioFailure);
        // The markdown file is already on disk and stays there, so this is a warning that names it
        // and not a failed export.
        setOperationNotice(UserNotice{UserNotice::Level::warning,
                                      u"已导出 "_s + markdownName + u"，但 MP3 未生成："_s + *audioFailure,
                                      UserNotice::Presentation::persistent});
    } else {
        qCInfo(lcApp).noquote() << u"meeting record exported meeting=%1 markdown=%2 audio=%3"_s.arg(
            meetingID, *destination, audioPath);
        setOperationNotice(UserNotice{UserNotice::Level::info,
                                      u"已导出 "_s + markdownName + u" 和 "_s + QFileInfo(audioPath).fileName(),
                                      UserNotice::Presentation::persistent});
    }
    setExporting(false);
}

// A QCoro task starts at once and runs on after its handle is dropped, so the export outlives this
// call; nobody awaits it, and its outcome shows only through notices and the log.
void AppModel::exportMeetingRecord()
{
    auto running = exportMarkdown();
    Q_UNUSED(running);
}

// Prefers the segments the backend has stored and falls back to those in memory when the request
// fails or returns an empty list: with 12 segments in memory and none returned, the 12 are
// exported. The parameters are values because the coroutine reads them after it has suspended.
QCoro::Task<QString> AppModel::buildLocalMarkdownFallback(QString meetingID, std::optional<QString> reason)
{
    // Copied before the first suspension, so there is a transcript to build from even if the model
    // goes away meanwhile.
    QList<Segment> chosen = segments();
    QPointer<AppModel> self(this);
    std::optional<std::vector<Segment>> persisted;
    std::optional<QString> failure;
    try {
        std::shared_ptr<MeetingBackendClient> client = requireClient();
        auto listing = client->listSegments(meetingID);
        persisted = co_await listing;
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (failure) {
        qCCritical(lcApp).noquote()
            << u"persisted segment refresh failed; exporting current client transcript meeting=%1 error=%2"_s.arg(
                   meetingID, *failure);
    } else if (self && !persisted->empty()) {
        chosen = QList<Segment>(persisted->cbegin(), persisted->cend());
        setSegments(chosen);
    }
    std::optional<MeetingSummary> summary = self ? m_reviewSummary : std::nullopt;
    co_return MeetingMarkdownBuilder::build(meetingID, std::vector<Segment>(chosen.cbegin(), chosen.cend()),
                                            summary, reason);
}

// Uses the summary's duration unless it is missing or negative, then the latest segment end. Zero
// counts as a valid duration; without segments, or with only negative ends, there is no result.
std::optional<qint64> AppModel::reviewDurationMilliseconds() const
{
    if (m_reviewSummary && m_reviewSummary->duration_ms && *m_reviewSummary->duration_ms >= 0)
        return m_reviewSummary->duration_ms;
    if (segments().isEmpty())
        return std::nullopt;
    // Searches all ends instead of taking the last segment, since a later segment may end earlier:
    // ends of 4000, 9000 and 7500 give 9000.
    const auto latest = std::max_element(segments().cbegin(), segments().cend(),
                                         [](const Segment &a, const Segment &b) { return a.end_ms < b.end_ms; });
    if (latest->end_ms < 0)
        return std::nullopt;
    return latest->end_ms;
}

// Shared end of both ways to move the playback, by segment and by position. The caller decides
// which segment is marked, and an empty ID clears the mark.
void AppModel::seekMeetingPlayback(qint64 positionMilliseconds, std::optional<qint64> selectedSegmentID)
{
    setSelectedPlaybackSegmentID(selectedSegmentID);
    // The player's seek pauses and clamps into the recording.
    m_meetingAudioPlayer->seek(positionMilliseconds);
    setPlaybackError(std::nullopt);
}

void AppModel::selectPlaybackSegment(const Segment &segment)
{
    if (m_sessionMode != MeetingExperienceMode::meeting)
        return;
    seekMeetingPlayback(segment.start_ms, segment.id);
    qCInfo(lcApp).noquote() << u"meeting playback position selected meeting=%1 segment=%2 start_ms=%3"_s.arg(
        m_meetingID, QString::number(segment.id), QString::number(segment.start_ms));
}

// An ID that is not in the list is ignored, leaving position and selection as they were.
void AppModel::selectPlaybackSegment(qint64 segmentID)
{
    if (const Segment *segment = m_segmentList->find(segmentID))
        selectPlaybackSegment(*segment);
}

// Moves to a free position and marks the segment that goes with it. Only the start is compared, so
// a position in the pause after a segment still marks that segment, and one before the first start
// marks none.
void AppModel::seekMeetingPlayback(qint64 positionMilliseconds)
{
    if (m_sessionMode != MeetingExperienceMode::meeting)
        return;
    // std::clamp requires the upper bound not to be below 0; a duration of 0 turns every request
    // into position 0.
    const qint64 position = std::clamp<qint64>(positionMilliseconds, 0, m_meetingAudioPlayer->durationMilliseconds());
    std::optional<qint64> selected;
    // The first match from the back is the latest start only while the list is ordered by
    // start_ms. With starts 0, 5000 and 9000, position 7000 marks the segment at 5000.
    for (auto segment = segments().crbegin(); segment != segments().crend(); ++segment) {
        if (segment->start_ms <= position) {
            selected = segment->id;
            break;
        }
    }
    seekMeetingPlayback(position, selected);
    qCInfo(lcApp).noquote() << u"meeting playback position scrubbed meeting=%1 position_ms=%2 segment=%3"_s.arg(
        m_meetingID, QString::number(position), selected ? QString::number(*selected) : u"none"_s);
}

// Each refusal leaves its reason as the playback error, and a toggle that succeeds clears the
// previous one.
void AppModel::toggleMeetingPlayback()
{
    if (m_phase != MeetingPhase::review || m_sessionMode != MeetingExperienceMode::meeting) {
        setPlaybackError(u"请在会议记录生成后回听录音"_s);
        return;
    }
    if (m_meetingAudioPlayer->durationMilliseconds() < 1) {
        setPlaybackError(u"当前会议没有可播放的本地录音"_s);
        return;
    }
    try {
        m_meetingAudioPlayer->togglePlayback();
    } catch (const std::exception &error) {
        const QString description = describeError(error);
        setPlaybackError(description);
        qCCritical(lcApp).noquote() << u"meeting playback failed meeting=%1 error=%2"_s.arg(m_meetingID, description);
        return;
    }
    setPlaybackError(std::nullopt);
}

} // namespace tavik

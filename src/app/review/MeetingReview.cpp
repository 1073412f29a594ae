// A meeting's review: the views' operations, the export and the playback, with their state.
#include "app/review/MeetingReview.h"

#include "app/export/MeetingAudioExportService.h"
#include "app/export/MeetingExportService.h"
#include "app/live/LiveCaption.h"
#include "app/live/LiveSessionControls.h"
#include "app/meeting/SegmentListModel.h"
#include "app/notice/NoticeBoard.h"
#include "app/review/MeetingReviewError.h"
#include "core/async/Detached.h"
#include "core/export/MeetingMarkdownBuilder.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik {

MeetingReview::MeetingReview(MeetingReviewHost &host, const MeetingState &meetingState, MeetingReviewParts parts,
                             Clock &clock, std::unique_ptr<SaveFileDialog> saveDialog,
                             std::unique_ptr<MeetingAudioPlayer> player, QObject *parent)
    : QObject(parent), m_host(host), m_meetingState(meetingState), m_parts(parts), m_clock(clock),
      m_saveDialog(std::move(saveDialog)), m_player(std::move(player))
{
    // The gates read the phase, the meeting and the transcript.
    m_meetingState.subscribe(this, [this] { Q_EMIT gatesChanged(); });
    connect(&m_parts.segments, &SegmentListModel::countChanged, this, &MeetingReview::gatesChanged);
}

MeetingReview::~MeetingReview() = default;

void MeetingReview::finishSession(bool generateSummary)
{
    // The coroutine runs detached, so this returns without waiting for its result, as do the other
    // view operations below that use runDetached().
    runDetached(finish(generateSummary));
}

void MeetingReview::discardSession()
{
    runDetached(discard());
}

void MeetingReview::retryReview()
{
    runDetached(retry());
}

void MeetingReview::startNewMeeting()
{
    runDetached(leaveForNewMeeting());
}

void MeetingReview::renameSpeakers(const QVariantMap &mapping)
{
    // Flattens the views' map into plain strings that the coroutine can own. A value with no
    // string form becomes an empty string.
    std::map<QString, QString> names;
    for (auto it = mapping.cbegin(); it != mapping.cend(); ++it)
        names.emplace(it.key(), it.value().toString());
    runDetached(renameSpeakers(std::move(names), std::nullopt, std::nullopt));
}

void MeetingReview::exportMeetingRecord()
{
    runDetached(exportMarkdown());
}

const QList<Segment> &MeetingReview::segments() const
{
    return m_parts.segments.segments();
}

std::shared_ptr<MeetingBackendClient> MeetingReview::requireClient() const
{
    return m_parts.clients.requireClient();
}

void MeetingReview::replaceSegments(QList<Segment> segments)
{
    // The list is replaced before the caption refreshes, so that a refresh that reads the list
    // meets the new segments.
    m_parts.segments.reset(std::move(segments));
    m_parts.caption.refreshFromTranscript();
}

// Takes the review back to having no outcome. With the ready flag down, exportMarkdown() would use
// the local transcript instead of asking the server, until showOutcome() raises the flag again.
void MeetingReview::clearForStart()
{
    m_player->stop();
    storeSelectedPlaybackSegmentID(std::nullopt);
    storePlaybackError(std::nullopt);
    storeError(std::nullopt);
    storeSummary(std::nullopt);
    storeReady(false);
}

void MeetingReview::showOutcome(std::optional<MeetingSummary> summary, std::optional<SummaryMetrics> metrics)
{
    storeSummary(std::move(summary));
    storeSummaryMetrics(std::move(metrics));
    // Raised last, so that whoever reacts to readyChanged finds the summary and metrics that
    // belong to it.
    storeReady(true);
}

namespace {

// An empty optional becomes an invalid QVariant, which QML sees as undefined. A present zero stays
// a value, so a duration of 0 ms differs from no duration.
QVariant optionalVariant(const auto &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

} // namespace

QVariant MeetingReview::summaryVariant() const
{
    // Goes through JSON to a plain map, so that the views can read the fields by name without
    // knowing the C++ type.
    return m_summary ? QVariant(m_summary->toJson().toVariantMap()) : QVariant();
}

QVariant MeetingReview::summaryMetricsVariant() const
{
    return m_summaryMetrics ? QVariant(m_summaryMetrics->toJson().toVariantMap()) : QVariant();
}

QVariant MeetingReview::errorVariant() const
{
    return optionalVariant(m_error);
}

QVariant MeetingReview::speakerEditErrorVariant() const
{
    return optionalVariant(m_speakerEditError);
}

QVariant MeetingReview::selectedPlaybackSegmentIDVariant() const
{
    return optionalVariant(m_selectedPlaybackSegmentID);
}

QVariant MeetingReview::playbackErrorVariant() const
{
    return optionalVariant(m_playbackError);
}

QVariant MeetingReview::durationMillisecondsVariant() const
{
    return optionalVariant(durationMilliseconds());
}

// Like the other store methods, sets the member before emitting, so that a directly connected slot
// reads the new value. The old value is not compared, so storing an equal one emits again.
void MeetingReview::storeSummary(std::optional<MeetingSummary> summary)
{
    m_summary = std::move(summary);
    Q_EMIT summaryChanged();
}

// Does not emit gatesChanged: canExport() ignores this flag, which only decides where the exported
// text comes from.
void MeetingReview::storeReady(bool ready)
{
    m_isReady = ready;
    Q_EMIT readyChanged();
}

void MeetingReview::storeError(std::optional<QString> error)
{
    m_error = std::move(error);
    Q_EMIT errorChanged();
    Q_EMIT gatesChanged();
}

void MeetingReview::storeExporting(bool exporting)
{
    m_isExporting = exporting;
    Q_EMIT isExportingChanged();
    Q_EMIT gatesChanged();
}

void MeetingReview::storeStartingNewMeeting(bool starting)
{
    m_isStartingNewMeeting = starting;
    Q_EMIT isStartingNewMeetingChanged();
    Q_EMIT gatesChanged();
}

void MeetingReview::storeEditingSpeaker(bool editing)
{
    m_isEditingSpeaker = editing;
    Q_EMIT isEditingSpeakerChanged();
    Q_EMIT gatesChanged();
}

void MeetingReview::storeSpeakerEditError(std::optional<QString> error)
{
    m_speakerEditError = std::move(error);
    Q_EMIT speakerEditErrorChanged();
}

void MeetingReview::storeSelectedPlaybackSegmentID(std::optional<qint64> id)
{
    m_selectedPlaybackSegmentID = id;
    Q_EMIT selectedPlaybackSegmentIDChanged();
}

void MeetingReview::storePlaybackError(std::optional<QString> error)
{
    m_playbackError = std::move(error);
    Q_EMIT playbackErrorChanged();
}

void MeetingReview::showError(const QString &message)
{
    m_parts.notices.raise(UserNotice::persistentError(message));
}

// Readiness is not required: a meeting in review with a transcript but no outcome can still be
// exported, through the local fallback.
bool MeetingReview::canExport() const
{
    return m_meetingState.phase() == MeetingPhase::review && !m_meetingState.meetingID().isEmpty()
        && !segments().isEmpty() && !isBusy();
}

// Gets the text from the server or from the local fallback, asks for a destination, writes the
// Markdown and then encodes the MP3 for the path derived from it. The object may be destroyed
// during any of the awaits, so `self` is checked after each before members are used again.
QCoro::Task<void> MeetingReview::exportMarkdown()
{
    if (!canExport()) {
        showError(u"会议记录尚未准备好，无法导出"_s);
        co_return;
    }
    // The model may start another meeting while this one is written: every step names this one.
    const QString meetingID = m_meetingState.meetingID();
    // Stays raised across the awaits. From here on, each exit either lowers it or has found the
    // object gone.
    storeExporting(true);
    QPointer<MeetingReview> self(this);

    QString markdown;
    // When the outcome is not ready, the review's own error explains the fallback. When the server
    // export fails, that failure replaces it.
    std::optional<QString> fallbackReason = m_error;
    bool useFallback = !m_isReady;
    if (m_isReady) {
        try {
            // The local shared_ptr keeps the client alive until the await ends, whatever happens
            // to the client in use meanwhile.
            std::shared_ptr<MeetingBackendClient> client = requireClient();
            auto exporting = client->exportMarkdown(meetingID);
            markdown = co_await exporting;
        } catch (const std::exception &error) {
            // C++ forbids co_await inside a catch handler, so the failure is only noted here and
            // the fallback is awaited further down.
            useFallback = true;
            fallbackReason = describeError(error);
        }
        if (!self)
            co_return;
        if (useFallback) {
            // Reached only after the catch above, which has set fallbackReason, so dereferencing
            // it is valid.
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
        // m_host is reached through this object, so the failure can be reported only while the
        // object still exists.
        if (self) {
            m_host.reportReviewFailure(error, u"导出失败"_s);
            storeExporting(false);
        }
        co_return;
    }
    if (!self)
        co_return;
    // No destination means that the user cancelled: it is logged, but raises no notice or error.
    if (!destination) {
        qCInfo(lcApp).noquote() << u"markdown export cancelled meeting=%1"_s.arg(meetingID);
        storeExporting(false);
        co_return;
    }

    try {
        // Runs without suspending, so the check of `self` above still holds in the handler below.
        MeetingExportService::writeMarkdown(*destination, markdown);
    } catch (const std::exception &error) {
        m_host.reportReviewFailure(error, u"导出失败"_s);
        storeExporting(false);
        co_return;
    }

    // Encoded on the thread pool; the main thread stays responsive and isExporting stays raised.
    const QString audioPath = MeetingExportService::audioDestination(*destination);
    std::optional<QString> audioFailure;
    try {
        auto encoding = MeetingAudioExportService::exportMixedMP3(meetingID, audioPath);
        co_await encoding;
    } catch (const std::exception &error) {
        // A failed MP3 does not undo the Markdown already written. The text is kept for the
        // warning below, which names the file that was saved.
        audioFailure = describeError(error);
    }
    if (!self)
        co_return;
    const QString markdownName = QFileInfo(*destination).fileName();
    if (audioFailure) {
        qCCritical(lcApp).noquote()
            << u"meeting audio export failed after markdown export meeting=%1 markdown=%2 error=%3"_s.arg(
                   meetingID, *destination, *audioFailure);
        m_parts.notices.raise(UserNotice{UserNotice::Level::warning,
                                         u"已导出 "_s + markdownName + u"，但 MP3 未生成："_s + *audioFailure,
                                         UserNotice::Presentation::persistent});
    } else {
        qCInfo(lcApp).noquote() << u"meeting record exported meeting=%1 markdown=%2 audio=%3"_s.arg(
            meetingID, *destination, audioPath);
        m_parts.notices.raise(UserNotice{UserNotice::Level::info,
                                         u"已导出 "_s + markdownName + u" 和 "_s + QFileInfo(audioPath).fileName(),
                                         UserNotice::Presentation::persistent});
    }
    // Lowered last, after the result notice, so the export counts as running until its outcome has
    // been announced.
    storeExporting(false);
}

// Builds the Markdown from the server's stored segments when it can get them, otherwise from the
// transcript held here; a failed listing is logged, not thrown. The parameters are taken by value
// because the coroutine's frame must own them across the await.
QCoro::Task<QString> MeetingReview::buildLocalMarkdownFallback(QString meetingID, std::optional<QString> reason)
{
    // Copied before the await, so that there is a transcript to build from even if the object is
    // destroyed meanwhile.
    QList<Segment> chosen = segments();
    QPointer<MeetingReview> self(this);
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
        // Reached only without a failure, so `persisted` holds a value. An empty listing is
        // ignored rather than allowed to wipe the local transcript; a filled one also replaces
        // what the views show.
        chosen = QList<Segment>(persisted->cbegin(), persisted->cend());
        replaceSegments(chosen);
    }
    // If the object is gone, the text is still completed, just without a summary.
    std::optional<MeetingSummary> summary = self ? m_summary : std::nullopt;
    co_return MeetingMarkdownBuilder::build(meetingID, std::vector<Segment>(chosen.cbegin(), chosen.cend()), summary,
                                            reason);
}

std::optional<qint64> MeetingReview::durationMilliseconds() const
{
    // The summary's own duration wins if it is present and not negative; otherwise the transcript
    // supplies one.
    if (m_summary && m_summary->duration_ms && *m_summary->duration_ms >= 0)
        return m_summary->duration_ms;
    if (segments().isEmpty())
        return std::nullopt;
    // Takes the latest end rather than the last segment's, as segments may overlap: ends of 9000,
    // 12000 and 11000 give 12000.
    const auto latest = std::max_element(segments().cbegin(), segments().cend(),
                                         [](const Segment &a, const Segment &b) { return a.end_ms < b.end_ms; });
    if (latest->end_ms < 0)
        return std::nullopt;
    return latest->end_ms;
}

void MeetingReview::seekPlayback(qint64 positionMilliseconds, std::optional<qint64> selectedSegmentID)
{
    storeSelectedPlaybackSegmentID(selectedSegmentID);
    // The player's seek pauses and clamps into the recording.
    m_player->seek(positionMilliseconds);
    // A new position also clears the message left by an earlier playback attempt.
    storePlaybackError(std::nullopt);
}

void MeetingReview::selectPlaybackSegment(qint64 segmentID)
{
    // An identifier no longer in the transcript is ignored without an error, and so is a session
    // that is not a meeting.
    const Segment *segment = m_parts.segments.find(segmentID);
    if (!segment || m_parts.controls.sessionMode() != MeetingExperienceMode::meeting)
        return;
    // Copied out before seekPlayback() emits its signals, so that the pointer into the model is
    // not used after slots have run.
    const qint64 startMs = segment->start_ms;
    seekPlayback(startMs, segmentID);
    qCInfo(lcApp).noquote() << u"meeting playback position selected meeting=%1 segment=%2 start_ms=%3"_s.arg(
        m_meetingState.meetingID(), QString::number(segmentID), QString::number(startMs));
}

void MeetingReview::seekMeetingPlayback(qint64 positionMilliseconds)
{
    if (m_parts.controls.sessionMode() != MeetingExperienceMode::meeting)
        return;
    // Limits the position to the recording: with 60000 ms recorded, 75000 becomes 60000 and -5
    // becomes 0. The search below and the log use the limited value.
    const qint64 position = std::clamp<qint64>(positionMilliseconds, 0, m_player->durationMilliseconds());
    std::optional<qint64> selected;
    // Searches from the end for the first segment that has started by then. With starts at 0, 4000
    // and 9000, position 5000 selects the one at 4000. Its end is not checked, so it stays
    // selected through a pause after it; before the first start nothing is selected.
    for (auto segment = segments().crbegin(); segment != segments().crend(); ++segment) {
        if (segment->start_ms <= position) {
            selected = segment->id;
            break;
        }
    }
    seekPlayback(position, selected);
    qCInfo(lcApp).noquote() << u"meeting playback position scrubbed meeting=%1 position_ms=%2 segment=%3"_s.arg(
        m_meetingState.meetingID(), QString::number(position), selected ? QString::number(*selected) : u"none"_s);
}

// Refusals and failures are stored as the playback error for the views rather than thrown, and a
// toggle that succeeds clears that error.
void MeetingReview::toggleMeetingPlayback()
{
    if (m_meetingState.phase() != MeetingPhase::review
        || m_parts.controls.sessionMode() != MeetingExperienceMode::meeting) {
        storePlaybackError(u"请在会议记录生成后回听录音"_s);
        return;
    }
    // A length of 0 ms counts as no recording, so the player is not asked to start.
    if (m_player->durationMilliseconds() < 1) {
        storePlaybackError(u"当前会议没有可播放的本地录音"_s);
        return;
    }
    try {
        m_player->togglePlayback();
    } catch (const std::exception &error) {
        const QString description = describeError(error);
        storePlaybackError(description);
        qCCritical(lcApp).noquote() << u"meeting playback failed meeting=%1 error=%2"_s.arg(m_meetingState.meetingID(),
                                                                                            description);
        return;
    }
    storePlaybackError(std::nullopt);
}

} // namespace tavik

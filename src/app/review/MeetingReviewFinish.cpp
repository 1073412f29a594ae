// Finishing a meeting and loading its review: the drain, the finalization and its progress, the
// retry after a failure, and the way from the review to a new meeting.
#include "app/review/MeetingReview.h"

#include "app/live/LiveSessionControls.h"
#include "app/meeting/MeetingCaptureStops.h"
#include "app/meeting/MeetingTransport.h"
#include "app/notice/NoticeBoard.h"
#include "app/review/MeetingReviewError.h"
#include "core/backend/TavikClientError.h"
#include "core/util/Clock.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Stage keys of the finalization and what the review screen says for them.
struct StageText {
    const char16_t *stage;
    const char16_t *title;
    const char16_t *subtitle;
};
// runFinalization() stores the capture, audio archive and starting keys itself; the progress poll
// stores whatever stage the backend reports. Several keys share a text on purpose of display only,
// so the screen may not change when the stage does.
constexpr StageText stageTexts[] = {
    {u"stopping_capture", u"正在停止采集", u"正在保存最后的音频片段。"},
    {u"waiting_for_audio_archive", u"正在确认音频", u"正在等待服务端确认已保存的音频。"},
    {u"waiting_for_realtime", u"正在整理逐字稿", u"正在完成最后的转写和翻译。"},
    {u"processing_deferred_audio", u"正在整理逐字稿", u"正在完成最后的转写和翻译。"},
    {u"rebuilding_audio", u"正在准备会议记录", u"正在读取完整逐字稿。"},
    {u"loading_transcript", u"正在准备会议记录", u"正在读取完整逐字稿。"},
    {u"starting_finalization", u"正在准备会议记录", u"正在读取完整逐字稿。"},
    {u"assigning_speakers", u"正在分配说话人", u"正在归属会议中的说话人。"},
    {u"generating_summary", u"正在生成会议总结", u"正在从完整逐字稿生成会议总结。"},
    {u"saving_review", u"正在保存会议记录", u"正在保存会议记录。"},
};

// Returns null for the empty stage and for a key the table lacks, and the callers then use a
// general text. The result points into the static table, so it stays valid.
const StageText *stageText(const QString &stage)
{
    for (const StageText &text : stageTexts) {
        if (stage == QStringView(text.stage))
            return &text;
    }
    return nullptr;
}

// What follows "复盘未完成：" when a shutdown interrupted the finalization.
const QString interruptedDescription = u"会议整理已中断"_s;

} // namespace

// A known stage decides the title, whatever the summary choice: "generating_summary" gives
// "正在生成会议总结". With an empty or unknown stage the choice decides, so a transcript-only finish reads
// "正在整理逐字稿".
QString MeetingReview::finalizationTitle() const
{
    if (const StageText *text = stageText(m_finalizationStage))
        return QString::fromUtf16(text->title);
    return m_finishGeneratesSummary ? u"正在整理会议记录"_s : u"正在整理逐字稿"_s;
}

QString MeetingReview::finalizationSubtitle() const
{
    if (const StageText *text = stageText(m_finalizationStage))
        return QString::fromUtf16(text->subtitle);
    return m_finishGeneratesSummary ? u"正在连接服务端整理会议记录。"_s : u"正在连接服务端整理逐字稿。"_s;
}

void MeetingReview::storeFinishGeneratesSummary(bool generates)
{
    m_finishGeneratesSummary = generates;
    Q_EMIT finishGeneratesSummaryChanged();
    // The general title and subtitle depend on this choice, so they are announced with it.
    Q_EMIT finalizationTextChanged();
}

void MeetingReview::storeSummaryMetrics(std::optional<SummaryMetrics> metrics)
{
    m_summaryMetrics = std::move(metrics);
    Q_EMIT summaryMetricsChanged();
}

void MeetingReview::storeFinalizationStage(QString stage)
{
    m_finalizationStage = std::move(stage);
    Q_EMIT finalizationStageChanged();
    Q_EMIT finalizationTextChanged();
}

QCoro::Task<void> MeetingReview::finish(bool generateSummary)
{
    const MeetingPhase phase = m_meetingState.phase();
    const QString meetingID = m_meetingState.meetingID();
    if (phase != MeetingPhase::live) {
        qCCritical(lcApp).noquote() << u"finish ignored from invalid phase=%1"_s.arg(MeetingPhases::rawValue(phase));
        co_return;
    }
    // A discard is deleting this meeting: finishing it now would race the deletion.
    if (m_isDiscarding) {
        qCCritical(lcApp).noquote() << u"finish ignored while discarding meeting=%1"_s.arg(meetingID);
        co_return;
    }
    // Kept beyond this call: runRetry() finalizes again with the same choice.
    storeFinishGeneratesSummary(generateSummary);
    qCInfo(lcApp).noquote() << u"finish requested meeting=%1 generate_summary=%2 unacknowledged_audio=%3"_s.arg(
        meetingID, boolText(generateSummary), QString::number(m_parts.transport.pendingAudio().size()));
    // The phase must change before finalize(): the progress poll stops when it finds another phase
    // than finishing, and a second finish() is refused once the phase is no longer live.
    m_host.enterReviewPhase(MeetingPhase::finishing);
    storeError(std::nullopt);
    m_host.clearMeetingNotices();
    auto finalizing = finalize(generateSummary);
    co_await finalizing;
}

QCoro::Task<void> MeetingReview::finalize(bool generateSummary)
{
    // Not cancelled by a later start: only the shutdown ends a finalization, at its checks, so
    // that what the backend was asked to do is not left half-way.
    m_finalization.start([this, generateSummary](CancelToken) { return runFinalization(generateSummary); });
    // The caller only waits here. The work belongs to m_finalization, which is also what
    // isFinalizing() asks.
    auto waiting = m_finalization.wait();
    co_await waiting;
}

// Works in two halves. Until m_isReady is set it stops the captures, drains the audio and has the
// backend finish the meeting; after that it loads the transcript, the summary and the metrics. A
// failure in the second half therefore leaves a retry only the loading to repeat. Errors from both
// halves are collected and shown through fail().
QCoro::Task<void> MeetingReview::runFinalization(bool generateSummary)
{
    const QString meetingID = m_meetingState.meetingID();
    if (meetingID.isEmpty()) {
        // The caller has already set the finishing phase, so this early exit has to move on to the
        // review itself, or the progress screen would stay.
        m_host.enterReviewPhase(MeetingPhase::review);
        storeError(MeetingReviewError::missingMeeting().description());
        co_return;
    }
    QPointer<MeetingReview> self(this);
    MeetingTransport &transport = m_parts.transport;
    // Old metrics go before a new finish. A retry that only reloads keeps them until the new
    // result replaces them.
    if (generateSummary && !m_isReady)
        storeSummaryMetrics(std::nullopt);

    // Checked between the steps and handed to the drain. The finish request does not receive it,
    // so once sent it is awaited to its answer.
    const CancelToken shutdown = m_host.reviewShutdownToken();
    std::exception_ptr failure;
    try {
        shutdown.throwIfCancelled();
        // Already true when an earlier attempt was finished by the backend and only the loading
        // failed; the drain and the finish request are then not repeated.
        if (!m_isReady) {
            storeFinalizationStage(u"stopping_capture"_s);
            auto preparing = m_parts.captureStops.prepareForReview();
            co_await preparing;
            if (!self)
                co_return;
            storeFinalizationStage(u"waiting_for_audio_archive"_s);
            auto draining = transport.waitForAudioAcknowledgements(shutdown);
            co_await draining;
            if (!self)
                co_return;
            shutdown.throwIfCancelled();
            // Read after the captures have stopped and the drain has ended. The same copy is
            // checked, sent with the finish request and logged, so the three cannot disagree.
            const QMap<QString, qint64> captured = transport.capturedAudioFence().sequences();
            transport.assertCaptureFenceAcknowledged(captured);
            // Reached only when the check above did not throw, so the channels are not closed here
            // while captured audio is still unconfirmed.
            auto closing = transport.closeRealtimeConnections(false);
            co_await closing;
            if (!self)
                co_return;
            shutdown.throwIfCancelled();
            storeFinalizationStage(u"starting_finalization"_s);
            // Started before the finish request because that request is awaited until its answer;
            // meanwhile the poll is what moves the displayed stage.
            startFinalizationProgressPolling(meetingID);

            const std::shared_ptr<MeetingBackendClient> client = requireClient();
            auto finishing =
                client->finishMeeting(meetingID, std::map<QString, qint64>(captured.toStdMap()), generateSummary);
            MeetingSummary result = co_await finishing;
            if (!self)
                co_return;
            // Thrown before anything is stored or marked ready, so a retry sends the finish
            // request again.
            if (!generateSummary && result.containsGeneratedSummary())
                throw MeetingReviewError::transcriptOnlyFinishReturnedSummary();
            storeSummary(std::move(result));
            // From here on the meeting counts as finished. A failure further down leaves this
            // true, and the next attempt starts with the loading.
            storeReady(true);
            qCInfo(lcApp).noquote()
                << u"meeting finalized meeting=%1 generate_summary=%2 captured_sequences=%3 acknowledged_sequences=%4"_s
                       .arg(meetingID, boolText(generateSummary), MeetingTransport::describeSequenceMap(captured),
                            MeetingTransport::describeSequenceMap(transport.lastAcknowledgedSequences()));
        }

        // The review's requests one after another: segments, then the summary, then its metrics.
        const std::shared_ptr<MeetingBackendClient> client = requireClient();
        auto listing = client->listSegments(meetingID);
        std::vector<Segment> loaded = co_await listing;
        if (!self)
            co_return;
        replaceSegments(QList<Segment>(loaded.begin(), loaded.end()));
        if (generateSummary) {
            auto summarizing = client->getSummary(meetingID);
            MeetingSummary summary = co_await summarizing;
            if (!self)
                co_return;
            // Replaces the summary that came with the finish request.
            storeSummary(std::move(summary));
            std::optional<SummaryMetrics> metrics;
            // Metrics are an extra: a failure to load them is logged and they stay empty, while
            // the review itself still succeeds.
            try {
                auto measuring = client->summaryMetrics(meetingID, 7);
                metrics = co_await measuring;
            } catch (const std::exception &error) {
                qCCritical(lcApp).noquote()
                    << u"summary metrics load failed meeting=%1 error=%2"_s.arg(meetingID, describeError(error));
            }
            if (!self)
                co_return;
            storeSummaryMetrics(std::move(metrics));
        } else {
            storeSummaryMetrics(std::nullopt);
            // No summary is fetched on this path, so the one stored from the finish request,
            // possibly by an earlier attempt, has to be there.
            if (!m_summary)
                throw MeetingReviewError::transcriptOnlySummaryMissing();
            // Repeated here because an attempt that starts with m_isReady set skips the check made
            // after the finish request.
            if (m_summary->containsGeneratedSummary())
                throw MeetingReviewError::transcriptOnlyFinishReturnedSummary();
            qCInfo(lcApp).noquote() << u"transcript-only review retained without summary fetch meeting=%1"_s.arg(
                meetingID);
        }
        // A shutdown that came during the loading still ends as an interrupted review, before the
        // player is prepared.
        shutdown.throwIfCancelled();
        if (m_parts.controls.sessionMode() == MeetingExperienceMode::meeting)
            m_player->prepare(meetingID);
    } catch (...) {
        failure = std::current_exception();
    }
    // The exception may arrive after the review was destroyed, so this check comes before the
    // error is shown.
    if (!self)
        co_return;
    if (failure) {
        QString description;
        try {
            std::rethrow_exception(failure);
        } catch (const CancelledError &) {
            description = interruptedDescription;
        } catch (...) {
            description = describeError(std::current_exception());
        }
        fail(meetingID, description);
        co_return;
    }
    m_host.enterReviewPhase(MeetingPhase::review);
    storeError(std::nullopt);
    const std::optional<QString> forced = m_host.reviewForcedFinishMessage();
    // The reason for a forced finish stays on the banner even though the review succeeded. Without
    // one, the banner is emptied.
    m_parts.notices.replace(forced ? std::optional(UserNotice::persistentError(*forced)) : std::nullopt);
    qCInfo(lcApp).noquote() << u"review loaded meeting=%1 segments=%2"_s.arg(meetingID,
                                                                             QString::number(segments().size()));
    endFinalizationProgress();
}

// Leaves m_isReady as it is, since that decides how much a retry repeats. The error stored here
// together with the review phase is what opens canRetry().
void MeetingReview::fail(const QString &meetingID, const QString &description)
{
    m_host.enterReviewPhase(MeetingPhase::review);
    storeError(u"复盘未完成："_s + description);
    qCCritical(lcApp).noquote() << u"review failed meeting=%1 finalized=%2 unacknowledged_audio=%3 error=%4"_s.arg(
        meetingID, boolText(m_isReady), QString::number(m_parts.transport.pendingAudio().size()), description);
    endFinalizationProgress();
}

void MeetingReview::endFinalizationProgress()
{
    // The poll is cancelled without waiting for it. It tests its token after each status answer,
    // so a late one cannot bring back the stage cleared below.
    m_finalizationProgress.cancel();
    storeFinalizationStage(QString());
}

// Asks the backend for its stage until cancelled, until the meeting or its phase has changed, or
// until the endpoint proves absent. It only feeds the display: its failures are logged and do not
// reach the finalization.
void MeetingReview::startFinalizationProgressPolling(const QString &meetingID)
{
    // The task may resume after the review is gone, so it holds a guarded pointer instead of this,
    // and the clock separately for the wait between rounds.
    QPointer<MeetingReview> weakSelf(this);
    Clock *clock = &m_clock;
    m_finalizationProgress.start([weakSelf, clock, meetingID](CancelToken token) -> QCoro::Task<void> {
        for (;;) {
            if (!weakSelf || token.isCancelled())
                co_return;
            try {
                // Fetched anew each round and held across the request. With no client available
                // the round is logged as failed and the next one tries again.
                const std::shared_ptr<MeetingBackendClient> client = weakSelf->requireClient();
                auto polling = client->finalizationStatus(meetingID, token);
                const FinalizationStatus status = co_await polling;
                MeetingReview *self = weakSelf.data();
                // The answer may be late: it is dropped if the finalization has ended or another
                // meeting is current by now.
                if (!self || token.isCancelled() || self->m_meetingState.phase() != MeetingPhase::finishing
                    || self->m_meetingState.meetingID() != meetingID)
                    co_return;
                // The table has no text for this stage. Storing it would replace the
                // "starting_finalization" text set locally with the general one.
                if (status.stage != u"not_started"_s)
                    self->storeFinalizationStage(status.stage);
            } catch (const CancelledError &) {
                co_return;
            } catch (const TavikClientError &error) {
                // A 404 will not change by asking again, so the poll ends and the last stage stays
                // on screen. Other failures are logged and followed by another round.
                if (error.kind() == TavikClientError::Case::httpStatus && error.statusCode() == 404) {
                    qCInfo(lcApp).noquote()
                        << u"finalization progress is unavailable because the backend does not support it meeting=%1"_s
                               .arg(meetingID);
                    co_return;
                }
                qCCritical(lcApp).noquote() << u"finalization progress polling failed meeting=%1 error=%2"_s.arg(
                    meetingID, describeError(error));
            } catch (const std::exception &error) {
                qCCritical(lcApp).noquote() << u"finalization progress polling failed meeting=%1 error=%2"_s.arg(
                    meetingID, describeError(error));
            }
            try {
                // Waits after failed rounds too, so an unreachable backend is not asked in a tight
                // loop. The 500 ms count from the end of a round: with an answer taking 200 ms,
                // requests start about 700 ms apart.
                auto waiting = clock->sleep(finalizationProgressPollDelay, token);
                co_await waiting;
            } catch (const CancelledError &) {
                co_return;
            } catch (const std::exception &error) {
                qCCritical(lcApp).noquote() << u"finalization progress poll delay failed meeting=%1 error=%2"_s.arg(
                    meetingID, describeError(error));
                co_return;
            }
        }
    });
}

// Closed during a finalization, because finish() and runRetry() both leave the review phase and
// clear the error before it starts.
bool MeetingReview::canRetry() const
{
    return m_meetingState.phase() == MeetingPhase::review && m_error.has_value() && !isBusy();
}

QCoro::Task<void> MeetingReview::retry()
{
    if (m_refusals.retry) {
        qCCritical(lcApp).noquote() << *m_refusals.retry;
        co_return;
    }
    // The gate stays open while a retry reconnects; a second retry then would reconnect twice.
    if (!canRetry() || m_retry.isRunning())
        co_return;
    // Kept as a stored task so that leaveForNewMeeting() can cancel it and wait for its end.
    m_retry.start([this](CancelToken token) { return runRetry(token); });
    auto waiting = m_retry.wait();
    co_await waiting;
}

QCoro::Task<void> MeetingReview::runRetry(CancelToken token)
{
    QPointer<MeetingReview> self(this);
    const QString meetingID = m_meetingState.meetingID();
    MeetingTransport &transport = m_parts.transport;
    // Channels are needed only while the finish is outstanding and audio still waits. With three
    // pending pieces and m_isReady false it reconnects first; with none pending, or with m_isReady
    // true, it goes straight to finalize().
    if (!m_isReady && !transport.pendingAudio().empty()) {
        transport.clearAudioFailureState();
        std::optional<QString> failure;
        try {
            const std::shared_ptr<MeetingBackendClient> client = requireClient();
            auto reconnecting = transport.reconnectRealtimeSockets(client, meetingID, token);
            co_await reconnecting;
        } catch (const CancelledError &) {
            // Whoever cancelled the retry carries on from here, so neither the error nor the phase
            // is touched.
            co_return;
        } catch (const std::exception &error) {
            failure = describeError(error);
        }
        // A new meeting may have begun meanwhile: nothing of this retry belongs to it.
        if (!self || token.isCancelled() || m_meetingState.phase() != MeetingPhase::review
            || m_meetingState.meetingID() != meetingID)
            co_return;
        if (failure) {
            // The phase is still review here, so with this error stored the user can retry again.
            storeError(u"复盘未完成：无法重连音频上传："_s + *failure);
            qCCritical(lcApp).noquote() << u"audio retry reconnect failed meeting=%1 pending=%2 error=%3"_s.arg(
                meetingID, QString::number(transport.pendingAudio().size()), *failure);
            co_return;
        }
        qCInfo(lcApp).noquote() << u"audio retry reconnected meeting=%1 pending=%2 captured=%3 acknowledged=%4"_s.arg(
            meetingID, QString::number(transport.pendingAudio().size()),
            MeetingTransport::describeSequenceMap(transport.capturedAudioFence().sequences()),
            MeetingTransport::describeSequenceMap(transport.lastAcknowledgedSequences()));
    }
    qCInfo(lcApp).noquote() << u"retrying review meeting=%1 finalized=%2 generate_summary=%3"_s.arg(
        meetingID, boolText(m_isReady), boolText(m_finishGeneratesSummary));
    // finalize() expects its caller to have set this phase, and the progress poll runs only while
    // it lasts.
    m_host.enterReviewPhase(MeetingPhase::finishing);
    storeError(std::nullopt);
    auto finalizing = finalize(m_finishGeneratesSummary);
    co_await finalizing;
}

// Ends a running retry, then stops playback and captures, closes the channels, empties the review
// and hands over to the host. The review is emptied only after the captures have stopped without
// an error, so until then it can still be shown.
QCoro::Task<void> MeetingReview::leaveForNewMeeting()
{
    if (m_refusals.newMeeting) {
        qCCritical(lcApp).noquote() << *m_refusals.newMeeting;
        co_return;
    }
    if (m_meetingState.phase() != MeetingPhase::review || isBusy())
        co_return;
    // Raised before the first wait: isBusy() is then true, which refuses a second call here and
    // closes canRetry().
    storeStartingNewMeeting(true);
    qCInfo(lcApp).noquote() << u"starting new meeting after review meeting=%1"_s.arg(m_meetingState.meetingID());
    QPointer<MeetingReview> self(this);
    // A retry still reconnecting would adopt channels and finish whatever meeting is current.
    auto retryEnded = m_retry.cancelAndWait();
    co_await retryEnded;
    if (!self)
        co_return;
    // Done ahead of clear(), so playback and its selection are gone even if the capture stop below
    // fails and the review stays.
    m_player->stop();
    storeSelectedPlaybackSegmentID(std::nullopt);
    storePlaybackError(std::nullopt);
    MeetingTransport &transport = m_parts.transport;
    transport.closeIntake();

    auto stopping = m_parts.captureStops.stopCapturesDescribingFailure();
    const std::optional<QString> failure = co_await stopping;
    if (!self)
        co_return;
    // The meeting is not left: summary and transcript remain, the error explains why, and lowering
    // the flag allows another attempt.
    if (failure) {
        storeError(u"无法开始新会议：停止采集失败："_s + *failure);
        qCCritical(lcApp).noquote() << u"new meeting capture cleanup failed error=%1"_s.arg(*failure);
        storeStartingNewMeeting(false);
        co_return;
    }
    auto closing = transport.closeRealtimeConnections(true);
    co_await closing;
    if (!self)
        co_return;
    clear();
    m_host.leaveMeeting(std::nullopt);
    auto restarting = m_host.restartSetupWork();
    co_await restarting;
    if (!self)
        co_return;
    // Held until the setup work has been restarted, so the whole way out counts as busy.
    storeStartingNewMeeting(false);
}

// Leaves the metrics, the stage and the summary choice to resetForNewMeeting(). Clearing readiness
// matters most: were it left true, the next meeting's finalization would skip its drain and its
// finish request.
void MeetingReview::clear()
{
    m_player->stop();
    storeSelectedPlaybackSegmentID(std::nullopt);
    storePlaybackError(std::nullopt);
    storeSummary(std::nullopt);
    storeReady(false);
    storeError(std::nullopt);
}

// The poll is cancelled before the stage is emptied, so an answer for the old meeting cannot fill
// it again. The summary choice returns to true, its initial value.
void MeetingReview::resetForNewMeeting()
{
    m_finalizationProgress.cancel();
    storeFinalizationStage(QString());
    storeSummaryMetrics(std::nullopt);
    storeFinishGeneratesSummary(true);
}

} // namespace tavik

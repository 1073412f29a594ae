// Finishing a meeting and loading its review.
#include "app/model/AppModel.h"

#include "app/capture/MicCaptureSource.h"
#include "app/capture/SystemCaptureSource.h"
#include "app/model/AppModelError.h"
#include "app/recording/MeetingAudioRecorder.h"
#include "core/backend/TavikClientError.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Stage keys of the finalization and what the review screen says for them.
struct StageText {
    // Compared with m_meeting.finalizationStage, which is filled both by the steps of
    // finalizeAndLoadReview and by the status the backend reports to the polling.
    const char16_t *stage;
    const char16_t *title;
    const char16_t *subtitle;
};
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

// The pointer leads into the static table and stays valid. An unknown key gives nullptr, as does
// the empty stage set by endFinalizationProgress, and the callers then use their general texts.
const StageText *stageText(const QString &stage)
{
    for (const StageText &text : stageTexts) {
        if (stage == QStringView(text.stage))
            return &text;
    }
    return nullptr;
}

std::map<QString, qint64> sequenceMap(const QMap<QString, qint64> &sequences)
{
    return std::map<QString, qint64>(sequences.toStdMap());
}

// What follows "复盘未完成：" when a shutdown interrupted the finalization.
const QString interruptedDescription = u"会议整理已中断"_s;

} // namespace

// Without a table entry the wording depends on whether this finish generates a summary, so a stage
// the table does not know still gets a fitting title.
QString AppModel::finalizationTitle() const
{
    if (const StageText *text = stageText(m_meeting.finalizationStage))
        return QString::fromUtf16(text->title);
    return m_meeting.finishGeneratesSummary ? u"正在整理会议记录"_s : u"正在整理逐字稿"_s;
}

QString AppModel::finalizationSubtitle() const
{
    if (const StageText *text = stageText(m_meeting.finalizationStage))
        return QString::fromUtf16(text->subtitle);
    return m_meeting.finishGeneratesSummary ? u"正在连接服务端整理会议记录。"_s : u"正在连接服务端整理逐字稿。"_s;
}

// Starts the finish without waiting for it; the coroutine keeps running after the handle is
// dropped and reports through the phase and the review error.
void AppModel::finishSession(bool generateSummary)
{
    auto running = finishSessionTask(generateSummary);
    Q_UNUSED(running);
}

// Lets only a live meeting through, then hands over to finalizeAndLoadReview. The UI preview
// changes its phase and stops there, without touching captures or backend.
QCoro::Task<void> AppModel::finishSessionTask(bool generateSummary)
{
    if (m_isUIPreviewMode) {
        if (m_phase != MeetingPhase::live) {
            qCCritical(lcApp).noquote() << u"UI preview finish ignored from invalid phase=%1"_s.arg(phaseRawValue());
            co_return;
        }
        setFinishGeneratesSummary(generateSummary);
        qCInfo(lcApp).noquote() << u"UI preview transitioning from live to finishing"_s;
        setPhase(MeetingPhase::finishing);
        co_return;
    }
    if (m_phase != MeetingPhase::live) {
        qCCritical(lcApp).noquote() << u"finish ignored from invalid phase=%1"_s.arg(phaseRawValue());
        co_return;
    }
    // A discard is deleting this meeting: finishing it now would race the deletion.
    if (m_isDiscardingSession) {
        qCCritical(lcApp).noquote() << u"finish ignored while discarding meeting=%1"_s.arg(m_meetingID);
        co_return;
    }
    // Recorded before the phase changes, so the finishing screen's general title and subtitle
    // already match the choice.
    setFinishGeneratesSummary(generateSummary);
    qCInfo(lcApp).noquote() << u"finish requested meeting=%1 generate_summary=%2 unacknowledged_audio=%3"_s.arg(
        m_meetingID, boolText(generateSummary), QString::number(m_transport->pendingAudio().size()));
    // Left behind before the first suspension: a second finish request no longer finds the live
    // phase and is refused above.
    setPhase(MeetingPhase::finishing);
    setReviewError(std::nullopt);
    setOperationNotice(std::nullopt);
    setSystemApplicationNotice(std::nullopt);
    refreshVisibleNotice();
    auto finalizing = finalizeAndLoadReview(generateSummary);
    co_await finalizing;
}

// Works in two halves: ending the meeting on the backend, then loading its review. The first half
// is skipped once the review is ready, so a call after a failed load only repeats the loading.
// Success and failure both end in the review phase; failures go through failReview.
QCoro::Task<void> AppModel::finalizeAndLoadReview(bool generateSummary)
{
    if (m_meetingID.isEmpty()) {
        setPhase(MeetingPhase::review);
        setReviewError(AppModelError::missingMeeting().description());
        co_return;
    }
    QPointer<AppModel> self(this);
    // A copy, since m_meetingID may change while this is suspended; requests and log lines then
    // still name the meeting being finished.
    const QString meetingID = m_meetingID;
    if (generateSummary && !m_review->isReady())
        setSummaryMetrics(std::nullopt);

    // A shutdown ends the finalization at these points; the waits in between are not cut short,
    // so that what the backend was asked to do is not left half-way.
    const CancelToken shutdown = m_shutdown.token();
    const auto checkCancelled = [shutdown] { shutdown.throwIfCancelled(); };
    // Carries an exception out of the try, so that the test of self comes before any use of the
    // model on both paths.
    std::exception_ptr failure;
    try {
        checkCancelled();
        if (!m_review->isReady()) {
            setFinalizationStage(u"stopping_capture"_s);
            auto preparing = prepareCaptureForReview();
            co_await preparing;
            if (!self)
                co_return;
            setFinalizationStage(u"waiting_for_audio_archive"_s);
            // Comes after the capture has stopped and the intake is closed, so the audio being
            // waited for no longer grows.
            auto draining = m_transport->waitForAudioAcknowledgements();
            co_await draining;
            if (!self)
                co_return;
            checkCancelled();
            // One snapshot serves both the assertion and the finish request, so the backend is
            // given exactly the sequences that were checked here.
            const QMap<QString, qint64> captured = m_transport->capturedAudioFence().sequences();
            m_transport->assertCaptureFenceAcknowledged(captured);
            auto closing = closeRealtimeConnections(false);
            co_await closing;
            if (!self)
                co_return;
            checkCancelled();
            setFinalizationStage(u"starting_finalization"_s);
            // Started before the request, because the stages are of interest while finishMeeting
            // is still pending; it runs as a task of its own and does not delay the finish.
            startFinalizationProgressPolling(meetingID);

            const std::shared_ptr<MeetingBackendClient> client = requireClient();
            auto finishing = client->finishMeeting(meetingID, sequenceMap(captured), generateSummary);
            MeetingSummary result = co_await finishing;
            if (!self)
                co_return;
            // Tested before anything is stored, so a transcript-only finish that came back with a
            // generated summary does not mark the review ready.
            if (!generateSummary && result.containsGeneratedSummary())
                throw AppModelError::transcriptOnlyFinishReturnedSummary();
            setReviewSummary(std::move(result));
            // From here on the backend has finished the meeting: if a later request fails, another
            // call goes straight to the loading below.
            setReviewReady(true);
            qCInfo(lcApp).noquote()
                << u"meeting finalized meeting=%1 generate_summary=%2 captured_sequences=%3 acknowledged_sequences=%4"_s
                       .arg(meetingID, boolText(generateSummary), MeetingTransport::describeSequenceMap(captured),
                            MeetingTransport::describeSequenceMap(m_transport->lastAcknowledgedSequences()));
        }

        // The review's requests one after another: segments, then the summary, then its metrics.
        {
            // Fetched again, since this block also runs when the finishing half and its client
            // were skipped.
            const std::shared_ptr<MeetingBackendClient> client = requireClient();
            auto listing = client->listSegments(meetingID);
            std::vector<Segment> loaded = co_await listing;
            if (!self)
                co_return;
            setSegments(QList<Segment>(loaded.begin(), loaded.end()));
            if (generateSummary) {
                // Replaces the summary returned by finishMeeting, and supplies one when the finish
                // was skipped.
                auto summarizing = client->getSummary(meetingID);
                MeetingSummary summary = co_await summarizing;
                if (!self)
                    co_return;
                setReviewSummary(std::move(summary));
                // Metrics are optional: if their request fails, the error is logged, this stays
                // empty and the review opens without them.
                std::optional<SummaryMetrics> metrics;
                try {
                    auto measuring = client->summaryMetrics(meetingID, 7);
                    metrics = co_await measuring;
                } catch (const std::exception &error) {
                    if (self)
                        qCCritical(lcApp).noquote() << u"summary metrics load failed meeting=%1 error=%2"_s.arg(
                            meetingID, describeError(error));
                }
                if (!self)
                    co_return;
                setSummaryMetrics(std::move(metrics));
            } else {
                setSummaryMetrics(std::nullopt);
                // No summary is requested here, so the one stored by the finish has to be present.
                // It is checked for generated content again because the review may have become
                // ready in an earlier call.
                if (!m_review->summary())
                    throw AppModelError::transcriptOnlySummaryMissing();
                if (m_review->summary()->containsGeneratedSummary())
                    throw AppModelError::transcriptOnlyFinishReturnedSummary();
                qCInfo(lcApp).noquote()
                    << u"transcript-only review retained without summary fetch meeting=%1"_s.arg(meetingID);
            }
        }
        // The last point at which a shutdown can interrupt; nothing below suspends, so the
        // remaining steps run through to the review phase or to failReview.
        checkCancelled();
        refreshLiveCaptionFromLastSegment();
        // Closed by the drain already, unless that was skipped; the files stay for playback.
        m_meeting.recorder.reset();
        if (m_sessionMode == MeetingExperienceMode::meeting)
            m_review->player().prepare(meetingID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        QString description;
        // Rethrown only to tell the kinds apart: a cancellation gets the fixed interruption text,
        // any other exception its own description.
        try {
            std::rethrow_exception(failure);
        } catch (const CancelledError &) {
            description = interruptedDescription;
        } catch (...) {
            description = describeError(std::current_exception());
        }
        failReview(meetingID, description);
        co_return;
    }
    setPhase(MeetingPhase::review);
    setReviewError(std::nullopt);
    // A message left by a forced finish stays visible as a persistent error although the review
    // itself loaded; otherwise earlier notices are cleared.
    setOperationNotice(m_meeting.forcedFinishMessage
                           ? std::optional(UserNotice{UserNotice::Level::error, *m_meeting.forcedFinishMessage,
                                                      UserNotice::Presentation::persistent})
                           : std::nullopt);
    qCInfo(lcApp).noquote() << u"review loaded meeting=%1 segments=%2"_s.arg(meetingID,
                                                                            QString::number(segments().size()));
    endFinalizationProgress();
}

// The review opens even on failure, with the error in place. The ready flag is left alone, so the
// logged finalized value tells whether the failure came before or after the backend finished the
// meeting.
void AppModel::failReview(const QString &meetingID, const QString &description)
{
    setPhase(MeetingPhase::review);
    setReviewError(u"复盘未完成："_s + description);
    qCCritical(lcApp).noquote() << u"review failed meeting=%1 finalized=%2 unacknowledged_audio=%3 error=%4"_s.arg(
        meetingID, boolText(m_review->isReady()), QString::number(m_transport->pendingAudio().size()), description);
    endFinalizationProgress();
}

// The cancel goes first: a poll that is still waiting for its answer sees the cancelled token and
// does not write a stage over the one cleared here.
void AppModel::endFinalizationProgress()
{
    m_finalizationProgressTask.cancel();
    setFinalizationStage(QString());
}

// Asks for the stage again and again until it is cancelled, the model is gone, the meeting or
// phase has changed, or the backend answers 404. Other failed requests are logged and tried again
// after the delay, and none of them affects the finish itself.
void AppModel::startFinalizationProgressPolling(const QString &meetingID)
{
    QPointer<AppModel> weakSelf(this);
    // Taken as a pointer so that the sleep does not go through the model, which may disappear
    // meanwhile; the clock has to outlive the task.
    Clock *clock = &m_clock;
    m_finalizationProgressTask.start([weakSelf, clock, meetingID](CancelToken token) -> QCoro::Task<void> {
        for (;;) {
            if (!weakSelf || token.isCancelled())
                co_return;
            try {
                const std::shared_ptr<MeetingBackendClient> client = weakSelf->requireClient();
                auto polling = client->finalizationStatus(meetingID, token);
                const FinalizationStatus status = co_await polling;
                AppModel *self = weakSelf.data();
                // Everything is tested again after the wait, since a late answer could otherwise
                // put an old stage on a finished review or on another meeting.
                if (!self || token.isCancelled() || self->m_phase != MeetingPhase::finishing
                    || self->m_meetingID != meetingID)
                    co_return;
                // Before the backend has begun, its answer would replace the stage set locally,
                // such as starting_finalization, with a key that has no text.
                if (status.stage != u"not_started"_s)
                    self->setFinalizationStage(status.stage);
            } catch (const CancelledError &) {
                co_return;
            } catch (const TavikClientError &error) {
                // Repeating the request would not help here, so the polling ends and the screen
                // keeps the last stage it was given.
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
            // Outside the try above, so a failed request is followed by the same pause as a
            // successful one and errors do not turn into a tight loop.
            try {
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

// Stops the sources, closes the recording and then closes the intake, in that order, so audio
// delivered during the stop can still be queued.
QCoro::Task<void> AppModel::prepareCaptureForReview()
{
    if (m_meeting.captureStoppedForReview)
        co_return;
    // Set before the stop and not after it, so another call returns at once, even while the stop
    // is running or after it has failed.
    m_meeting.captureStoppedForReview = true;
    QPointer<AppModel> self(this);
    // What reached the inbox meanwhile is queued before the intake closes for good.
    const auto closeIntake = [this] {
        MeetingTransport &transport = *m_transport;
        // Closed before it is drained, and the intake only after the drained chunks are queued;
        // with the intake closed first, they would come too late.
        transport.inbox().close();
        for (const AudioChunk &chunk : transport.inbox().drain())
            transport.enqueueAudio(chunk);
        transport.closeIntake();
    };
    try {
        auto stopping = stopCaptureSources(true);
        co_await stopping;
    } catch (...) {
        // A failed stop must not leave the intake open, so it is closed here too before the
        // exception goes on to finalizeAndLoadReview, which ends in failReview.
        if (self)
            closeIntake();
        throw;
    }
    if (!self)
        co_return;
    // Closed now, so that the review, playback and export read complete files.
    if (m_meeting.recorder) {
        // A recording that fails to close is only logged, because the transcript and review do not
        // depend on it; the recorder is released either way.
        try {
            m_meeting.recorder->close();
        } catch (const std::exception &error) {
            qCCritical(lcApp).noquote() << u"meeting recording close failed meeting=%1 error=%2"_s.arg(
                m_meetingID, describeError(error));
        }
        m_meeting.recorder.reset();
    }
    qCInfo(lcApp).noquote() << u"capture stopped for review meeting=%1 queued=%2"_s.arg(
        m_meetingID, QString::number(m_transport->pendingAudio().size()));
    closeIntake();
}

} // namespace tavik

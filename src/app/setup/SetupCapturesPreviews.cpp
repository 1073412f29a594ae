// The level previews of the start screen: the meters' histories, the microphone's and the
// selected application's preview captures, and the selections that restart them.
#include "app/setup/SetupCaptures.h"

#include "app/capture/CaptureLevelHandOff.h"
#include "app/connection/BackendHealthMonitor.h"
#include "app/setup/SetupCapturesError.h"
#include "core/util/LogCategories.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Text for the log only: -1 means that no application is selected.
QString pidText(std::optional<qint32> pid)
{
    return QString::number(pid.value_or(-1));
}

} // namespace

void SetupCaptures::appendMicLevel(float level)
{
    // Appends to a copy, so that the current history is still there to compare with.
    AudioLevelHistory history = m_micLevelHistory;
    history.append(level);
    // A silent meter stays as it is: no repaint for a history that did not change.
    if (history == m_micLevelHistory)
        return;
    storeMicLevelHistory(std::move(history));
}

void SetupCaptures::appendSystemLevel(float level)
{
    AudioLevelHistory history = m_systemLevelHistory;
    history.append(level);
    if (history == m_systemLevelHistory)
        return;
    storeSystemLevelHistory(std::move(history));
}

// Stores a new history without comparing, so the change signal goes out even if the meter was
// already empty.
void SetupCaptures::resetMicLevel()
{
    storeMicLevelHistory(AudioLevelHistory(levelHistoryCapacity));
}

// Muting also empties the meter, or the bars from before would stay on screen. Unmuting leaves the
// meter to fill with the next levels.
void SetupCaptures::gateMeetingMicrophone(bool muted)
{
    m_microphone->setMuted(muted);
    if (muted)
        resetMicLevel();
}

void SetupCaptures::resetSystemLevel()
{
    storeSystemLevelHistory(AudioLevelHistory(levelHistoryCapacity));
}

std::function<void(float)> SetupCaptures::micMeter()
{
    return meterFeed(QPointer<SetupCaptures>(this),
                     [](SetupCaptures &captures, float level) { captures.appendMicLevel(level); });
}

std::function<void(float)> SetupCaptures::systemMeter()
{
    return meterFeed(QPointer<SetupCaptures>(this),
                     [](SetupCaptures &captures, float level) { captures.appendSystemLevel(level); });
}

// Asks for access, then starts the capture. The phase is checked on both sides of the question,
// because a meeting or the shutdown may begin while it is open. Failures end here: they go to the
// host and are not thrown to the caller.
QCoro::Task<void> SetupCaptures::startPreview()
{
    if (!inSetup())
        co_return;
    qCInfo(lcApp).noquote() << u"microphone preview requested device=%1"_s.arg(m_selectedMicID);
    QPointer<SetupCaptures> self(this);
    // A restart while the access question is open supersedes this start.
    const quint64 generation = m_previewGeneration;
    try {
        auto asking = m_microphone->requestAccess();
        const bool granted = co_await asking;
        // The pointer comes first, since reading the generation needs a living object. If a
        // restart raised the generation from 4 to 5 meanwhile, this start still holds 4 and leaves
        // without touching the flag.
        if (!self || m_previewGeneration != generation)
            co_return;
        if (!granted) {
            storeMicrophonePermissionRequired(true);
            // Caught by the handler below, which reports the denial like any other preview
            // failure.
            throw SetupCapturesError::microphonePermissionDenied();
        }
        clearMicrophonePermissionNotice();
        if (!inSetup())
            co_return;
        qCInfo(lcApp).noquote() << u"starting microphone preview device=%1"_s.arg(m_selectedMicID);
        m_microphone->start(m_selectedMicID, 1000, micMeter(), {}, failureReporter(u"mic-preview"_s));
    } catch (const CancelledError &) {
        co_return;
    } catch (const std::exception &error) {
        // Stays quiet during a shutdown and for a superseded start, whose failure no longer
        // concerns the preview on screen.
        if (self && !m_meetingState.isShuttingDown() && m_previewGeneration == generation)
            m_host.reportCaptureFailure(error, u"麦克风预览失败"_s);
    }
}

QCoro::Task<void> SetupCaptures::startPreviews()
{
    // The application's preview runs in its own stored task and is not awaited here. When this
    // coroutine ends, only the microphone's attempt is known to be over.
    if (m_selectedSystemAppID && inSetup())
        restartSystemPreview();
    auto starting = startPreview();
    co_await starting;
}

void SetupCaptures::restartPreview()
{
    if (!inSetup())
        return;
    // Cancelling the task is not enough: startPreview takes no token, and startPreviews runs it
    // outside this task. The raised generation is what makes an attempt already waiting for access
    // give up.
    m_previewTask.cancel();
    ++m_previewGeneration;
    try {
        m_microphone->stop(false);
    } catch (const std::exception &error) {
        m_host.reportCaptureFailure(error, u"停止麦克风预览失败"_s);
        // Without a successful stop no new preview is started. The generation is already raised,
        // so older attempts stay superseded.
        return;
    }
    resetMicLevel();
    QPointer<SetupCaptures> weakSelf(this);
    m_previewTask.start([weakSelf](CancelToken token) -> QCoro::Task<void> {
        if (!weakSelf || token.isCancelled())
            co_return;
        auto starting = weakSelf->startPreview();
        co_await starting;
    });
}

// Choosing the current microphone again does nothing, which spares a running preview a needless
// restart.
void SetupCaptures::selectMicrophone(const QString &id)
{
    if (!inSetup() || m_dictation.isActive() || id == m_selectedMicID)
        return;
    storeSelectedMicID(id);
    qCInfo(lcApp).noquote() << u"microphone selection changed device=%1"_s.arg(id);
    restartPreview();
}

// An empty choice is valid and ends the preview: the restart stops the capture, empties the meter
// and returns before starting anything. A standing application notice concerned the earlier
// choice, so it goes too.
void SetupCaptures::selectSystemApplication(std::optional<qint32> appID)
{
    if (!inSetup() || appID == m_selectedSystemAppID)
        return;
    storeSelectedSystemAppID(appID);
    if (m_applicationNotice) {
        qCInfo(lcApp).noquote() << u"clearing unavailable system application notice after selection pid=%1"_s.arg(
            pidText(appID));
        clearApplicationNotice();
    }
    qCInfo(lcApp).noquote() << u"system audio selection changed pid=%1"_s.arg(pidText(appID));
    restartSystemPreview();
}

void SetupCaptures::restartSystemPreview()
{
    // The previous preview may still be starting or stopping the same capture.
    const std::optional<qint32> appID = m_selectedSystemAppID;
    QPointer<SetupCaptures> weakSelf(this);
    m_systemPreviewTask.startAfterPrevious([weakSelf, appID](CancelToken token) -> QCoro::Task<void> {
        if (!weakSelf)
            co_return;
        auto starting = weakSelf->startSystemPreview(appID, token);
        co_await starting;
    });
}

// Runs in fixed order: stop the capture, empty the meter, check access, start, then check again
// whether the result is still wanted. The state is tested anew after each await, since selection,
// phase and token can change meanwhile.
QCoro::Task<void> SetupCaptures::startSystemPreview(std::optional<qint32> appID, CancelToken token)
{
    // A superseded preview still finishes the stop or start it began (the capture cannot be left
    // half-way), but then changes nothing.
    const auto cancelled = [token] { return token.isCancelled(); };
    QPointer<SetupCaptures> self(this);
    // The capture is shared with a meeting's start-up: once the start screen is left, stopping it
    // is no longer the preview's to do.
    if (cancelled() || !inSetup())
        co_return;

    try {
        auto stopping = m_application->stop(false);
        co_await stopping;
    } catch (const std::exception &error) {
        if (self && !cancelled())
            m_host.reportCaptureFailure(error, u"停止会议音频预览失败"_s);
        // A capture that failed to stop is not started again, whether or not the failure was
        // reported.
        co_return;
    }
    if (!self)
        co_return;
    resetSystemLevel();
    // An empty choice ends here, after the stop and the reset, which is how deselecting silences
    // the preview.
    if (cancelled() || !inSetup() || !m_selectedSystemAppID || !appID || *appID != *m_selectedSystemAppID)
        co_return;
    if (!m_application->requestScreenCaptureAccess()) {
        showApplicationAudioDenied();
        co_return;
    }
    clearScreenCapturePermissionNotice();
    qCInfo(lcApp).noquote() << u"starting system audio preview pid=%1"_s.arg(QString::number(*appID));

    const qint32 previewID = *appID;
    // Goes by phase and process, not by the token. Once 200 is selected, levels and failures still
    // arriving from 100 are dropped.
    const auto stillShown = [previewID](SetupCaptures &captures) {
        return captures.m_meetingState.phase() == MeetingPhase::setup && captures.m_selectedSystemAppID == previewID;
    };
    // Tests the pointer before using this, which may be gone by the time a start or stop fails.
    const auto failed = [this, self, cancelled, stillShown](const std::exception &error) {
        // The report marks a permission the failure names.
        if (self && !cancelled() && stillShown(*this))
            m_host.reportCaptureFailure(error, u"会议音频预览失败"_s);
    };
    std::optional<CaptureApp> started;
    try {
        auto starting = m_application->start(
            previewID, m_health.audioChunkDurationMs(),
            meterFeed(self,
                      [stillShown](SetupCaptures &captures, float level) {
                          if (stillShown(captures))
                              captures.appendSystemLevel(level);
                      }),
            [](const AudioChunk &) {},
            [self, stillShown](const SystemCaptureSignalTransition &transition) {
                // The selection is tested on the main thread, when the call is handled, because it
                // may have changed since the capture's thread sent it.
                onMainThread(self, [transition, stillShown](SetupCaptures &captures) {
                    if (stillShown(captures))
                        captures.handleSystemCaptureSignalTransition(transition);
                });
            },
            [self, stillShown](const QString &message) {
                onMainThread(self, [message, stillShown](SetupCaptures &captures) {
                    if (stillShown(captures))
                        captures.reportCaptureError(u"system-preview"_s, message);
                });
            });
        started = co_await starting;
    } catch (const std::exception &error) {
        failed(error);
        co_return;
    }
    if (!self)
        co_return;
    // Compares the application that was really started with the selection as it is now, not as it
    // was when the start was requested.
    if (!cancelled() && m_meetingState.phase() == MeetingPhase::setup && m_selectedSystemAppID == started->id) {
        qCInfo(lcApp).noquote() << u"system audio preview started app=%1 bundle=%2 pid=%3"_s.arg(
            started->name, started->bundleID, QString::number(started->id));
        co_return;
    }
    // The preview was superseded or the start screen left while the capture was starting. It is
    // stopped here, so that whoever waits for this task does not find it still running. After a
    // cancellation a failed stop is not reported.
    try {
        auto stopping = m_application->stop(false);
        co_await stopping;
    } catch (const std::exception &error) {
        failed(error);
    }
}

// Only requests the end and stops neither capture. An application start or stop under way still
// finishes, so a caller that needs that capture next has to await waitForSystemPreview.
void SetupCaptures::cancelPreviews()
{
    m_previewTask.cancel();
    m_systemPreviewTask.cancel();
}

QCoro::Task<void> SetupCaptures::waitForSystemPreview() const
{
    return m_systemPreviewTask.wait();
}

} // namespace tavik

// The view-model's life with the root view: bootstrap at its appearance, the shutdown at its
// disappearance, and the teardown and reset that every way out of a meeting uses.
#include "app/model/AppModel.h"

#include "app/dictation/DictationController.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

QCoro::Task<void> AppModel::bootstrap()
{
    // After a shutdown the window may be shown again; it must come back able to start, so a
    // shutdown re-opens the bootstrap instead of leaving a start screen that can never start.
    if (m_hasBootstrapped && !isShuttingDown())
        co_return;
    m_hasBootstrapped = true;
    m_shutdown = CancelSource();
    m_state.setShuttingDown(false);
    const CancelToken token = m_shutdown.token();
    Q_EMIT gatesChanged();
    // The shutdown removed the watcher of applications coming and going.
    m_captures->installApplicationObservers();
    qCInfo(lcApp).noquote() << u"bootstrap phase=%1"_s.arg(phaseRawValue());
    // A demo stage loads nothing and checks nothing: its scene is set once, and stays when the
    // window appears again.
    if (m_uiPreviewMode->configureRequested())
        co_return;

    QPointer<AppModel> self(this);
    m_captures->loadDevices();
    auto loadingApps = m_captures->loadSystemApps();
    co_await loadingApps;
    if (!self || token.isCancelled())
        co_return;
    auto checking = m_health->check();
    co_await checking;
    if (!self || token.isCancelled())
        co_return;
    m_health->startPrewarmLoop();
    auto previewing = m_captures->startPreviews();
    co_await previewing;
}

QCoro::Task<void> AppModel::restartSetupBackgroundWork(CancelToken shutdown)
{
    QPointer<AppModel> self(this);
    // A meeting may start while this waits: from then on the captures are the meeting's, and the
    // start screen's work ends.
    const auto leftSetup = [&] { return !self || shutdown.isCancelled() || m_state.phase() != MeetingPhase::setup; };
    auto checking = m_health->check();
    co_await checking;
    if (leftSetup())
        co_return;
    m_health->startPrewarmLoop();
    auto listing = m_captures->loadSystemApps();
    co_await listing;
    if (leftSetup())
        co_return;
    auto previewing = m_captures->startPreview();
    co_await previewing;
    if (leftSetup())
        co_return;
    m_captures->restartSystemPreview();
}

void AppModel::handleContentViewDisappear()
{
    if (m_liveControls->isLiveWindowPinned()) {
        qCInfo(lcApp).noquote()
            << u"primary content view disappeared while pinned; keeping session alive for caption panel meeting=%1"_s
                   .arg(m_state.meetingID());
        return;
    }
    beginShutdown();
}

void AppModel::beginShutdown()
{
    if (isShuttingDown())
        return;
    // First, since what the cancel wakes may ask whether the application shuts down.
    m_state.setShuttingDown(true);
    // Every long operation holds this token: a start-up, a finalization and the way back to the
    // start screen end at their next wait or check.
    m_shutdown.cancel();
    Q_EMIT gatesChanged();
    m_dictation->shutdown();
    m_review->endFinalizationProgress();
    m_captures->endForShutdown();
    m_transport->closeIntake();
    m_uiPreviewMode->cancelAnimation();
    m_notices->cancelDismissal();
    m_health->cancelPrewarmLoop();
    const MeetingPhase phase = m_state.phase();
    qCInfo(lcApp).noquote() << u"shutdown requested phase=%1 meeting=%2"_s.arg(phaseRawValue(), m_state.meetingID());

    try {
        m_captures->microphone().stop(false);
        m_captures->resetMicLevel();
    } catch (const std::exception &error) {
        qCCritical(lcApp).noquote() << u"microphone shutdown failed error=%1"_s.arg(describeError(error));
    }

    QPointer<AppModel> weakSelf(this);
    // Not cancellable: nothing cancels the shutdown, and its steps must all run.
    m_shutdownTask.start([weakSelf, phase](CancelToken) -> QCoro::Task<void> {
        if (!weakSelf)
            co_return;
        // The level preview uses the same application capture: its start or stop ends first.
        auto previewEnded = weakSelf->m_captures->waitForSystemPreview();
        co_await previewEnded;
        if (!weakSelf)
            co_return;
        // A start-up stops the application capture on its own way out. A finalization would too,
        // but a shutdown ends it before it gets there, so a finishing meeting's capture stops here.
        if (phase != MeetingPhase::starting) {
            try {
                auto stopping = weakSelf->m_captures->application().stop(false);
                co_await stopping;
            } catch (const std::exception &error) {
                qCCritical(lcApp).noquote() << u"system capture shutdown failed error=%1"_s.arg(describeError(error));
            }
            if (!weakSelf)
                co_return;
            weakSelf->m_captures->resetSystemLevel();
        }
        auto closing = weakSelf->m_transport->closeRealtimeConnections(true);
        co_await closing;
    });
}

QCoro::Task<void> AppModel::waitForShutdown() const
{
    auto waiting = m_shutdownTask.wait();
    co_await waiting;
}

void AppModel::resetMeetingContent()
{
    m_review->resetForNewMeeting();
    m_transport->resetForNewMeeting();
    m_meeting = MeetingContent{};
    m_segmentList->reset({});
    m_translationRetry->resetForNewMeeting();
    publishMeetingContent();
    // The live lines show the emptied caption, not the last meeting's.
    m_liveCaption->reset();
    m_liveControls->resetForNewMeeting();
    setLiveStartedAt(std::nullopt);
    m_liveCaption->publish();
}

void AppModel::publishMeetingContent()
{
    Q_EMIT segmentNetworkLatencyMillisecondsChanged();
    Q_EMIT sessionUsesRemoteBackendChanged();
    Q_EMIT gatesChanged();
}

} // namespace tavik

// The view-model's life with the root view: bootstrap at its appearance, the start hand-over and
// the shutdown at its disappearance.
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
    if (m_hasBootstrapped && !m_isShuttingDown)
        co_return;
    m_hasBootstrapped = true;
    m_isShuttingDown = false;
    Q_EMIT gatesChanged();
    qCInfo(lcApp).noquote() << u"bootstrap phase=%1"_s.arg(phaseRawValue());
    // A demo stage was entered before the window appeared: it loads nothing and checks nothing.
    if (m_isUIPreviewMode)
        co_return;

    QPointer<AppModel> self(this);
    loadDevices();
    auto loadingApps = loadSystemApps();
    co_await loadingApps;
    if (!self || m_isShuttingDown)
        co_return;
    auto checking = checkHealth();
    co_await checking;
    if (!self || m_isShuttingDown)
        co_return;
    startBackendPrewarmLoop();
    auto previewing = startPreview();
    co_await previewing;
}

QCoro::Task<void> AppModel::startSession()
{
    if (m_phase != MeetingPhase::setup || m_dictation->isActive() || m_isShuttingDown || m_isUIPreviewMode) {
        qCCritical(lcApp).noquote() << u"start ignored phase=%1 shutting_down=%2 preview=%3"_s.arg(
            phaseRawValue(), boolText(m_isShuttingDown), boolText(m_isUIPreviewMode));
        co_return;
    }
    if (m_setupExperience == SetupExperience::dictation) {
        auto dictating = m_dictation->start(m_selectedMicID);
        co_await dictating;
        co_return;
    }
    qCInfo(lcApp).noquote() << u"meeting start unavailable in this build phase=%1 experience=%2"_s.arg(
        phaseRawValue(), setupExperienceRawValue());
}

void AppModel::handleContentViewDisappear()
{
    if (m_isLiveWindowPinned) {
        qCInfo(lcApp).noquote()
            << u"primary content view disappeared while pinned; keeping session alive for caption panel meeting=%1"_s
                   .arg(m_meetingID);
        return;
    }
    beginShutdown();
}

void AppModel::beginShutdown()
{
    if (m_isShuttingDown)
        return;
    m_isShuttingDown = true;
    Q_EMIT gatesChanged();
    m_dictation->shutdown();
    setFinalizationStage(QString());
    m_uiPreviewAnimationTask.cancel();
    m_operationNoticeDismissTask.cancel();
    cancelBackendPrewarmLoop();
    qCInfo(lcApp).noquote() << u"shutdown requested phase=%1 meeting=%2"_s.arg(phaseRawValue(), m_meetingID);
}

} // namespace tavik

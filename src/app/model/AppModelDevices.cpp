// Bootstrap's lists: the microphones, and the applications whose audio can be captured, reloaded
// when applications come and go while the start screen is shown.
#include "app/model/AppModel.h"
#include "app/model/AppModelError.h"

#include "app/capture/ApplicationChangeMonitor.h"
#include "app/capture/CapturePermissionTexts.h"
#include "app/capture/MicCaptureSource.h"
#include "app/capture/SystemCaptureSource.h"
#include "core/session/ApplicationRefreshPolicy.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QCoreApplication>
#include <QPointer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tavik {

namespace {

// Pause between an application change and the reload of the list that it causes.
constexpr std::chrono::milliseconds systemAppsRefreshDelay = 250ms;

} // namespace

void AppModel::loadDevices()
{
    const std::vector<MicDevice> devices = m_micCapture->inputDevices();
    setMicDevices(QList<MicDevice>(devices.begin(), devices.end()));
    // The first microphone becomes the default only when nothing is selected. A selected id that
    // is absent from the new list is kept, and the log then names it as "missing".
    if (m_selectedMicID.isEmpty() && !m_micDevices.isEmpty())
        setSelectedMicID(m_micDevices.constFirst().id);
    const auto selected = std::find_if(m_micDevices.cbegin(), m_micDevices.cend(),
                                       [this](const MicDevice &device) { return device.id == m_selectedMicID; });
    // Guards the reads below: when the id was not found, the iterator is at the end and must not
    // be dereferenced.
    const bool found = selected != m_micDevices.cend();
    qCInfo(lcApp).noquote()
        << u"loaded microphone devices count=%1 selected=%2 selected_name=%3 selected_built_in=%4"_s.arg(
               QString::number(m_micDevices.size()), m_selectedMicID, found ? selected->name : u"missing"_s,
               boolText(found && selected->isBuiltIn));
}

// Runs one load at a time. Calls made during a load only set a pending flag, and the running load
// starts another when it is done: three calls arriving while one is active lead to a single
// further load, not three.
QCoro::Task<void> AppModel::loadSystemApps()
{
    if (isShuttingDown())
        co_return;
    if (m_isLoadingSystemApps) {
        // The request is remembered, not dropped, because the active load may have taken its
        // listing before the change that prompted this call.
        m_systemAppsRefreshPending = true;
        qCInfo(lcApp).noquote() << u"system app refresh coalesced while another refresh is active"_s;
        co_return;
    }
    setLoadingSystemApps(true);
    // Without access nothing is listed. The loading flag is cleared before returning, as otherwise
    // every later call would be taken for an overlapping one.
    if (!m_systemCapture->requestScreenCaptureAccess()) {
        setScreenCapturePermissionRequired(true);
        m_systemApplicationNotice = UserNotice{UserNotice::Level::error, CapturePermissionTexts::applicationAudioDenied(),
                                               UserNotice::Presentation::persistent};
        refreshVisibleNotice();
        setLoadingSystemApps(false);
        co_return;
    }
    clearScreenCapturePermissionNotice();
    // The model can be destroyed while the coroutine is suspended, so members may be used after a
    // co_await only once this pointer has been checked.
    QPointer<AppModel> self(this);
    try {
        auto refreshing = refreshSystemApps(false);
        co_await refreshing;
    } catch (const std::exception &error) {
        // The error is reported and goes no further, so the loading flag is still cleared below
        // and a pending refresh still runs.
        if (self)
            report(error, u"会议软件检查失败"_s);
    }
    if (!self)
        co_return;
    // Must come before the repeated call, which would otherwise see the flag, mark itself pending
    // and return without loading.
    setLoadingSystemApps(false);
    if (m_systemAppsRefreshPending) {
        // Cleared before the repeat, so a request arriving during it can set the flag again.
        m_systemAppsRefreshPending = false;
        auto again = loadSystemApps();
        co_await again;
    }
}

// Replaces the application list and checks the selection against it. With requireSelectedApp, a
// missing or vanished selection is thrown as an error. Without it, having no selection is fine,
// and a vanished one is cleared, its capture stopped and a warning shown. If the model goes away
// during a wait, CancelledError is thrown.
QCoro::Task<void> AppModel::refreshSystemApps(bool requireSelectedApp)
{
    QPointer<AppModel> self(this);
    auto listing = m_systemCapture->apps();
    std::vector<CaptureApp> apps = co_await listing;
    if (!self)
        throw CancelledError();
    m_systemApps = std::move(apps);
    Q_EMIT systemAppsChanged();
    // Taken before the later wait, so the last log line still gives the size of this listing.
    const QString count = QString::number(m_systemApps.size());

    if (!m_selectedSystemAppID) {
        if (requireSelectedApp)
            throw AppModelError::systemApplicationSelectionRequired();
        qCInfo(lcApp).noquote() << u"loaded system capture apps count=%1 selected=-1"_s.arg(count);
        co_return;
    }
    const qint32 selected = *m_selectedSystemAppID;
    if (std::any_of(m_systemApps.cbegin(), m_systemApps.cend(), [selected](const CaptureApp &app) { return app.id == selected; })) {
        qCInfo(lcApp).noquote() << u"loaded system capture apps count=%1 selected=%2"_s.arg(count, QString::number(selected));
        co_return;
    }
    qCCritical(lcApp).noquote()
        << u"selected system audio app is unavailable pid=%1 candidates=%2"_s.arg(QString::number(selected), count);
    // Thrown before anything is cleared, so the caller gets the error with the old selection still
    // in place.
    if (requireSelectedApp)
        throw AppModelError::selectedSystemAppUnavailable();
    // Cleared before waiting for the stop, so code that runs in the meantime no longer sees the
    // vanished application as selected. It also stays cleared if stopping fails.
    setSelectedSystemAppID(std::nullopt);
    auto stopping = m_systemCapture->stop(false);
    co_await stopping; // a failure goes to the caller, which reports it
    if (!self)
        throw CancelledError();
    resetSystemLevel();
    m_systemApplicationNotice = UserNotice{UserNotice::Level::warning, u"所选会议应用已退出，请重新选择"_s,
                                           UserNotice::Presentation::persistent};
    refreshVisibleNotice();
    qCInfo(lcApp).noquote() << u"loaded system capture apps count=%1 selected=-1"_s.arg(count);
}

// Calling this again has no effect once a monitor exists, and none is created when watching is
// turned off.
void AppModel::installWorkspaceApplicationObservers()
{
    if (m_applicationMonitor || !m_watchApplications)
        return;
    m_applicationMonitor = std::make_unique<ApplicationChangeMonitor>(m_captureServer);
    // Connected before start() so that no early change is lost. The queued connection runs the
    // slot from the event loop, not inside the monitor's emit.
    connect(m_applicationMonitor.get(), &ApplicationChangeMonitor::applicationChanged, this,
            &AppModel::scheduleSystemAppsRefresh, Qt::QueuedConnection);
    m_applicationMonitor->start();
}

void AppModel::scheduleSystemAppsRefresh(const QString &notificationName, const QString &applicationName,
                                         const QString &bundleID, qint32 processID)
{
    if (!ApplicationRefreshPolicy::shouldRefresh(notificationName) || isShuttingDown())
        return;
    if (m_phase != MeetingPhase::setup)
        return;
    // Changes of this process itself do not cause a reload.
    if (processID == qint32(QCoreApplication::applicationPid()))
        return;
    qCInfo(lcApp).noquote() << u"workspace application change name=%1 app=%2 bundle=%3 pid=%4"_s.arg(
        notificationName, applicationName, bundleID, QString::number(processID));

    QPointer<AppModel> weakSelf(this);
    Clock *clock = &m_clock;
    // The task holds a guarded pointer to the model, since the model may be gone when the delay
    // ends. The clock is held by plain pointer and must outlast the wait.
    m_systemAppsRefreshTask.start([weakSelf, clock](CancelToken token) -> QCoro::Task<void> {
        try {
            co_await clock->sleep(systemAppsRefreshDelay, token);
        } catch (const CancelledError &) {
            // Cancellation is an ordinary end of the wait and is not logged, unlike other failures
            // of the delay.
            co_return;
        } catch (const std::exception &error) {
            qCCritical(lcApp).noquote()
                << u"system app refresh delay failed error=%1"_s.arg(QString::fromUtf8(error.what()));
            co_return;
        }
        // Checked again after the wait, because the task may have been cancelled or the model
        // destroyed in the meantime.
        if (token.isCancelled() || !weakSelf)
            co_return;
        auto loading = weakSelf->loadSystemApps();
        co_await loading;
    });
}

} // namespace tavik

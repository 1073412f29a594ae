/*
 * Holds the microphone and application-audio captures together with the lists, selections and
 * level histories around them. A list request fills the matching model, and for applications it
 * also checks that the selected process is still there. Application changes lead to the same
 * listing after a short delay, and a loading flag keeps listings from overlapping. Capture
 * callbacks become main-thread calls that log, raise notices and either stop a failed preview or
 * pass the failure to the host. The coroutines hold a QPointer to this object and test it after a
 * wait before they touch members.
 */
#include "app/setup/SetupCaptures.h"

#include "app/capture/ApplicationChangeMonitor.h"
#include "app/capture/CaptureLevelHandOff.h"
#include "app/capture/CapturePermissionTexts.h"
#include "app/notice/NoticeBoard.h"
#include "app/setup/SetupCapturesError.h"
#include "core/session/ApplicationRefreshPolicy.h"
#include "core/util/Clock.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tavik {

namespace {

constexpr std::chrono::milliseconds systemAppsRefreshDelay = 250ms;

} // namespace

SetupCaptures::SetupCaptures(SetupCapturesHost &host, SetupCapturesPeers peers, Clock &clock,
                             CapturePermissions &permissions, std::unique_ptr<MicCaptureSource> microphone,
                             std::unique_ptr<SystemCaptureSource> application, QString server, bool watchApplications,
                             QObject *parent)
    : QObject(parent), m_host(host), m_meetingState(peers.meetingState), m_health(peers.health),
      m_dictation(peers.dictation), m_notices(peers.notices), m_clock(clock), m_permissions(permissions),
      m_server(std::move(server)), m_watchApplications(watchApplications), m_microphone(std::move(microphone)),
      m_application(std::move(application))
{
    installApplicationObservers();
}

SetupCaptures::~SetupCaptures()
{
    // Tears down in a fixed order, the monitor first and then the two sources, while the other
    // members still exist. Left to implicit destruction, the order would follow the member
    // declarations.
    m_applicationMonitor.reset();
    m_application.reset();
    m_microphone.reset();
}

// --- stores ---

void SetupCaptures::storeSelectedMicID(QString id)
{
    m_selectedMicID = std::move(id);
    Q_EMIT selectedMicIDChanged();
}

void SetupCaptures::storeSelectedSystemAppID(std::optional<qint32> pid)
{
    // The list model gets the choice before the signal goes out, so a handler finds the row marks
    // and the stored identifier in agreement.
    m_selectedSystemAppID = pid;
    m_systemApps.setSelectedID(pid);
    Q_EMIT selectedSystemAppIDChanged();
}

void SetupCaptures::storeLoadingSystemApps(bool loading)
{
    m_isLoadingSystemApps = loading;
    Q_EMIT isLoadingSystemAppsChanged();
}

void SetupCaptures::storeMicLevelHistory(AudioLevelHistory history)
{
    m_micLevelHistory = std::move(history);
    Q_EMIT micLevelHistoryChanged();
}

void SetupCaptures::storeSystemLevelHistory(AudioLevelHistory history)
{
    m_systemLevelHistory = std::move(history);
    Q_EMIT systemLevelHistoryChanged();
}

// --- the lists ---

void SetupCaptures::loadDevices()
{
    const std::vector<MicDevice> devices = m_microphone->inputDevices();
    m_micDevices.setDevices(QList<MicDevice>(devices.begin(), devices.end()));
    const QList<MicDevice> &listed = micDevices();
    // The first device is only a default for an empty choice. An identifier already chosen stays
    // even when the listing lacks it, and the log then shows "missing".
    if (m_selectedMicID.isEmpty() && !listed.isEmpty())
        storeSelectedMicID(listed.constFirst().id);
    const auto selected = std::find_if(listed.cbegin(), listed.cend(),
                                       [this](const MicDevice &device) { return device.id == m_selectedMicID; });
    const bool found = selected != listed.cend();
    qCInfo(lcApp).noquote() << u"loaded microphone devices count=%1 selected=%2 selected_name=%3 selected_built_in=%4"_s
                                   .arg(QString::number(listed.size()), m_selectedMicID,
                                        found ? selected->name : u"missing"_s, boolText(found && selected->isBuiltIn));
}

// Lists the capturable applications again, one listing at a time. Requests that arrive during a
// listing share one flag, so three of them lead to a single further run. The loading flag must be
// cleared on the denied path as well as after the listing; left set, it would turn later calls
// into pending ones that nothing runs.
QCoro::Task<void> SetupCaptures::loadSystemApps()
{
    if (m_meetingState.isShuttingDown())
        co_return;
    if (m_isLoadingSystemApps) {
        m_systemAppsRefreshPending = true;
        qCInfo(lcApp).noquote() << u"system app refresh coalesced while another refresh is active"_s;
        co_return;
    }
    storeLoadingSystemApps(true);
    if (!m_application->requestScreenCaptureAccess()) {
        showApplicationAudioDenied();
        storeLoadingSystemApps(false);
        co_return;
    }
    clearScreenCapturePermissionNotice();
    QPointer<SetupCaptures> self(this);
    try {
        auto refreshing = refreshSystemApps(false);
        co_await refreshing;
    } catch (const std::exception &error) {
        // This object may have gone during the wait, and m_host can be reached only through it,
        // hence the test before reporting.
        if (self)
            m_host.reportCaptureFailure(error, u"会议软件检查失败"_s);
    }
    if (!self)
        co_return;
    storeLoadingSystemApps(false);
    // Cleared before the repeated run, so a request that arrives during that run can set it again.
    if (m_systemAppsRefreshPending) {
        m_systemAppsRefreshPending = false;
        auto again = loadSystemApps();
        co_await again;
    }
}

// Replaces the application list, then checks the selection against it. With requireSelectedApp, an
// absent or vanished selection is an error for the caller. Without it, having no selection is
// accepted, and a vanished one is cleared, its capture stopped and a persistent warning stored.
// Throws CancelledError when this object goes during a wait.
QCoro::Task<void> SetupCaptures::refreshSystemApps(bool requireSelectedApp)
{
    QPointer<SetupCaptures> self(this);
    auto listing = m_application->apps();
    std::vector<CaptureApp> apps = co_await listing;
    if (!self)
        throw CancelledError();
    m_systemApps.setApps(std::move(apps));
    const QString count = QString::number(m_systemApps.count());

    if (!m_selectedSystemAppID) {
        if (requireSelectedApp)
            throw SetupCapturesError::systemApplicationSelectionRequired();
        qCInfo(lcApp).noquote() << u"loaded system capture apps count=%1 selected=-1"_s.arg(count);
        co_return;
    }
    const qint32 selected = *m_selectedSystemAppID;
    if (std::any_of(systemApps().cbegin(), systemApps().cend(),
                    [selected](const CaptureApp &app) { return app.id == selected; })) {
        qCInfo(lcApp).noquote() << u"loaded system capture apps count=%1 selected=%2"_s.arg(count,
                                                                                            QString::number(selected));
        co_return;
    }
    qCCritical(lcApp).noquote() << u"selected system audio app is unavailable pid=%1 candidates=%2"_s.arg(
        QString::number(selected), count);
    if (requireSelectedApp)
        throw SetupCapturesError::selectedSystemAppUnavailable();
    // Dropped before the wait, so code that runs meanwhile does not see the vanished process as
    // chosen.
    storeSelectedSystemAppID(std::nullopt);
    auto stopping = m_application->stop(false);
    co_await stopping; // a failure goes to the caller, which reports it
    if (!self)
        throw CancelledError();
    resetSystemLevel();
    storeApplicationNotice(UserNotice{UserNotice::Level::warning, u"所选会议应用已退出，请重新选择"_s,
                                      UserNotice::Presentation::persistent});
    qCInfo(lcApp).noquote() << u"loaded system capture apps count=%1 selected=-1"_s.arg(count);
}

void SetupCaptures::installApplicationObservers()
{
    // An existing monitor is kept, so a second call does not connect or start another.
    if (m_applicationMonitor || !m_watchApplications)
        return;
    m_applicationMonitor = std::make_unique<ApplicationChangeMonitor>(m_server);
    // Queued, so the slot runs from this object's event loop and not inside the monitor's
    // emission. The connection precedes start(), so changes reported from the outset have a
    // receiver.
    connect(m_applicationMonitor.get(), &ApplicationChangeMonitor::applicationChanged, this,
            &SetupCaptures::scheduleSystemAppsRefresh, Qt::QueuedConnection);
    m_applicationMonitor->start();
}

void SetupCaptures::scheduleSystemAppsRefresh(const QString &notificationName, const QString &applicationName,
                                              const QString &bundleID, qint32 processID)
{
    if (!ApplicationRefreshPolicy::shouldRefresh(notificationName) || !inSetup())
        return;
    if (processID == qint32(QCoreApplication::applicationPid()))
        return;
    qCInfo(lcApp).noquote() << u"workspace application change name=%1 app=%2 bundle=%3 pid=%4"_s.arg(
        notificationName, applicationName, bundleID, QString::number(processID));

    QPointer<SetupCaptures> weakSelf(this);
    // Captured on its own, so the sleep does not reach through this object; the clock must outlive
    // the wait.
    Clock *clock = &m_clock;
    m_systemAppsRefreshTask.start([weakSelf, clock](CancelToken token) -> QCoro::Task<void> {
        try {
            co_await clock->sleep(systemAppsRefreshDelay, token);
        } catch (const CancelledError &) {
            co_return;
        } catch (const std::exception &error) {
            qCCritical(lcApp).noquote() << u"system app refresh delay failed error=%1"_s.arg(
                QString::fromUtf8(error.what()));
            co_return;
        }
        if (token.isCancelled() || !weakSelf)
            co_return;
        auto loading = weakSelf->loadSystemApps();
        co_await loading;
    });
}

void SetupCaptures::enterStarting()
{
    clearApplicationNotice();
    cancelPreviews();
}

void SetupCaptures::endForShutdown()
{
    // Cancels the delayed refresh and removes the monitor that would schedule further ones, before
    // the previews end.
    m_systemAppsRefreshTask.cancel();
    m_applicationMonitor.reset();
    cancelPreviews();
}

// --- failures ---

std::function<void(const QString &)> SetupCaptures::failureReporter(const QString &source)
{
    // The callback holds a QPointer and hands its work to the main thread, where this object's
    // state is used. Source and message are captured by value, so the work does not depend on the
    // caller's strings.
    return [self = QPointer<SetupCaptures>(this), source](const QString &message) {
        onMainThread(self,
                     [source, message](SetupCaptures &captures) { captures.reportCaptureError(source, message); });
    };
}

SoundServerCallback SetupCaptures::soundServerReporter(const QString &source)
{
    // A new reporter starts with its source counted as connected, so a loss recorded for an
    // earlier capture does not linger.
    m_soundServerLost.erase(source);
    return [self = QPointer<SetupCaptures>(this), source](SoundServerEvent event) {
        onMainThread(self,
                     [source, event](SetupCaptures &captures) { captures.handleSoundServerEvent(source, event); });
    };
}

std::function<void(const SystemCaptureSignalTransition &)> SetupCaptures::signalTransitionReporter()
{
    return [self = QPointer<SetupCaptures>(this)](const SystemCaptureSignalTransition &transition) {
        onMainThread(
            self, [transition](SetupCaptures &captures) { captures.handleSystemCaptureSignalTransition(transition); });
    };
}

void SetupCaptures::handleSystemCaptureSignalTransition(const SystemCaptureSignalTransition &transition)
{
    // Signal warnings are only logged here. A transition that carries no warning matches neither
    // branch and leaves no trace.
    if (transition.kind == SystemCaptureSignalTransition::Kind::warningActivated && transition.warning) {
        qCCritical(lcApp).noquote()
            << u"system capture signal warning active without user notice meeting=%1 phase=%2 exact_zero_ms=%3"_s.arg(
                   m_meetingState.meetingID(), phaseRawValue(), QString::number(transition.warning->durationMs));
    } else if (transition.kind == SystemCaptureSignalTransition::Kind::becameActive && transition.warning) {
        qCInfo(lcApp).noquote() << u"system capture signal warning cleared without user notice meeting=%1 phase=%2"_s
                                       .arg(m_meetingState.meetingID(), phaseRawValue());
    }
}

// Tracks which sources have lost the sound server and tells the user only when the first is lost
// or the last returns. If sources A and B are lost and then return, the number waiting goes 1, 2,
// 1, 0: the warning comes at the first step and the restored text at the last. Events outside the
// starting and live phases are ignored.
void SetupCaptures::handleSoundServerEvent(const QString &source, SoundServerEvent event)
{
    const MeetingPhase phase = m_meetingState.phase();
    if (phase != MeetingPhase::starting && phase != MeetingPhase::live)
        return;
    // Read before the set changes, because the two notices depend on comparing the state before
    // and after the event.
    const bool wasWaiting = !m_soundServerLost.empty();
    if (event == SoundServerEvent::lost)
        m_soundServerLost.insert(source);
    else
        m_soundServerLost.erase(source);
    qCInfo(lcApp).noquote() << u"capture sound server %1 meeting=%2 source=%3 phase=%4 waiting=%5"_s.arg(
        event == SoundServerEvent::lost ? u"lost"_s : u"restored"_s, m_meetingState.meetingID(), source,
        phaseRawValue(), QString::number(m_soundServerLost.size()));
    if (!wasWaiting && !m_soundServerLost.empty()) {
        m_notices.raise(
            UserNotice{UserNotice::Level::warning, SoundServerLoss::lostText(), UserNotice::Presentation::persistent},
            UserNoticeKey::soundServerLost);
    } else if (wasWaiting && m_soundServerLost.empty()
               && m_notices.showsOperationNotice(UserNoticeKey::soundServerLost)) {
        // Reached only while the loss notice is still showing; once that has gone, the return is
        // logged without a message.
        m_notices.raise(
            UserNotice{UserNotice::Level::info, SoundServerLoss::restoredText(), UserNotice::Presentation::transient});
    }
}

// Ends the wait without the restored text: the lost sources are forgotten and the warning is
// withdrawn.
void SetupCaptures::endSoundServerWait()
{
    if (m_soundServerLost.empty())
        return;
    m_soundServerLost.clear();
    m_notices.withdraw(UserNoticeKey::soundServerLost);
}

// Logs and shows a capture failure, then handles it by source. A failed preview is stopped here
// and goes no further, while another source, such as "system", goes to the host as a meeting
// failure. Denied application audio is recognised by comparing the message with the permission
// text, so a reworded or extended message would be treated as an ordinary error.
void SetupCaptures::reportCaptureError(const QString &source, const QString &message)
{
    const bool applicationAudioDenied = (source == u"system"_s || source == u"system-preview"_s)
        && message == CapturePermissionTexts::applicationAudioDenied();
    if (applicationAudioDenied)
        storeScreenCapturePermissionRequired(true);
    qCCritical(lcApp).noquote() << u"capture failed meeting=%1 source=%2 phase=%3 error=%4"_s.arg(
        m_meetingState.meetingID(), source, phaseRawValue(), message);
    m_notices.raise(UserNotice::persistentError(message),
                    applicationAudioDenied ? UserNoticeKey::applicationAudioDenied : UserNoticeKey::none);

    if (source == u"mic-preview"_s) {
        try {
            // The level is reset only if the stop succeeds. A failed stop raises a second notice
            // that joins the original message and the stop error.
            m_microphone->stop(false);
            resetMicLevel();
        } catch (const std::exception &error) {
            qCCritical(lcApp).noquote() << u"microphone preview stop failed error=%1"_s.arg(describeError(error));
            m_notices.raise(UserNotice::persistentError(message + u"；停止麦克风失败："_s + describeError(error)));
        }
        return;
    }
    if (source == u"system-preview"_s) {
        // Reset at once, without waiting for the stop, which runs in its own task.
        resetSystemLevel();
        QPointer<SetupCaptures> weakSelf(this);
        // Every successor stops the capture first, so a superseded stop is skipped; a running one
        // ends, whatever the token says.
        m_systemPreviewTask.startAfterPrevious([weakSelf, message](CancelToken) -> QCoro::Task<void> {
            if (!weakSelf)
                co_return;
            try {
                auto stopping = weakSelf->m_application->stop(false);
                co_await stopping;
            } catch (const std::exception &error) {
                if (!weakSelf)
                    co_return;
                qCCritical(lcApp).noquote()
                    << u"system audio preview stop after failure failed error=%1"_s.arg(describeError(error));
                weakSelf->m_notices.raise(
                    UserNotice::persistentError(message + u"；停止会议音频失败："_s + describeError(error)));
            }
        });
        return;
    }
    m_host.meetingCaptureFailed(message);
}

} // namespace tavik

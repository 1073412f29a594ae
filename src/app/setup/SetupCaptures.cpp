#include "app/setup/SetupCaptures.h"

#include "app/capture/ApplicationChangeMonitor.h"
#include "app/capture/CaptureLevelHandOff.h"
#include "app/capture/CapturePermissionTexts.h"
#include "app/capture/CapturePermissions.h"
#include "app/capture/SystemAudioCaptureError.h"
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

QString pidText(std::optional<qint32> pid)
{
    return QString::number(pid.value_or(-1));
}

} // namespace

SetupCaptures::SetupCaptures(SetupCapturesHost &host, Clock &clock, CapturePermissions &permissions,
                             std::unique_ptr<MicCaptureSource> microphone,
                             std::unique_ptr<SystemCaptureSource> application, QString server, bool watchApplications,
                             QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_clock(clock)
    , m_permissions(permissions)
    , m_server(std::move(server))
    , m_watchApplications(watchApplications)
    , m_microphone(std::move(microphone))
    , m_application(std::move(application))
{
    installApplicationObservers();
}

SetupCaptures::~SetupCaptures()
{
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
    m_selectedSystemAppID = pid;
    m_systemApps.setSelectedID(pid);
    Q_EMIT selectedSystemAppIDChanged();
}

void SetupCaptures::storeLoadingSystemApps(bool loading)
{
    m_isLoadingSystemApps = loading;
    Q_EMIT isLoadingSystemAppsChanged();
}

void SetupCaptures::storeMicrophonePermissionRequired(bool required)
{
    m_microphonePermissionRequired = required;
    Q_EMIT microphonePermissionRequiredChanged();
}

void SetupCaptures::storeScreenCapturePermissionRequired(bool required)
{
    m_screenCapturePermissionRequired = required;
    Q_EMIT screenCapturePermissionRequiredChanged();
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
    if (m_selectedMicID.isEmpty() && !listed.isEmpty())
        storeSelectedMicID(listed.constFirst().id);
    const auto selected = std::find_if(listed.cbegin(), listed.cend(),
                                       [this](const MicDevice &device) { return device.id == m_selectedMicID; });
    const bool found = selected != listed.cend();
    qCInfo(lcApp).noquote()
        << u"loaded microphone devices count=%1 selected=%2 selected_name=%3 selected_built_in=%4"_s.arg(
               QString::number(listed.size()), m_selectedMicID, found ? selected->name : u"missing"_s,
               boolText(found && selected->isBuiltIn));
}

void SetupCaptures::showApplicationAudioDenied()
{
    storeScreenCapturePermissionRequired(true);
    m_applicationNotice = UserNotice{UserNotice::Level::error, CapturePermissionTexts::applicationAudioDenied(),
                                     UserNotice::Presentation::persistent};
    m_host.refreshVisibleNotice();
}

QCoro::Task<void> SetupCaptures::loadSystemApps()
{
    if (m_host.isShuttingDown())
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
        if (self)
            m_host.reportCaptureFailure(error, u"会议软件检查失败"_s);
    }
    if (!self)
        co_return;
    storeLoadingSystemApps(false);
    if (m_systemAppsRefreshPending) {
        m_systemAppsRefreshPending = false;
        auto again = loadSystemApps();
        co_await again;
    }
}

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
    if (std::any_of(systemApps().cbegin(), systemApps().cend(), [selected](const CaptureApp &app) { return app.id == selected; })) {
        qCInfo(lcApp).noquote() << u"loaded system capture apps count=%1 selected=%2"_s.arg(count, QString::number(selected));
        co_return;
    }
    qCCritical(lcApp).noquote()
        << u"selected system audio app is unavailable pid=%1 candidates=%2"_s.arg(QString::number(selected), count);
    if (requireSelectedApp)
        throw SetupCapturesError::selectedSystemAppUnavailable();
    storeSelectedSystemAppID(std::nullopt);
    auto stopping = m_application->stop(false);
    co_await stopping; // a failure goes to the caller, which reports it
    if (!self)
        throw CancelledError();
    resetSystemLevel();
    m_applicationNotice = UserNotice{UserNotice::Level::warning, u"所选会议应用已退出，请重新选择"_s,
                                     UserNotice::Presentation::persistent};
    m_host.refreshVisibleNotice();
    qCInfo(lcApp).noquote() << u"loaded system capture apps count=%1 selected=-1"_s.arg(count);
}

void SetupCaptures::installApplicationObservers()
{
    if (m_applicationMonitor || !m_watchApplications)
        return;
    m_applicationMonitor = std::make_unique<ApplicationChangeMonitor>(m_server);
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
    Clock *clock = &m_clock;
    m_systemAppsRefreshTask.start([weakSelf, clock](CancelToken token) -> QCoro::Task<void> {
        try {
            co_await clock->sleep(systemAppsRefreshDelay, token);
        } catch (const CancelledError &) {
            co_return;
        } catch (const std::exception &error) {
            qCCritical(lcApp).noquote()
                << u"system app refresh delay failed error=%1"_s.arg(QString::fromUtf8(error.what()));
            co_return;
        }
        if (token.isCancelled() || !weakSelf)
            co_return;
        auto loading = weakSelf->loadSystemApps();
        co_await loading;
    });
}

// --- the level previews ---

void SetupCaptures::appendMicLevel(float level)
{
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

void SetupCaptures::resetMicLevel()
{
    storeMicLevelHistory(AudioLevelHistory(levelHistoryCapacity));
}

void SetupCaptures::resetSystemLevel()
{
    storeSystemLevelHistory(AudioLevelHistory(levelHistoryCapacity));
}

std::function<void(float)> SetupCaptures::micMeter()
{
    return meterFeed(QPointer<SetupCaptures>(this), [](SetupCaptures &captures, float level) {
        captures.appendMicLevel(level);
    });
}

std::function<void(float)> SetupCaptures::systemMeter()
{
    return meterFeed(QPointer<SetupCaptures>(this), [](SetupCaptures &captures, float level) {
        captures.appendSystemLevel(level);
    });
}

std::function<void(const QString &)> SetupCaptures::failureReporter(const QString &source)
{
    return [self = QPointer<SetupCaptures>(this), source](const QString &message) {
        onMainThread(self, [source, message](SetupCaptures &captures) { captures.reportCaptureError(source, message); });
    };
}

SoundServerCallback SetupCaptures::soundServerReporter(const QString &source)
{
    m_soundServerLost.erase(source);
    return [self = QPointer<SetupCaptures>(this), source](SoundServerEvent event) {
        onMainThread(self, [source, event](SetupCaptures &captures) { captures.handleSoundServerEvent(source, event); });
    };
}

std::function<void(const SystemCaptureSignalTransition &)> SetupCaptures::signalTransitionReporter()
{
    return [self = QPointer<SetupCaptures>(this)](const SystemCaptureSignalTransition &transition) {
        onMainThread(self, [transition](SetupCaptures &captures) {
            captures.handleSystemCaptureSignalTransition(transition);
        });
    };
}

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
        if (!self || m_previewGeneration != generation)
            co_return;
        if (!granted) {
            storeMicrophonePermissionRequired(true);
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
        if (self && !m_host.isShuttingDown() && m_previewGeneration == generation)
            m_host.reportCaptureFailure(error, u"麦克风预览失败"_s);
    }
}

void SetupCaptures::restartPreview()
{
    if (!inSetup())
        return;
    m_previewTask.cancel();
    ++m_previewGeneration;
    try {
        m_microphone->stop(false);
    } catch (const std::exception &error) {
        m_host.reportCaptureFailure(error, u"停止麦克风预览失败"_s);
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

void SetupCaptures::selectMicrophone(const QString &id)
{
    if (!inSetup() || m_host.isDictationActive() || id == m_selectedMicID)
        return;
    storeSelectedMicID(id);
    qCInfo(lcApp).noquote() << u"microphone selection changed device=%1"_s.arg(id);
    restartPreview();
}

void SetupCaptures::selectSystemApplication(std::optional<qint32> appID)
{
    if (!inSetup() || appID == m_selectedSystemAppID)
        return;
    storeSelectedSystemAppID(appID);
    if (m_applicationNotice) {
        qCInfo(lcApp).noquote()
            << u"clearing unavailable system application notice after selection pid=%1"_s.arg(pidText(appID));
        m_applicationNotice.reset();
        m_host.refreshVisibleNotice();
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
        co_return;
    }
    if (!self)
        co_return;
    resetSystemLevel();
    if (cancelled() || !inSetup() || !m_selectedSystemAppID || !appID || *appID != *m_selectedSystemAppID)
        co_return;
    if (!m_application->requestScreenCaptureAccess()) {
        showApplicationAudioDenied();
        co_return;
    }
    clearScreenCapturePermissionNotice();
    qCInfo(lcApp).noquote() << u"starting system audio preview pid=%1"_s.arg(QString::number(*appID));

    const qint32 previewID = *appID;
    const auto stillShown = [previewID](SetupCaptures &captures) {
        return captures.m_host.capturesPhase() == MeetingPhase::setup && captures.m_selectedSystemAppID == previewID;
    };
    const auto failed = [this, self, cancelled, stillShown](const std::exception &error) {
        // The report marks a permission the failure names.
        if (self && !cancelled() && stillShown(*this))
            m_host.reportCaptureFailure(error, u"会议音频预览失败"_s);
    };
    std::optional<CaptureApp> started;
    try {
        auto starting = m_application->start(
            previewID, m_host.capturesChunkDurationMs(),
            meterFeed(self,
                      [stillShown](SetupCaptures &captures, float level) {
                          if (stillShown(captures))
                              captures.appendSystemLevel(level);
                      }),
            [](const AudioChunk &) {},
            [self, stillShown](const SystemCaptureSignalTransition &transition) {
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
    if (!cancelled() && m_host.capturesPhase() == MeetingPhase::setup && m_selectedSystemAppID == started->id) {
        qCInfo(lcApp).noquote() << u"system audio preview started app=%1 bundle=%2 pid=%3"_s.arg(
            started->name, started->bundleID, QString::number(started->id));
        co_return;
    }
    try {
        auto stopping = m_application->stop(false);
        co_await stopping;
    } catch (const std::exception &error) {
        failed(error);
    }
}

void SetupCaptures::cancelPreviews()
{
    m_previewTask.cancel();
    m_systemPreviewTask.cancel();
}

void SetupCaptures::enterStarting()
{
    clearApplicationNotice();
    m_host.refreshVisibleNotice();
    cancelPreviews();
}

QCoro::Task<void> SetupCaptures::waitForSystemPreview() const
{
    return m_systemPreviewTask.wait();
}

void SetupCaptures::endForShutdown()
{
    m_systemAppsRefreshTask.cancel();
    m_applicationMonitor.reset();
    cancelPreviews();
}

// --- failures and permissions ---

void SetupCaptures::handleSystemCaptureSignalTransition(const SystemCaptureSignalTransition &transition)
{
    if (transition.kind == SystemCaptureSignalTransition::Kind::warningActivated && transition.warning) {
        qCCritical(lcApp).noquote()
            << u"system capture signal warning active without user notice meeting=%1 phase=%2 exact_zero_ms=%3"_s.arg(
                   m_host.capturesMeetingID(), phaseRawValue(), QString::number(transition.warning->durationMs));
    } else if (transition.kind == SystemCaptureSignalTransition::Kind::becameActive && transition.warning) {
        qCInfo(lcApp).noquote() << u"system capture signal warning cleared without user notice meeting=%1 phase=%2"_s.arg(
            m_host.capturesMeetingID(), phaseRawValue());
    }
}

void SetupCaptures::handleSoundServerEvent(const QString &source, SoundServerEvent event)
{
    const MeetingPhase phase = m_host.capturesPhase();
    if (phase != MeetingPhase::starting && phase != MeetingPhase::live)
        return;
    const bool wasWaiting = !m_soundServerLost.empty();
    if (event == SoundServerEvent::lost)
        m_soundServerLost.insert(source);
    else
        m_soundServerLost.erase(source);
    qCInfo(lcApp).noquote() << u"capture sound server %1 meeting=%2 source=%3 phase=%4 waiting=%5"_s.arg(
        event == SoundServerEvent::lost ? u"lost"_s : u"restored"_s, m_host.capturesMeetingID(), source,
        phaseRawValue(), QString::number(m_soundServerLost.size()));
    if (!wasWaiting && !m_soundServerLost.empty()) {
        m_host.showOperationNotice(
            UserNotice{UserNotice::Level::warning, SoundServerLoss::lostText(), UserNotice::Presentation::persistent},
            UserNoticeKey::soundServerLost);
    } else if (wasWaiting && m_soundServerLost.empty() && m_host.operationNoticeShows(UserNoticeKey::soundServerLost)) {
        m_host.showOperationNotice(
            UserNotice{UserNotice::Level::info, SoundServerLoss::restoredText(), UserNotice::Presentation::transient},
            UserNoticeKey::none);
    }
}

void SetupCaptures::endSoundServerWait()
{
    if (m_soundServerLost.empty())
        return;
    m_soundServerLost.clear();
    m_host.withdrawOperationNotice(UserNoticeKey::soundServerLost);
}

void SetupCaptures::reportCaptureError(const QString &source, const QString &message)
{
    const bool applicationAudioDenied = (source == u"system"_s || source == u"system-preview"_s)
        && message == CapturePermissionTexts::applicationAudioDenied();
    if (applicationAudioDenied)
        storeScreenCapturePermissionRequired(true);
    qCCritical(lcApp).noquote() << u"capture failed meeting=%1 source=%2 phase=%3 error=%4"_s.arg(
        m_host.capturesMeetingID(), source, phaseRawValue(), message);
    m_host.showOperationNotice(UserNotice::persistentError(message), applicationAudioDenied
                                                                         ? UserNoticeKey::applicationAudioDenied
                                                                         : UserNoticeKey::none);

    if (source == u"mic-preview"_s) {
        try {
            m_microphone->stop(false);
            resetMicLevel();
        } catch (const std::exception &error) {
            qCCritical(lcApp).noquote() << u"microphone preview stop failed error=%1"_s.arg(describeError(error));
            m_host.showPersistentError(message + u"；停止麦克风失败："_s + describeError(error));
        }
        return;
    }
    if (source == u"system-preview"_s) {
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
                weakSelf->m_host.showPersistentError(message + u"；停止会议音频失败："_s + describeError(error));
            }
        });
        return;
    }
    m_host.meetingCaptureFailed(message);
}

void SetupCaptures::requireScreenCaptureAccess()
{
    if (!m_application->requestScreenCaptureAccess()) {
        storeScreenCapturePermissionRequired(true);
        throw SetupCapturesError::screenCapturePermissionDenied();
    }
    clearScreenCapturePermissionNotice();
}

QCoro::Task<void> SetupCaptures::requireMicrophoneAccess()
{
    QPointer<SetupCaptures> self(this);
    auto asking = m_microphone->requestAccess();
    const bool granted = co_await asking;
    if (!self)
        throw CancelledError();
    if (!granted) {
        self->storeMicrophonePermissionRequired(true);
        throw SetupCapturesError::microphonePermissionDenied();
    }
    self->clearMicrophonePermissionNotice();
}

UserNoticeKey SetupCaptures::permissionNoticeKey(const std::exception &error)
{
    if (const auto *captureError = dynamic_cast<const SystemAudioCaptureError *>(&error)) {
        return captureError->kind() == SystemAudioCaptureError::Case::screenCapturePermissionDenied
            ? UserNoticeKey::applicationAudioDenied
            : UserNoticeKey::none;
    }
    if (const auto *setupError = dynamic_cast<const SetupCapturesError *>(&error)) {
        if (setupError->kind() == SetupCapturesError::Case::screenCapturePermissionDenied)
            return UserNoticeKey::applicationAudioDenied;
        if (setupError->kind() == SetupCapturesError::Case::microphonePermissionDenied)
            return UserNoticeKey::microphoneDenied;
    }
    return UserNoticeKey::none;
}

void SetupCaptures::notePermissionFailure(const std::exception &error)
{
    switch (permissionNoticeKey(error)) {
    case UserNoticeKey::applicationAudioDenied:
        storeScreenCapturePermissionRequired(true);
        break;
    case UserNoticeKey::microphoneDenied:
        storeMicrophonePermissionRequired(true);
        break;
    case UserNoticeKey::none:
    case UserNoticeKey::soundServerLost:
        break;
    }
}

void SetupCaptures::clearMicrophonePermissionNotice()
{
    storeMicrophonePermissionRequired(false);
    m_host.withdrawOperationNotice(UserNoticeKey::microphoneDenied);
}

void SetupCaptures::clearScreenCapturePermissionNotice()
{
    storeScreenCapturePermissionRequired(false);
    if (m_applicationNotice && m_applicationNotice->message == CapturePermissionTexts::applicationAudioDenied()) {
        m_applicationNotice.reset();
        m_host.refreshVisibleNotice();
    }
    m_host.withdrawOperationNotice(UserNoticeKey::applicationAudioDenied);
}

void SetupCaptures::openMicrophoneSettings()
{
    qCInfo(lcApp).noquote() << u"opening microphone privacy settings"_s;
    if (!m_permissions.openMicrophoneSettings())
        m_host.showPersistentError(CapturePermissionTexts::microphoneSettingsUnavailable());
}

void SetupCaptures::openScreenCaptureSettings()
{
    qCInfo(lcApp).noquote() << u"opening screen capture privacy settings"_s;
    if (!m_permissions.openScreenCaptureSettings())
        m_host.showPersistentError(CapturePermissionTexts::applicationAudioSettingsUnavailable());
}

} // namespace tavik

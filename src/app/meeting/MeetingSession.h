#pragma once

#include "app/capture/CaptureApp.h"
#include "app/meeting/MeetingBackendClient.h"
#include "core/async/StoredTask.h"
#include "core/audio/AudioChunk.h"
#include "core/backend/HealthResponse.h"
#include "core/session/MeetingPhase.h"
#include "core/session/SetupExperience.h"
#include "core/util/Clock.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tavik {

class MeetingAudioRecorder;

// What a meeting's start reads of the start screen and asks of the view-model, which implements
// it. The steps throw the model's own errors; the session passes them on untouched. Main thread.
class MeetingSessionHost {
public:
    virtual ~MeetingSessionHost() = default;

    // --- the guard and the start screen's choices ---
    virtual MeetingPhase sessionPhase() const = 0;
    virtual bool isDictationActive() const = 0;
    virtual bool isShuttingDown() const = 0;
    // The demo mode starts nothing.
    virtual bool isDemo() const = 0;
    virtual SetupExperience sessionSetupExperience() const = 0;
    virtual std::optional<qint32> chosenSystemAppID() const = 0;
    virtual QString sessionSourceLang() const = 0;
    virtual QString sessionTargetLang() const = 0;
    // Tripped by the application's shutdown: a start ends at its next check.
    virtual CancelToken sessionShutdownToken() const = 0;

    // --- the notices ---
    virtual void showPersistentError(const QString &message) = 0;
    // Logs a failed user operation and shows it: context, "：", description.
    virtual void reportFailure(const std::exception &error, const QString &context) = 0;
    // A failed start that the missing screen-capture permission explains raises its notice.
    virtual void markScreenCapturePermissionRequired(const std::exception &error) = 0;

    // Both captures stopped without queuing; throws the captures' failure.
    virtual QCoro::Task<void> stopPreviewCaptures() = 0;

    // --- the start-up's steps, in their order ---
    // Phase starting, the last meeting's review and notices emptied, the previews and the prewarm
    // ended.
    virtual void enterStarting() = 0;
    // The application's level preview uses the capture the meeting is about to start.
    virtual QCoro::Task<void> waitForSystemPreview() = 0;
    // Each throws its permission error, with the permission's flag raised, or clears its notice.
    virtual void requireScreenCaptureAccess() = 0;
    virtual QCoro::Task<void> requireMicrophoneAccess() = 0;
    // The cached validated health while fresh, else a new check.
    virtual QCoro::Task<HealthResponse> fetchStartupHealth() = 0;
    // Validates the source language against it, shows the backend ready and sizes the upload.
    virtual void acceptStartupHealth(const HealthResponse &health) = 0;
    virtual void logStartingSession() const = 0;
    // Throws the list's error, or when the chosen application is gone.
    virtual QCoro::Task<void> refreshChosenSystemApp() = 0;
    // The validated client; throws when there is none.
    virtual std::shared_ptr<MeetingBackendClient> sessionClient() const = 0;
    virtual void storeMeetingID(QString meetingID) = 0;
    virtual const QString &sessionMeetingID() const = 0;
    // The meeting's content emptied, its recorder made (meeting experience) and its route noted.
    virtual void prepareMeetingContent(const MeetingBackendClient &client) = 0;
    virtual QCoro::Task<void> openRealtimeConnections() = 0;
    // The upload opened; the one callback both captures get.
    virtual std::function<void(const AudioChunk &)> openAudioIntake() = 0;
    // Muted from its first buffer when the user muted the microphone.
    virtual void startMicrophoneCapture(std::function<void(const AudioChunk &)> onChunk) = 0;
    virtual QCoro::Task<CaptureApp> startSystemCapture(qint32 appID,
                                                       std::function<void(const AudioChunk &)> onChunk) = 0;
    // Throws the failure a capture reported while the start-up ran.
    virtual void requireCapturesRunning() const = 0;
    virtual void enterLive(const CaptureApp &captured, quint64 startupTotalMs) = 0;

    // --- the way back from a failed start ---
    // The upload closed; the recorder handed over, to live until the captures have stopped.
    virtual std::unique_ptr<MeetingAudioRecorder> closeAudioIntake() = 0;
    // The failure's description; none when both stopped.
    virtual QCoro::Task<std::optional<QString>> stopCapturesDescribingFailure() = 0;
    virtual QCoro::Task<void> closeRealtimeConnections() = 0;
    // Meeting emptied, phase setup, the failure shown.
    virtual void leaveFailedStart(const QString &message) = 0;
    // The start screen's prewarm and both level previews.
    virtual QCoro::Task<void> restartPreviews() = 0;
};

// A meeting's start: from the start button through ten timed and logged steps to both captures
// running, the retry of the steps that talk to the backend, and the way back to the start screen
// when a start fails (its meeting discarded on the server and its recording removed).
class MeetingSession final : public QObject {
    Q_OBJECT

public:
    MeetingSession(MeetingSessionHost &host, Clock &clock, QObject *parent = nullptr);

    // The waits between the attempts of a retried start-up step: five retries, six attempts.
    static constexpr std::array<std::chrono::milliseconds, 5> startupRetryDelays{
        std::chrono::milliseconds(500), std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
        std::chrono::milliseconds(4000), std::chrono::milliseconds(8000)};

    // The start button: a meeting from setup through starting to live; nothing while dictation is
    // chosen. Never throws; a failed start returns to setup with one error notice.
    QCoro::Task<void> start();
    // Runs `operation` again after the transient failures TavikClient::isTransientStartupError
    // accepts, waiting on the clock; any other error, the sixth transient one and a cancellation
    // of `token` (also during a wait) reach the caller.
    QCoro::Task<void> retryStartupStep(QString name, std::function<QCoro::Task<void>()> operation,
                                       CancelToken token = {});

private:
    QCoro::Task<void> runStartupSteps(qint32 chosenApp, Clock::MonotonicTime startupStart, CancelToken token);
    QCoro::Task<void> cleanUpFailedStart(std::exception_ptr error, Clock::MonotonicTime startupStart,
                                         CancelToken shutdown);

    MeetingSessionHost &m_host;
    Clock &m_clock;
};

} // namespace tavik

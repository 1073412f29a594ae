#pragma once

#include "app/capture/CaptureApp.h"
#include "app/meeting/MeetingBackendClient.h"
#include "core/async/StoredTask.h"
#include "core/audio/AudioChunk.h"
#include "core/backend/HealthResponse.h"
#include "core/session/MeetingPhase.h"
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

class BackendHealthMonitor;
class LiveSessionControls;
class MeetingCaptureIntake;
class MeetingTransport;
class NoticeBoard;
class SetupCaptures;

// What a meeting's start reads of the view-model's own state and asks of it; the model implements
// it. The steps throw the model's own errors; the session passes them on untouched. Main thread.
class MeetingSessionHost {
public:
    virtual ~MeetingSessionHost() = default;

    // What refuses a start: a phase other than setup, a running dictation, the shutdown, the demo.
    struct StartGuard {
        MeetingPhase phase = MeetingPhase::setup;
        bool dictationActive = false;
        bool shuttingDown = false;
        bool demo = false;
    };
    virtual StartGuard startGuard() const = 0;
    struct Languages {
        QString source;
        QString target;
    };
    virtual Languages sessionLanguages() const = 0;
    // Tripped by the application's shutdown: a start ends at its next check.
    virtual CancelToken sessionShutdownToken() const = 0;
    // The server and the route, as the start's log line shows them.
    virtual QString describeConnectionForLog() const = 0;

    // --- the start-up's steps, in their order ---
    // Phase starting, the last meeting's review and operation notice emptied.
    virtual void enterStarting() = 0;
    // The meeting the backend created is the current one, before its identifier is checked.
    virtual void beginMeeting(QString meetingID) = 0;
    // The meeting's content emptied, its recorder made (meeting experience) and its route noted.
    virtual void prepareMeetingContent(const MeetingBackendClient &client) = 0;
    virtual QCoro::Task<void> openRealtimeConnections() = 0;
    // Phase live, started now.
    virtual void enterLive() = 0;
    // The way back from a failed start: meeting emptied, phase setup, the failure shown.
    virtual void leaveFailedStart(const QString &message) = 0;
};

// The collaborators a start drives; each outlives the session.
struct MeetingSessionParts {
    SetupCaptures &captures;
    // Also the validated client the start creates its meeting with, and discards it with.
    BackendHealthMonitor &health;
    MeetingCaptureIntake &intake;
    MeetingTransport &transport;
    LiveSessionControls &controls;
    // Where a refused start says why.
    NoticeBoard &notices;
};

// A meeting's start: from the start button through ten timed and logged steps to both captures
// running, the retry of the steps that talk to the backend, and the way back to the start screen
// when a start fails (its meeting discarded on the server and its recording removed).
class MeetingSession final : public QObject {
    Q_OBJECT

public:
    MeetingSession(MeetingSessionHost &host, MeetingSessionParts parts, Clock &clock, QObject *parent = nullptr);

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
    // Muted from its first buffer when the user muted the microphone.
    void startMicrophoneCapture(std::function<void(const AudioChunk &)> onChunk);
    void logStartingSession(const QString &sourceLang, const QString &targetLang) const;
    void logStarted(const CaptureApp &captured, quint64 startupTotalMs) const;

    MeetingSessionHost &m_host;
    MeetingSessionParts m_parts;
    Clock &m_clock;
    // The meeting this start created, for its clean-up; empty before the backend answered.
    QString m_meetingID;
};

} // namespace tavik

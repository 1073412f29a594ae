#pragma once

// The review on its own, without a view-model: a host that holds the meeting state it reads and the
// parts it is given (the session's controls, the live caption, the banner, a real transport on fake
// channels, the health monitor that keeps the client, the transcript and the captures' stops), a
// scripted backend client and a save dialog on virtual time.
#include "AwaitTask.h"
#include "FakeRealtimeBackend.h"
#include "RecordingTransportDelegate.h"
#include "Segments.h"

#include "app/connection/BackendHealthMonitor.h"
#include "app/live/LiveCaption.h"
#include "app/live/LiveSessionControls.h"
#include "app/meeting/MeetingCaptureStops.h"
#include "app/meeting/MeetingTransport.h"
#include "app/meeting/SegmentListModel.h"
#include "app/meeting/TavikMeetingBackendClient.h"
#include "app/notice/NoticeBoard.h"
#include "app/review/MeetingReview.h"
#include "core/async/Wake.h"
#include "core/util/Clock.h"
#include "core/util/LogText.h"

#include <QCoreApplication>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace tavik::test {

inline MeetingState reviewedMeetingState()
{
    MeetingState state;
    state.setPhase(MeetingPhase::review);
    state.setMeetingID(QStringLiteral("m-1"));
    return state;
}

// The review's host and the captures' stops it is given, and the hosts and the connection of the
// banner, the session's controls and the health monitor it is given.
class FakeHost final : public MeetingReviewHost,
                       public MeetingCaptureStops,
                       public NoticeBoardHost,
                       public LiveSessionControlsHost,
                       public DictationActivity,
                       public DictationServiceCheck,
                       public MeetingMicrophoneGate,
                       public BackendConnectionSource {
public:
    // As the view-model words a failed operation on its banner.
    void reportReviewFailure(const std::exception &error, const QString &context) override
    {
        notices.raise(UserNotice::persistentError(context + QStringLiteral("：") + describeError(error)));
    }
    void enterReviewPhase(MeetingPhase stored) override
    {
        state.setPhase(stored);
        delegate.state.setPhase(stored);
        enteredPhases << stored;
    }
    CancelToken reviewShutdownToken() const override { return shutdown.token(); }
    std::optional<QString> reviewForcedFinishMessage() const override { return std::nullopt; }
    void clearMeetingNotices() override { notices.withdraw(); }
    void releaseRecording() override { ++recordingReleases; }
    // What a discard or the way to a new meeting leaves on the start screen.
    void leaveMeeting(std::optional<UserNotice> shown) override
    {
        state.setMeetingID(QString());
        transcript.reset({});
        notices.replace(std::move(shown));
        state.setPhase(MeetingPhase::setup);
        delegate.state.setPhase(MeetingPhase::setup);
    }
    QCoro::Task<void> restartSetupWork() override
    {
        ++setupRestarts;
        co_return;
    }
    QCoro::Task<void> prepareForReview() override
    {
        transport.closeIntake();
        co_return;
    }
    // Held while `captureStopHeld`, as captures slow to stop hold the way to a new meeting.
    QCoro::Task<std::optional<QString>> stopCapturesDescribingFailure() override
    {
        ++captureStops;
        if (captureStopHeld)
            co_await captureStopped.woken();
        co_return captureStopFailure;
    }
    bool hasOutstandingMeetingIssue() const override { return false; }
    void checkService() override {}
    bool hasAppliedDefaultLivePin() const override { return false; }
    void markDefaultLivePinApplied() override {}
    void gateMeetingMicrophone(bool) override {}
    bool isActive() const override { return false; }
    // The monitor checks nothing here: the tests hand it their client.
    BackendConnectionConfiguration connectionConfiguration() const override
    {
        return BackendConnectionConfiguration::make(QStringLiteral("http://127.0.0.1:9"), QString(),
                                                    BackendNetworkRoute::direct);
    }
    bool isAwaitingCredentials() const override { return false; }
    QString serverAddressForLog() const override { return QStringLiteral("http://127.0.0.1:9"); }

    // The client the review takes, as a health check leaves it.
    void useClient(std::shared_ptr<MeetingBackendClient> client) { health.adoptClient(std::move(client)); }
    // tavik's own client, talking to a stand-in backend at `origin`.
    void useBackendAt(const QUrl &origin)
    {
        useClient(std::make_shared<TavikMeetingBackendClient>(
            TavikClient(origin, std::nullopt, BackendNetworkRoute::direct)));
    }
    // `meeting` live, as the review and the transport each see it.
    void holdLiveMeeting(const QString &meeting)
    {
        for (MeetingState *held : {&state, &delegate.state}) {
            held->setPhase(MeetingPhase::live);
            held->setMeetingID(meeting);
        }
    }
    const std::shared_ptr<MeetingBackendClient> &client() const { return health.client(); }
    // The transcript the review reads and replaces.
    const QList<Segment> &segments() const { return transcript.segments(); }
    void showSegments(QList<Segment> segments) { transcript.reset(std::move(segments)); }

    // The banner's operation notice.
    const std::optional<UserNotice> &notice() const { return notices.operationNotice(); }
    // A meeting or captions; only a meeting keeps a recording.
    void runIn(MeetingExperienceMode mode) { controls.selectSessionMode(mode); }

    // The review's phase and meeting; the transport reads its own, the delegate's.
    MeetingState state = reviewedMeetingState();
    QList<MeetingPhase> enteredPhases;
    bool captureStopHeld = false;
    Wake captureStopped;
    // What the captures report as they stop without queuing.
    std::optional<QString> captureStopFailure;
    // Cancelled as the application shuts down.
    CancelSource shutdown;
    int captureStops = 0;
    int recordingReleases = 0;
    int setupRestarts = 0;
    VirtualClock clock;
    BackendHealthMonitor health{state, *this, clock, {}};
    test::RecordingDelegate delegate;
    MeetingTransport transport{delegate, delegate.state, clock};
    NoticeBoard notices{*this, state, clock};
    // The controls stay on the start screen, where the experience is chosen.
    MeetingState controlsState;
    LiveSessionControls controls{
        *this, controlsState,
        LiveSessionControlsParts{.dictation = *this, .dictationService = *this, .microphone = *this}};
    SegmentListModel transcript;
    LiveCaption caption{transcript};
};

// The backend's side of renames, voice memory, corrections, the finish and the transcript; an
// answer may come late on the fixture's virtual clock.
class ScriptedClient final : public test::FakeRealtimeClient {
public:
    explicit ScriptedClient(Clock &clock) : m_clock(clock) {}

    QCoro::Task<void> renameSpeakers(QString meetingID, std::map<QString, QString> mapping, CancelToken) override
    {
        renamedIn = meetingID;
        for (Segment &segment : stored) {
            if (auto found = mapping.find(segment.speaker); found != mapping.end())
                segment.speaker = found->second;
        }
        co_return;
    }
    QCoro::Task<std::vector<Segment>> listSegments(QString, CancelToken) override
    {
        co_await m_clock.sleep(listDelay);
        co_return std::vector<Segment>(stored);
    }
    QCoro::Task<MeetingSummary> getSummary(QString, CancelToken) override
    {
        ++summaries;
        co_return MeetingSummary{};
    }
    QCoro::Task<void> rememberVoice(qint64 segmentID, QString name, std::optional<QString> personID,
                                    CancelToken) override
    {
        if (voiceFailure)
            throw std::runtime_error(voiceFailure->toStdString());
        remembered.push_back({segmentID, name, personID});
        co_return;
    }
    QCoro::Task<Segment> updateSpeaker(qint64 segmentID, QString speaker, CancelToken) override
    {
        co_await m_clock.sleep(updateDelay);
        const auto found =
            std::find_if(stored.begin(), stored.end(), [&](const Segment &segment) { return segment.id == segmentID; });
        found->speaker = speaker;
        co_return Segment(*found);
    }
    QCoro::Task<MeetingSummary> finishMeeting(QString, std::map<QString, qint64> captured, bool, CancelToken) override
    {
        finishes.push_back(std::move(captured));
        co_return MeetingSummary{};
    }
    QCoro::Task<FinalizationStatus> finalizationStatus(QString, CancelToken) override
    {
        co_return FinalizationStatus{};
    }
    QCoro::Task<SummaryMetrics> summaryMetrics(QString, qint64, CancelToken) override { co_return SummaryMetrics{}; }
    // An upgrade that is never answered: it ends only when its caller gives up.
    QCoro::Task<std::unique_ptr<RealtimeChannel>> openAudioChannel(CancelToken token) override
    {
        if (!audioUpgradeHangs)
            co_return co_await FakeRealtimeClient::openAudioChannel(token);
        co_await m_clock.sleep(std::chrono::hours(24), token);
        throw std::runtime_error("upgrade answered after a day");
    }

    struct Voice {
        qint64 segmentID;
        QString name;
        std::optional<QString> personID;
        bool operator==(const Voice &) const = default;
    };
    std::vector<Segment> stored;
    QString renamedIn;
    int summaries = 0;
    std::vector<Voice> remembered;
    std::optional<QString> voiceFailure;
    std::vector<std::map<QString, qint64>> finishes;
    std::chrono::milliseconds listDelay{0};
    std::chrono::milliseconds updateDelay{0};
    bool audioUpgradeHangs = false;

private:
    Clock &m_clock;
};

// The user's answer to the save dialog, given at once or, while `held`, once `answered` wakes.
class FakeDialog final : public SaveFileDialog {
public:
    QCoro::Task<SaveDialogAnswer> run(SaveDialogRequest request) override
    {
        requests << request.proposedFileName;
        if (held)
            co_await answered.woken();
        if (error)
            throw std::runtime_error(error->toStdString());
        co_return answer;
    }
    SaveDialogAnswer answer;
    std::optional<QString> error;
    QStringList requests;
    bool held = false;
    Wake answered;
};

struct Review {
    Review()
        : review(host, host.state,
                 MeetingReviewParts{.controls = host.controls,
                                    .caption = host.caption,
                                    .notices = host.notices,
                                    .transport = host.transport,
                                    .clients = host.health,
                                    .segments = host.transcript,
                                    .captureStops = host},
                 host.clock, ownDialog(), std::make_unique<MeetingAudioPlayer>())
    {
        host.useClient(client);
    }
    // Receives still waiting on the fake sockets end with them.
    ~Review()
    {
        test::awaitTask(host.transport.closeRealtimeConnections(true));
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    // Virtual time in steps of 100 ms until `done` holds; false when it never did within `limit`.
    bool advanceUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        for (std::chrono::milliseconds passed{0}; passed <= limit; passed += std::chrono::milliseconds(100)) {
            settle();
            if (done())
                return true;
            host.clock.advance(std::chrono::milliseconds(100));
        }
        return false;
    }
    FakeHost host;
    std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>(host.clock);
    FakeDialog *dialog = nullptr; // the review's own
    MeetingReview review;

private:
    std::unique_ptr<SaveFileDialog> ownDialog()
    {
        auto made = std::make_unique<FakeDialog>();
        dialog = made.get();
        return made;
    }
};

// Runs `task` to its end without the test waiting for it; `outcome` or `done` tells when it ended.
inline QCoro::Task<void> storeOutcome(QCoro::Task<bool> task, bool &outcome)
{
    outcome = co_await task;
}

inline QCoro::Task<void> markDone(QCoro::Task<void> task, bool &done)
{
    co_await task;
    done = true;
}

} // namespace tavik::test

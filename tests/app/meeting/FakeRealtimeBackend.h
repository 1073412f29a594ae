/*
 * Stands in for the meeting backend and its realtime channels, so tests can drive them without a
 * network. Opening a channel on the fake client creates a state object that the channel and the
 * client's list share, and the test acts on the channel through that object. Delivering, failing
 * or closing changes the state and then pokes the coroutine parked on it, which looks at the state
 * again and returns, throws or parks once more. Backend calls that a scripted client does not
 * override throw, which exposes an unexpected call.
 */
#pragma once

#include "app/meeting/MeetingBackendClient.h"
#include "app/meeting/RealtimeChannel.h"
#include "core/async/Wake.h"

#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tavik::test {

// A realtime channel without a socket: receives wait until the test delivers a message, fails
// the channel, or the channel is closed.
class FakeRealtimeChannel final : public RealtimeChannel {
public:
    // Held by shared_ptr from the client's list as well as the channel, so a test can still read
    // the close code and the send count after the channel is destroyed.
    struct State {
        std::deque<SubtitleMessage> subtitles;
        std::deque<AudioStatusMessage> statuses;
        std::optional<QString> failure;
        std::optional<int> closeCode;
        // Points into the frame of the parked coroutine and is null when none is parked. There is
        // room for one, so only one receive or hanging send may wait on a state at a time.
        Wake *waiting = nullptr;
        // Clearing this wakes nobody; a send that is already parked notices it only after a poke.
        bool sendsHang = false;
        int sent = 0;

        // Without a waiter this does nothing and nothing is lost, because the next receive looks
        // at the queues before it parks. A test that fills statuses directly has to call this
        // itself.
        void poke()
        {
            if (waiting)
                waiting->wakeLater();
        }
        // The failure is never cleared here, so each later receive or send on the channel throws
        // it too.
        void fail(const QString &reason)
        {
            failure = reason;
            poke();
        }
        void deliver(SubtitleMessage message)
        {
            subtitles.push_back(std::move(message));
            poke();
        }
    };

    explicit FakeRealtimeChannel(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    ~FakeRealtimeChannel() override
    {
        if (m_state->waiting)
            m_state->waiting->wake();
    }

    void close(QWebSocketProtocol::CloseCode code) override
    {
        // The first close code is kept, so a test sees why the channel was closed first even if
        // close is called again.
        if (!m_state->closeCode)
            m_state->closeCode = int(code);
        m_state->poke();
    }
    QCoro::Task<AudioStatusMessage> receiveAudioStatus() override
    {
        // The coroutine keeps its own reference to the state and does not touch the channel after
        // this, so it can resume even if the channel was destroyed while it was parked.
        const std::shared_ptr<State> state = m_state;
        for (;;) {
            // Comes before the queue, so a failure or close wins over messages that are still
            // waiting. It runs again after each wake, since a poke may announce an end or a
            // message for the other queue.
            check(*state);
            if (!state->statuses.empty()) {
                AudioStatusMessage message = state->statuses.front();
                state->statuses.pop_front();
                co_return message;
            }
            co_await park(*state);
        }
    }
    QCoro::Task<SubtitleMessage> receiveSubtitle() override
    {
        const std::shared_ptr<State> state = m_state;
        for (;;) {
            check(*state);
            if (!state->subtitles.empty()) {
                SubtitleMessage message = state->subtitles.front();
                state->subtitles.pop_front();
                co_return message;
            }
            co_await park(*state);
        }
    }
    QCoro::Task<void> sendAudio(QString, AudioChunk) override
    {
        const std::shared_ptr<State> state = m_state;
        // Counted before anything can hang or throw, so it is the number of attempted sends and
        // not of completed ones.
        ++state->sent;
        while (state->sendsHang) {
            // Lets a failure or close end a hanging send, which would otherwise park again for as
            // long as sendsHang is set.
            check(*state);
            co_await park(*state);
        }
        check(*state);
    }

private:
    static void check(const State &state)
    {
        // When the channel has both failed and been closed, the failure's own text is the one
        // thrown.
        if (state.failure)
            throw std::runtime_error(state.failure->toStdString());
        if (state.closeCode)
            throw std::runtime_error("channel closed");
    }
    static QCoro::Task<void> park(State &state)
    {
        // Lives in this coroutine's frame, so the pointer in the state is valid only while it is
        // suspended here and is cleared on resuming.
        Wake wake;
        state.waiting = &wake;
        co_await wake.woken();
        state.waiting = nullptr;
    }

    std::shared_ptr<State> m_state;
};

// A backend client whose every call fails as unused; scripted clients override what they use.
class UnusedBackendClient : public MeetingBackendClient {
public:
    QUrl serverURL() const override { return QUrl(QStringLiteral("http://127.0.0.1:1")); }
    BackendNetworkRoute networkRoute() const override { return BackendNetworkRoute::direct; }

    // Without co_return this is a plain function and not a coroutine, so it throws at the call
    // itself and not when the task is awaited.
    QCoro::Task<HealthResponse> health(CancelToken) override { unused(); }
    QCoro::Task<QString> createMeeting(QString, QString, CancelToken) override { unused(); }
    QCoro::Task<MeetingSummary> finishMeeting(QString, std::map<QString, qint64>, bool, CancelToken) override
    {
        unused();
    }
    QCoro::Task<FinalizationStatus> finalizationStatus(QString, CancelToken) override { unused(); }
    QCoro::Task<SummaryMetrics> summaryMetrics(QString, qint64, CancelToken) override { unused(); }
    QCoro::Task<void> discardMeeting(QString, CancelToken) override { unused(); }
    QCoro::Task<bool> meetingExists(QString, CancelToken) override { unused(); }
    QCoro::Task<std::vector<Segment>> listSegments(QString, CancelToken) override { unused(); }
    QCoro::Task<MeetingSummary> getSummary(QString, CancelToken) override { unused(); }
    QCoro::Task<QString> exportMarkdown(QString, CancelToken) override { unused(); }
    QCoro::Task<Segment> retrySegmentTranslation(qint64, CancelToken) override { unused(); }
    QCoro::Task<void> renameSpeakers(QString, std::map<QString, QString>, CancelToken) override { unused(); }
    QCoro::Task<Segment> updateSpeaker(qint64, QString, CancelToken) override { unused(); }
    QCoro::Task<SpeakerMemoryLibrary> speakerMemoryLibrary(CancelToken) override { unused(); }
    QCoro::Task<void> rememberVoice(qint64, QString, std::optional<QString>, CancelToken) override { unused(); }
    QCoro::Task<void> forgetPerson(QString, CancelToken) override { unused(); }
    QCoro::Task<void> renameRememberedPerson(QString, QString, CancelToken) override { unused(); }
    QCoro::Task<SpeakerMemoryDiagnosis> speakerMemoryDiagnosis(qint64, CancelToken) override { unused(); }
    QCoro::Task<std::unique_ptr<RealtimeChannel>> openAudioChannel(CancelToken) override { unused(); }
    QCoro::Task<std::unique_ptr<RealtimeChannel>> openSubtitleChannel(QString, CancelToken) override { unused(); }

protected:
    // Being noreturn lets the overrides above have no return statement despite their result types.
    [[noreturn]] static void unused() { throw std::logic_error("not used by this test"); }
};

// A backend that opens fake channels, or refuses the next openings as a server answering 503 would.
class FakeRealtimeClient : public UnusedBackendClient {
public:
    // Shared by audio and subtitle openings and used up by whichever comes first, while
    // refuseSubtitleOpenings touches subtitles only and is checked before it.
    int refuseOpenings = 0;
    int refuseSubtitleOpenings = 0;
    // Counts refused openings too, while the lists below gain an entry only on success. With
    // refuseOpenings at 2, three audio attempts leave audioOpenings at 3 and one entry in audio.
    int audioOpenings = 0;
    int subtitleOpenings = 0;
    std::vector<std::shared_ptr<FakeRealtimeChannel::State>> audio;
    std::vector<std::shared_ptr<FakeRealtimeChannel::State>> subtitles;
    // Messages the next subtitle channel holds as it opens, as if they came with its handshake.
    std::deque<SubtitleMessage> subtitlesWithHandshake;

    QCoro::Task<std::unique_ptr<RealtimeChannel>> openAudioChannel(CancelToken) override
    {
        ++audioOpenings;
        co_return open(audio);
    }
    QCoro::Task<std::unique_ptr<RealtimeChannel>> openSubtitleChannel(QString, CancelToken) override
    {
        ++subtitleOpenings;
        if (refuseSubtitleOpenings > 0) {
            --refuseSubtitleOpenings;
            throw std::runtime_error("HTTP 503");
        }
        std::unique_ptr<RealtimeChannel> opened = open(subtitles);
        // Fills the queue before the caller gets the channel, so its first receive returns without
        // parking. The exchange empties the script, so only one channel gets the messages, and a
        // refused opening leaves them for the next.
        subtitles.back()->subtitles = std::exchange(subtitlesWithHandshake, {});
        co_return opened;
    }

private:
    std::unique_ptr<RealtimeChannel> open(std::vector<std::shared_ptr<FakeRealtimeChannel::State>> &into)
    {
        if (refuseOpenings > 0) {
            --refuseOpenings;
            throw std::runtime_error("HTTP 503");
        }
        // The list and the channel share this one state, which is how the test reaches a channel
        // it has already handed over.
        into.push_back(std::make_shared<FakeRealtimeChannel::State>());
        return std::make_unique<FakeRealtimeChannel>(into.back());
    }
};

} // namespace tavik::test

// The subtitle receive loop against the stand-in's real subtitle channel on 127.0.0.1, opened
// through the product's client; the delegate records what reaches the view-model.
#include "AwaitTask.h"
#include "LogCapture.h"
#include "Segments.h"
#include "StandinBackend.h"
#include "StandinRealtime.h"
#include "WaitUntil.h"

#include "app/meeting/MeetingTransport.h"
#include "app/meeting/MeetingTransportDelegate.h"
#include "app/meeting/TavikMeetingBackendClient.h"
#include "core/util/Clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using test::awaitTask;
using test::waitUntil;

namespace {

// A function, so that the delegate's state can be set up in its member initialiser.
MeetingState liveWithoutMeeting()
{
    MeetingState state;
    state.setPhase(MeetingPhase::live);
    return state;
}

// Puts all four kinds of subtitle message into one list, which keeps their order across kinds, and
// notes channel failures as text. The other callbacks do nothing, since these tests run no audio
// upload.
class RecordingDelegate final : public MeetingTransportDelegate {
public:
    void transportNotice(const UserNotice &) override {}
    void transportForcedFinish(const QString &) override {}
    void transportReconnectFailed(const QString &) override {}
    void transportAcknowledged(const AudioStatusMessage &) override {}
    void transportSegment(const Segment &segment) override { received.push_back(segment); }
    void transportPreview(const SubtitlePreview &preview) override { received.push_back(preview); }
    void transportEvent(const SubtitleEvent &event) override { received.push_back(event); }
    void transportPreviewError(const SubtitlePreviewEvent &event) override { received.push_back(event); }
    void transportChannelFailed(const QString &channel, const QString &reason) override
    {
        // The channel name comes first, so a test can check which channel failed without depending
        // on the wording of the reason.
        failures.append(channel + u": "_s + reason);
    }
    void transportBacklogWarning(qint64) override {}
    void transportDelayEpisodeStarted(const std::optional<QString> &) override {}
    void transportDelayEpisodeRecovered() override {}
    void transportBacklogFull(const QString &) override {}
    std::optional<QString> transportForcedFinishMessage() const override { return std::nullopt; }

    std::vector<SubtitleMessage> received;
    // Live, without a meeting.
    MeetingState state = liveWithoutMeeting();
    QStringList failures;
};

// The real channel, counting the messages the loop has taken from it (heartbeats and
// undecodable ones included), so that a test knows when one was handled.
class CountingChannel final : public RealtimeChannel {
public:
    // Owns the wrapped channel but only refers to the counter, which therefore has to outlive the
    // channel; the fixture holds it.
    explicit CountingChannel(std::unique_ptr<RealtimeChannel> inner, int &taken)
        : m_inner(std::move(inner)), m_taken(taken)
    {
    }
    void close(QWebSocketProtocol::CloseCode code) override { m_inner->close(code); }
    QCoro::Task<AudioStatusMessage> receiveAudioStatus() override { return m_inner->receiveAudioStatus(); }
    QCoro::Task<SubtitleMessage> receiveSubtitle() override
    {
        // Bound before the wait, so that after it the coroutine counts through this reference and
        // does not have to reach through the channel object again.
        int &taken = m_taken;
        auto receiving = m_inner->receiveSubtitle();
        try {
            SubtitleMessage message = co_await receiving;
            ++taken;
            co_return message;
        } catch (const JsonDecodingError &) {
            // A message that can't be decoded was still taken, so it counts, and the error goes on
            // to the loop unchanged. Other errors, such as a lost connection, pass uncounted
            // because no message came with them.
            ++taken;
            throw;
        }
    }
    QCoro::Task<void> sendAudio(QString meetingID, AudioChunk chunk) override
    {
        return m_inner->sendAudio(std::move(meetingID), std::move(chunk));
    }

private:
    std::unique_ptr<RealtimeChannel> m_inner;
    int &m_taken;
};

// Opens a real subtitle channel, wraps it in the counter and starts the receive loop on it. There
// is no audio channel. The transport runs on a virtual clock that no test here advances, so a
// delay on that clock does not run out during a test.
class MeetingTransportSubtitlesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(listening);
        meeting = backend.addMeeting();
        auto channel = awaitTask(client.openSubtitleChannel(meeting, {}));
        transport.adoptChannels(nullptr, std::make_unique<CountingChannel>(std::move(channel), taken));
        ASSERT_TRUE(waitUntil([&] { return realtime.openSubtitleChannels() == 1; }));
        transport.listenForSubtitles(meeting);
    }
    void TearDown() override { awaitTask(transport.closeRealtimeConnections(true)); }

    // Waits for a running total since the fixture was built, so callers add to the value they read
    // before sending.
    bool waitForTaken(int count)
    {
        return waitUntil([&] { return taken >= count; });
    }

    // Declared first, so it is destroyed last and also captures what the other members log while
    // they are set up and torn down.
    test::LogCapture log;
    standin::StandinBackend backend;
    const bool listening = backend.listen(0);
    standin::StandinRealtime realtime{backend};
    TavikMeetingBackendClient client{TavikClient(backend.origin(), std::nullopt, BackendNetworkRoute::direct)};
    RecordingDelegate delegate;
    VirtualClock clock;
    MeetingTransport transport{delegate, delegate.state, clock};
    QString meeting;
    int taken = 0;
};

} // namespace

TEST_F(MeetingTransportSubtitlesTest, EveryMessageButAHeartbeatRearmsTheReconnectAndReachesTheDelegate)
{
    struct Case {
        const char *name;
        std::function<void()> send;
        // Decides both expectations: a message that re-arms ends the wait for activity and reaches
        // the delegate, while one that doesn't leaves both as they were.
        bool rearms;
    };
    const Case cases[] = {
        {"segment", [&] { realtime.publishSegment(test::segment({.meeting_id = meeting})); }, true},
        {"event",
         [&] {
             realtime.sendEvent({u"translation_delayed"_s, meeting, 1, u"queue"_s, u"late"_s});
         },
         true},
        {"preview",
         [&] {
             realtime.sendPreview(
                 {u"preview"_s, meeting, u"mic"_s, 1, 1, 1, u"hel"_s, {}, std::nullopt, 0, 400, false});
         },
         true},
        {"preview error",
         [&] {
             realtime.sendPreviewError(
                 {u"preview_error"_s, meeting, u"mic"_s, 2, std::nullopt, u"busy"_s, u"preview busy"_s});
         },
         true},
        {"heartbeat", [&] { realtime.sendHeartbeat(meeting); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Repeated for each case, because the message of the case before may have ended the wait.
        // It sets both channels waiting, which lets the check on the audio channel below mean
        // something.
        transport.beginRealtimeReconnect(); // a reconnect awaits activity
        ASSERT_TRUE(transport.channelAwaitsActivity(MeetingTransport::Channel::subtitles));
        const int before = taken;
        const size_t delivered = delegate.received.size();
        c.send();
        // A heartbeat leaves no trace at the delegate, so the counter is the only sign that the
        // loop has taken it.
        ASSERT_TRUE(waitForTaken(before + 1));
        EXPECT_EQ(transport.channelAwaitsActivity(MeetingTransport::Channel::subtitles), !c.rearms);
        // The audio channel's episode is its own: only its own traffic ends it.
        EXPECT_TRUE(transport.channelAwaitsActivity(MeetingTransport::Channel::audio));
        // For the segment, the first case, the list grows from 0 to 1; for the heartbeat, the
        // last, it stays at 4.
        EXPECT_EQ(delegate.received.size(), delivered + (c.rearms ? 1 : 0));
    }
    // Five messages were sent and the heartbeat is absent; the rest arrive in the order of the
    // cases.
    ASSERT_EQ(delegate.received.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<Segment>(delegate.received[0]));
    EXPECT_TRUE(std::holds_alternative<SubtitleEvent>(delegate.received[1]));
    EXPECT_TRUE(std::holds_alternative<SubtitlePreview>(delegate.received[2]));
    EXPECT_TRUE(std::holds_alternative<SubtitlePreviewEvent>(delegate.received[3]));
    EXPECT_TRUE(delegate.failures.isEmpty());
}

TEST_F(MeetingTransportSubtitlesTest, AMalformedMessageIsLoggedAndSkippedWithoutEndingTheStream)
{
    // Valid JSON whose id has the wrong type, whereas the next message is not JSON at all: two
    // different ways for decoding to fail.
    realtime.sendSubtitleMessage(meeting, R"({"id": "not a number"})");
    realtime.sendSubtitleMessage(meeting, "not json at all", true);
    // Sent last on the same channel, so its arrival shows that the loop got past both bad
    // messages.
    const Segment after = realtime.publishSegment(test::segment({.meeting_id = meeting, .start_ms = 1000}));

    ASSERT_TRUE(waitUntil([&] { return delegate.received.size() == 1; }));
    EXPECT_EQ(delegate.received[0], SubtitleMessage(after));
    EXPECT_TRUE(delegate.failures.isEmpty()) << delegate.failures.join(u'\n').toStdString();
    EXPECT_TRUE(transport.isTaskRunning(MeetingTransport::Task::subtitleLoop));
    // 22 is the length in bytes of the first bad message, so the log gives the size of what failed
    // to decode.
    EXPECT_TRUE(log.contains(u"subtitle websocket decode failed bytes=22"_s));
    EXPECT_TRUE(log.contains(u"subtitle message skipped meeting="_s + meeting));
    EXPECT_EQ(realtime.droppedChannels(), 0);
}

TEST_F(MeetingTransportSubtitlesTest, ALostChannelEndsTheLoopWithOneReconnectRequest)
{
    // Set before the loss, so that the last check can tell whether the failure cleared it.
    transport.beginRealtimeReconnect();
    ASSERT_TRUE(transport.automaticReconnectAwaitingActivity());
    realtime.dropChannels(u"subtitles"_s, standin::DropStyle::abort);

    ASSERT_TRUE(waitUntil([&] { return !delegate.failures.isEmpty(); }));
    // Waits for the loop's end as well as for the first report, so that the count below would
    // include a second report made on the way out.
    ASSERT_TRUE(waitUntil([&] { return !transport.isTaskRunning(MeetingTransport::Task::subtitleLoop); }));
    ASSERT_EQ(delegate.failures.size(), 1);
    EXPECT_TRUE(delegate.failures[0].startsWith(u"subtitles: "_s)) << delegate.failures[0].toStdString();
    EXPECT_TRUE(log.contains(u"subtitle receive failed meeting="_s + meeting + u" error="_s));
    EXPECT_TRUE(transport.automaticReconnectAwaitingActivity()) << "a failure re-arms nothing";
}

TEST_F(MeetingTransportSubtitlesTest, ATeardownEndsTheLoopQuietly)
{
    // The fixture's TearDown closes the connections again, so this test also relies on a second
    // teardown being accepted when nothing is open.
    awaitTask(transport.closeRealtimeConnections(false));
    realtime.publishSegment(test::segment({.meeting_id = meeting}));

    EXPECT_FALSE(transport.isTaskRunning(MeetingTransport::Task::subtitleLoop));
    // Lets events already queued be delivered first; without this, the checks that nothing arrived
    // could pass too early.
    QCoreApplication::processEvents();
    EXPECT_TRUE(delegate.failures.isEmpty());
    EXPECT_TRUE(delegate.received.empty());
    // Closing the channel ends a receive that was still waiting; the loop must not log that as a
    // failure, or each normal end of a meeting would look like a lost connection.
    EXPECT_FALSE(log.contains(u"subtitle receive failed"_s));
}

// The audio upload against the stand-in backend over real sockets on 127.0.0.1: two sources, the
// channel the product opens, acknowledgements as the backend sends them.
#include "AwaitTask.h"
#include "RecordingTransportDelegate.h"
#include "StandinBackend.h"
#include "StandinRealtime.h"
#include "SyntheticAudio.h"
#include "WaitUntil.h"

#include "app/meeting/MeetingTransport.h"
#include "app/meeting/TavikMeetingBackendClient.h"
#include "core/util/Clock.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <map>

using namespace Qt::StringLiterals;
using namespace tavik;
using standin::StandinBackend;
using standin::StandinRealtime;

namespace {

// Each test runs once per chunk duration, the parameter in milliseconds. Only the audio channel is
// opened, so what the tests see comes from the upload and its acknowledgements alone.
class MeetingTransportStandinTest : public ::testing::TestWithParam<qint64> {
protected:
    void SetUp() override
    {
        // The port was already taken while the members were constructed; a failed listen is
        // reported here, before anything tries to connect.
        ASSERT_TRUE(listening);
        meeting = backend.addMeeting();
        delegate.state.setMeetingID(meeting);
        auto channel = test::awaitTask(client.openAudioChannel({}));
        transport.adoptChannels(std::move(channel), nullptr);
        transport.configureAudioUploadProtocol(GetParam());
        transport.inbox().open();
        transport.setAudioUploadEnabled(true);
        transport.listenForAudioStatus();
    }
    void TearDown() override { test::awaitTask(transport.closeRealtimeConnections(true)); }

    // The next chunk of each source, as the capture callback hands it over.
    void capture(int perSource)
    {
        // Chunks of a source join without a gap: at 80 ms, seq 3 covers 160 to 240 ms and its
        // samples start at 0.16 s. The numbering lives in `seqs`, so a second call carries on
        // where the first stopped.
        const qint64 ms = GetParam();
        for (int i = 0; i < perSource; ++i) {
            for (const QString &source : {u"mic"_s, u"system"_s}) {
                AudioChunk chunk;
                chunk.source = source;
                chunk.seq = ++seqs[source];
                chunk.pcm16 = test::speechLikePcm16(ms, 16000, double(chunk.seq - 1) * double(ms) / 1000.0);
                chunk.sampleRate = 16000;
                chunk.startMs = (chunk.seq - 1) * ms;
                chunk.endMs = chunk.seq * ms;
                chunk.capturedAtMs = Clock::system().wallNowMs();
                if (transport.offer(chunk))
                    transport.scheduleInboxDrain();
            }
        }
    }
    // Every (source, seq) the stand-in received, with how often.
    std::map<std::pair<QString, qint64>, int> received() const
    {
        // Both sources number from 1, so the key needs the source too; otherwise mic 1 and system
        // 1 would look like one chunk sent twice.
        std::map<std::pair<QString, qint64>, int> counts;
        for (const standin::ReceivedChunk &chunk : realtime.chunks(meeting))
            ++counts[{chunk.header.source, chunk.header.seq}];
        return counts;
    }

    // The order of the members matters: the backend listens before the client reads its origin,
    // and the delegate exists before the transport that refers to it and its state.
    StandinBackend backend;
    const bool listening = backend.listen(0);
    StandinRealtime realtime{backend};
    TavikMeetingBackendClient client{TavikClient(backend.origin(), std::nullopt, BackendNetworkRoute::direct)};
    test::RecordingDelegate delegate;
    MeetingTransport transport{delegate, delegate.state, Clock::system()};
    QString meeting;
    QMap<QString, qint64> seqs;
};

TEST_P(MeetingTransportStandinTest, EveryChunkOfTwoSourcesIsAcknowledgedAndNoneSentTwice)
{
    // That is 3.2 s of audio per source in 80 ms chunks, or 6 s in 1000 ms chunks.
    const int perSource = GetParam() == 80 ? 40 : 6;
    capture(perSource);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return transport.lastAcknowledgedSequences().value(u"mic"_s) == perSource
                && transport.lastAcknowledgedSequences().value(u"system"_s) == perSource;
        },
        30000));
    EXPECT_TRUE(transport.pendingAudio().empty());
    EXPECT_EQ(transport.lastAcknowledgedSequences().value(u"mic"_s), perSource);
    EXPECT_EQ(transport.lastAcknowledgedSequences().value(u"system"_s), perSource);
    EXPECT_TRUE(
        transport.capturedAudioFence().missingAcknowledgements(transport.lastAcknowledgedSequences()).isEmpty());
    const auto counts = received();
    // The number of keys shows that no chunk was lost; the count of each key shows that none was
    // repeated.
    EXPECT_EQ(counts.size(), std::size_t(2 * perSource));
    for (const auto &[key, count] : counts)
        EXPECT_EQ(count, 1) << key.first.toStdString() << " " << key.second;
    EXPECT_TRUE(delegate.reconnects.isEmpty());
    EXPECT_FALSE(transport.lastAudioFailure());
}

TEST_P(MeetingTransportStandinTest, WithheldAcknowledgementsFillTheWindowAndTheUploadResumes)
{
    // Held before the first chunk is captured, so no early acknowledgement can free a place in the
    // window.
    realtime.holdAcknowledgements();
    const qint64 window = transport.uploadWindow().maxInFlight();
    // With a window of 10, 20 chunks are captured: 10 go out and 10 have to wait.
    const int perSource = int(window); // twice the window in all
    capture(perSource);
    ASSERT_TRUE(test::waitUntil([&] { return qint64(realtime.chunks(meeting).size()) == window; }, 30000));
    // Nothing beyond the window goes out while the backend confirms nothing.
    QEventLoop idle;
    // The event loop keeps running for these 300 ms, so an upload that ignored the window would
    // have its chance to send; a blocking sleep would hide it.
    QTimer::singleShot(300, &idle, &QEventLoop::quit);
    idle.exec();
    EXPECT_EQ(qint64(realtime.chunks(meeting).size()), window);
    EXPECT_EQ(transport.uploadWindow().inFlightCount(), window);
    // Pending audio includes the chunks in flight, which stay until acknowledged: one window sent
    // and one still waiting.
    EXPECT_EQ(qint64(transport.pendingAudio().size()), 2 * window);

    realtime.releaseAcknowledgements();
    // `capture` offers mic before system for each seq, so the last system chunk is the last one
    // offered of all.
    ASSERT_TRUE(
        test::waitUntil([&] { return transport.lastAcknowledgedSequences().value(u"system"_s) == perSource; }, 30000));
    EXPECT_TRUE(transport.pendingAudio().empty());
    EXPECT_EQ(received().size(), std::size_t(2 * perSource));
    for (const auto &[key, count] : received())
        EXPECT_EQ(count, 1) << key.first.toStdString() << " " << key.second;
}

INSTANTIATE_TEST_SUITE_P(ChunkDurations, MeetingTransportStandinTest, ::testing::Values(qint64(80), qint64(1000)),
                         [](const auto &info) { return std::to_string(info.param) + "ms"; });

} // namespace

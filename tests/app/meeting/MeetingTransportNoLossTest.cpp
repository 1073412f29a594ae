// No audio is lost while the backend keeps dropping the audio channel and losing its
// acknowledgements: over real sockets on 127.0.0.1 and in real time, every chunk cut of both
// sources ends up in the stand-in's archive, the drain then succeeds, and what the client sent
// again for lack of an acknowledgement shows up as the server's duplicates. Nor is any lost when
// the main thread stands still while the captures go on cutting.
#include "StandinTransportFixture.h"

#include "app/meeting/MeetingTransportError.h"
#include "core/util/LogText.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>

#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

class MeetingTransportNoLossTest : public test::StandinTransportFixture {
protected:
    MeetingTransportNoLossTest() : StandinTransportFixture(false) {}

    static void pause(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // What the application does before finalizing: the rest of the inbox queued, the intake
    // closed, the acknowledgements awaited.
    std::optional<QString> drain()
    {
        delegate.state.setPhase(MeetingPhase::finishing);
        transport.inbox().close();
        for (const AudioChunk &chunk : transport.inbox().drain())
            transport.enqueueAudio(chunk);
        transport.closeIntake();
        try {
            test::awaitTask(transport.waitForAudioAcknowledgements());
        } catch (const std::exception &error) {
            return describeError(error);
        }
        return std::nullopt;
    }
};

TEST_F(MeetingTransportNoLossTest, EveryChunkCutIsArchivedThroughDropsAndLostAcknowledgements)
{
    standin::AudioChannelBehaviour slow;
    slow.ackDelayMs = 60;
    realtime.setAudioBehaviour(slow);
    open();

    // 8.8 s of both sources in real time; every 2 s the backend first withholds its
    // acknowledgements and then drops the audio channel, with and without a close frame, so that
    // what was sent meanwhile is never confirmed on it.
    constexpr int ticks = 110;
    int drops = 0;
    for (int tick = 1; tick <= ticks; ++tick) {
        capture();
        if (tick % 25 == 20)
            realtime.holdAcknowledgements();
        if (tick % 25 == 0) {
            realtime.dropChannels(u"audio"_s,
                                  drops++ % 2 == 0 ? standin::DropStyle::abort : standin::DropStyle::closeFrame);
            realtime.releaseAcknowledgements();
        }
        pause(int(chunkMs));
    }
    ASSERT_EQ(drops, 4);

    const std::optional<QString> failure = drain();
    EXPECT_FALSE(failure) << failure->toStdString();
    EXPECT_TRUE(allAcknowledged());

    const QJsonObject archived = archive();
    const QJsonObject sources = archived.value(u"sources"_s).toObject();
    for (const QString &source : {u"mic"_s, u"system"_s}) {
        SCOPED_TRACE(source.toStdString());
        const QJsonObject figures = sources.value(source).toObject();
        EXPECT_EQ(figures.value(u"first_seq"_s).toInteger(), 1);
        EXPECT_EQ(figures.value(u"last_seq"_s).toInteger(), cut.value(source));
        EXPECT_EQ(figures.value(u"chunks"_s).toInteger(), cut.value(source));
        EXPECT_TRUE(figures.value(u"missing"_s).toArray().isEmpty());
    }
    EXPECT_EQ(cut, (QMap<QString, qint64>{{u"mic"_s, ticks}, {u"system"_s, ticks}}));
    // Each reconnect sent again what its dropped channel left unconfirmed.
    const qint64 duplicates = archived.value(u"duplicates"_s).toInteger();
    EXPECT_GT(duplicates, 0);
    RecordProperty("server_duplicates", int(duplicates));
    std::printf("server duplicates: %lld over %d drops\n", static_cast<long long>(duplicates), drops);

    EXPECT_EQ(delegate.notices.count(
                  UserNotice{UserNotice::Level::info, u"实时连接已恢复"_s, UserNotice::Presentation::persistent}),
              drops);
    EXPECT_EQ(realtime.acceptedAudioChannels(), drops + 1);
    EXPECT_EQ(realtime.refusedFrames(), 0);
}

// The main thread stands still, on the clock longer than the drain's deadline, while a capture
// thread goes on cutting chunks of both sources; then the meeting finishes. Every chunk cut is
// archived: none is lost silently.
class MeetingTransportBlockedMainThreadTest : public test::StandinTransportFixture {
protected:
    MeetingTransportBlockedMainThreadTest() : StandinTransportFixture(true) {}
};

TEST_F(MeetingTransportBlockedMainThreadTest, ChunksCutWhileTheMainThreadIsBlockedAreArchivedAtTheFinish)
{
    open();
    capture(2);
    ASSERT_TRUE(test::waitUntil([&] { return allAcknowledged(); }));

    // 24 s of audio, cut while the main thread waits for the capture thread and handles nothing.
    const qint64 chunks = (MeetingTransport::drainDeadline.count() * 6 / 5) / chunkMs;
    std::thread capturing([&] {
        for (qint64 i = 0; i < chunks; ++i)
            capture();
    });
    capturing.join();
    virtualClock.advance(MeetingTransport::drainDeadline + std::chrono::milliseconds(4000));

    // The finish: the inbox queued, the intake closed, the acknowledgements awaited on the clock.
    delegate.state.setPhase(MeetingPhase::finishing);
    transport.inbox().close();
    for (const AudioChunk &chunk : transport.inbox().drain())
        transport.enqueueAudio(chunk);
    transport.closeIntake();
    bool done = false;
    std::optional<QString> failure;
    const auto drain = [&]() -> QCoro::Task<void> {
        try {
            auto waiting = transport.waitForAudioAcknowledgements();
            co_await waiting;
        } catch (const MeetingTransportError &error) {
            failure = error.description();
        }
        done = true;
    };
    auto draining = drain();
    // The upload goes on real time, the drain's checks on the clock, which stands still until the
    // server has answered what was sent, however slowly a loaded machine lets it: a check then
    // finds every chunk confirmed, within the deadline the finish started.
    ASSERT_TRUE(test::waitUntil([&] { return done || allAcknowledged(); }, 120000));
    for (int step = 0; !done && step < 3; ++step) {
        virtualClock.advance(MeetingTransport::drainPollPeriod);
        test::waitUntil([&] { return done; });
    }
    ASSERT_TRUE(done);

    // Were anything left unconfirmed, the failure would count it (the review shows it); here
    // nothing is.
    EXPECT_FALSE(failure) << failure->toStdString();
    const QJsonObject sources = archive().value(u"sources"_s).toObject();
    EXPECT_TRUE(allAcknowledged());
    EXPECT_EQ(cut, (QMap<QString, qint64>{{u"mic"_s, chunks + 2}, {u"system"_s, chunks + 2}}));
    for (const QString &source : {u"mic"_s, u"system"_s}) {
        SCOPED_TRACE(source.toStdString());
        const QJsonObject archived = sources.value(source).toObject();
        EXPECT_EQ(archived.value(u"chunks"_s).toInteger(), cut.value(source));
        EXPECT_EQ(archived.value(u"last_seq"_s).toInteger(), cut.value(source));
        EXPECT_TRUE(archived.value(u"missing"_s).toArray().isEmpty());
    }
}

} // namespace

// The reconnect of both channels against the stand-in over real sockets, its delays on virtual
// time: an outage of the audio channel's upgrade, retried on the growing delays, and the audio
// captured meanwhile uploaded once the backend takes the channel again.
#include "StandinTransportFixture.h"

#include "app/meeting/MeetingTransportError.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

class MeetingTransportReconnectTest : public test::StandinTransportFixture {
protected:
    MeetingTransportReconnectTest() : StandinTransportFixture(true) {}

    void advance(std::chrono::milliseconds duration) { virtualClock.advance(duration); }
    // Real time for what a due attempt would need on the loopback: none comes.
    static void idle()
    {
        test::waitUntil([] { return false; }, 150);
    }
};

TEST_F(MeetingTransportReconnectTest, A503OnTheUpgradeForTenSecondsIsRetriedOnScheduleAndTheUploadResumes)
{
    open();
    capture(3);
    ASSERT_TRUE(test::waitUntil([&] { return allAcknowledged(); }));

    realtime.refuseUpgrades(u"audio"_s, 503, 1000); // until the outage ends below
    realtime.dropChannels(u"audio"_s, standin::DropStyle::abort);
    ASSERT_TRUE(test::waitUntil([&] { return transport.isReconnectPending(); }));
    EXPECT_EQ(noticeText(), u"实时连接中断，正在重连"_s);
    capture(5); // captured during the outage: queued, not lost

    // Attempts at 0.25, 0.75, 1.75, 3.75 and 7.75 s, each refused, none earlier.
    qsizetype failures = 0;
    for (const std::chrono::milliseconds delay : {250ms, 500ms, 1000ms, 2000ms, 4000ms}) {
        SCOPED_TRACE(delay.count());
        advance(delay - 1ms);
        idle();
        EXPECT_EQ(delegate.reconnectFailures.size(), failures);
        advance(1ms);
        ASSERT_TRUE(test::waitUntil([&] { return delegate.reconnectFailures.size() == failures + 1; }));
        ++failures;
        EXPECT_TRUE(noticeText().startsWith(u"实时重连失败："_s)) << noticeText().toStdString();
        EXPECT_TRUE(noticeText().contains(u"503"_s)) << noticeText().toStdString();
        EXPECT_TRUE(transport.isReconnectPending());
    }
    EXPECT_EQ(realtime.acceptedAudioChannels(), 1);
    EXPECT_EQ(transport.lastAcknowledgedSequences(), (QMap<QString, qint64>{{u"mic"_s, 3}, {u"system"_s, 3}}));

    // The outage ends at 10 s; the next attempt, 8 s after the last, takes the channels again.
    advance(2250ms);
    realtime.acceptUpgrades();
    advance(8000ms - 2250ms - 1ms);
    idle();
    EXPECT_EQ(delegate.reconnectFailures.size(), failures);
    EXPECT_EQ(realtime.acceptedAudioChannels(), 1);
    advance(1ms);
    // Asked of the notices given, not of the one shown: the backlog's first late acknowledgement may
    // replace it with a delay notice before a look at the screen.
    const UserNotice restored{UserNotice::Level::info, u"实时连接已恢复"_s, UserNotice::Presentation::persistent};
    ASSERT_TRUE(test::waitUntil([&] { return delegate.notices.contains(restored); })) << noticeText().toStdString();
    EXPECT_TRUE(transport.hasAudioChannel() && transport.hasSubtitleChannel());
    EXPECT_FALSE(transport.lastAudioFailure());

    ASSERT_TRUE(test::waitUntil([&] { return allAcknowledged(); })) << transport.pendingAudio().size();
    const QJsonObject sources = archive().value(u"sources"_s).toObject();
    for (const QString &source : {u"mic"_s, u"system"_s}) {
        SCOPED_TRACE(source.toStdString());
        const QJsonObject archived = sources.value(source).toObject();
        EXPECT_EQ(archived.value(u"chunks"_s).toInteger(), 8);
        EXPECT_EQ(archived.value(u"last_seq"_s).toInteger(), 8);
        EXPECT_TRUE(archived.value(u"missing"_s).toArray().isEmpty());
    }
    EXPECT_EQ(delegate.reconnectFailures.size(), 5);
    EXPECT_EQ(realtime.acceptedAudioChannels(), 2);
}

// The drain retries a refused reconnect as a live meeting does, within its 20 s: the audio channel
// dropped as the finish begins with chunks unacknowledged, and upgrades refused with 503 for 5 s.
TEST_F(MeetingTransportReconnectTest, TheDrainRetriesARefusedReconnectWithinItsDeadlineAndArchivesEverything)
{
    standin::AudioChannelBehaviour withheld;
    withheld.withholdAcks = true;
    realtime.setAudioBehaviour(withheld);
    open();
    capture(2);
    ASSERT_TRUE(test::waitUntil([&] { return transport.uploadWindow().inFlightCount() == 4; }));

    delegate.state.setPhase(MeetingPhase::finishing);
    transport.closeIntake();
    realtime.setAudioBehaviour({});
    realtime.refuseUpgrades(u"audio"_s, 503, 1000); // until the outage ends below
    realtime.dropChannels(u"audio"_s, standin::DropStyle::abort);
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

    // Attempts at 0.25, 0.75, 1.75 and 3.75 s are refused; the outage ends at 5 s and the attempt at
    // 7.75 s takes the channels again.
    std::chrono::milliseconds elapsed{0};
    while (!done && elapsed < 12s) {
        if (elapsed == 5s)
            realtime.acceptUpgrades();
        advance(50ms);
        elapsed += 50ms;
        const qsizetype failures = delegate.reconnectFailures.size();
        test::waitUntil([&] { return done || delegate.reconnectFailures.size() > failures; }, 40);
    }
    ASSERT_TRUE(test::waitUntil([&] { return done; }, 15000));
    EXPECT_FALSE(failure) << failure->toStdString();
    // How many refusals land before the outage ends depends on how fast the stand-in answers
    // next to the virtual clock; that some were refused and the drain still archived everything
    // is what counts.
    EXPECT_GE(delegate.reconnectFailures.size(), 1);
    EXPECT_TRUE(allAcknowledged());
    const QJsonObject sources = archive().value(u"sources"_s).toObject();
    for (const QString &source : {u"mic"_s, u"system"_s}) {
        SCOPED_TRACE(source.toStdString());
        const QJsonObject archived = sources.value(source).toObject();
        EXPECT_EQ(archived.value(u"last_seq"_s).toInteger(), 2);
        EXPECT_TRUE(archived.value(u"missing"_s).toArray().isEmpty());
    }
}

} // namespace

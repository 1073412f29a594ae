// The reconnect of both channels against the stand-in over real sockets, its delays on virtual
// time: an outage of the audio channel's upgrade, retried on the growing delays, and the audio
// captured meanwhile uploaded once the backend takes the channel again.
#include "LogCapture.h"
#include "Segments.h"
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

    // The captions fail on and on while the audio is acknowledged: the next reconnect attempt
    // comes exactly `delay` after the last failure, not earlier, however much audio is archived
    // meanwhile; `attempted` counts attempts made. With `opens`, the attempt opens the channel and
    // it fails again before it carried anything.
    void expectAttemptAfter(std::chrono::milliseconds delay, const std::function<qsizetype()> &attempted, bool opens)
    {
        SCOPED_TRACE(delay.count());
        const qsizetype before = attempted();
        const qsizetype failures = delegate.reconnects.size();
        advance(delay - 1ms);
        capture(2);
        ASSERT_TRUE(test::waitUntil([&] { return allAcknowledged(); }));
        idle();
        EXPECT_EQ(attempted(), before) << "attempt came before " << delay.count() << " ms";
        advance(1ms);
        ASSERT_TRUE(test::waitUntil([&] { return attempted() == before + 1; }))
            << "no attempt after " << delay.count() << " ms";
        if (opens)
            ASSERT_TRUE(test::waitUntil([&] { return delegate.reconnects.size() > failures; }));
    }

    // The audio of both sources reached the archive whole.
    void expectArchivedWhole()
    {
        ASSERT_TRUE(test::waitUntil([&] { return allAcknowledged(); })) << transport.pendingAudio().size();
        const QJsonObject sources = archive().value(u"sources"_s).toObject();
        for (const QString &source : {u"mic"_s, u"system"_s}) {
            SCOPED_TRACE(source.toStdString());
            const QJsonObject archived = sources.value(source).toObject();
            EXPECT_EQ(archived.value(u"chunks"_s).toInteger(), cut.value(source));
            EXPECT_EQ(archived.value(u"last_seq"_s).toInteger(), cut.value(source));
            EXPECT_TRUE(archived.value(u"missing"_s).toArray().isEmpty());
        }
    }

    // The notices given, in order, each only once in a row.
    QStringList noticeTexts() const
    {
        QStringList texts;
        for (const UserNotice &notice : delegate.notices)
            texts << notice.message;
        return texts;
    }
};

// A backend that closes the caption channel right after every upgrade, while it archives every
// chunk of audio: the captions' own episode backs off, its notice stays up instead of flapping,
// and the recovery is told only when a caption arrives.
TEST_F(MeetingTransportReconnectTest, ACaptionChannelFailingAfterEveryUpgradeBacksOffWhileTheAudioIsArchived)
{
    test::LogCapture log;
    standin::SubtitleChannelBehaviour quiet;
    quiet.previews = false;
    quiet.segmentMs = 1000000;
    realtime.setSubtitleBehaviour(quiet);
    open();
    capture(3);
    ASSERT_TRUE(test::waitUntil([&] { return allAcknowledged(); }));

    standin::SubtitleChannelBehaviour failing = quiet;
    failing.dropAfterMs = 0;
    failing.dropStyle = standin::DropStyle::closeFrame;
    realtime.setSubtitleBehaviour(failing);
    realtime.dropChannels(u"subtitles"_s, standin::DropStyle::closeFrame);
    ASSERT_TRUE(test::waitUntil([&] { return transport.isReconnectPending(); }));
    ASSERT_EQ(realtime.acceptedSubtitleChannels(), 1);

    const auto accepted = [&] { return qsizetype(realtime.acceptedSubtitleChannels()); };
    for (const std::chrono::milliseconds delay : {250ms, 500ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms})
        ASSERT_NO_FATAL_FAILURE(expectAttemptAfter(delay, accepted, true));
    EXPECT_TRUE(transport.channelAwaitsActivity(MeetingTransport::Channel::subtitles));
    EXPECT_FALSE(transport.channelAwaitsActivity(MeetingTransport::Channel::audio));
    EXPECT_EQ(realtime.acceptedAudioChannels(), 1);
    EXPECT_TRUE(delegate.reconnectFailures.isEmpty());
    const QStringList flapping = noticeTexts();
    ASSERT_EQ(flapping.size(), 2) << flapping.join(u"\n"_s).toStdString();
    EXPECT_EQ(flapping[0], u"实时连接中断，正在重连"_s);
    EXPECT_TRUE(flapping[1].startsWith(u"实时连接再次中断："_s)) << flapping[1].toStdString();
    EXPECT_FALSE(log.contains(u"realtime reconnect succeeded"_s));

    // The backend mends: the channel opens and stays, but only a caption says it is back.
    realtime.setSubtitleBehaviour(quiet);
    advance(8000ms);
    ASSERT_TRUE(test::waitUntil([&] { return accepted() == 9 && !transport.isReconnectPending(); }));
    EXPECT_EQ(noticeTexts(), flapping);
    realtime.publishSegment(test::segment({.meeting_id = meeting}));
    const UserNotice restored{UserNotice::Level::info, u"实时连接已恢复"_s, UserNotice::Presentation::persistent};
    ASSERT_TRUE(test::waitUntil([&] { return delegate.notices.contains(restored); }));
    EXPECT_EQ(delegate.notices.size(), 3);
    EXPECT_EQ(log.lines().filter(u"realtime reconnect succeeded"_s).size(), 1);
    EXPECT_FALSE(transport.automaticReconnectAwaitingActivity());
    expectArchivedWhole();
}

// A backend that refuses the caption channel's upgrade again and again (HTTP 403) while it
// archives the audio: the retries back off to every 8 s and the refusal is told once.
TEST_F(MeetingTransportReconnectTest, RefusedCaptionUpgradesBackOffWhileTheAudioIsArchived)
{
    open();
    capture(3);
    ASSERT_TRUE(test::waitUntil([&] { return allAcknowledged(); }));

    realtime.refuseUpgrades(u"subtitles"_s, 403, 7);
    realtime.dropChannels(u"subtitles"_s, standin::DropStyle::closeFrame);
    ASSERT_TRUE(test::waitUntil([&] { return transport.isReconnectPending(); }));

    const auto refused = [&] { return delegate.reconnectFailures.size(); };
    for (const std::chrono::milliseconds delay : {250ms, 500ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms})
        ASSERT_NO_FATAL_FAILURE(expectAttemptAfter(delay, refused, false));
    EXPECT_TRUE(delegate.reconnectFailures.front().contains(u"403"_s))
        << delegate.reconnectFailures.front().toStdString();
    const QStringList told = noticeTexts();
    ASSERT_EQ(told.size(), 2) << told.join(u"\n"_s).toStdString();
    EXPECT_EQ(told[0], u"实时连接中断，正在重连"_s);
    EXPECT_TRUE(told[1].startsWith(u"实时重连失败："_s)) << told[1].toStdString();
    EXPECT_EQ(realtime.acceptedAudioChannels(), 1);

    advance(8000ms);
    ASSERT_TRUE(test::waitUntil([&] { return realtime.acceptedSubtitleChannels() == 2; }));
    capture(30); // 2.4 s of speech: the stand-in's first caption of it
    const UserNotice restored{UserNotice::Level::info, u"实时连接已恢复"_s, UserNotice::Presentation::persistent};
    ASSERT_TRUE(test::waitUntil([&] { return delegate.notices.contains(restored); }))
        << noticeTexts().join(u"\n"_s).toStdString();
    EXPECT_EQ(delegate.reconnectFailures.size(), 7);
    expectArchivedWhole();
}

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

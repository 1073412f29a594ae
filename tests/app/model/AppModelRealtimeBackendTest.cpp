// The reconnection of both realtime channels against the stand-in's real channels on 127.0.0.1,
// with the delays on virtual time.
#include "LiveMeetingFixture.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

class AppModelRealtimeBackendTest : public test::LiveMeetingFixture {
protected:
    void SetUp() override
    {
        LiveMeetingFixture::SetUp();
        QLoggingCategory::setFilterRules(u"com.tavik.app.app.debug=true"_s);
        test::awaitTask(model().openRealtimeConnections());
        ASSERT_TRUE(test::waitUntil(
            [&] { return realtime.openAudioChannels() == 1 && realtime.openSubtitleChannels() == 1; }));
    }
    qsizetype logged(const QString &text) const { return log.lines().filter(text).size(); }
};

TEST_F(AppModelRealtimeBackendTest, BothChannelsDroppedMakeOneReconnect)
{
    realtime.dropChannels(QString(), standin::DropStyle::abort);
    ASSERT_TRUE(test::waitUntil([&] { return model().transport().isReconnectPending(); }));
    fixture.clock.advance(250ms);
    ASSERT_TRUE(test::waitUntil([&] { return noticeText() == u"实时连接已恢复"_s; }));
    EXPECT_TRUE(model().transport().hasAudioChannel() && model().transport().hasSubtitleChannel());
    EXPECT_EQ(realtime.acceptedAudioChannels(), 2);
    EXPECT_EQ(realtime.acceptedSubtitleChannels(), 2);
    EXPECT_EQ(logged(u"reconnecting realtime sockets meeting="_s), 1);
}

TEST_F(AppModelRealtimeBackendTest, RefusedUpgradesAreRetriedUntilTheBackendTakesThemAgain)
{
    realtime.refuseUpgrades(u"audio"_s, 503, 3);
    realtime.dropChannels(u"subtitles"_s, standin::DropStyle::closeFrame);
    ASSERT_TRUE(test::waitUntil([&] { return model().transport().isReconnectPending(); }));
    int failures = 0;
    for (auto delay : {250ms, 500ms, 1000ms}) {
        fixture.clock.advance(delay);
        ++failures;
        ASSERT_TRUE(test::waitUntil([&] { return logged(u"realtime reconnect failed"_s) == failures; }));
        EXPECT_TRUE(noticeText()->startsWith(u"实时重连失败："_s)) << noticeText()->toStdString();
    }
    fixture.clock.advance(1999ms);
    test::waitUntil([] { return false; }, 100);
    EXPECT_EQ(logged(u"realtime reconnect succeeded"_s), 0);
    fixture.clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return noticeText() == u"实时连接已恢复"_s; }));
    EXPECT_TRUE(model().transport().hasAudioChannel() && model().transport().hasSubtitleChannel());
    EXPECT_EQ(realtime.acceptedAudioChannels(), 2);
    EXPECT_EQ(realtime.acceptedSubtitleChannels(), 2); // never asked for while the audio channel was refused
    EXPECT_FALSE(model().transport().lastAudioFailure());
}

} // namespace

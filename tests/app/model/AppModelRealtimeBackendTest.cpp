// The reconnection of both realtime channels against the stand-in's real channels on 127.0.0.1,
// with the delays on virtual time.
#include "LiveMeetingFixture.h"

#include "app/update/ApplicationUpdateManager.h"

#include <QJsonDocument>
#include <QTemporaryDir>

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
    }
    qsizetype logged(const QString &text) const { return log.lines().filter(text).size(); }
};

TEST_F(AppModelRealtimeBackendTest, BothChannelsDroppedMakeOneReconnect)
{
    realtime.dropChannels(QString(), standin::DropStyle::abort);
    ASSERT_TRUE(test::waitUntil([&] { return model().transport().isReconnectPending(); }));
    fixture.clock.advance(250ms);
    ASSERT_TRUE(test::waitUntil([&] { return logged(u"realtime channels reopened"_s) == 1; }));
    EXPECT_TRUE(model().transport().hasAudioChannel() && model().transport().hasSubtitleChannel());
    EXPECT_EQ(realtime.acceptedAudioChannels(), 2);
    EXPECT_EQ(realtime.acceptedSubtitleChannels(), 2);
    EXPECT_EQ(logged(u"reconnecting realtime sockets meeting="_s), 1);
    // Open is not yet recovered: each channel has to carry a message again, a caption and an
    // acknowledgement of audio sent after the reopening.
    EXPECT_NE(noticeText(), u"实时连接已恢复"_s);
    deliver(test::segment());
    EXPECT_NE(noticeText(), u"实时连接已恢复"_s);
    fakes.microphone->chunk(
        AudioChunk{u"mic"_s, QByteArray(3200, '\0'), 16000, 1, 0, 100, fixture.clock.wallNowMs(), {}});
    ASSERT_TRUE(test::waitUntil([&] { return noticeText() == u"实时连接已恢复"_s; }));
}

TEST_F(AppModelRealtimeBackendTest, RefusedUpgradesAreRetriedUntilTheBackendTakesThemAgain)
{
    // Only the failed channel is reopened: the audio channel stays as it is meanwhile.
    realtime.refuseUpgrades(u"subtitles"_s, 503, 3);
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
    // Recovered once the reopened channel carries a caption, not at its handshake; here the
    // caption comes right behind the handshake, and may be read before the reconnect has ended.
    const Segment waiting = test::segment({.id = 7, .meeting_id = meeting});
    realtime.setSubtitleBehaviour({.messagesOnOpen = {QJsonDocument(waiting.toJson()).toJson(QJsonDocument::Compact)}});
    fixture.clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return realtime.acceptedSubtitleChannels() == 2; }));
    ASSERT_TRUE(test::waitUntil([&] { return model().segmentList()->find(waiting.id) != nullptr; }));
    ASSERT_TRUE(test::waitUntil([&] { return noticeText() == u"实时连接已恢复"_s; }));
    EXPECT_TRUE(model().transport().hasAudioChannel() && model().transport().hasSubtitleChannel());
    EXPECT_EQ(realtime.acceptedAudioChannels(), 1);
    EXPECT_EQ(realtime.acceptedSubtitleChannels(), 2);
    EXPECT_FALSE(model().transport().lastAudioFailure());
}

} // namespace

// "立即更新" in a live meeting: the hand-off would end the process under the meeting, so the
// install is refused with the gate's text and the meeting goes on, channels and all.
TEST_F(AppModelRealtimeBackendTest, AnUpdateDuringALiveMeetingIsRefusedAndTheMeetingGoesOn)
{
    QTemporaryDir folder;
    ApplicationUpdateManager updates(folder.filePath(u"tavik.conf"_s), ApplicationUpdateSettings{});
    int handOffs = 0;
    updates.setHandOff({.installationFolder = [] { return QString(); },
                        .startDetached = [&](const QString &, const QStringList &) { ++handOffs; },
                        .quit = [&] { ++handOffs; },
                        .needsAdministrator = {}});
    updates.setInstallGate([this] { return model().updateInstallRefusal(); });
    ApplicationUpdateManifest manifest;
    manifest.version = u"9.0.0"_s;
    manifest.build = u"1"_s;
    test::awaitTask(updates.downloadAndInstall(manifest));

    const QString refusal = u"结束当前会议并返回开始页后才能安装更新"_s;
    EXPECT_EQ(model().updateInstallRefusal(), refusal);
    EXPECT_EQ(updates.errorMessageText(), refusal);
    EXPECT_EQ(handOffs, 0);
    EXPECT_FALSE(updates.isDownloading());
    EXPECT_EQ(model().phase(), MeetingPhase::live);
    EXPECT_TRUE(model().transport().hasAudioChannel() && model().transport().hasSubtitleChannel());
    deliver(test::segment());

    arrangement.reach(MeetingPhase::setup);
    EXPECT_EQ(model().updateInstallRefusal(), QString()) << "the start screen may hand off";
}

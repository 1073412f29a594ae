// The live window around the captions: its toolbar and controls, the end of a meeting, what it
// draws while left alone, and its pictures.
#include "AwaitTask.h"
#include "FakeRealtimeBackend.h"
#include "LiveStageFixture.h"

#include "core/async/Wake.h"

#include <QElapsedTimer>
#include <QSignalSpy>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;

namespace {

// A backend whose voice library forgets a person only once woken: a speaker edit in flight.
class HeldForgetClient final : public UnusedBackendClient {
public:
    QCoro::Task<void> forgetPerson(QString, CancelToken) override { co_await forgotten.woken(); }
    Wake forgotten;
};

TEST_F(LiveStageViewTest, CaptionsToolbarHidesAfterThreeSecondsAndTellsTheModel)
{
    open(MeetingExperienceMode::captions, 220);
    ASSERT_TRUE(model.liveControls().isLiveToolbarVisible());
    QTest::mouseMove(window.get(), QPoint(300, 150));
    EXPECT_FALSE(one(u"liveToolbarClock"_s)->isVisible());
    EXPECT_FALSE(one(u"liveToolbarAutoScroll"_s)->isVisible());
    EXPECT_TRUE(test::waitUntil([&] { return !model.liveControls().isLiveToolbarVisible(); }, 30000));
    settle();
    EXPECT_FALSE(one(u"liveStage"_s)->property("liveToolbarIsVisible").toBool());
    EXPECT_EQ(one(u"liveStage"_s)->property("liveTopPadding").toDouble(), 0);
    EXPECT_EQ(one(u"liveToolbarRegion"_s)->height(), 0);

    // Activity brings it back; a pointer resting in the toolbar keeps it.
    QTest::mouseMove(window.get(), QPoint(300, 30));
    EXPECT_TRUE(test::waitUntil([&] { return model.liveControls().isLiveToolbarVisible(); }, 30000));
    EXPECT_TRUE(window->findChild<QObject *>(u"liveToolbarVisibility"_s)->property("isPointerInsideToolbar").toBool());
}

TEST_F(LiveStageViewTest, ToolbarControlsFollowTheModel)
{
    nextMeetingStartsAgo(std::chrono::seconds(128));
    ASSERT_TRUE(model.liveControls().isMicrophoneMuted()) << "every mode starts muted";
    open(MeetingExperienceMode::meeting, 365);
    QQuickItem *clock = one(u"liveToolbarClock"_s);
    ASSERT_TRUE(clock->isVisible());
    EXPECT_TRUE(clock->property("text").toString().startsWith(u"02:"_s))
        << clock->property("text").toString().toStdString();
    EXPECT_EQ(one(u"liveToolbarStatusText"_s)->property("text").toString(), u"会议字幕"_s);
    EXPECT_NEAR(one(u"liveToolbarMicMeter"_s)->opacity(), 0.42, 0.001);
    EXPECT_EQ(one(u"liveToolbarSystemMeter"_s)->opacity(), 1);
    QQuickItem *mute = one(u"liveToolbarMute"_s);
    EXPECT_EQ(inside(mute, u"liveToolbarButtonSymbol"_s)->property("name").toString(), u"mic.slash.fill"_s);

    click(mute);
    EXPECT_FALSE(model.liveControls().isMicrophoneMuted());
    EXPECT_EQ(inside(mute, u"liveToolbarButtonSymbol"_s)->property("name").toString(), u"mic.fill"_s);
    EXPECT_EQ(one(u"liveToolbarMicMeter"_s)->opacity(), 1);
    click(one(u"liveToolbarPin"_s));
    EXPECT_TRUE(model.liveControls().isLiveWindowPinned());

    // While a speaker edit waits for the backend no control reacts; the clock goes on.
    auto heldClient = std::make_shared<HeldForgetClient>();
    model.health().adoptClient(heldClient);
    auto forgetting = model.review().forgetRememberedPerson(u"person-1"_s);
    ASSERT_TRUE(model.review().isEditingSpeaker());
    QCoreApplication::processEvents();
    click(one(u"liveToolbarPin"_s));
    EXPECT_TRUE(model.liveControls().isLiveWindowPinned());
    heldClient->forgotten.wake();
    test::awaitTask(std::move(forgetting));
    ASSERT_FALSE(model.review().isEditingSpeaker());

    // Without a settings window the failure shows as the model's notice.
    click(one(u"liveToolbarCaptionSettings"_s));
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(model.notice()->message, u"打开设置失败：无法打开设置窗口"_s);
}

TEST_F(LiveStageViewTest, EndingAMeetingAsksFirstAndCancelKeepsItRunning)
{
    open(MeetingExperienceMode::meeting, 365);
    QObject *stage = one(u"liveStage"_s);
    click(one(u"liveToolbarEnd"_s));
    settle(100);
    EXPECT_TRUE(stage->property("isShowingEndConfirmation").toBool());
    auto *dialog = window->findChild<QObject *>(u"endMeetingDialog"_s);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->property("visible").toBool());
    EXPECT_EQ(dialog->property("title").toString(), u"结束会议？"_s);
    // Dark like the stage, whatever the desktop uses.
    auto *palette = dialog->property("palette").value<QObject *>();
    ASSERT_TRUE(palette);
    EXPECT_LT(palette->property("window").value<QColor>().lightnessF(), 0.3);
    EXPECT_GT(palette->property("windowText").value<QColor>().lightnessF(), 0.7);

    QQuickItem *cancel = one(u"endMeetingCancel"_s);
    ASSERT_TRUE(cancel);
    click(cancel);
    settle(300);
    EXPECT_FALSE(stage->property("isShowingEndConfirmation").toBool());
    EXPECT_EQ(model.phase(), MeetingPhase::live);

    // The shortcut opens it again; while finishing it does nothing.
    QTest::keyClick(window.get(), Qt::Key_Period, Qt::ControlModifier);
    settle(100);
    EXPECT_TRUE(stage->property("isShowingEndConfirmation").toBool());
}

// Closing the captions window asks how to end as the meeting's does, but with the captions' own
// ends: stop and discard, or go on; never a review or a summary.
TEST_F(LiveStageViewTest, ClosingTheCaptionsWindowOffersOnlyTheCaptionsOwnEnds)
{
    open(MeetingExperienceMode::captions, 220);
    QObject *stage = one(u"liveStage"_s);
    // What the window's close does.
    stage->setProperty("isShowingEndConfirmation", true);
    settle(100);
    auto *dialog = window->findChild<QObject *>(u"endMeetingDialog"_s);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->property("visible").toBool());
    EXPECT_FALSE(one(u"endMeetingSummary"_s));
    EXPECT_FALSE(one(u"endMeetingTranscript"_s));
    QQuickItem *discard = one(u"endMeetingDiscard"_s);
    ASSERT_TRUE(discard);
    EXPECT_EQ(discard->property("text").toString(), u"结束，不保留会议记录"_s);
    QQuickItem *cancel = one(u"endMeetingCancel"_s);
    ASSERT_TRUE(cancel);
    // For a person to look at, as the other pictures of the live window.
    if (const QString folder = qEnvironmentVariable("TAVIK_LIVE_PICTURES"); !folder.isEmpty())
        EXPECT_TRUE(window->grabWindow().save(folder + u"/live-captions-close.png"_s));
    click(cancel);
    settle(300);
    EXPECT_FALSE(stage->property("isShowingEndConfirmation").toBool());
    EXPECT_EQ(model.phase(), MeetingPhase::live);
}

// Left alone (no new caption, flat meters, the toolbar settled), the live window draws only what
// changes on it: the meeting clock once a second. While both meters move they share their frames,
// at most 20 a second, and the clock's new second rides on them instead of a frame of its own.
// Counted from the window's own frames; a loaded machine draws fewer, never more.
TEST_F(LiveStageViewTest, DrawsOnlyWhatChanges)
{
    for (const MeetingExperienceMode mode : {MeetingExperienceMode::captions, MeetingExperienceMode::meeting}) {
        SCOPED_TRACE(mode == MeetingExperienceMode::meeting ? "meeting" : "captions");
        nextMeetingStartsAgo(std::chrono::seconds(30));
        startMeeting(mode);
        // The newest of them is the caption, read long ago.
        arrive(segments(6));
        open(mode, mode == MeetingExperienceMode::meeting ? 365 : 220);
        if (mode == MeetingExperienceMode::captions) {
            QTest::mouseMove(window.get(), QPoint(300, 150));
            ASSERT_TRUE(test::waitUntil([&] { return !model.liveControls().isLiveToolbarVisible(); }, 30000));
        }
        settle(1000);
        int frames = 0;
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [&] { ++frames; });
        QQuickItem *clock = one(u"liveToolbarClock"_s);
        ASSERT_NE(clock, nullptr);
        QObject *clockTick = clock->findChild<QObject *>(u"liveToolbarClockTick"_s);
        ASSERT_NE(clockTick, nullptr);
        QSignalSpy ownClockFrames(clockTick, SIGNAL(triggered()));
        QSignalSpy clockChanges(clock, SIGNAL(textChanged(QString)));
        // A caption of the captions display, which the meeting display does not show.
        if (mode == MeetingExperienceMode::meeting)
            arrivePreview(u"A preview that only the captions display would reveal, character by character"_s);
        QTest::qWait(2000);
        EXPECT_LE(frames, 4);
        const bool showsClock = mode == MeetingExperienceMode::meeting;
        if (showsClock) {
            // Nothing else draws: the clock's own frames.
            EXPECT_GE(clockChanges.count(), 1);
            EXPECT_GE(ownClockFrames.count(), 1);
        }

        // Both meters moving, each with a new level every 50 ms, out of step with the other: in
        // the captions display the toolbar has hidden, and hidden meters draw nothing.
        frames = 0;
        ownClockFrames.clear();
        clockChanges.clear();
        const std::function<void(float)> mic = model.captures().micMeter();
        const std::function<void(float)> system = model.captures().systemMeter();
        QElapsedTimer elapsed;
        elapsed.start();
        for (int tick = 0; elapsed.elapsed() < 3000; ++tick) {
            (tick % 2 ? mic : system)(float(tick % 7) / 7);
            QTest::qWait(25);
        }
        if (mode == MeetingExperienceMode::captions) {
            EXPECT_LE(frames, 4);
            window.reset();
            continue;
        }
        EXPECT_LE(frames, 3 * 20 + 4);
        EXPECT_GE(frames, 4);
        // Three new seconds, at most one of them (on a machine that stalled) in a frame of its own.
        EXPECT_GE(clockChanges.count(), 2);
        EXPECT_LE(ownClockFrames.count(), 1);

        window.reset();
    }
}

} // namespace

namespace {

// Pictures of the live window in the states the demo stages show, for a person to look at:
// written only when TAVIK_LIVE_PICTURES names a folder.
TEST_F(LiveStageViewTest, Pictures)
{
    const QString folder = qEnvironmentVariable("TAVIK_LIVE_PICTURES");
    if (folder.isEmpty())
        GTEST_SKIP() << "TAVIK_LIVE_PICTURES not set";
    const QString stage = qEnvironmentVariable("TAVIK_LIVE_PICTURE_STAGE", u"live-meeting"_s);
    const bool meeting = stage.startsWith(u"live-meeting"_s);
    // A meeting on a remote backend, two minutes in.
    client->url = QUrl(u"https://backend.example:8443"_s);
    nextMeetingStartsAgo(std::chrono::seconds(128));
    startMeeting(meeting ? MeetingExperienceMode::meeting : MeetingExperienceMode::captions);
    QList<float> mic{0.08f, 0.12f, 0.18f, 0.11f, 0.24f, 0.32f, 0.19f, 0.38f,
                     0.28f, 0.46f, 0.31f, 0.54f, 0.37f, 0.44f, 0.26f, 0.34f};
    QList<float> system{0.16f, 0.28f, 0.21f, 0.42f, 0.35f, 0.61f, 0.48f, 0.72f,
                        0.55f, 0.66f, 0.39f, 0.74f, 0.62f, 0.69f, 0.51f, 0.58f};
    // The captures' levels, one a meter interval apart so that each shows; live-muted has no
    // microphone levels.
    const std::function<void(float)> micMeter = model.captures().micMeter();
    const std::function<void(float)> systemMeter = model.captures().systemMeter();
    for (qsizetype i = 0; i < system.size(); ++i) {
        if (stage != u"live-muted"_s)
            micMeter(mic.at(i));
        systemMeter(system.at(i));
        QTest::qWait(60);
    }
    model.liveControls().setSessionBackgroundOpacity(meeting ? 0.3 : 0);

    struct Line {
        qint64 id;
        QString speaker;
        QString text;
        QString translation;
    };
    QList<Line> lines{{21, u"对话人1"_s, u"We should keep the launch scope focused on the live workflow."_s,
                       u"我们应该让首发范围聚焦在实时工作流。"_s},
                      {22, u"我"_s, u"The setup screen can choose the presentation mode before capture starts."_s,
                       u"开始采集前，可以在选择页确定展示模式。"_s},
                      {23, u"对话人2"_s, u"Meeting mode should retain enough context to follow the discussion."_s,
                       u"会议模式应保留足够上下文来跟进讨论。"_s},
                      {24, u"对话人1"_s, u"Five recent entries fit without changing transcript ownership."_s,
                       stage == u"live-meeting-translation-error"_s
                           ? QString()
                           : u"最近五条内容可以在不改变逐字稿所有权的前提下展示。"_s},
                      {25, u"我"_s, u"Let's verify the taller window and scrolling behavior together."_s,
                       u"我们一起验证更高的窗口和滚动行为。"_s}};
    if (stage.contains(u"long-caption"_s))
        lines.append(
            {12, u"对话人1"_s,
             u"When the speaker keeps talking for a long time the caption wraps over several lines, and the live window has to keep the newest words readable without hiding the translation below it."_s,
             u"当发言人长时间持续讲话时，字幕会换行成多行，实时窗口需要在不遮挡下方译文的情况下保持最新内容清晰可读。"_s});
    QList<Segment> list;
    for (const Line &line : lines) {
        const std::optional<qint64> translationMs = line.translation.isEmpty() ? std::nullopt
                                                                               : std::optional<qint64>(600);
        list.append(test::segment(
            {.id = line.id,
             .source = line.speaker == u"我"_s ? u"mic"_s : u"system"_s,
             .speaker = line.speaker,
             .text = line.text,
             .translation = line.translation,
             .start_ms = line.id * 1000,
             .end_ms = line.id * 1000 + 900,
             .timing = SegmentTiming{.speech_to_text_ms = 400 + line.id, .translation_ms = translationMs}}));
    }
    // The newest segment is the caption, unless a streaming preview follows it.
    arrive(list);
    if (stage == u"live-streaming-preview"_s)
        arrivePreview(u"The streaming preview can revise this sentence before the final segment arrives."_s,
                      u"流式预览可以在正式字幕到达前修订这句话。"_s);
    if (stage == u"live-meeting-warning"_s)
        model.notices().replace(UserNotice{UserNotice::Level::warning, u"实时字幕延迟，正在追赶音频"_s});
    if (stage == u"live-transient-error"_s)
        model.notices().replace(UserNotice{UserNotice::Level::error, u"实时翻译失败，原文已保留；结束会议时将重试。"_s,
                                           UserNotice::Presentation::transient});
    open(meeting ? MeetingExperienceMode::meeting : MeetingExperienceMode::captions, meeting ? 365 : 220);
    if (!meeting && !stage.contains(u"toolbar"_s)) {
        QTest::mouseMove(window.get(), QPoint(300, 150));
        test::waitUntil([&] { return !model.liveControls().isLiveToolbarVisible(); }, 30000);
        window->resize(760, 145);
    }
    settle(1500);
    const QImage picture = window->grabWindow();
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(folder + u"/"_s + stage + u".png"_s));
}

} // namespace

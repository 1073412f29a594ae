// The live stage's captions: the meeting display's rows and history, the captions display's
// lines, and their pace.
#include "LiveStageFixture.h"
#include "LogCapture.h"

#include "app/live/LiveViewClock.h"

#include <QLoggingCategory>
#include <QScopeGuard>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tavik_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tavik_ViewsPlugin)

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;

namespace {

TEST_F(LiveStageViewTest, MeetingRowsShowTextsChipsAndTheNewestHighlighted)
{
    open(MeetingExperienceMode::meeting, 365);
    QList<Segment> list = segments(5);
    list.append(test::segment({.id = 6,
                               .speaker = u"我"_s,
                               .text = u"The newest caption"_s,
                               .start_ms = 6000,
                               .timing = SegmentTiming{.speech_to_text_ms = 406}}));
    arrive(list);
    settle();

    const QList<QQuickItem *> shown = rows();
    ASSERT_GE(shown.size(), 4);
    QQuickItem *newest = shown.constLast();
    EXPECT_EQ(shownText(inside(newest, u"meetingRowText"_s)), u"The newest caption"_s);
    EXPECT_EQ(colorOf(inside(newest, u"meetingRowText"_s)), QColor(u"#FFD60A"_s));
    // Untranslated: the waiting text, faint and without outline.
    QQuickItem *waiting = inside(newest, u"meetingRowTranslation"_s);
    EXPECT_EQ(shownText(waiting), u"翻译中…"_s);
    EXPECT_NEAR(colorOf(waiting).alphaF(), 0.42, 0.01);
    EXPECT_FALSE(waiting->property("outlined").toBool());
    EXPECT_EQ(inside(newest, u"meetingRowSpeaker"_s)->property("text").toString(), u"我"_s);
    EXPECT_EQ(colorOf(inside(newest, u"meetingRowSpeaker"_s)), QColor(u"#30D158"_s));

    QQuickItem *before = shown.at(shown.size() - 2);
    EXPECT_EQ(shownText(inside(before, u"meetingRowText"_s)), u"caption 5"_s);
    EXPECT_NEAR(colorOf(inside(before, u"meetingRowText"_s)).alphaF(), 0.73, 0.01);
    QQuickItem *translated = inside(before, u"meetingRowTranslation"_s);
    EXPECT_EQ(shownText(translated), u"字幕 5"_s);
    EXPECT_TRUE(translated->property("outlined").toBool());
    EXPECT_EQ(colorOf(inside(before, u"meetingRowSpeaker"_s)), QColor(u"#64D2FF"_s));
    EXPECT_EQ(shownText(inside(shown.at(shown.size() - 3), u"meetingRowText"_s)), u"caption 4"_s);
    EXPECT_NEAR(colorOf(inside(shown.at(shown.size() - 3), u"meetingRowText"_s)).alphaF(), 0.62, 0.01);

    // Latency readouts: recognition on the source line; no network figure with a local backend.
    EXPECT_EQ(inside(newest, u"latencyStageText"_s)->property("text").toString(), u"转写 406 ms"_s);
    EXPECT_FALSE(inside(newest, u"latencyNetworkText"_s)->isVisible());

    model.liveControls().toggleLiveSpeakerVisibility();
    settle(50);
    EXPECT_FALSE(inside(rows().constLast(), u"meetingRowSpeakerSlot"_s)->isVisible());
}

TEST_F(LiveStageViewTest, MeetingDisplayWithoutSegmentsWaits)
{
    open(MeetingExperienceMode::meeting, 365);
    QQuickItem *placeholder = one(u"meetingHistoryPlaceholder"_s);
    ASSERT_TRUE(placeholder);
    EXPECT_TRUE(placeholder->isVisible());
    // Revealed one character at a time; a loaded machine may need longer than the settling pause.
    test::waitUntil([&] { return shownText(placeholder) == u"正在等待字幕…"_s; }, 30000);
    EXPECT_EQ(shownText(placeholder), u"正在等待字幕…"_s);
    EXPECT_NEAR(colorOf(placeholder).alphaF(), 0.45, 0.01);
    EXPECT_FALSE(one(u"meetingHistory"_s)->isVisible());
    EXPECT_FALSE(one(u"meetingHistoryReturn"_s)->isVisible());
    // The toolbar of the meeting display: the started meeting's clock.
    EXPECT_TRUE(one(u"liveToolbarClock"_s)->isVisible());
    EXPECT_TRUE(one(u"liveToolbarAutoScroll"_s)->isVisible());
}

TEST_F(LiveStageViewTest, HistoryFollowsTheNewestCaptionAndReportsWhy)
{
    QLoggingCategory::setFilterRules(u"com.tavik.app.app.debug=true"_s);
    test::LogCapture log;
    open(MeetingExperienceMode::meeting, 365);
    // The history appears with the first captions; the next one updates it.
    arrive(segments(39));
    settle();
    arrive(segments(1, 40));
    settle();
    auto *list = one(u"meetingHistory"_s);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->property("atYEnd").toBool());
    EXPECT_TRUE(log.contains(u"reason=initial_mount"_s));
    EXPECT_TRUE(log.contains(u"reason=history_update"_s));
    EXPECT_EQ(shownText(inside(rows().constLast(), u"meetingRowText"_s)), u"caption 40"_s);

    // A translation arriving for a shown segment counts as a change of the history.
    Segment revised = segments(40).constLast();
    revised.translation = u"新的翻译"_s;
    const int updatesBefore = int(log.lines().filter(u"reason=history_update"_s).size());
    arrive({revised});
    settle();
    EXPECT_GT(log.lines().filter(u"reason=history_update"_s).size(), updatesBefore);

    // A notice takes a row from the history and keeps it at its live edge.
    model.notices().replace(UserNotice{UserNotice::Level::warning, u"实时字幕延迟，正在追赶音频"_s});
    settle();
    EXPECT_TRUE(log.contains(u"reason=notice_layout"_s));
    EXPECT_TRUE(list->property("atYEnd").toBool());
    QQuickItem *noticeRow = one(u"meetingNoticeRow"_s);
    EXPECT_TRUE(noticeRow->isVisible());
    EXPECT_EQ(noticeRow->height(), 50);
    QLoggingCategory::setFilterRules(QString());
}

// A discarded meeting empties the history under its rows: none of them may read a row that is gone.
TEST_F(LiveStageViewTest, DiscardingEmptiesTheHistoryWithoutReadingRowsThatAreGone)
{
    open(MeetingExperienceMode::meeting, 365);
    arrive(segments(12));
    settle();
    ASSERT_FALSE(rows().isEmpty());

    test::LogCapture log;
    model.review().discardSession();
    ASSERT_TRUE(test::waitUntil([&] { return model.phase() == MeetingPhase::setup; }));
    settle();
    EXPECT_EQ(log.countLines(u"checkindex"_s), 0) << log.lines().join(u'\n').toStdString();
}

TEST_F(LiveStageViewTest, BrowsingOlderCaptionsShowsTheReturnButtonUntilPressed)
{
    open(MeetingExperienceMode::meeting, 365);
    model.liveControls().toggleLiveMeetingHistoryAutoScroll();
    ASSERT_FALSE(model.liveControls().sessionAutoScrollsMeetingHistory());
    arrive(segments(40));
    settle();
    auto *list = one(u"meetingHistory"_s);
    // Without auto-scroll the history stays at its top, far from the newest caption.
    EXPECT_TRUE(list->property("atYBeginning").toBool());
    EXPECT_TRUE(history()->property("isBrowsingMeetingHistory").toBool());
    QQuickItem *button = one(u"meetingHistoryReturn"_s);
    ASSERT_TRUE(button->isVisible());
    const auto sceneRect = [](QQuickItem *item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    EXPECT_FALSE(sceneRect(button).intersects(sceneRect(list))) << "the button covers no row's readout";

    // Close to the bottom (less than 200 pixels) is not browsing.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    list->setProperty("contentY", list->property("contentY").toDouble() - 150);
    QCoreApplication::processEvents();
    EXPECT_FALSE(history()->property("isBrowsingMeetingHistory").toBool());
    list->setProperty("contentY", list->property("contentY").toDouble() - 60);
    QCoreApplication::processEvents();
    EXPECT_TRUE(history()->property("isBrowsingMeetingHistory").toBool());

    click(button);
    settle();
    // The return scrolls there; a loaded machine may still be moving it.
    test::waitUntil([&] { return list->property("atYEnd").toBool(); }, 30000);
    EXPECT_TRUE(list->property("atYEnd").toBool());
    EXPECT_FALSE(button->isVisible());
    EXPECT_FALSE(model.liveControls().sessionAutoScrollsMeetingHistory()) << "the button leaves auto-scroll off";

    // New captions do not move a history without auto-scroll.
    list->setProperty("contentY", 0);
    settle(50);
    arrive({segments(1, 41)});
    settle();
    EXPECT_TRUE(list->property("atYBeginning").toBool());

    // A row scrolled nearly out at the top leaves no sliver under the toolbar.
    QQuickItem *top = rows().constFirst();
    list->setProperty("contentY", top->y() + top->height() - 6);
    settle(50);
    EXPECT_LE(top->property("edgeOpacity").toDouble(), 0.25);
    EXPECT_EQ(rows().at(1)->property("edgeOpacity").toDouble(), 1.0);
    // Scrolled out entirely it leaves the scene, at its height, so that the list keeps its place.
    const qreal topHeight = top->height();
    list->setProperty("contentY", top->y() + top->height() + 2);
    settle(50);
    QQuickItem *content = top->findChild<QQuickItem *>(u"meetingRowContent"_s);
    ASSERT_NE(content, nullptr);
    EXPECT_FALSE(content->isVisible());
    EXPECT_EQ(top->height(), topHeight);

    // Switching auto-scroll on goes to the newest caption.
    click(one(u"liveToolbarAutoScroll"_s));
    settle();
    EXPECT_TRUE(model.liveControls().sessionAutoScrollsMeetingHistory());
    EXPECT_TRUE(list->property("atYEnd").toBool());
    EXPECT_FALSE(history()->property("isBrowsingMeetingHistory").toBool());
}

TEST_F(LiveStageViewTest, CaptionsDisplayShowsPlaceholdersSpeakerAndNotice)
{
    open(MeetingExperienceMode::captions, 220);
    model.liveControls().setSessionBackgroundOpacity(0);
    QQuickItem *source = one(u"captionsSource"_s);
    ASSERT_TRUE(source);
    // The placeholder is revealed like any caption.
    EXPECT_TRUE(test::waitUntil([&] { return shownText(source) == u"正在等待字幕…"_s; }, 30000));
    EXPECT_NEAR(colorOf(source).alphaF(), 0.45, 0.01);
    EXPECT_EQ(one(u"captionsSourceLatency"_s)->isVisible(), false);
    // Without speaker labels no speaker line; with them an empty speaker waits in cyan.
    ASSERT_FALSE(model.liveControls().sessionShowsSpeaker()) << "the captions layout starts without them";
    settle(50);
    EXPECT_FALSE(one(u"captionsSpeaker"_s)->isVisible());
    model.liveControls().toggleLiveSpeakerVisibility();
    settle(50);
    EXPECT_TRUE(one(u"captionsSpeaker"_s)->isVisible());
    EXPECT_EQ(one(u"captionsSpeaker"_s)->property("text").toString(), u"等待声音"_s);
    EXPECT_EQ(colorOf(one(u"captionsSpeaker"_s)), QColor(u"#64D2FF"_s));

    arrive({test::segment({.id = 1,
                           .speaker = u"我"_s,
                           .text = u"Make each new line scroll upward."_s,
                           .translation = u"让每条新字幕向上滚动切换。"_s,
                           .start_ms = 1000,
                           .timing = SegmentTiming{.speech_to_text_ms = 401, .translation_ms = 600}})});
    ASSERT_TRUE(test::waitUntil(
        [&] {
            QQuickItem *current = all(u"captionsSource"_s).constLast();
            return shownText(current) == u"Make each new line scroll upward."_s;
        },
        30000));
    EXPECT_EQ(colorOf(all(u"captionsSpeaker"_s).constLast()), QColor(u"#30D158"_s));
    QQuickItem *translation = all(u"captionsTranslation"_s).constLast();
    ASSERT_TRUE(test::waitUntil([&] { return shownText(translation) == u"让每条新字幕向上滚动切换。"_s; }, 30000));
    EXPECT_TRUE(translation->property("outlined").toBool());

    // A notice takes the translation's place; the source caption stays.
    model.notices().replace(UserNotice{UserNotice::Level::error, u"实时翻译失败，原文已保留；结束会议时将重试。"_s});
    settle();
    EXPECT_TRUE(one(u"captionsNotice"_s)->isVisible());
    // The model's notice reaches the banner whole, as the userNotice value type.
    EXPECT_EQ(one(u"captionsNotice"_s)->property("message").toString(),
              u"实时翻译失败，原文已保留；结束会议时将重试。"_s);
    EXPECT_EQ(one(u"captionsNotice"_s)->property("level").toString(), u"error"_s);
    EXPECT_FALSE(one(u"captionsTranslationBlock"_s)->isVisible());
    EXPECT_TRUE(all(u"captionsSource"_s).constLast()->isVisible());
    model.notices().replace(std::nullopt);
    settle();
    EXPECT_TRUE(one(u"captionsTranslationBlock"_s)->isVisible());
}

// The stand-in backend's pace: each source sends a chunk a second, the application's 50 ms after
// the microphone's; every chunk brings a preview revision, every second one ends the utterance
// with its final segment. Two speakers' captions then come faster than anyone reads: each caption
// that rolls in must be shown whole before another replaces it. On the model's virtual time.
TEST_F(LiveStageViewTest, CaptionsStayReadableAtTwoSpeakersPace)
{
    setLiveViewClock(&fixture.clock);
    const auto restoreClock = qScopeGuard([] { setLiveViewClock(nullptr); });
    open(MeetingExperienceMode::captions, 220);
    QQuickItem *block = one(u"captionsSourceBlock"_s);
    ASSERT_TRUE(block);
    const auto shownCaption = [&]() -> QQuickItem * {
        auto *current = block->property("current").value<QQuickItem *>();
        return current ? inside(current, u"captionsSource"_s) : nullptr;
    };

    qint64 segmentID = 0;
    const auto chunk = [&](const QString &source, qint64 index) {
        const qint64 start = index / 2 * 2000;
        const qint64 end = (index + 1) * 1000;
        SubtitlePreview preview;
        preview.type = u"preview"_s;
        preview.meeting_id = u"m-1"_s;
        preview.source = source;
        preview.seq = index / 2;
        preview.revision = index % 2 + 1;
        preview.text = u"stand-in is hearing %1 %2–%3 ms at -31.0 dBFS"_s.arg(source).arg(start).arg(end);
        preview.start_ms = start;
        preview.end_ms = end;
        arrangement.receive(preview);
        if (index % 2 == 1) {
            const qint64 id = ++segmentID;
            arrangement.deliver(
                test::segment({.id = id,
                               .source = source,
                               .speaker = source == u"mic"_s ? u"我"_s : u"对话人1"_s,
                               .text = u"stand-in heard %1 %2–%3 ms at -31.0 dBFS"_s.arg(source).arg(start).arg(end),
                               .start_ms = start,
                               .end_ms = end,
                               .timing = SegmentTiming{.speech_to_text_ms = 400 + id}}));
        }
    };

    QQuickItem *shown = nullptr;
    bool shownWhole = false;
    int captions = 0;
    for (qint64 now = 0; now < 12000; now += 50) {
        if (now % 1000 == 0)
            chunk(u"mic"_s, now / 1000);
        if (now % 1000 == 50)
            chunk(u"system"_s, now / 1000);
        // The roll decides one turn after the model has published.
        QCoreApplication::processEvents();
        fixture.clock.advance(std::chrono::milliseconds(50));
        QCoreApplication::processEvents();
        QQuickItem *caption = shownCaption();
        ASSERT_TRUE(caption);
        if (caption != shown) {
            EXPECT_TRUE(!shown || shownWhole) << "left before it was shown whole, at " << now << " ms";
            shown = caption;
            shownWhole = false;
            ++captions;
        }
        shownWhole = shownWhole || shownText(caption) == caption->property("targetText").toString();
    }
    EXPECT_GE(captions, 4) << "the captions move on";
    EXPECT_TRUE(shownWhole);
}

} // namespace

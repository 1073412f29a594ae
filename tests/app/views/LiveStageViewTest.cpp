#include "AppModelFixture.h"
#include "AppModelTestAccess.h"
#include "LogCapture.h"
#include "ScriptedMeeting.h"
#include "WaitUntil.h"

#include "app/live/LiveViewClock.h"
#include "app/meeting/MeetingTransportDelegate.h"
#include "core/backend/Segment.h"
#include "core/backend/SubtitlePreview.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(Tavik_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tavik_ViewsPlugin)

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

Segment segment(qint64 id, const QString &speaker, const QString &text, const QString &translation = {})
{
    Segment s;
    s.id = id;
    s.meeting_id = u"m-1"_s;
    s.source = speaker == u"我"_s ? u"mic"_s : u"system"_s;
    s.speaker = speaker;
    s.text = text;
    s.translation = translation;
    s.start_ms = id * 1000;
    s.end_ms = id * 1000 + 900;
    s.timing = SegmentTiming{.speech_to_text_ms = 400 + id, .translation_ms = translation.isEmpty()
                                                                                 ? std::nullopt
                                                                                 : std::optional<qint64>(600)};
    return s;
}

QList<Segment> segments(int count, qint64 firstID = 1)
{
    QList<Segment> list;
    for (int i = 0; i < count; ++i) {
        const qint64 id = firstID + i;
        list.append(segment(id, i % 2 ? u"我"_s : u"对话人1"_s, u"caption %1"_s.arg(id), u"字幕 %1"_s.arg(id)));
    }
    return list;
}

// The live stage in a window of the live window's size, over the real view-model in a meeting
// started with scripted captures and backend.
class LiveStageViewTest : public ::testing::Test {
protected:
    static std::shared_ptr<test::ScriptedBackendClient> scriptedClient()
    {
        auto made = std::make_shared<test::ScriptedBackendClient>();
        made->meetingToCreate = u"m-1"_s;
        return made;
    }

    void SetUp() override
    {
        AppModel::setInstance(&model);
        engine.addImportPath(u"qrc:/"_s);
    }

    // Segments as the subtitle stream hands them to the model, one after another.
    void arrive(const QList<Segment> &list)
    {
        for (const Segment &arrived : list)
            AppModelTestAccess::transport(model).transportSegment(arrived);
    }
    // A streaming preview of the microphone's next caption.
    void arrivePreview(const QString &text, const QString &translation = {})
    {
        SubtitlePreview preview;
        preview.type = u"preview"_s;
        preview.meeting_id = u"m-1"_s;
        preview.source = u"mic"_s;
        preview.seq = 1000;
        preview.revision = 1;
        preview.text = text;
        preview.translation = translation;
        preview.start_ms = 100000;
        preview.end_ms = 101000;
        AppModelTestAccess::transport(model).transportPreview(preview);
    }

    // A meeting in the layout `mode`, which is chosen on the start screen: the one live is left
    // first.
    void startMeeting(MeetingExperienceMode mode)
    {
        if (model.phase() != MeetingPhase::setup)
            arrangement.reach(MeetingPhase::setup);
        model.liveControls().selectSessionMode(mode);
        arrangement.reach(MeetingPhase::live);
    }
    // The next meeting starts `ago` before the real clock's now, which the toolbar's clock reads.
    void nextMeetingStartsAgo(std::chrono::seconds ago)
    {
        fixture.clock.setWallTime(std::chrono::system_clock::now() - ago);
    }
    // The live window of a meeting in the layout `mode`, started unless one is live in it.
    void open(MeetingExperienceMode mode, int height)
    {
        if (model.phase() != MeetingPhase::live || model.liveControls().sessionMode() != mode)
            startMeeting(mode);
        QQmlComponent component(&engine);
        component.setData(u"import QtQuick\nimport QtQuick.Window\nimport Tavik.Views\n"
                          "Window { width: 760; height: %1; visible: true; color: \"black\"\n"
                          "  LiveStage { anchors.fill: parent } }\n"_s.arg(height)
                              .toUtf8(),
                          QUrl(u"qrc:/test/LiveStageSnippet.qml"_s));
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        settle();
        // The meeting display's toolbar slides in, and its clipping region grows to it once its
        // layout has a height: a loaded machine may still be moving either, and a click on the
        // toolbar lands nowhere until the region holds it.
        if (mode == MeetingExperienceMode::meeting) {
            test::waitUntil([this] {
                QQuickItem *toolbar = one(u"liveToolbar"_s);
                QQuickItem *region = one(u"liveToolbarRegion"_s);
                return toolbar && region && toolbar->opacity() == 1 && toolbar->y() == 0
                       && toolbar->implicitHeight() > 0 && region->height() == toolbar->implicitHeight();
            }, 5000);
        }
    }

    // Lets deferred work (one turn later) and short animations finish.
    void settle(int ms = 400)
    {
        QTest::qWait(ms);
    }

    QList<QQuickItem *> all(const QString &name) const
    {
        QList<QQuickItem *> found;
        std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
            for (QQuickItem *child : item->childItems()) {
                if (child->objectName() == name)
                    found.append(child);
                visit(child);
            }
        };
        visit(window->contentItem());
        return found;
    }
    QQuickItem *one(const QString &name) const
    {
        const QList<QQuickItem *> found = all(name);
        return found.isEmpty() ? nullptr : found.constFirst();
    }
    static QQuickItem *inside(QQuickItem *root, const QString &name)
    {
        for (QQuickItem *child : root->childItems()) {
            if (child->objectName() == name)
                return child;
            if (QQuickItem *found = inside(child, name))
                return found;
        }
        return nullptr;
    }
    // Visible history rows from top to bottom.
    QList<QQuickItem *> rows() const
    {
        QList<QQuickItem *> list;
        for (QQuickItem *row : all(u"meetingCaptionRow"_s)) {
            if (row->isVisible())
                list.append(row);
        }
        std::sort(list.begin(), list.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        return list;
    }
    static QString shownText(QQuickItem *caption) { return caption->property("visibleText").toString(); }
    static QColor colorOf(QQuickItem *item) { return item->property("color").value<QColor>(); }
    QObject *history() const { return one(u"meetingLiveContent"_s); }
    void click(QQuickItem *item)
    {
        // A control just changed is placed by its layout at the next polish.
        QQuickTest::qWaitForPolish(window.get());
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
        QCoreApplication::processEvents();
    }

    test::AppModelFixture::Fakes fakes;
    std::shared_ptr<test::ScriptedBackendClient> client = scriptedClient();
    test::AppModelFixture fixture{test::ScriptedMeeting::seams(fakes, client)};
    AppModel &model = *fixture.model;
    test::ScriptedMeeting arrangement{model, *client};
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(LiveStageViewTest, MeetingRowsShowTextsChipsAndTheNewestHighlighted)
{
    open(MeetingExperienceMode::meeting, 365);
    QList<Segment> list = segments(5);
    list.append(segment(6, u"我"_s, u"The newest caption"_s));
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

    model.toggleLiveSpeakerVisibility();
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

TEST_F(LiveStageViewTest, BrowsingOlderCaptionsShowsTheReturnButtonUntilPressed)
{
    open(MeetingExperienceMode::meeting, 365);
    model.toggleLiveMeetingHistoryAutoScroll();
    ASSERT_FALSE(model.liveControls().sessionAutoScrollsMeetingHistory());
    arrive(segments(40));
    settle();
    auto *list = one(u"meetingHistory"_s);
    // Without auto-scroll the history stays at its top, far from the newest caption.
    EXPECT_TRUE(list->property("atYBeginning").toBool());
    EXPECT_TRUE(history()->property("isBrowsingMeetingHistory").toBool());
    QQuickItem *button = one(u"meetingHistoryReturn"_s);
    ASSERT_TRUE(button->isVisible());
    const auto sceneRect = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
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
    model.toggleLiveSpeakerVisibility();
    settle(50);
    EXPECT_TRUE(one(u"captionsSpeaker"_s)->isVisible());
    EXPECT_EQ(one(u"captionsSpeaker"_s)->property("text").toString(), u"等待声音"_s);
    EXPECT_EQ(colorOf(one(u"captionsSpeaker"_s)), QColor(u"#64D2FF"_s));

    arrive({segment(1, u"我"_s, u"Make each new line scroll upward."_s, u"让每条新字幕向上滚动切换。"_s)});
    ASSERT_TRUE(test::waitUntil([&] {
        QQuickItem *current = all(u"captionsSource"_s).constLast();
        return shownText(current) == u"Make each new line scroll upward."_s;
    }, 30000));
    EXPECT_EQ(colorOf(all(u"captionsSpeaker"_s).constLast()), QColor(u"#30D158"_s));
    QQuickItem *translation = all(u"captionsTranslation"_s).constLast();
    ASSERT_TRUE(test::waitUntil([&] { return shownText(translation) == u"让每条新字幕向上滚动切换。"_s; }, 30000));
    EXPECT_TRUE(translation->property("outlined").toBool());

    // A notice takes the translation's place; the source caption stays.
    model.notices().replace(UserNotice{UserNotice::Level::error, u"实时翻译失败，原文已保留；结束会议时将重试。"_s});
    settle();
    EXPECT_TRUE(one(u"captionsNotice"_s)->isVisible());
    // The model's notice reaches the banner whole, as the userNotice value type.
    EXPECT_EQ(one(u"captionsNotice"_s)->property("message").toString(), u"实时翻译失败，原文已保留；结束会议时将重试。"_s);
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
    MeetingTransportDelegate &transport = AppModelTestAccess::transport(model);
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
        transport.transportPreview(preview);
        if (index % 2 == 1) {
            Segment final = segment(++segmentID, source == u"mic"_s ? u"我"_s : u"对话人1"_s,
                                    u"stand-in heard %1 %2–%3 ms at -31.0 dBFS"_s.arg(source).arg(start).arg(end));
            final.start_ms = start;
            final.end_ms = end;
            transport.transportSegment(final);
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
    EXPECT_TRUE(clock->property("text").toString().startsWith(u"02:"_s)) << clock->property("text").toString().toStdString();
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

    // While a speaker label is edited no control reacts; the clock goes on.
    AppModelTestAccess(model).setEditingSpeaker(true);
    QCoreApplication::processEvents();
    click(one(u"liveToolbarPin"_s));
    EXPECT_TRUE(model.liveControls().isLiveWindowPinned());
    AppModelTestAccess(model).setEditingSpeaker(false);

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
    QList<float> mic{0.08f, 0.12f, 0.18f, 0.11f, 0.24f, 0.32f, 0.19f, 0.38f, 0.28f, 0.46f, 0.31f, 0.54f, 0.37f, 0.44f, 0.26f, 0.34f};
    QList<float> system{0.16f, 0.28f, 0.21f, 0.42f, 0.35f, 0.61f, 0.48f, 0.72f, 0.55f, 0.66f, 0.39f, 0.74f, 0.62f, 0.69f, 0.51f, 0.58f};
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

    QList<Segment> list{
        segment(21, u"对话人1"_s, u"We should keep the launch scope focused on the live workflow."_s, u"我们应该让首发范围聚焦在实时工作流。"_s),
        segment(22, u"我"_s, u"The setup screen can choose the presentation mode before capture starts."_s, u"开始采集前，可以在选择页确定展示模式。"_s),
        segment(23, u"对话人2"_s, u"Meeting mode should retain enough context to follow the discussion."_s, u"会议模式应保留足够上下文来跟进讨论。"_s),
        segment(24, u"对话人1"_s, u"Five recent entries fit without changing transcript ownership."_s,
                stage == u"live-meeting-translation-error"_s ? QString() : u"最近五条内容可以在不改变逐字稿所有权的前提下展示。"_s),
        segment(25, u"我"_s, u"Let's verify the taller window and scrolling behavior together."_s, u"我们一起验证更高的窗口和滚动行为。"_s)};
    if (stage.contains(u"long-caption"_s))
        list.append(segment(12, u"对话人1"_s, u"When the speaker keeps talking for a long time the caption wraps over several lines, and the live window has to keep the newest words readable without hiding the translation below it."_s,
                            u"当发言人长时间持续讲话时，字幕会换行成多行，实时窗口需要在不遮挡下方译文的情况下保持最新内容清晰可读。"_s));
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

/*
 * Loads small QML snippets into the fixture's window and checks what the stage views make of them:
 * notices, the level waveform, the empty stage, caption text and the two interaction bridges.
 * Items are found by object name, then their properties, colours and geometry are read, or the
 * window is grabbed and compared as an image. Where a view reports back through a callback, the
 * snippet's root holds a counter that the test reads after sending mouse, key or wheel events.
 * Items belong to the snippet last loaded, so they are looked up again after each load.
 */
#include "ViewFixture.h"

#include "app/live/AnimationPace.h"

#include <QElapsedTimer>
#include <QJSValue>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// The tints are "#rrggbb" strings for the light and the dark look. They serve both as the expected
// foreground and as the base of the translucent background.
struct NoticeCase {
    const char *level;
    const char *icon;
    const char *lightTint;
    const char *darkTint;
};

const NoticeCase noticeLevels[] = {
    {"info", "info.circle.fill", "#007aff", "#0a84ff"},
    {"warning", "exclamationmark.triangle.fill", "#ff9500", "#ff9f0a"},
    {"error", "xmark.octagon.fill", "#ff3b30", "#ff453a"},
};

// The parameter is the application's appearance. It is independent of the view's own dark
// property, which the test varies inside its loop, so the suite covers all four combinations.
class NoticeViewTest : public test::ViewFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(NoticeViewTest, LevelsShowTheirSymbolAndTint)
{
    const bool appearanceDark = GetParam();
    useAppearance(appearanceDark);
    for (const NoticeCase &level : noticeLevels) {
        for (const bool dark : {false, true}) {
            // The parentheses around the notice make QML read the braces as an object literal;
            // bare braces would be parsed as a block of statements.
            ASSERT_TRUE(load(QString(uR"(
                NoticeView { width: 400; dark: %1; notice: ({level: "%2", message: "无法连接到服务器"}) })"_s)
                                 .arg(dark ? u"true"_s : u"false"_s, QLatin1String(level.level))));
            // Either kind of darkness picks the dark tint, but only the view's own flag turns the
            // foreground white. For "info" under a dark appearance with dark false, icon and text
            // are #0a84ff; with dark true they are white over a #0a84ff background.
            const QColor tint(QLatin1String(dark || appearanceDark ? level.darkTint : level.lightTint));
            const QColor foreground = dark ? QColor(Qt::white) : tint;
            EXPECT_EQ(property(u"noticeIcon"_s, "name").toString(), QLatin1String(level.icon));
            EXPECT_EQ(color(u"noticeIcon"_s), foreground) << level.level << dark;
            EXPECT_EQ(color(u"noticeMessage"_s), foreground);
            EXPECT_EQ(property(u"noticeMessage"_s, "text").toString(), u"无法连接到服务器"_s);
            const QColor background = color(u"noticeView"_s);
            // rgb() leaves the alpha out, so the tint and its strength are checked separately. The
            // tolerance of 0.01 is wider than one 8-bit alpha step, about 0.004.
            EXPECT_EQ(background.rgb(), tint.rgb());
            EXPECT_NEAR(background.alphaF(), dark ? 0.28 : 0.10, 0.01);
            // With neither an action title nor an action the button still exists, but is hidden.
            EXPECT_FALSE(find<QQuickItem>(u"noticeAction"_s)->isVisible());
            auto *view = find<QQuickItem>(u"noticeView"_s);
            EXPECT_NEAR(view->property("radius").toReal(), 6, 1e-6);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Appearances, NoticeViewTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "dark" : "light"; });

class StageComponentTest : public test::ViewFixture {};

TEST_F(StageComponentTest, NoticeActionNeedsBothTitleAndAction)
{
    // Only the first notice has both halves of an action. The callbacks that are given raise the
    // same counter on the column, which is the notices' parent.
    ASSERT_TRUE(load(uR"(
        Column {
            property int calls: 0
            objectName: "column"
            NoticeView { objectName: "both"; width: 400; notice: ({level: "info", message: "有新版本"});
                         actionTitle: "打开"; action: () => parent.calls++ }
            NoticeView { objectName: "titleOnly"; width: 400; notice: ({level: "info", message: "有新版本"});
                         actionTitle: "打开" }
            NoticeView { objectName: "actionOnly"; width: 400; notice: ({level: "info", message: "有新版本"});
                         action: () => parent.calls++ }
            NoticeView { objectName: "none"; width: 400; notice: null }
        })"_s));
    auto *both = find<QQuickItem>(u"both"_s);
    // Each notice has a button of the same object name, so the search is limited to one notice's
    // subtree. value(0) gives null for an empty list, which the next assertion catches.
    auto *button = findAll(both, u"noticeAction"_s).value(0);
    ASSERT_TRUE(button && button->isVisible());
    EXPECT_EQ(findAll(both, u"noticeActionTitle"_s).value(0)->property("text").toString(), u"打开"_s);
    EXPECT_FALSE(findAll(find<QQuickItem>(u"titleOnly"_s), u"noticeAction"_s).value(0)->isVisible());
    EXPECT_FALSE(findAll(find<QQuickItem>(u"actionOnly"_s), u"noticeAction"_s).value(0)->isVisible());
    // A null notice hides the whole view, not just its button.
    EXPECT_FALSE(find<QQuickItem>(u"none"_s)->isVisible());

    // The click is given in window coordinates, so the button's centre is mapped out of its own
    // coordinates first.
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                      button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    EXPECT_EQ(property(u"column"_s, "calls").toInt(), 1);
}

TEST_F(StageComponentTest, ALongNoticeGrowsInHeight)
{
    ASSERT_TRUE(load(uR"(
        Column {
            NoticeView { objectName: "short"; width: 200; notice: ({level: "warning", message: "短"}) }
            NoticeView { objectName: "long"; width: 200
                         notice: ({level: "warning", message: "这是一条很长的提示，它在窄的横幅里会折成好几行，横幅随之变高，而图标留在第一行"}) }
        })"_s));
    const qreal shortHeight = find<QQuickItem>(u"short"_s)->height();
    EXPECT_GT(shortHeight, 16);
    // Three lines or more.
    EXPECT_GT(find<QQuickItem>(u"long"_s)->height(), shortHeight + 2 * (shortHeight - 16) - 1);
}

// The samples are JavaScript source, not numbers, so that a row can also hold NaN and Infinity.
// The points are the expected edges of the outline on a canvas of the given width and height, with
// y growing downwards.
struct WaveCase {
    const char *name;
    const char *samples;
    double width;
    double height;
    std::vector<QPointF> upper;
    std::vector<QPointF> lower;
};

class WaveformTable : public test::ViewFixture, public ::testing::WithParamInterface<WaveCase> {};

TEST_P(WaveformTable, OutlineMirrorsClampedLevelsAroundTheMiddle)
{
    const WaveCase &row = GetParam();
    ASSERT_TRUE(load(u"LevelWaveform { objectName: \"wave\" }"_s));
    QVariantMap outline;
    QObject *wave = find<QObject>(u"wave"_s);
    // Evaluating in the fixture's engine yields a script array, which is handed to the method
    // inside a QVariant.
    const QJSValue samples = m_engine.evaluate(QLatin1String(row.samples));
    // The outline is computed by calling the method directly, so the geometry is tested apart from
    // any drawing. invokeMethod looks the method up by name and argument types and returns false
    // when nothing matches, hence the assertion.
    ASSERT_TRUE(QMetaObject::invokeMethod(wave, "outlineOf", Q_RETURN_ARG(QVariantMap, outline),
                                          Q_ARG(QVariant, QVariant::fromValue(samples)), Q_ARG(qreal, row.width),
                                          Q_ARG(qreal, row.height)));
    const QVariantList upper = outline.value(u"upper"_s).toList();
    const QVariantList lower = outline.value(u"lower"_s).toList();
    // The sizes must agree before the loop indexes the returned list by the expected one.
    ASSERT_EQ(upper.size(), qsizetype(row.upper.size()));
    for (size_t i = 0; i < row.upper.size(); ++i) {
        EXPECT_NEAR(upper[i].toPointF().x(), row.upper[i].x(), 1e-9) << i;
        EXPECT_NEAR(upper[i].toPointF().y(), row.upper[i].y(), 1e-9) << i;
        EXPECT_NEAR(lower[i].toPointF().y(), row.lower[i].y(), 1e-9) << i;
    }
}

// The points are spread evenly over the width, and a level moves them from the middle by level *
// (height / 2 - 1). At height 16, level 0.5 gives 8 - 3.5 = 4.5 above and 11.5 below, and a full
// level stays one unit inside the canvas. Levels are clamped to 0..1, NaN counts as 0 and Infinity
// as 1. Fewer than two samples give a flat middle line across the full width, and at height 2 no
// room is left to swing.
INSTANTIATE_TEST_SUITE_P(
    Samples, WaveformTable,
    ::testing::Values(
        WaveCase{"rising", "[0, 1]", 52, 16, {{0, 8}, {52, 1}}, {{0, 8}, {52, 15}}},
        WaveCase{"clamped", "[1.7, -0.3, 0.5]", 52, 16, {{0, 1}, {26, 8}, {52, 4.5}}, {{0, 15}, {26, 8}, {52, 11.5}}},
        WaveCase{"empty", "[]", 52, 16, {{0, 8}, {52, 8}}, {{0, 8}, {52, 8}}},
        WaveCase{"single", "[0.9]", 52, 16, {{0, 8}, {52, 8}}, {{0, 8}, {52, 8}}},
        WaveCase{"flat_canvas", "[0, 1]", 52, 2, {{0, 1}, {52, 1}}, {{0, 1}, {52, 1}}},
        WaveCase{"not_a_number", "[NaN, Infinity]", 52, 16, {{0, 8}, {52, 1}}, {{0, 8}, {52, 15}}}),
    [](const auto &info) { return std::string(info.param.name); });

// New levels are drawn off the frame: what the window shows then is what drawing them in the
// frame (a first showing) gives, pixel for pixel, in both meter colours.
TEST_F(StageComponentTest, WaveformDrawnAheadShowsWhatDrawingItInTheFrameShows)
{
    const QString layout = uR"(
        Rectangle { anchors.fill: parent; color: "#202020" }
        LevelWaveform { objectName: "wave"; x: 10; y: 10; width: 52; height: 16; color: "%1"; samples: %2 }
    )"_s;
    const QString later = u"[0.1, 0.9, 0.3, 0.7, 0.2, 0.8, 0.05, 0.6]"_s;
    for (const QString &colour : {u"#34c759"_s, u"#32d2f5"_s}) {
        ASSERT_TRUE(load(layout.arg(colour, later)));
        // The reference is the first showing with the final levels already set. The crop covers
        // the waveform, which spans x 10 to 62 and y 10 to 26, with some background around it.
        const QImage inTheFrame = m_window->grabWindow().copy(0, 0, 80, 40);

        // The second run starts flat and is grabbed once, so the waveform has already been shown
        // when its levels change. Without that grab the new levels could be part of a first
        // showing again, which is the path the reference took.
        ASSERT_TRUE(load(layout.arg(colour, u"[0, 0]"_s)));
        (void)m_window->grabWindow();
        QQuickItem *wave = find(u"wave"_s);
        QList<qreal> samples;
        // Strips the brackets and splits the same string the snippet used, so both runs draw
        // identical numbers.
        for (const QString &value : later.mid(1, later.size() - 2).split(u", "_s))
            samples.append(value.toDouble());
        wave->setProperty("samples", QVariant::fromValue(samples));
        // The pool's picture comes back through the event loop.
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_window->grabWindow().copy(0, 0, 80, 40) == inTheFrame; }))
            << colour.toStdString();
    }
}

// While the window draws anyway (an animation runs, at the live window's pace), a moving waveform
// repaints in those frames and asks for none of its own, and what they show is its newest levels.
TEST_F(StageComponentTest, WaveformMovingWhileTheWindowAnimatesAddsNoFrames)
{
    AnimationPace::install();
    // Stays in scope to the end of the test, so the baseline and the run with moving levels are
    // counted under the same pace.
    const LiveAnimationPace livePace;
    const QString layout = uR"(
        Rectangle { anchors.fill: parent; color: "#202020" }
        Rectangle { width: 8; height: 8; color: "red"; NumberAnimation on x { from: 0; to: 300; duration: 1000; loops: Animation.Infinite; running: %1 } }
        LevelWaveform { objectName: "wave"; x: 10; y: 20; width: 52; height: 16; color: "#34c759"; samples: %2 }
    )"_s;
    const QList<qreal> last{0.1, 0.9, 0.3, 0.7, 0.2, 0.8, 0.05, 0.6};
    // The reference is taken with the animation stopped. The crop starts at y 20, below the red
    // square's 8 units, so the square's position cannot affect the comparison with frames grabbed
    // while it moves.
    ASSERT_TRUE(load(layout.arg(u"false"_s, u"[0.1, 0.9, 0.3, 0.7, 0.2, 0.8, 0.05, 0.6]"_s)));
    const QImage inTheFrame = m_window->grabWindow().copy(0, 20, 80, 20);

    ASSERT_TRUE(load(layout.arg(u"true"_s, u"[0, 0]"_s)));
    int frames = 0;
    // frameSwapped can be emitted from the render thread. Naming the window as context runs the
    // lambda in the window's thread, so the counter is not touched from two threads.
    QObject::connect(m_window.get(), &QQuickWindow::frameSwapped, m_window.get(), [&] { ++frames; });
    // The first 300 ms are thrown away so that start-up frames do not inflate the baseline, which
    // then counts 1.5 seconds of animation alone.
    QTest::qWait(300);
    frames = 0;
    QTest::qWait(1500);
    const int animating = frames;
    // With hardly any animation frames there would be nothing for the waveform's repaints to join,
    // and the limit below would mean little.
    ASSERT_GE(animating, 10);

    QQuickItem *wave = find(u"wave"_s);
    frames = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int tick = 0; elapsed.elapsed() < 1500; ++tick) {
        QList<qreal> samples = last;
        // Changes one level per tick, walking through the eight positions while the value cycles
        // through 0, 0.2, 0.4, 0.6 and 0.8. Tick 7, for example, sets the last level to 0.4.
        samples[tick % samples.size()] = qreal(tick % 5) / 5;
        wave->setProperty("samples", QVariant::fromValue(samples));
        QTest::qWait(25);
    }
    // Allows a fifth more frames plus two for timing noise. With a baseline of 90 the limit is 90
    // + 18 + 2 = 110, whereas one extra frame for each of the roughly 60 changes would come to
    // about 150.
    EXPECT_LE(frames, animating + animating / 5 + 2) << "animating alone: " << animating;

    // Goes back to the levels of the reference picture, so the grab can match only once the newest
    // levels are the ones drawn.
    wave->setProperty("samples", QVariant::fromValue(last));
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_window->grabWindow().copy(0, 20, 80, 20) == inTheFrame; }));
}

TEST_F(StageComponentTest, EmptyStageShowsItsSymbolAndTitleInLowerRanks)
{
    for (const bool dark : {false, true}) {
        useAppearance(dark);
        ASSERT_TRUE(
            load(uR"(EmptyStageView { anchors.fill: parent; symbol: "text.bubble"; title: "暂无转写内容" })"_s));
        EXPECT_EQ(property(u"emptyStageSymbol"_s, "name").toString(), u"text.bubble"_s);
        EXPECT_TRUE(property(u"emptyStageSymbol"_s, "available").toBool());
        EXPECT_EQ(property(u"emptyStageTitle"_s, "text").toString(), u"暂无转写内容"_s);
        EXPECT_EQ(find<QQuickItem>(u"emptyStageSymbol"_s)->height(), 28);
        const QColor title = color(u"emptyStageTitle"_s);
        const QColor symbol = color(u"emptyStageSymbol"_s);
        // The title is based on white in the dark and on black in the light. The ranks differ in
        // opacity, with the symbol fainter than the title.
        EXPECT_EQ(title.red(), dark ? 255 : 0);
        EXPECT_GT(title.alphaF(), symbol.alphaF());
        // Centred in the area.
        auto *titleItem = find<QQuickItem>(u"emptyStageTitle"_s);
        const QPointF centre = titleItem->mapToScene(QPointF(titleItem->width() / 2, 0));
        // Only x is compared, so the title's middle has to lie at 300, half of a 600 wide area.
        EXPECT_NEAR(centre.x(), 300, 1);
    }
}

TEST_F(StageComponentTest, CaptionTextDrawsNineCopiesWhenOutlined)
{
    // Outlining adds eight black copies to the one coloured face, which makes nine. Without it
    // there are none, and the loop over the copies has nothing to check. The reveal is switched
    // off so that the face holds the whole text as soon as it is loaded.
    for (const bool outlined : {false, true}) {
        ASSERT_TRUE(load(QString(uR"(
            ProgressiveCaptionText {
                objectName: "caption"; width: 500; minimumHeight: 60; outlined: %1; animatesReveal: false
                targetText: "正在等待字幕…"; color: "#FFEE00"
                font.family: "Noto Sans CJK SC"; font.pixelSize: 24
            })"_s)
                             .arg(outlined ? u"true"_s : u"false"_s)));
        auto *caption = find<QQuickItem>(u"caption"_s);
        EXPECT_EQ(findAll(caption, u"captionOutline"_s).size(), outlined ? 8 : 0);
        EXPECT_EQ(property(u"captionFace"_s, "text").toString(), u"正在等待字幕…"_s);
        EXPECT_EQ(color(u"captionFace"_s).name(), u"#ffee00"_s);
        for (QQuickItem *copy : findAll(caption, u"captionOutline"_s))
            EXPECT_EQ(copy->property("color").value<QColor>(), QColor(Qt::black));
        // A one-line caption still takes the minimum height.
        EXPECT_EQ(caption->height(), 60);
    }
}

TEST_F(StageComponentTest, CaptionIsCutAtItsLineLimit)
{
    ASSERT_TRUE(load(uR"(
        ProgressiveCaptionText {
            objectName: "caption"; width: 200; maximumLines: 2; animatesReveal: false
            targetText: "一段很长的字幕会在窄的框里折成好几行，但只显示最后允许的两行为止，其余的部分被截掉"
            font.pixelSize: 20
        })"_s));
    EXPECT_EQ(property(u"captionFace"_s, "lineCount").toInt(), 2);
    // Two lines alone could also be a text that just fits; the truncated flag shows that the rest
    // was cut off.
    EXPECT_TRUE(property(u"captionFace"_s, "truncated").toBool());
}

TEST_F(StageComponentTest, CaptionRevealsTheNewTextOverTime)
{
    ASSERT_TRUE(load(uR"(ProgressiveCaptionText { objectName: "caption"; width: 500; targetText: "你好世界" })"_s));
    auto *caption = find<QQuickItem>(u"caption"_s);
    // Read right after loading, before the event loop has had time to finish the reveal. Each of
    // the four characters is one QString unit, so a size below 4 means that part of the text is
    // still to come.
    EXPECT_LT(caption->property("visibleText").toString().size(), 4);
    QTRY_COMPARE_WITH_TIMEOUT(caption->property("visibleText").toString(), u"你好世界"_s, 2000);
    EXPECT_EQ(property(u"captionFace"_s, "text").toString(), u"你好世界"_s);
}

class BridgeTest : public test::ViewFixture {};

TEST_F(BridgeTest, ActivityIsReportedAndEveryEventStillArrives)
{
    // The bridge reports a point for pointer activity and undefined for keys, and the handler
    // sorts them into two records. The mouse area and the key handler count what arrives at the
    // ordinary receivers, so an event swallowed by the bridge would show up as a missing click or
    // key.
    ASSERT_TRUE(load(uR"(
        Item {
            anchors.fill: parent
            property var locations: []
            property int keyActivities: 0
            property int clicks: 0
            property int keys: 0
            objectName: "root"
            focus: true
            Keys.onPressed: keys++
            LiveInteractionActivityBridge {
                objectName: "bridge"
                anchors.fill: parent
                onActivity: location => location === undefined ? parent.keyActivities++
                                                              : parent.locations = parent.locations.concat([location])
            }
            MouseArea { x: 100; y: 100; width: 50; height: 50; onClicked: parent.clicks++ }
        })"_s));
    QCoreApplication::processEvents(); // the bridge connects one turn after it is placed
    m_window->requestActivate();
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(120, 110));
    QTest::keyClick(m_window.get(), Qt::Key_A);
    QTest::keyClick(m_window.get(), Qt::Key_Shift);

    QObject *root = find<QObject>(u"root"_s);
    EXPECT_EQ(root->property("clicks").toInt(), 1);
    // The handler counts presses only: A and Shift.
    EXPECT_EQ(root->property("keys").toInt(), 2);
    const QVariantList locations = root->property("locations").toList();
    // One click may report more than one location, so only the first is compared, and the list
    // must not be empty for that.
    ASSERT_FALSE(locations.isEmpty());
    EXPECT_EQ(locations.constFirst().toPointF(), QPointF(120, 110));
    // A key press, and a modifier's press and release.
    EXPECT_EQ(root->property("keyActivities").toInt(), 3);

    // Another window's events report nothing.
    QQuickWindow other;
    other.resize(100, 100);
    other.show();
    // The point (10, 10) would lie inside the bridge if it were taken as a position in the first
    // window, so only the window tells the two clicks apart.
    QTest::mouseClick(&other, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(root->property("locations").toList().size(), locations.size());
}

TEST_F(BridgeTest, HistoryReportsHandScrollingInsideItsBoundsOnly)
{
    ASSERT_TRUE(load(uR"(
        Item {
            anchors.fill: parent
            property int scrolls: 0
            property int clicks: 0
            objectName: "root"
            MouseArea { x: 0; y: 0; width: 300; height: 200; onClicked: parent.clicks++ }
            MeetingHistoryInteractionBridge {
                x: 0; y: 0; width: 300; height: 200
                onUserScroll: parent.scrolls++
            }
        })"_s));
    QCoreApplication::processEvents();
    QObject *root = find<QObject>(u"root"_s);
    // Presses, moves 30 units down and releases, with the button and the starting point left to
    // the caller.
    const auto drag = [this](Qt::MouseButton button, QPoint from) {
        QTest::mousePress(m_window.get(), button, {}, from);
        QTest::mouseMove(m_window.get(), from + QPoint(0, 30));
        QTest::mouseRelease(m_window.get(), button, {}, from + QPoint(0, 30));
    };
    drag(Qt::LeftButton, QPoint(50, 50));
    // How many reports one drag makes is left open. The count is kept, and the right-button drag
    // and the one starting outside the 300 by 200 bounds must leave it unchanged.
    const int inside = root->property("scrolls").toInt();
    EXPECT_GE(inside, 1);
    drag(Qt::RightButton, QPoint(50, 50));
    drag(Qt::LeftButton, QPoint(400, 250));
    EXPECT_EQ(root->property("scrolls").toInt(), inside);

    // One wheel notch, an angle delta of 120, with no button and no scroll phase. sendEvent
    // delivers it before returning, so exactly one more scroll can be read at once.
    QWheelEvent wheel(QPointF(60, 60), QPointF(60, 60), {}, QPoint(0, 120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(m_window.get(), &wheel);
    EXPECT_EQ(root->property("scrolls").toInt(), inside + 1);

    // Clicks reach the rows beneath.
    const int clicks = root->property("clicks").toInt();
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(20, 20));
    // The left drag above also ended over the mouse area and may have counted as a click, so the
    // check is for one more than before rather than a fixed total.
    EXPECT_EQ(root->property("clicks").toInt(), clicks + 1);
}

} // namespace

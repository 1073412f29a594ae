#include "AppModelFixture.h"
#include "Segments.h"
#include "ViewFixture.h"

#include "app/meeting/SegmentListModel.h"
#include "core/backend/MeetingSummary.h"
#include "core/backend/Segment.h"
#include "core/backend/SummaryMetrics.h"
#include "WaitFor.h"

#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

// The modules are linked as static plugins, which the engine finds only when something refers to
// them. Without these lines the snippet's import of the views would not resolve. The macro belongs
// at global scope, hence its place before the namespaces.
Q_IMPORT_QML_PLUGIN(Tavik_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tavik_ViewsPlugin)

using namespace Qt::StringLiterals;
using namespace tavik;

// Failures print texts, not their UTF-16 units.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// The review screen over a stand-in of the view-model: the names it reads, wired to the screen as
// the main window wires the view-model, and operations that only record their calls.
const char *const snippet = R"(
import QtQuick
import QtQuick.Window
import Tavik.Views
Window {
    width: 820; height: 900; visible: true
    property QtObject fake: QtObject {
        property string phase: "review"
        property string sessionMode: "meeting"
        property var notice: null
        property var reviewError: null
        property var segments: null
        property var reviewSummary: null
        property var summaryMetrics: null
        property bool reviewReady: true
        property bool finishGeneratesSummary: true
        property bool isExporting: false
        property bool isStartingNewMeeting: false
        property bool isEditingSpeaker: false
        property var selectedPlaybackSegmentID: null
        property bool canRetryReview: false
        property bool canExportMeetingRecord: true
        property string finalizationTitle: "正在生成会议总结"
        property string finalizationSubtitle: "稍等片刻，整理好后会自动显示。"
        property var reviewDurationMilliseconds: null
        // Left unset: a list literal would be assigned only when creation completes, over what
        // the test set before.
        property var reviewSpeakerLabels
        property bool canEditSpeakers: true
        property var playbackError: null
        property QtObject meetingAudioPlayer: QtObject {
            property bool isPlaying: false
            property real positionMilliseconds: 0
            property real durationMilliseconds: 0
        }
        property var calls: []
        function record(call) { calls = calls.concat([call]) }
        function retryReview() { record("retryReview") }
        function exportMeetingRecord() { record("exportMeetingRecord") }
        function startNewMeeting() { record("startNewMeeting") }
        function renameSpeakers(mapping) { record("renameSpeakers " + JSON.stringify(mapping)) }
        function selectPlaybackSegment(id) { record("selectPlaybackSegment " + id) }
        function toggleMeetingPlayback() { record("toggleMeetingPlayback") }
        function seekMeetingPlayback(ms) { record("seekMeetingPlayback " + ms) }
    }
    ReviewStage {
        anchors.fill: parent
        phase: fake.phase
        sessionMode: fake.sessionMode
        notice: fake.notice
        reviewError: fake.reviewError
        reviewSummary: fake.reviewSummary
        summaryMetrics: fake.summaryMetrics
        reviewReady: fake.reviewReady
        finishGeneratesSummary: fake.finishGeneratesSummary
        finalizationTitle: fake.finalizationTitle
        finalizationSubtitle: fake.finalizationSubtitle
        reviewDurationMilliseconds: fake.reviewDurationMilliseconds
        reviewSpeakerLabels: fake.reviewSpeakerLabels
        isExporting: fake.isExporting
        isStartingNewMeeting: fake.isStartingNewMeeting
        isEditingSpeaker: fake.isEditingSpeaker
        canRetryReview: fake.canRetryReview
        canExportMeetingRecord: fake.canExportMeetingRecord
        canEditSpeakers: fake.canEditSpeakers
        segments: fake.segments
        selectedPlaybackSegmentID: fake.selectedPlaybackSegmentID
        isPlaying: fake.meetingAudioPlayer.isPlaying
        playbackPositionMilliseconds: fake.meetingAudioPlayer.positionMilliseconds
        playbackDurationMilliseconds: fake.meetingAudioPlayer.durationMilliseconds
        playbackError: fake.playbackError
        onRetryReviewRequested: fake.retryReview()
        onExportRequested: fake.exportMeetingRecord()
        onNewMeetingRequested: fake.startNewMeeting()
        onRenameSpeakersRequested: mapping => fake.renameSpeakers(mapping)
        onPlaybackSegmentSelected: segmentID => fake.selectPlaybackSegment(segmentID)
        onTogglePlaybackRequested: fake.toggleMeetingPlayback()
        onSeekPlaybackRequested: milliseconds => fake.seekMeetingPlayback(milliseconds)
    }
}
)";

// The screen is handed the map made from the summary's JSON, not the C++ struct, so key names come
// from toJson and a test cannot drift from them. Only the text and the warning vary between tests.
QVariant summaryOf(const QString &text, std::optional<QString> warning = std::nullopt)
{
    MeetingSummary summary;
    summary.summary = text;
    summary.decisions = {u"先做实时字幕。"_s};
    // The repeated item is deliberate: two equal entries must stay two rows with their own
    // numbers.
    summary.action_items = {u"验证导出。"_s, u"验证导出。"_s};
    summary.review_warning = std::move(warning);
    return summary.toJson().toVariantMap();
}

// The values are picked to need rounding on screen: a rate of 0.875 is shown as 88%, and 42'300 ms
// as 42 seconds.
QVariant metricsOf()
{
    SummaryMetrics metrics;
    metrics.window_days = 7;
    metrics.first_attempt_sample_count = 12;
    metrics.first_attempt_success_rate = 0.875;
    SummaryAttemptMetric latest;
    latest.status = u"succeeded"_s;
    latest.summary_ms = 42'300;
    metrics.latest_meeting = latest;
    return metrics.toJson().toVariantMap();
}

// The window, the engine and the item search come from the base class, while the models the screen
// points to are members here. Derived members are destroyed before base members, so TearDown has
// to drop the window first or its bindings would outlive the models they read.
class ReviewStageViewTest : public test::ViewFixture {
protected:
    void SetUp() override
    {
        // The rows' speaker label editors read the view-model itself, not the screen's stand-in.
        AppModel::setInstance(appModel.model.get());
        // The application's speakers, one of them unnamed.
        const QString system = u"system"_s;
        // Each row carries an edge case: a start before zero, a translation equal to the text, a
        // missing translation, a start past one hour, an empty speaker. The starts are out of
        // order on purpose, so a screen that sorted by time instead of keeping the model's order
        // would fail.
        transcript.reset({
            test::segment({.id = 1,
                           .meeting_id = u"m-1"_s,
                           .source = system,
                           .speaker = u"张三"_s,
                           .text = u"First line"_s,
                           .translation = u"第一行"_s,
                           .start_ms = -400}),
            test::segment({.id = 2,
                           .meeting_id = u"m-1"_s,
                           .source = system,
                           .speaker = u"alice"_s,
                           .text = u"Same"_s,
                           .translation = u"Same"_s,
                           .start_ms = 3'723'000}),
            test::segment({.id = 3,
                           .meeting_id = u"m-1"_s,
                           .source = system,
                           .speaker = u"Bob"_s,
                           .text = u"Third"_s,
                           .start_ms = 5'000}),
            test::segment({.id = 4,
                           .meeting_id = u"m-1"_s,
                           .source = system,
                           .speaker = u""_s,
                           .text = u"Nobody"_s,
                           .translation = u"无人"_s,
                           .start_ms = 6'000}),
        });
    }

    // The screen goes before the view-model its chips read.
    void TearDown() override { m_window.reset(); }

    // Opens the screen after `prepare` has set the stand-in's first state.
    void open(const std::function<void()> &prepare = {})
    {
        // Creation is split in two, beginCreate and completeCreate, so that properties can be
        // written between them. A plain create() would evaluate the bindings before the test had
        // its say.
        QQmlComponent component(&m_engine);
        component.setData(snippet, QUrl(u"qrc:/test/ReviewStageSnippet.qml"_s));
        // The screen reads its first state when it is built: the stand-in is filled in first.
        QObject *created = component.beginCreate(m_engine.rootContext());
        ASSERT_TRUE(created) << component.errorString().toStdString();
        // From here the window is owned by the fixture and goes away in TearDown.
        m_window.reset(qobject_cast<QQuickWindow *>(created));
        // Borrowed from the object tree under the window, so it must not be used once the window
        // is reset.
        fake = created->property("fake").value<QObject *>();
        set("segments", QVariant::fromValue<QObject *>(&transcript));
        // Runs after the transcript is attached, so a test can replace that too. Its calls to
        // set() need the pointer stored just above.
        if (prepare)
            prepare();
        component.completeCreate();
        settle();
    }
    void set(const char *name, const QVariant &value)
    {
        fake->setProperty(name, value);
        QCoreApplication::processEvents();
    }
    void setPlayer(const char *name, const QVariant &value)
    {
        fake->property("meetingAudioPlayer").value<QObject *>()->setProperty(name, value);
        QCoreApplication::processEvents();
    }
    // Keeps the event loop running for 50 ms, which gives timers, layout passes and row creation a
    // chance that a single processEvents() call may not.
    static void settle() { QTest::qWait(50); }

    test::AppModelFixture appModel;

    // Hidden items are included, so a test can ask whether something exists but is invisible. The
    // order is that of the search, not of the screen.
    QList<QQuickItem *> all(const QString &name) const { return findAll(m_window->contentItem(), name); }
    // Null when nothing matches, because value(0) on an empty list yields a default pointer. Used
    // where a name has to be looked up within one part of the screen.
    static QQuickItem *inside(QQuickItem *root, const QString &name) { return findAll(root, name).value(0); }
    QQuickItem *one(const QString &name) const { return all(name).value(0); }
    // Shown on screen: the item and every item above it visible.
    bool shown(const QString &name) const
    {
        QQuickItem *item = one(name);
        // An item squeezed to zero height counts as not shown even though it is nominally visible,
        // and so does a missing one.
        return item && item->isVisible() && item->height() > 0;
    }
    // Reads the texts as they stand from top to bottom, leaving out hidden items. Comparing the
    // result with a list therefore checks content, count and order at once.
    QStringList texts(const QString &name) const
    {
        QList<QQuickItem *> items = all(name);
        items.erase(std::remove_if(items.begin(), items.end(), [](QQuickItem *item) { return !item->isVisible(); }),
                    items.end());
        // Scene coordinates make items with different parents comparable. The sort is stable, so
        // items at the same height keep the order in which they were found.
        std::stable_sort(items.begin(), items.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
        });
        QStringList list;
        for (QQuickItem *item : items)
            list << item->property("text").toString();
        return list;
    }
    // A missing item yields a marker holding its name instead of a null access, so the failed
    // comparison prints which item was not there.
    QString text(const QString &name) const
    {
        QQuickItem *item = one(name);
        return item ? item->property("text").toString() : u"<missing %1>"_s.arg(name);
    }
    // The log grows for the whole test and is never cleared, which is why later checks use an
    // index or mid() instead of comparing the full list.
    QStringList calls() const { return fake->property("calls").toStringList(); }
    // The point is in the item's own coordinates, and a negative x stands for the centre. The
    // click goes through the window as a real pointer event, so a disabled button gets no special
    // treatment here and has to ignore it by itself.
    void click(QQuickItem *item, QPointF at = {-1, -1})
    {
        ASSERT_TRUE(item);
        if (at.x() < 0)
            at = QPointF(item->width() / 2, item->height() / 2);
        // A button just shown is placed by its layout at the next polish: only then is it where it is.
        QQuickTest::qWaitForPolish(m_window.get());
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, item->mapToScene(at).toPoint());
        settle();
    }
    // Reads the tab in effect, which can differ from the one last clicked when the current state
    // does not allow that choice.
    QString selectedTab() const { return one(u"reviewStage"_s)->property("effectiveTab").toString(); }

    // The screen holds a pointer to this model, so reset() works both before open(), to replace
    // the default rows, and afterwards, to change the rows on a live screen.
    SegmentListModel transcript;
    QObject *fake = nullptr;
};

} // namespace

// Walks the passage from finishing to review in one window, so it covers the changes as well as
// the two states.
TEST_F(ReviewStageViewTest, FinishingShowsProgressAndTheTranscriptOnly)
{
    open([&] {
        set("phase", u"finishing"_s);
        set("reviewDurationMilliseconds", 725'000);
        set("reviewSpeakerLabels", QStringList{u"Bob"_s});
    });
    EXPECT_EQ(text(u"headerEyebrow"_s), u"正在整理"_s);
    EXPECT_EQ(text(u"headerTitle"_s), u"正在生成会议总结"_s);
    EXPECT_EQ(text(u"headerSubtitle"_s), u"稍等片刻，整理好后会自动显示。"_s);
    EXPECT_TRUE(shown(u"finishingSpinner"_s));
    // Duration and speaker labels are already set, so the metadata and the speaker editor have
    // something to show; it is the phase that keeps them hidden. The items exist all the same,
    // which lets the test ask for their visibility directly.
    for (const QString &hidden : {u"retryButton"_s, u"exportMenuButton"_s, u"newMeetingButton"_s, u"reviewTabs"_s,
                                  u"meetingMetadataView"_s, u"speakerNameEditor"_s, u"meetingPlaybackControls"_s})
        EXPECT_FALSE(one(hidden)->isVisible()) << hidden.toStdString();
    EXPECT_EQ(selectedTab(), u"逐字稿"_s);
    // The order is the model's: the row starting at 3'723'000 ms stays ahead of the one at 5'000
    // ms.
    EXPECT_EQ(texts(u"transcriptMainLine"_s), (QStringList{u"First line"_s, u"Same"_s, u"Third"_s, u"Nobody"_s}));

    // The summary arrives with the review, and the screen moves to it.
    set("reviewSummary", summaryOf(u"团队决定先做实时字幕。"_s));
    set("phase", u"review"_s);
    // No click was made: the tab changes by itself once the phase is review and a summary is
    // present.
    EXPECT_EQ(selectedTab(), u"摘要"_s);
    EXPECT_EQ(text(u"headerTitle"_s), u"会议记录整理好了"_s);
    EXPECT_EQ(text(u"headerSubtitle"_s), u"查看摘要、按说话人整理内容，或导出完整记录。"_s);
    EXPECT_FALSE(one(u"finishingSpinner"_s)->isVisible());
    EXPECT_TRUE(shown(u"newMeetingButton"_s));
    // The labels have not been touched since open(), so the phase change alone brings the editor
    // up.
    EXPECT_TRUE(one(u"speakerNameEditor"_s)->isVisible());
}

TEST_F(ReviewStageViewTest, SummaryTabShowsSectionsSpeakersAndMetadata)
{
    open([&] {
        set("reviewSummary", summaryOf(u"团队决定先做实时字幕。"_s));
        set("summaryMetrics", metricsOf());
        set("reviewDurationMilliseconds", 725'000);
    });
    EXPECT_EQ(selectedTab(), u"摘要"_s);
    EXPECT_TRUE(shown(u"reviewTabs"_s));
    // The three titles follow from what summaryOf() fills in: a text, decisions and action items.
    EXPECT_EQ(texts(u"summarySectionTitle"_s), (QStringList{u"摘要"_s, u"决策"_s, u"待办"_s}));
    EXPECT_TRUE(shown(u"speakerDetailHeading"_s));
    EXPECT_EQ(texts(u"summaryItemText"_s),
              (QStringList{u"团队决定先做实时字幕。"_s, u"先做实时字幕。"_s, u"验证导出。"_s, u"验证导出。"_s}));
    // Numbering restarts in each section and the summary text has none: one decision gives 1, two
    // action items give 1 and 2, so four texts carry three numbers.
    EXPECT_EQ(texts(u"summaryItemNumber"_s), (QStringList{u"1"_s, u"1"_s, u"2"_s}));
    // A section without entries is hidden, not shown empty.
    EXPECT_FALSE(one(u"summaryRisks"_s)->isVisible());
    // Four rows give three blocks, since the row with no speaker is left out. The order is not
    // that of the transcript but fits plain character codes: B is 66, a is 97, and the Chinese
    // name comes after both.
    EXPECT_EQ(texts(u"speakerBlockName"_s), (QStringList{u"Bob"_s, u"alice"_s, u"张三"_s}));
    // A block prefers the translation and falls back to the text: Bob's row has no translation and
    // shows its text, while the first row shows its translated line.
    EXPECT_EQ(texts(u"speakerBlockLine"_s), (QStringList{u"Third"_s, u"Same"_s, u"第一行"_s}));

    // 725'000 ms is 725 seconds, that is 12 times 60 plus 5.
    EXPECT_EQ(text(u"metadataDuration"_s), u"12:05"_s);
    EXPECT_EQ(text(u"metadataPerformance"_s), u"近 7 天首次成功率 88%（12 场） · 本次总结 42 秒"_s);
    // The spoken form joins the same two parts with a comma and names the duration, which on
    // screen is a bare time.
    EXPECT_EQ(one(u"meetingMetadataView"_s)->property("accessibilityText").toString(),
              u"会议时长 12:05，近 7 天首次成功率 88%（12 场） · 本次总结 42 秒"_s);

    // Without a summary: the empty state; a transcript-only record shows no metrics.
    set("reviewSummary", QVariant());
    // A null summary with no error keeps the summary side on screen with its empty state. A
    // summary whose text is empty behaves differently and leaves the transcript alone, as the tab
    // test checks.
    EXPECT_TRUE(shown(u"summaryEmptyState"_s));
    EXPECT_EQ(inside(one(u"summaryEmptyState"_s), u"emptyStageTitle"_s)->property("text").toString(), u"暂无摘要"_s);
    EXPECT_FALSE(one(u"metadataPerformance"_s)->isVisible());
    EXPECT_EQ(one(u"meetingMetadataView"_s)->property("accessibilityText").toString(), u"会议时长 12:05"_s);
}

TEST_F(ReviewStageViewTest, TabChoiceFollowsTheRules)
{
    open([&] { set("reviewSummary", summaryOf(u"摘要正文"_s)); });
    EXPECT_EQ(selectedTab(), u"摘要"_s);
    // segment0 is the summary and segment1 the transcript, as the check after each click confirms.
    click(inside(one(u"reviewTabs"_s), u"segment1"_s));
    EXPECT_EQ(selectedTab(), u"逐字稿"_s);
    click(inside(one(u"reviewTabs"_s), u"segment0"_s));
    EXPECT_EQ(selectedTab(), u"摘要"_s);

    // An empty summary text leaves only the transcript; the choice returns with the summary.
    set("reviewSummary", summaryOf(u""_s));
    // The last click chose the summary, and that choice is remembered while it cannot apply, so
    // restoring the text brings the summary back without another click.
    EXPECT_EQ(selectedTab(), u"逐字稿"_s);
    EXPECT_FALSE(one(u"reviewTabs"_s)->isVisible());
    EXPECT_EQ(text(u"headerSubtitle"_s), u"查看逐字稿、按说话人整理内容，或导出完整记录。"_s);
    set("reviewSummary", summaryOf(u"摘要正文"_s));
    EXPECT_EQ(selectedTab(), u"摘要"_s);

    // A failed retry without a summary moves to the transcript, and a summary alone does not move
    // back while the error stands.
    set("phase", u"finishing"_s);
    // The summary is still set at this point; the finishing phase alone is enough to force the
    // transcript.
    EXPECT_EQ(selectedTab(), u"逐字稿"_s);
    set("reviewSummary", QVariant());
    set("reviewError", u"复盘未完成：超时"_s);
    set("phase", u"review"_s);
    EXPECT_EQ(selectedTab(), u"逐字稿"_s);
    EXPECT_FALSE(one(u"reviewTabs"_s)->isVisible());
}

TEST_F(ReviewStageViewTest, ReviewErrorHidesOtherNoticesAndOffersRetry)
{
    open([&] {
        set("notice", UserNotice::toVariant(UserNotice{UserNotice::Level::info, u"已导出"_s}));
        set("reviewSummary", summaryOf(u"正文"_s, u"部分内容未能整理"_s));
    });
    // With no error standing, the general notice and the summary's own warning are shown side by
    // side, each in its own item.
    EXPECT_EQ(one(u"reviewNotice"_s)->property("message").toString(), u"已导出"_s);
    EXPECT_EQ(one(u"summaryWarning"_s)->property("message").toString(), u"部分内容未能整理"_s);
    EXPECT_EQ(one(u"summaryWarning"_s)->property("level").toString(), u"warning"_s);
    EXPECT_FALSE(one(u"retryButton"_s)->isVisible());

    set("reviewSummary", QVariant());
    set("reviewError", u"复盘未完成：推理服务暂时不可用"_s);
    set("canRetryReview", true);
    EXPECT_EQ(one(u"reviewNotice"_s)->property("message").toString(), u"复盘未完成：推理服务暂时不可用"_s);
    EXPECT_EQ(one(u"reviewNotice"_s)->property("level").toString(), u"error"_s);
    EXPECT_FALSE(one(u"summaryWarning"_s)->isVisible());
    EXPECT_EQ(selectedTab(), u"逐字稿"_s);
    click(one(u"retryButton"_s));
    EXPECT_EQ(calls(), QStringList{u"retryReview"_s});
}

// Each flag is checked against the visible control and, for a new meeting, against Ctrl+N too,
// because the shortcut could start one while the button is disabled.
TEST_F(ReviewStageViewTest, ExportAndNewMeetingFollowTheModelsFlags)
{
    open();
    // Shortcuts are matched against the active window, so without this the Ctrl+N presses below
    // would prove nothing.
    m_window->requestActivate();
    ASSERT_TRUE(tavik::test::waitForActive(m_window.get()));
    click(one(u"exportMenuButton"_s));
    // Looked up after the click that opens the menu, and required to be visible, so the next click
    // lands on an open entry.
    QQuickItem *item = one(u"exportMarkdownItem"_s);
    ASSERT_TRUE(item && item->isVisible());
    EXPECT_EQ(item->property("text").toString(), u"Markdown + MP3"_s);
    click(item);
    EXPECT_EQ(calls(), QStringList{u"exportMeetingRecord"_s});

    // While exporting: the menu and retry are gone, the new meeting waits.
    set("isExporting", true);
    set("canExportMeetingRecord", false);
    EXPECT_FALSE(one(u"exportMenuButton"_s)->isVisible());
    EXPECT_FALSE(one(u"newMeetingButton"_s)->isEnabled());
    QTest::keyClick(m_window.get(), Qt::Key_N, Qt::ControlModifier);
    settle();
    // The one call is the export from before; the shortcut added nothing while exporting.
    EXPECT_EQ(calls().size(), 1);

    set("isExporting", false);
    set("canExportMeetingRecord", true);
    EXPECT_TRUE(one(u"exportMenuButton"_s)->isVisible());
    QTest::keyClick(m_window.get(), Qt::Key_N, Qt::ControlModifier);
    settle();
    EXPECT_EQ(calls().value(1), u"startNewMeeting"_s);

    set("isStartingNewMeeting", true);
    EXPECT_EQ(one(u"newMeetingButton"_s)->property("text").toString(), u"准备中"_s);
    EXPECT_FALSE(one(u"newMeetingButton"_s)->isEnabled());
    QTest::keyClick(m_window.get(), Qt::Key_N, Qt::ControlModifier);
    // Both ways in are tried while a start is under way, and the log must stay at two entries, the
    // export and the first new meeting.
    click(one(u"newMeetingButton"_s));
    EXPECT_EQ(calls().size(), 2);
}

TEST_F(ReviewStageViewTest, TranscriptRowsShowTimesLinesAndSelection)
{
    open([&] {
        set("finishGeneratesSummary", false);
        set("selectedPlaybackSegmentID", 2);
    });
    // With no summary to be generated, the title speaks of the transcript and the tabs disappear,
    // as there is nothing to switch to.
    EXPECT_EQ(text(u"headerTitle"_s), u"逐字稿整理好了"_s);
    EXPECT_FALSE(one(u"reviewTabs"_s)->isVisible());
    // The start of -400 ms is shown as zero. 3'723'000 ms is 3723 seconds, or 62 times 60 plus 3,
    // so minutes run past 59 and no hour field appears.
    EXPECT_EQ(texts(u"transcriptRowTime"_s), (QStringList{u"00:00"_s, u"62:03"_s, u"00:05"_s, u"00:06"_s}));
    // The translation line shows only when it differs from the text.
    EXPECT_EQ(texts(u"transcriptTranslationLine"_s), (QStringList{u"第一行"_s, u"无人"_s}));
    // The row without a speaker gets a general label here. The playback bar uses a different word
    // for the same row, so the two are not interchangeable.
    EXPECT_EQ(texts(u"speakerChip"_s), (QStringList{u"张三"_s, u"alice"_s, u"Bob"_s, u"对话人"_s}));

    const QList<QQuickItem *> rows = all(u"transcriptRow"_s);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_FALSE(rows[0]->property("isSelected").toBool());
    EXPECT_TRUE(rows[1]->property("isSelected").toBool());
    // A tap on the row, also on its selectable text, selects it for playback.
    click(rows[2], {rows[2]->width() - 4, 4});
    click(inside(rows[0], u"transcriptMainLine"_s));
    // The signal carries the segment's id, not the row's index: the third row reports 3 and the
    // first reports 1.
    EXPECT_EQ(calls(), (QStringList{u"selectPlaybackSegment 3"_s, u"selectPlaybackSegment 1"_s}));

    // Clearing the model under an open screen must bring up the empty state without the screen
    // being rebuilt.
    transcript.reset({});
    settle();
    EXPECT_TRUE(shown(u"transcriptEmptyState"_s));
    EXPECT_EQ(inside(one(u"transcriptEmptyState"_s), u"emptyStageTitle"_s)->property("text").toString(),
              u"暂无逐字稿"_s);
}

// The calls are checked by their position in the log, so an added click or seek shifts the indices
// of the checks after it.
TEST_F(ReviewStageViewTest, PlaybackBarPlaysSeeksAndShowsTheSelection)
{
    open([&] { set("finishGeneratesSummary", false); });
    ASSERT_TRUE(shown(u"meetingPlaybackControls"_s));
    QQuickItem *button = one(u"playbackButton"_s);
    // Duration is still zero, so there is nothing to play.
    EXPECT_FALSE(button->isEnabled());
    QQuickItem *timeline = one(u"meetingAudioTimeline"_s);
    click(timeline, {timeline->width() * 0.75, 10});
    // Three quarters of a zero duration is 0; the bar still reports the click, with a valid
    // position.
    EXPECT_EQ(calls(), QStringList{u"seekMeetingPlayback 0"_s});

    setPlayer("durationMilliseconds", 4'500'000);
    setPlayer("positionMilliseconds", 65'000);
    EXPECT_TRUE(button->isEnabled());
    // 65'000 ms is one minute and five seconds. The duration below, 4'500'000 ms, is 4500 seconds
    // and reads 75:00, again without hours.
    EXPECT_EQ(text(u"playbackPosition"_s), u"01:05"_s);
    EXPECT_EQ(text(u"playbackDuration"_s), u"75:00"_s);
    // The help shown under the pointer follows the player, also after a click made before the
    // help came up (the pointer arrives and clicks at once).
    QObject *helpTip = button->findChild<QObject *>(u"playbackHelp"_s);
    ASSERT_TRUE(helpTip);
    // A closed tip counts as empty text, so one comparison covers both whether the help is open
    // and what it says.
    const auto shownHelp = [&] {
        return helpTip->property("opened").toBool() ? helpTip->property("text").toString() : QString();
    };
    QTest::mouseMove(m_window.get(), button->mapToScene({button->width() / 2, button->height() / 2}).toPoint());
    // The tip does not have to open at once, so the test waits for it instead of relying on a
    // fixed pause.
    ASSERT_TRUE(tavik::test::waitFor([&] { return !shownHelp().isEmpty(); }));
    EXPECT_EQ(shownHelp(), u"从当前时间点回听"_s);
    click(button);
    EXPECT_EQ(calls().value(1), u"toggleMeetingPlayback"_s);
    setPlayer("isPlaying", true);
    EXPECT_EQ(one(u"playbackSymbol"_s)->property("name").toString(), u"pause.fill"_s);
    EXPECT_TRUE(tavik::test::waitFor([&] { return shownHelp() == u"暂停回听"_s; })) << shownHelp().toStdString();
    EXPECT_EQ(button->property("help").toString(), u"暂停回听"_s);
    // Leaving the button closes the help. The pointer then returns and clicks straight away, which
    // is the case of a click made before the help is up.
    QTest::mouseMove(m_window.get(), timeline->mapToScene({timeline->width() / 2, 10}).toPoint());
    ASSERT_TRUE(tavik::test::waitFor([&] { return shownHelp().isEmpty(); }));
    QTest::mouseMove(m_window.get(), button->mapToScene({button->width() / 2, button->height() / 2}).toPoint());
    click(button);
    EXPECT_EQ(calls().value(2), u"toggleMeetingPlayback"_s);
    setPlayer("isPlaying", false);
    ASSERT_TRUE(tavik::test::waitFor([&] { return !shownHelp().isEmpty(); }));
    EXPECT_EQ(shownHelp(), u"从当前时间点回听"_s);

    // A click at a quarter of the bar, and a drag that reports every step, past either end as
    // the end itself.
    const QPoint left = timeline->mapToScene({0, 10}).toPoint();
    const QPoint quarter = timeline->mapToScene({timeline->width() / 4, 10}).toPoint();
    // The expected time is worked out from whole pixels, because that is where the mouse lands.
    // With a bar 601 wide starting at x 100, a quarter is 150.25 but the pointer is at 150, giving
    // 1'123'128 ms and not 1'125'000.
    const qint64 quarterMs = std::llround((quarter.x() - left.x()) / timeline->width() * 4'500'000);
    click(timeline, {timeline->width() / 4, 10});
    EXPECT_EQ(calls().value(3), u"seekMeetingPlayback %1"_s.arg(quarterMs));
    QTest::mousePress(m_window.get(), Qt::LeftButton, {}, quarter);
    // Twenty pixels beyond the right end must be reported as the full duration, and twenty before
    // the left end as 0.
    QTest::mouseMove(m_window.get(), left + QPoint(int(timeline->width()) + 20, 0));
    QTest::mouseMove(m_window.get(), left - QPoint(20, 0));
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, left - QPoint(20, 0));
    settle();
    // Four calls came before: the seek to 0, two toggles and the quarter click. The press seeks at
    // once, each move seeks again, and the release adds nothing because the position has not
    // changed since the last move.
    EXPECT_EQ(calls().mid(4),
              (QStringList{u"seekMeetingPlayback %1"_s.arg(quarterMs), u"seekMeetingPlayback 4500000"_s,
                           u"seekMeetingPlayback 0"_s}));

    EXPECT_FALSE(one(u"playbackSpeaker"_s)->isVisible());
    set("selectedPlaybackSegmentID", 4);
    // Segment 4 has an empty speaker name, so the bar shows its word for unknown instead of hiding
    // the label. An id not in the transcript, 99 below, hides it.
    EXPECT_EQ(text(u"playbackSpeakerText"_s), u"未知"_s);
    set("selectedPlaybackSegmentID", 1);
    EXPECT_EQ(text(u"playbackSpeakerText"_s), u"张三"_s);
    set("selectedPlaybackSegmentID", 99);
    EXPECT_FALSE(one(u"playbackSpeaker"_s)->isVisible());

    EXPECT_FALSE(one(u"playbackError"_s)->isVisible());
    set("playbackError", u"当前会议没有可播放的本地录音"_s);
    EXPECT_EQ(text(u"playbackErrorText"_s), u"当前会议没有可播放的本地录音"_s);

    // The captions experience has no recording to play.
    set("sessionMode", u"captions"_s);
    EXPECT_FALSE(one(u"meetingPlaybackControls"_s)->isVisible());
}

// The selection is set from outside, as it would be after a seek, and the screen has to scroll on
// its own.
TEST_F(ReviewStageViewTest, ASeekBringsTheChosenRowIntoView)
{
    QList<Segment> many;
    for (int id = 1; id <= 40; ++id)
        many.append(test::segment({.id = id,
                                   .meeting_id = u"m-1"_s,
                                   .source = u"system"_s,
                                   .speaker = u"Bob"_s,
                                   .text = u"Line %1"_s.arg(id),
                                   .start_ms = id * 1000}));
    transcript.reset(many);
    open([&] { set("finishGeneratesSummary", false); });
    m_window->resize(820, 560);
    settle();
    QQuickItem *scroller = one(u"reviewContent"_s);
    ASSERT_TRUE(scroller);
    // Rows are measured against the visible area of the scroller, and a row counts only when it
    // fits there entirely. An id with no row gives false.
    const auto inView = [&](qint64 id) {
        for (QQuickItem *row : all(u"transcriptRow"_s)) {
            if (row->property("segmentID").toLongLong() != id)
                continue;
            const qreal top = row->mapToItem(scroller, QPointF(0, 0)).y();
            return top >= 0 && top + row->height() <= scroller->height();
        }
        return false;
    };
    ASSERT_TRUE(inView(1));
    // Guards the test itself: if the window were tall enough for 40 rows, the loop below would
    // pass without any scrolling.
    ASSERT_FALSE(inView(40));

    // The order covers a long way down, then back up to the middle, then near the top, so both
    // directions are exercised.
    for (const qint64 id : {40, 20, 2}) {
        set("selectedPlaybackSegmentID", id);
        settle();
        EXPECT_TRUE(inView(id)) << id;
    }
}

// At the review's first size, with speakers to rename, a notice and the player, most of the window
// is left to the transcript: the speaker editor scrolls with it rather than standing above it.
TEST_F(ReviewStageViewTest, AtItsFirstSizeTheTranscriptKeepsTheRoom)
{
    // Odd ids speak as Alice and even ones as Bob, matching the two labels offered for renaming.
    QList<Segment> many;
    for (int id = 1; id <= 40; ++id)
        many.append(test::segment({.id = id,
                                   .meeting_id = u"m-1"_s,
                                   .source = u"system"_s,
                                   .speaker = id % 2 ? u"Alice"_s : u"Bob"_s,
                                   .text = u"Line %1"_s.arg(id),
                                   .start_ms = id * 1000}));
    transcript.reset(many);
    open([&] {
        set("finishGeneratesSummary", false);
        set("reviewDurationMilliseconds", 725'000);
        set("reviewSpeakerLabels", QStringList{u"Alice"_s, u"Bob"_s});
        set("notice", UserNotice::toVariant(UserNotice{UserNotice::Level::info, u"说话人名称已更新"_s}));
    });
    m_window->resize(820, 560);
    settle();
    QQuickItem *scroller = one(u"reviewContent"_s);
    ASSERT_TRUE(scroller);
    QQuickItem *editor = one(u"speakerNameEditor"_s);
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->isVisible());
    // The height is that of the visible area, not of the scrolled content, so forty rows cannot
    // satisfy this by their length.
    EXPECT_GE(scroller->height(), 240);
    // It scrolls away with the transcript.
    EXPECT_TRUE(scroller->isAncestorOf(editor));
}

// The content scrolls under one bar: at the top its thumb is at the top, a drag of the thumb
// moves the content, and each tab opens at its own top.
TEST_F(ReviewStageViewTest, TheScrollBarFollowsTheContentAndEachTabOpensAtItsTop)
{
    // Sixty rows and a summary make both tabs taller than the resized window, which the bar needs
    // in order to have a range.
    QList<Segment> many;
    for (int id = 1; id <= 60; ++id)
        many.append(test::segment({.id = id,
                                   .meeting_id = u"m-1"_s,
                                   .source = u"system"_s,
                                   .speaker = id % 2 ? u"Alice"_s : u"Bob"_s,
                                   .text = u"Line %1"_s.arg(id),
                                   .start_ms = id * 1000}));
    transcript.reset(many);
    open([&] {
        set("reviewSummary", summaryOf(QString(60, u'长')));
        set("reviewSpeakerLabels", QStringList{u"Alice"_s, u"Bob"_s});
    });
    m_window->resize(820, 560);
    settle();
    QQuickItem *scroller = one(u"reviewContent"_s);
    QQuickItem *bar = one(u"reviewScrollBar"_s);
    ASSERT_TRUE(scroller && bar);
    // The bar's content item is its thumb, and its top is measured within the bar, so the window's
    // layout does not affect the figure.
    const auto thumbTop = [&] {
        QQuickItem *thumb = bar->property("contentItem").value<QQuickItem *>();
        return thumb ? thumb->mapToItem(bar, QPointF(0, 0)).y() : -1.0;
    };
    // The bar's size is the fraction of the content in view; at 1 everything fits and there is
    // nothing to scroll.
    const auto barShown = [&] { return bar->isVisible() && bar->property("size").toReal() < 1; };

    ASSERT_EQ(selectedTab(), u"摘要"_s);
    ASSERT_TRUE(barShown());
    EXPECT_EQ(scroller->property("contentY").toReal(), 0);
    EXPECT_NEAR(bar->property("position").toReal(), 0, 0.001);
    EXPECT_LT(thumbTop(), 8);

    // Down to the end of the summary by its thumb, then up again.
    const qreal x = bar->width() / 2;
    // Ten pixels below the thumb's top, so the press takes hold of the thumb and not of the track
    // around it.
    const QPointF grip = bar->mapToScene({x, thumbTop() + 10});
    QTest::mousePress(m_window.get(), Qt::LeftButton, {}, grip.toPoint());
    // The full height of the bar is further than the thumb can travel, so the drag ends at the
    // limit whatever the length of the content.
    QTest::mouseMove(m_window.get(), (grip + QPointF(0, bar->height())).toPoint());
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, (grip + QPointF(0, bar->height())).toPoint());
    settle();
    // Kept for later, when the test returns to the end of the summary without a second drag.
    const qreal bottom = scroller->property("contentY").toReal();
    EXPECT_GT(bottom, 0);
    EXPECT_TRUE(scroller->property("atYEnd").toBool());
    // The thumb has moved, so the place to grip it is worked out afresh.
    const QPointF lowGrip = bar->mapToScene({x, thumbTop() + 10});
    QTest::mousePress(m_window.get(), Qt::LeftButton, {}, lowGrip.toPoint());
    QTest::mouseMove(m_window.get(), (lowGrip - QPointF(0, bar->height())).toPoint());
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, (lowGrip - QPointF(0, bar->height())).toPoint());
    settle();
    EXPECT_EQ(scroller->property("contentY").toReal(), 0);
    EXPECT_LT(thumbTop(), 8);

    // From the end of the summary, the transcript opens at its first line.
    scroller->setProperty("contentY", bottom);
    settle();
    click(inside(one(u"reviewTabs"_s), u"segment1"_s));
    ASSERT_EQ(selectedTab(), u"逐字稿"_s);
    settle();
    // Both tabs scroll in the same item, so without a return to the top the transcript would open
    // partway down, at the offset left by the summary.
    EXPECT_EQ(scroller->property("contentY").toReal(), 0);
    EXPECT_LT(thumbTop(), 8);
}

// A save of the speaker names that takes a while says so beside the button that started it.
TEST_F(ReviewStageViewTest, TheSpeakerNamesSaySoWhileASaveRuns)
{
    open([&] { set("reviewSpeakerLabels", QStringList{u"Alice"_s, u"Bob"_s}); });
    ASSERT_TRUE(shown(u"speakerNameEditor"_s));
    // Labels are present and editing is allowed, so the editor is up, but the saving note must not
    // show before a save runs.
    EXPECT_FALSE(shown(u"speakerNameEditorSaving"_s));

    set("isEditingSpeaker", true);
    set("canEditSpeakers", false);
    EXPECT_TRUE(shown(u"speakerNameEditorSaving"_s));
    EXPECT_EQ(text(u"speakerNameEditorSavingText"_s), u"正在保存…"_s);
    // The button must not accept a second save while the first is running.
    EXPECT_FALSE(one(u"speakerNameEditorApply"_s)->isEnabled());

    set("isEditingSpeaker", false);
    set("canEditSpeakers", true);
    EXPECT_FALSE(shown(u"speakerNameEditorSaving"_s));
}

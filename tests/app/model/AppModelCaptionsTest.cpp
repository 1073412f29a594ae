// The subtitle stream as the view-model takes it, with scripted messages over the stand-in's real
// subtitle channel.
#include "LiveMeetingFixture.h"
#include "ScriptedMeeting.h"

#include <QLoggingCategory>
#include <QSignalSpy>

using namespace Qt::StringLiterals;
using namespace tavik;
using test::waitUntil;

namespace {

class AppModelCaptionsTest : public test::LiveMeetingFixture {
protected:
    // The projection's lines are debug lines.
    void SetUp() override
    {
        // The filter rules apply to the whole process. They are set before the base class starts
        // its work, so debug lines written during that start are captured too.
        QLoggingCategory::setFilterRules(u"com.tavik.app.app.debug=true"_s);
        LiveMeetingFixture::SetUp();
    }
    void TearDown() override
    {
        LiveMeetingFixture::TearDown();
        // Empty rules drop the filter again, after the base class has finished, so later tests in
        // the process do not inherit the debug output.
        QLoggingCategory::setFilterRules(QString());
    }
};

} // namespace

TEST_F(AppModelCaptionsTest, ARevisionReplacesItsSegmentInPlace)
{
    SegmentListModel &list = *model().segmentList();
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    // Counts resets because a list rebuilt from scratch would end with the same contents, but
    // would cost the views their state. A revision has to go through dataChanged.
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);

    const Segment first = deliver(test::segment());
    const Segment second = deliver(test::segment({.text = u"again"_s, .start_ms = 1000}));
    // Built from the delivered first segment, so it carries the same id and adds a translation.
    // That id is what makes it a revision and not a third row.
    const Segment revised = deliver(translated(first));

    ASSERT_EQ(model().segments(), (QList<Segment>{revised, second}));
    EXPECT_EQ(inserted.size(), 2);
    EXPECT_EQ(reset.size(), 0);
    // The number of changes is left open and the last one is examined, as a row may be refreshed
    // more than once for one message.
    ASSERT_FALSE(changed.isEmpty());
    const QModelIndex row = changed.last().at(0).toModelIndex();
    EXPECT_EQ(row.row(), 0);
    EXPECT_EQ(list.data(row, SegmentListModel::TranslationRole).toString(), u"你好"_s);
    EXPECT_EQ(list.data(row, SegmentListModel::IdRole).toLongLong(), first.id);
    // newest_segment names the segment just taken. Here that is the revision in row 0, although
    // another segment follows it in the list.
    EXPECT_TRUE(log.contains(u"live meeting history projected meeting=%1 visible_count=2 newest_segment=%2"_s.arg(
        meeting, QString::number(first.id))));
}

// A remote backend, which the stand-in on 127.0.0.1 never is: a scripted one's meeting, its
// segments as the subtitle channel hands them over.
TEST(AppModelCaptionsLatencyTest, NetworkLatencyIsRecordedOnlyWithARemoteBackend)
{
    struct Case {
        const char *name;
        bool remote;
        std::optional<SegmentTiming> timing;
        std::optional<quint64> latency;
        QString logged;
    };
    // Every model's virtual clock starts at this wall time.
    const qint64 now = VirtualClock().wallNowMs();
    // The latency is the round trip less the server's share. With sending at now - 250 and 50 ms
    // on the server, it is 250 - 50 = 200. At now - 100 with 150 ms on the server the result would
    // be negative, so none is given. The "local" case has the same send time and server share as
    // "remote" and still yields none, because of the backend alone.
    const Case cases[] = {
        {"remote", true, SegmentTiming{120, 40, now - 250, 50}, 200,
         u"speech_to_text_ms=120 translation_ms=40 network_ms=200 remote=true"_s},
        {"local", false, SegmentTiming{120, std::nullopt, now - 250, 50}, std::nullopt,
         u"speech_to_text_ms=120 translation_ms=-1 network_ms=unavailable remote=false"_s},
        {"server slower than the round trip", true, SegmentTiming{120, 40, now - 100, 150}, std::nullopt,
         u"client_sent_at_ms="_s + QString::number(now - 100)
             + u" server_receive_to_event_ms=150 error=server processing exceeded the client-observed round trip: "
               u"server=150ms round_trip=100ms"_s},
        {"no send time", true, SegmentTiming{120, 40, std::nullopt, 50}, std::nullopt, u"lacks network reference"_s},
        {"no timing", true, std::nullopt, std::nullopt, u"subtitle segment timing missing"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture per case, so a line logged by an earlier case cannot satisfy the check at
        // the end of this one.
        test::LogCapture log;
        // Declared before the fixture and therefore destroyed after it, so the fakes outlast the
        // model that was given them.
        test::AppModelFixture::Fakes fakes;
        auto client = std::make_shared<test::ScriptedBackendClient>();
        // Without this the client keeps its default address, which the session counts as local.
        if (c.remote)
            client->url = QUrl(u"https://backend.example:8443"_s);
        test::AppModelFixture fixture(test::ScriptedMeeting::seams(fakes, client));
        AppModel &model = *fixture.model;
        test::ScriptedMeeting meeting(model, *client);
        meeting.reach(MeetingPhase::live);
        ASSERT_EQ(model.sessionUsesRemoteBackend(), c.remote);
        // The send times in the table were computed from another clock's start. This confirms that
        // reaching the live phase has not moved the model's clock, or the expected 200 would be
        // off.
        ASSERT_EQ(fixture.clock.wallNowMs(), now);

        meeting.deliver(test::segment({.id = 1, .timing = c.timing}));
        ASSERT_EQ(model.segments().size(), 1);
        EXPECT_EQ(model.networkLatencyMilliseconds(model.segments().first()), c.latency);
        const QModelIndex row = model.segmentList()->index(0);
        // A missing latency is an invalid QVariant and not 0, which would read as a measured
        // value.
        EXPECT_EQ(model.segmentList()->data(row, SegmentListModel::NetworkLatencyMillisecondsRole),
                  c.latency ? QVariant::fromValue(*c.latency) : QVariant());
        EXPECT_TRUE(log.contains(c.logged)) << c.logged.toStdString();
    }
}

TEST_F(AppModelCaptionsTest, EachEventSetsTheNoticeAndTheTranslationSets)
{
    struct Case {
        QString type;
        UserNotice::Level level;
        UserNotice::Presentation presentation;
        bool failed;
    };
    using Level = UserNotice::Level;
    using Presentation = UserNotice::Presentation;
    // The order matters, as the rounds share one segment: the error marks it failed, the delay
    // takes the mark away, the hint leaves it unmarked and the second error sets it again.
    const Case cases[] = {
        {u"translation_error"_s, Level::error, Presentation::transient, true},
        {u"translation_delayed"_s, Level::warning, Presentation::transient, false},
        {u"speaker_hint"_s, Level::warning, Presentation::persistent, false},
        {u"translation_error"_s, Level::error, Presentation::transient, true},
    };
    const Segment target = deliver(test::segment());
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        // The running number makes each text unique. The first and last events are of the same
        // type, and with equal texts a wait could end on an old notice.
        const QString message = u"message %1"_s.arg(++round);
        realtime.sendEvent({c.type, meeting, target.id, u"code"_s, message});
        ASSERT_TRUE(waitUntil([&] { return noticeText() == message; }));
        EXPECT_EQ(*model().notices().operationNotice(), (UserNotice{c.level, message, c.presentation}));
        // The target has no translation in any round, so it remains an open issue whatever event
        // comes last.
        EXPECT_TRUE(model().translationRetry().issueSegmentIDs().contains(target.id));
        EXPECT_EQ(model().translationRetry().failureSegmentIDs().contains(target.id), c.failed);
        EXPECT_TRUE(log.contains(u"subtitle event meeting=%1 segment=%2 type=%3 code=code"_s.arg(
            meeting, QString::number(target.id), c.type)));
    }

    // This error has a sequence but no revision, which the log shows as -1. Its notice is a
    // transient warning, milder than the error notice of a failed translation.
    realtime.sendPreviewError({u"preview_error"_s, meeting, u"system"_s, 4, std::nullopt, u"busy"_s, u"预览繁忙"_s});
    ASSERT_TRUE(waitUntil([&] { return noticeText() == u"预览繁忙"_s; }));
    EXPECT_EQ(*model().notices().operationNotice(),
              (UserNotice{Level::warning, u"预览繁忙"_s, Presentation::transient}));
    EXPECT_TRUE(
        log.contains(u"streaming preview event meeting=%1 source=system seq=4 revision=-1 code=busy"_s.arg(meeting)));
    // The last round marked the target as failed, and the preview error must leave that mark
    // alone.
    EXPECT_TRUE(model().translationRetry().failureSegmentIDs().contains(target.id))
        << "a preview error names no segment";
}

TEST_F(AppModelCaptionsTest, PreviewsAndSegmentsReachThePublishedCaptionAndTheLiveFields)
{
    // Counts how often the caption is published, not how often the translation differs: the first
    // two messages bring none and still count towards the four.
    QSignalSpy published(&model().liveCaption(), &LiveCaption::translationChanged);
    realtime.sendPreview({u"preview"_s, meeting, u"mic"_s, 1, 1, 1, u"hel"_s, {}, std::nullopt, 0, 400, false});
    ASSERT_TRUE(waitUntil([&] { return model().liveCaption().source() == u"hel"_s; }));
    // A preview is labelled by its source, "我" for mic and "会议" for system further down. A
    // finished segment shows its own speaker, "A".
    EXPECT_EQ(model().liveCaption().speaker(), u"我"_s);
    EXPECT_EQ(model().liveCaption().sourceSegment(), std::nullopt);
    EXPECT_FALSE(model().liveCaption().isSourceTranslationPending())
        << "a preview on the source line waits for nothing";

    // The finished segment takes the source line over from the preview. It has no translation yet,
    // so the translation line has no segment behind it and the source counts as waiting.
    const Segment final = deliver(test::segment());
    EXPECT_EQ(model().liveCaption().source(), u"hello"_s);
    EXPECT_EQ(model().liveCaption().speaker(), u"A"_s);
    EXPECT_EQ(model().liveCaption().sourceSegment(), final);
    EXPECT_EQ(model().liveCaption().translationSegment(), std::nullopt);
    EXPECT_TRUE(model().liveCaption().isSourceTranslationPending());

    // A later preview of the application brings its own translation onto the translation line.
    realtime.sendPreview(
        {u"preview"_s, meeting, u"system"_s, 2, 1, 1, u"how are you"_s, u"你好吗"_s, std::nullopt, 1000, 1600, false});
    ASSERT_TRUE(waitUntil([&] { return model().liveCaption().translation() == u"你好吗"_s; }));
    EXPECT_EQ(model().liveCaption().speaker(), u"会议"_s);
    // The preview brought a translation of its own, so the wait begun by the untranslated segment
    // is over.
    EXPECT_FALSE(model().liveCaption().isSourceTranslationPending());

    const Segment closing = deliver(
        translated(test::segment({.source = u"system"_s, .text = u"how are you"_s, .start_ms = 1000}), u"你好吗？"_s));
    EXPECT_EQ(model().liveCaption().source(), u"how are you"_s);
    EXPECT_EQ(model().liveCaption().translation(), u"你好吗？"_s);
    EXPECT_EQ(model().liveCaption().sourceSegment(), closing);
    // This segment arrives with its translation, so both lines now come from it, and its text with
    // the question mark replaces the preview's.
    EXPECT_EQ(model().liveCaption().translationSegment(), closing);
    EXPECT_FALSE(model().liveCaption().isSourceTranslationPending());
    EXPECT_EQ(published.size(), 4) << "every message publishes the caption";
    // The one argument fills all three places marked %1, so the line must name the closing segment
    // for itself, for the source and for the translation.
    EXPECT_TRUE(log.contains(u"live caption projection segment=%1 source_id=%1 translation_id=%1 "
                             u"source_changed=true translation_changed=true"_s.arg(closing.id)));
}

TEST_F(AppModelCaptionsTest, TheCaptionsLayoutStillPublishesWithoutTheHistoryLine)
{
    // The layout is chosen on the start screen, for the next meeting.
    startMeeting(MeetingExperienceMode::captions);
    // Delivered after the layout was chosen, so the missing history line below is due to the
    // captions layout and not to a lack of segments.
    deliver(test::segment({.text = u"one"_s}));
    EXPECT_EQ(model().liveCaption().source(), u"one"_s);
    EXPECT_TRUE(log.contains(u"live caption projection segment="_s));
    EXPECT_FALSE(log.contains(u"live meeting history projected"_s));
}

// A translated segment clears the operation notice only when it is the subtitle stream's own,
// no other segment still has an issue, and no audio trouble is pending.
TEST_F(AppModelCaptionsTest, ATranslatedSegmentClearsOnlyTheStreamsOwnSettledNotice)
{
    // Two segments are left open on purpose. With a single one, its translation would clear the
    // notice at once and the condition about other issues would go untested.
    const Segment failing = deliver(test::segment({.text = u"one"_s}));
    const Segment delayed = deliver(test::segment({.text = u"two"_s, .start_ms = 1000}));
    realtime.sendEvent({u"translation_delayed"_s, meeting, delayed.id, u"queue"_s, u"翻译延迟"_s});
    realtime.sendEvent({u"translation_error"_s, meeting, failing.id, u"engine"_s, u"翻译失败"_s});
    // The error was sent last, so its text replaces that of the delay. Seeing it also means that
    // both events have been taken.
    ASSERT_TRUE(waitUntil([&] { return noticeText() == u"翻译失败"_s; }));

    deliver(translated(failing));
    EXPECT_EQ(noticeText(), u"翻译失败"_s) << "another segment is still waiting";
    // The translated segment leaves the failures at once, although the notice that reported it
    // stays for the other segment.
    EXPECT_FALSE(model().translationRetry().failureSegmentIDs().contains(failing.id));

    deliver(translated(delayed));
    EXPECT_EQ(noticeText(), std::nullopt);
    EXPECT_TRUE(model().translationRetry().issueSegmentIDs().isEmpty());

    // A notice of another origin stays, however settled the translations are.
    const UserNotice restored{UserNotice::Level::info, u"实时连接已恢复"_s, UserNotice::Presentation::persistent};
    // Replaces the notice directly in the board and not through the stream, so it has an origin
    // that translations do not settle.
    model().notices().replace(restored);
    deliver(translated(test::segment({.text = u"three"_s, .start_ms = 2000})));
    EXPECT_EQ(model().notices().operationNotice(), restored);
}

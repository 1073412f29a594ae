// The model's side of the translation retry: the rows' status and offer, the phase and the layout
// that gate it, the validated client, and the notice, through the stand-in's retry endpoint on
// 127.0.0.1.
#include "LiveMeetingFixture.h"

using namespace Qt::StringLiterals;
using namespace tavik;
using test::awaitTask;

namespace {

class AppModelTranslationTest : public test::LiveMeetingFixture {
protected:
    // A segment the backend and the model both hold, with the events given for it.
    Segment held(qint64 startMs, const QStringList &events = {})
    {
        Segment value = test::segment({.meeting_id = meeting, .start_ms = startMs});
        value.id = backend.addSegment(meeting, value);
        model().upsert(value);
        for (const QString &type : events)
            model().handleSubtitleEvent({type, meeting, value.id, u"code"_s, type + u" notice"_s});
        return value;
    }
};

} // namespace

TEST_F(AppModelTranslationTest, TheRowsStatusAndRetryOfferFollowTheEventsThePhaseAndTheLayout)
{
    // A failure the stream then reports delayed waits in the queue again, without a retry.
    const Segment requeued = held(0, {u"translation_error"_s, u"translation_delayed"_s});
    EXPECT_EQ(model().translationRetry().status(requeued), u"翻译排队中…"_s);
    EXPECT_FALSE(model().translationRetry().canRetry(requeued));

    // The row carries the retry's status and offer, and follows the phase and the layout.
    SegmentListModel &list = *model().segmentList();
    const auto failedRowOffersRetry = [&] {
        held(1000, {u"translation_error"_s});
        const QModelIndex row = list.index(list.count() - 1);
        EXPECT_EQ(list.data(row, SegmentListModel::TranslationStatusRole).toString(), u"翻译失败，可单独重试"_s);
        return list.data(row, SegmentListModel::CanRetryTranslationRole).toBool();
    };
    EXPECT_TRUE(failedRowOffersRetry());
    // The layout is chosen on the start screen, for the next meeting.
    startMeeting(MeetingExperienceMode::captions);
    EXPECT_TRUE(model().translationRetry().issueSegmentIDs().isEmpty()) << "the last meeting's issues went with it";
    EXPECT_FALSE(failedRowOffersRetry());
    startMeeting(MeetingExperienceMode::meeting);
    EXPECT_TRUE(failedRowOffersRetry());
    const Segment failed = model().segments().constLast();
    auto finishing = model().review().finish(false);
    ASSERT_EQ(model().phase(), MeetingPhase::finishing);
    EXPECT_FALSE(model().translationRetry().canRetry(failed));
    awaitTask(std::move(finishing));
}

TEST_F(AppModelTranslationTest, ARetryTheBackendFailsShowsWhyAndOffersTheRetryAgain)
{
    const Segment failed = held(0, {u"translation_error"_s});
    backend.scriptTranslationRetry(standin::RetryOutcome::fail);
    auto retrying = model().translationRetry().retry(failed);
    EXPECT_EQ(model().translationRetry().status(failed), u"正在重新翻译…"_s);
    EXPECT_FALSE(model().translationRetry().canRetry(failed)) << "a second retry waits for the first";
    awaitTask(std::move(retrying));

    ASSERT_TRUE(model().notices().operationNotice());
    EXPECT_TRUE(
        model().notices().operationNotice()->message.startsWith(u"单段翻译重试失败：server returned HTTP 502: "_s))
        << model().notices().operationNotice()->message.toStdString();
    EXPECT_EQ(model().notices().operationNotice()->level, UserNotice::Level::error);
    EXPECT_EQ(model().notices().operationNotice()->presentation, UserNotice::Presentation::persistent);
    EXPECT_EQ(model().translationRetry().status(failed), u"翻译失败，可单独重试"_s);
    EXPECT_TRUE(model().translationRetry().canRetry(failed));
    EXPECT_TRUE(model().translationRetry().issueSegmentIDs().contains(failed.id));
    EXPECT_EQ(model().segments(), QList<Segment>{failed}) << "the transcript keeps the segment as it was";
    EXPECT_TRUE(log.contains(
        u"manual translation retry failed meeting=%1 segment=%2 error="_s.arg(meeting, QString::number(failed.id))));
}

TEST_F(AppModelTranslationTest, ARetryWithoutAValidatedClientFails)
{
    const Segment failed = held(0, {u"translation_error"_s});
    model().health().adoptClient(nullptr);

    awaitTask(model().translationRetry().retry(failed));

    ASSERT_TRUE(model().notices().operationNotice());
    EXPECT_EQ(model().notices().operationNotice()->message, u"单段翻译重试失败：后端连接尚未通过健康检查"_s);
    EXPECT_TRUE(model().translationRetry().retrySegmentIDs().isEmpty());
}

TEST_F(AppModelTranslationTest, ASuccessfulRetryReplacesTheSegmentAndClearsOnlyItsOwnNotice)
{
    const Segment first = held(0, {u"translation_error"_s});
    const Segment waiting = held(1000, {u"translation_delayed"_s});
    const Segment failed = held(2000, {u"translation_error"_s});
    backend.scriptTranslationRetry(standin::RetryOutcome::translate, 2);

    // Another segment still waits for its translation: the notice stays.
    awaitTask(model().translationRetry().retry(failed));
    EXPECT_EQ(model().segments().size(), 3);
    EXPECT_EQ(model().segments().at(2).id, failed.id) << "replaced in place";
    EXPECT_EQ(model().segments().at(2).translation, u"[zh] hello"_s);
    EXPECT_EQ(model().translationRetry().status(model().segments().at(2)), std::nullopt);
    EXPECT_EQ(noticeText(), u"translation_error notice"_s);
    EXPECT_TRUE(log.contains(
        u"manual translation retry applied meeting=%1 segment=%2"_s.arg(meeting, QString::number(failed.id))));

    // The waiting segment's translation comes on the stream; the first failure is still
    // outstanding. Its retry then leaves nothing outstanding, and the notice goes.
    deliver(translated(waiting));
    EXPECT_EQ(noticeText(), u"translation_error notice"_s);
    awaitTask(model().translationRetry().retry(first));
    EXPECT_EQ(noticeText(), std::nullopt);
    EXPECT_TRUE(model().translationRetry().failureSegmentIDs().isEmpty());
    EXPECT_TRUE(model().translationRetry().retrySegmentIDs().isEmpty());

    // A notice the retry did not cause outlives a successful retry.
    const Segment later = held(3000, {u"translation_error"_s});
    const UserNotice other{UserNotice::Level::error, u"导出失败：磁盘已满"_s, UserNotice::Presentation::persistent};
    model().notices().replace(other);
    backend.scriptTranslationRetry(standin::RetryOutcome::translate);
    awaitTask(model().translationRetry().retry(later));
    EXPECT_EQ(model().notices().operationNotice(), other);
}

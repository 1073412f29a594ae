// The review's gates: the retry, the export and the way to a new meeting against the meeting's
// state and against each other, each operation held open on its fake while the others are tried.
#include "ReviewFixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;
using namespace tavik::test;

namespace {

enum class Busy { none, startingNewMeeting, exporting, editingSpeaker };

// Starts the operation that makes the review busy and leaves it waiting on its fake: the captures'
// stop, the save dialog, the backend's reload after a rename.
QCoro::Task<void> occupy(Review &fixture, Busy busy)
{
    switch (busy) {
    case Busy::none:
        break;
    case Busy::startingNewMeeting:
        fixture.host.captureStopHeld = true;
        co_await fixture.review.leaveForNewMeeting();
        break;
    case Busy::exporting:
        fixture.dialog->held = true;
        co_await fixture.review.exportMarkdown();
        break;
    case Busy::editingSpeaker: {
        fixture.client->listDelay = 1s;
        // Named before the co_await: GCC 12 cannot keep a braced list's array across the suspension.
        std::map<QString, QString> renaming{{u"对话人1"_s, u"王芳"_s}};
        co_await fixture.review.renameSpeakers(std::move(renaming), std::nullopt, std::nullopt);
        break;
    }
    }
}

void release(Review &fixture)
{
    fixture.host.captureStopped.wake();
    fixture.dialog->answered.wake();
    ASSERT_TRUE(fixture.advanceUntil([&] { return !fixture.review.isBusy(); }));
}

struct GateCase {
    const char *name;
    MeetingPhase phase;
    bool hasReviewError;
    bool hasMeeting;
    bool hasSegments;
    Busy busy;
    bool retry;
    bool exportable;
};

class ReviewGatesTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(ReviewGatesTest, CloseWhileAnotherReviewOperationRuns)
{
    const GateCase &row = GetParam();
    Review fixture;
    fixture.host.state.setPhase(row.phase);
    if (!row.hasMeeting)
        fixture.host.state.setMeetingID(QString());
    if (row.hasSegments) {
        fixture.client->stored = {test::segment({.id = 1, .meeting_id = u"m-1"_s, .speaker = u"对话人1"_s})};
        fixture.host.showSegments(
            QList<Segment>{test::segment({.id = 1, .meeting_id = u"m-1"_s, .speaker = u"对话人1"_s})});
    }
    if (row.hasReviewError)
        fixture.review.showFailure(QString()); // an empty text counts as present
    auto occupying = occupy(fixture, row.busy);
    Review::settle();

    EXPECT_EQ(fixture.review.canRetry(), row.retry);
    EXPECT_EQ(fixture.review.canExport(), row.exportable);
    if (!row.retry) {
        test::awaitTask(fixture.review.retry());
        EXPECT_EQ(fixture.host.state.phase(), row.phase);
        EXPECT_TRUE(fixture.client->finishes.empty());
    }
    if (row.busy != Busy::none) {
        // The new meeting waits too: the captures go on and the meeting stays.
        const int captureStops = fixture.host.captureStops;
        test::awaitTask(fixture.review.leaveForNewMeeting());
        EXPECT_EQ(fixture.host.captureStops, captureStops);
        EXPECT_EQ(fixture.host.state.phase(), row.phase);
        EXPECT_EQ(fixture.host.state.meetingID(), u"m-1"_s);
        EXPECT_EQ(fixture.review.isStartingNewMeeting(), row.busy == Busy::startingNewMeeting);
    }
    release(fixture);
}

INSTANTIATE_TEST_SUITE_P(
    Gates, ReviewGatesTest,
    ::testing::Values(
        GateCase{"review_complete", MeetingPhase::review, true, true, true, Busy::none, true, true},
        GateCase{"review_without_error", MeetingPhase::review, false, true, true, Busy::none, false, true},
        GateCase{"review_without_segments", MeetingPhase::review, true, true, false, Busy::none, true, false},
        GateCase{"review_without_meeting", MeetingPhase::review, true, false, true, Busy::none, true, false},
        GateCase{"review_starting_new", MeetingPhase::review, true, true, true, Busy::startingNewMeeting, false, false},
        GateCase{"review_exporting", MeetingPhase::review, true, true, true, Busy::exporting, false, false},
        GateCase{"review_editing_speaker", MeetingPhase::review, true, true, true, Busy::editingSpeaker, false, false},
        GateCase{"finishing", MeetingPhase::finishing, true, true, true, Busy::none, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The chosen passage and the player's failure belong to the meeting left.
TEST(MeetingReviewNewMeeting, LeavesNoPlaybackSelectionOrError)
{
    Review fixture;
    fixture.host.showSegments(
        QList<Segment>{test::segment({.id = 1, .meeting_id = u"m-1"_s, .speaker = u"对话人1"_s}),
                       test::segment({.id = 2, .meeting_id = u"m-1"_s, .speaker = u"对话人2"_s, .start_ms = 1000})});
    fixture.review.selectPlaybackSegment(2);
    // Nothing was recorded: the player refuses.
    fixture.review.toggleMeetingPlayback();
    ASSERT_EQ(fixture.review.selectedPlaybackSegmentID(), 2);
    ASSERT_EQ(fixture.review.playbackError(), u"当前会议没有可播放的本地录音"_s);

    test::awaitTask(fixture.review.leaveForNewMeeting());

    EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::setup);
    EXPECT_EQ(fixture.review.selectedPlaybackSegmentID(), std::nullopt);
    EXPECT_EQ(fixture.review.playbackError(), std::nullopt);
    EXPECT_FALSE(fixture.review.isStartingNewMeeting());
}

} // namespace

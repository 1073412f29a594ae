// Playback of the review's recording: seeking, selection, the toggle's refusals, and an export
// while it plays, on the test command's sound server with a temporary data folder.
#include "LogCapture.h"
#include "PulseTestServer.h"
#include "RecordedMeeting.h"
#include "ReviewFixture.h"
#include "ScopedEnv.h"

#include "app/recording/MeetingAudioRecorder.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;

namespace {

// Runs each playback test on a Review whose player reads recordings from a folder of its own. A
// test records a tone with prepare(), puts the host into a mode and phase with meetingIn(), shows
// a transcript, then drives the review and reads position, selection and error back.
class MeetingReviewPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVIK_REQUIRE_PULSE();
        ASSERT_TRUE(dataHome.isValid());
        // The id prepare() records under and the one the seek's log line has to name.
        fixture.host.state.setMeetingID(u"played"_s);
    }

    // The layout the meeting was held in, and its phase now.
    void meetingIn(MeetingExperienceMode mode, MeetingPhase phase)
    {
        fixture.host.runIn(mode);
        fixture.host.state.setPhase(phase);
    }
    void setSegments(QList<Segment> segments) { fixture.host.showSegments(std::move(segments)); }

    // Records a tone and loads it into the player, whose duration must equal totalMs to the
    // millisecond, because the seek rows clamp against it. A failed ASSERT leaves only this
    // helper; the calling test runs on.
    void prepare(qint64 silentMs, qint64 totalMs)
    {
        recordTone(u"played"_s, silentMs, totalMs);
        review.player().prepare(u"played"_s);
        ASSERT_EQ(review.player().durationMilliseconds(), totalMs);
    }

    QTemporaryDir dataHome;
    // Declared after dataHome, whose path it needs, and before the Review, so the variable already
    // points at the temporary folder when the review is built and until it is destroyed.
    test::ScopedEnv dataEnv{"XDG_DATA_HOME", QFile::encodeName(dataHome.path())};
    test::LogCapture log;
    Review fixture;
    MeetingReview &review = fixture.review;
};

// One seek: the position asked for, the position the player must end at, and the segment that must
// then be selected, nullopt for none.
struct SeekRow {
    qint64 wanted;
    qint64 position;
    std::optional<qint64> selected;
};

// Only a segment's start counts, and it counts inclusively: 5000 selects segment 2 although that
// ended at 4500, 3999 is one millisecond short of its start and selects 1, and 9000 selects 3.
// Targets outside the recording are clamped first, so -500 becomes 0 and 99999 becomes 12000.
TEST_F(MeetingReviewPlaybackTest, SeekingClampsAndSelectsTheLastSegmentInListOrderStartingBefore)
{
    prepare(0, 12000);
    // The live phase makes the toggle refuse, which gives every row an error to clear, while
    // seeking still works in it.
    fixture.host.state.setPhase(MeetingPhase::live);
    setSegments({test::segment({.id = 1, .end_ms = 500}), test::segment({.id = 2, .start_ms = 4000, .end_ms = 4500}),
                 test::segment({.id = 3, .start_ms = 9000, .end_ms = 9500})});
    for (const SeekRow &row : {SeekRow{-500, 0, 1}, SeekRow{5000, 5000, 2}, SeekRow{3999, 3999, 1},
                               SeekRow{9000, 9000, 3}, SeekRow{99999, 12000, 3}}) {
        // Refused while live: an error the seek replaces.
        review.toggleMeetingPlayback();
        ASSERT_TRUE(review.playbackError());
        review.seekMeetingPlayback(row.wanted);
        EXPECT_EQ(review.player().positionMilliseconds(), row.position) << row.wanted;
        EXPECT_EQ(review.selectedPlaybackSegmentID(), row.selected) << row.wanted;
        EXPECT_EQ(review.playbackError(), std::nullopt);
    }
    // The log carries the clamped position of the last row, not the 99999 asked for.
    EXPECT_TRUE(log.contains(u"meeting playback position scrubbed meeting=played position_ms=12000 segment=3"_s));

    // Not ordered by start: the last qualifying one in list order; none before the first start.
    setSegments({test::segment({.id = 7, .start_ms = 3000, .end_ms = 3500}),
                 test::segment({.id = 8, .start_ms = 1000, .end_ms = 1500}),
                 test::segment({.id = 9, .start_ms = 8000, .end_ms = 8500})});
    // At 5000 both 7 and 8 have started, and 8 wins by standing later in the list although 7
    // starts later in time. At 500 nothing has started, so the selection left by the row before is
    // cleared, not kept.
    for (const SeekRow &row : {SeekRow{5000, 5000, 8}, SeekRow{2000, 2000, 8}, SeekRow{500, 500, std::nullopt}}) {
        review.seekMeetingPlayback(row.wanted);
        EXPECT_EQ(review.selectedPlaybackSegmentID(), row.selected) << row.wanted;
    }
    EXPECT_TRUE(log.contains(u"segment=none"_s));
}

// The refusals have an order: mode and phase are checked before the recording. The captions row
// has nothing loaded and still gets the "not yet" text; only a meeting in review gets as far as
// the missing recording.
TEST_F(MeetingReviewPlaybackTest, TogglingIsRefusedOutsideARecordedReview)
{
    struct Row {
        MeetingPhase phase;
        MeetingExperienceMode mode;
        bool recorded;
        QString error;
    };
    const QString notYet = u"请在会议记录生成后回听录音"_s;
    for (const Row &row :
         {Row{MeetingPhase::live, MeetingExperienceMode::meeting, true, notYet},
          Row{MeetingPhase::review, MeetingExperienceMode::captions, false, notYet},
          Row{MeetingPhase::review, MeetingExperienceMode::meeting, false, u"当前会议没有可播放的本地录音"_s}}) {
        // The live row has a playable tone loaded, so its refusal comes from the phase alone. For
        // the others stop() unloads that tone, which is why the last row finds no recording.
        if (row.recorded)
            prepare(0, 1000);
        else
            review.player().stop();
        meetingIn(row.mode, row.phase);
        review.toggleMeetingPlayback();
        EXPECT_EQ(review.playbackError(), row.error);
        EXPECT_FALSE(review.player().isPlaying());
    }

    // A captions row selection changes nothing; in the live meeting it selects and stays at 0,
    // and an id no longer in the transcript selects nothing.
    setSegments({test::segment({.id = 4, .start_ms = 2500, .end_ms = 3000})});
    meetingIn(MeetingExperienceMode::captions, MeetingPhase::review);
    review.selectPlaybackSegment(4);
    EXPECT_EQ(review.selectedPlaybackSegmentID(), std::nullopt);
    meetingIn(MeetingExperienceMode::meeting, MeetingPhase::live);
    review.selectPlaybackSegment(99);
    EXPECT_EQ(review.selectedPlaybackSegmentID(), std::nullopt);
    // The segment starts at 2500, but with no recording loaded there is nothing to move, so only
    // the selection changes.
    review.selectPlaybackSegment(4);
    EXPECT_EQ(review.selectedPlaybackSegmentID(), 4);
    EXPECT_EQ(review.player().positionMilliseconds(), 0);
}

TEST(MeetingReview, AnExportWhileTheRecordingPlaysWritesBothFilesAndLeavesThePlaybackAlone)
{
    TAVIK_REQUIRE_PULSE();
    QTemporaryDir dataHome;
    ASSERT_TRUE(dataHome.isValid());
    // Set before the tone is recorded, so that recorder and player both use the temporary folder.
    test::ScopedEnv dataEnv{"XDG_DATA_HOME", QFile::encodeName(dataHome.path())};
    // Twenty seconds, so the tone is still running once the export is done; a short one could end
    // by itself and fail the last playing check.
    recordTone(u"m-1"_s, 0, 20000);

    const QString markdownPath = dataHome.filePath(u"m-1.md"_s);
    Review fixture;
    // The dialog names only the Markdown file; the audio goes beside it under the same base name,
    // m-1.md giving m-1.mp3.
    fixture.dialog->answer = SaveDialogAnswer{true, markdownPath};
    // An unfinished review: the record is built here from the transcript the backend keeps.
    fixture.client->stored = {test::segment({.id = 1, .meeting_id = u"m-1"_s, .speaker = u"对话人1"_s})};
    fixture.host.showSegments(
        QList<Segment>{test::segment({.id = 1, .meeting_id = u"m-1"_s, .speaker = u"对话人1"_s})});
    fixture.review.showFailure(u"复盘未完成：推理服务暂时不可用"_s);
    fixture.review.player().prepare(u"m-1"_s);
    fixture.review.toggleMeetingPlayback();
    ASSERT_TRUE(fixture.review.player().isPlaying())
        << fixture.review.playbackError().value_or(QString()).toStdString();

    // Playing does not close the export gate, unlike a running speaker edit or a move to a new
    // meeting.
    ASSERT_TRUE(fixture.review.canExport());
    test::awaitTask(fixture.review.exportMarkdown());

    EXPECT_TRUE(QFileInfo::exists(markdownPath));
    EXPECT_GT(QFileInfo(dataHome.filePath(u"m-1.mp3"_s)).size(), 0);
    ASSERT_TRUE(fixture.host.notice().has_value());
    EXPECT_EQ(fixture.host.notice()->message, u"已导出 m-1.md 和 m-1.mp3"_s);
    EXPECT_FALSE(fixture.review.isExporting());
    EXPECT_TRUE(fixture.review.player().isPlaying());
    EXPECT_EQ(fixture.review.playbackError(), std::nullopt);
    fixture.review.toggleMeetingPlayback();
    EXPECT_FALSE(fixture.review.player().isPlaying());
}

} // namespace

// The review's export: Markdown from the backend or built locally, the save dialog, the file and
// the MP3 beside it, against the stand-in backend on 127.0.0.1 and a temporary folder.
#include "LogCapture.h"
#include "ReviewFixture.h"
#include "ScopedEnv.h"
#include "StandinBackend.h"
#include "WaitUntil.h"

#include "app/export/MeetingMP3Exporter.h"
#include "app/recording/MeetingAudioRecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;

namespace {

// A file that cannot be opened reads as empty, so a missing export fails the content checks
// instead of ending the test here.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // The file is closed when this function returns, so the bytes are on hand before the test
    // links or exports. A failed assertion leaves just this helper, not the calling test.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class MeetingReviewExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(backend.listen());
        fixture.host.useBackendAt(backend.origin());

        meetingID = backend.addMeeting();
        // Everything but the end time comes from the segment helper's defaults, including the text
        // "hello" that the fallback test looks for.
        backend.addSegment(meetingID, test::segment({.end_ms = 1500}));
        fixture.host.state.setMeetingID(meetingID);
        fixture.host.state.setPhase(MeetingPhase::review);
        // The shown transcript starts as a copy of the stored one, so any later difference between
        // them comes from the test itself.
        const std::vector<Segment> &stored = backend.meeting(meetingID)->segments;
        fixture.host.showSegments(QList<Segment>(stored.cbegin(), stored.cend()));
    }

    void finishOnBackend()
    {
        // Finishes through the client and not through the review, then hands the review its
        // outcome. Tests that call this get the backend's Markdown; without it the review counts
        // as unfinished and the document is built locally.
        test::awaitTask(fixture.host.client()->finishMeeting(meetingID, {}, false));
        // The finalization's outcome: a review without a summary.
        review.showOutcome(std::nullopt, std::nullopt);
    }

    // Both tracks of a one-second recording in the private data folder.
    void record()
    {
        // Uses the same data folder as the review through XDG_DATA_HOME, so the exporter finds the
        // recording by its meeting ID alone.
        MeetingAudioRecorder recorder(meetingID);
        QByteArray silence(32000, 0);
        recorder.append(AudioChunk{u"mic"_s, silence, 16000, 1, 0, 0, 0, {}});
        recorder.append(AudioChunk{u"system"_s, silence, 16000, 1, 0, 0, 0, {}});
        // Closed before the helper returns, because the export reads the recording afterwards.
        recorder.close();
    }

    void choose(const QString &name) { fixture.dialog->answer = SaveDialogAnswer{true, folder.filePath(name)}; }
    // Hidden files are included so that a temporary file left by a write would show up. Folders
    // are left out, and QDir sorts by name by default, so the lists can be compared exactly.
    QStringList folderEntries() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden); }
    const std::optional<UserNotice> &notice() const { return fixture.host.notice(); }
    // Empty when there is no notice, so a missing notice fails a text comparison without
    // dereferencing an empty optional.
    QString noticeMessage() const { return notice() ? notice()->message : QString(); }

    QTemporaryDir folder;
    QTemporaryDir dataHome;
    test::ScopedEnv dataEnv{"XDG_DATA_HOME", QFile::encodeName(dataHome.path())};
    test::LogCapture log;
    standin::StandinBackend backend;
    Review fixture;
    MeetingReview &review = fixture.review;
    QString meetingID;
};

TEST_F(MeetingReviewExportTest, ReadyReviewWritesTheBackendsMarkdownAndTheMP3BesideIt)
{
    finishOnBackend();
    record();
    // An unusual suffix shows that the chosen name is kept as it is and that the MP3 takes the
    // part before it: x.markdown gives x.mp3.
    choose(u"x.markdown"_s);
    QList<bool> exporting;
    QObject::connect(&review, &MeetingReview::isExportingChanged, &review, [&] { exporting << review.isExporting(); });

    test::awaitTask(review.exportMarkdown());

    // The dialog is opened once and is offered a name made from the meeting ID, whatever the user
    // then picks.
    EXPECT_EQ(fixture.dialog->requests, QStringList{u"tavik-"_s + meetingID + u".md"_s});
    // The backend's own document, not the local one.
    const QString document = QString::fromUtf8(readAll(folder.filePath(u"x.markdown"_s)));
    // The space after 会议 matters: the locally built document starts with "# 会议记录 " and would not
    // match.
    EXPECT_TRUE(document.startsWith(u"# 会议 "_s + meetingID)) << document.toStdString();
    EXPECT_TRUE(document.contains(u"\n## 转写\n"_s)) << document.toStdString();
    EXPECT_EQ(folderEntries(), (QStringList{u"x.markdown"_s, u"x.mp3"_s}));
    EXPECT_GT(QFileInfo(folder.filePath(u"x.mp3"_s)).size(), 0);
    EXPECT_EQ(noticeMessage(), u"已导出 x.markdown 和 x.mp3"_s);
    EXPECT_EQ(notice()->level, UserNotice::Level::info);
    // Records the value at each signal: exporting begins once and ends once, with the MP3 part
    // inside the same span.
    EXPECT_EQ(exporting, (QList<bool>{true, false}));
    EXPECT_TRUE(log.contains(u"meeting record exported meeting="_s + meetingID + u" markdown="_s
                             + folder.filePath(u"x.markdown"_s) + u" audio="_s + folder.filePath(u"x.mp3"_s)));
}

TEST_F(MeetingReviewExportTest, CancellingWritesNothingAndShowsNothing)
{
    fixture.dialog->answer = SaveDialogAnswer{false, std::nullopt};
    test::awaitTask(review.exportMarkdown());

    EXPECT_TRUE(folderEntries().isEmpty());
    EXPECT_FALSE(notice());
    EXPECT_FALSE(review.isExporting());
    EXPECT_TRUE(log.contains(u"markdown export cancelled meeting="_s + meetingID));
}

TEST_F(MeetingReviewExportTest, AnExistingMP3IsKeptAndReportedAndTheMarkdownIsReplacedWhole)
{
    // There is a complete recording here, so the existing notes.mp3 is what keeps the MP3 from
    // being written.
    record();
    choose(u"notes.md"_s);
    writeFile(folder.filePath(u"notes.mp3"_s), "earlier audio");
    writeFile(folder.filePath(u"notes.md"_s), "earlier notes");
    // A second name for the earlier file: a rewrite in place would show through it.
    ASSERT_EQ(::link(QFile::encodeName(folder.filePath(u"notes.md"_s)).constData(),
                     QFile::encodeName(folder.filePath(u"earlier.md"_s)).constData()),
              0);

    test::awaitTask(review.exportMarkdown());

    EXPECT_EQ(readAll(folder.filePath(u"notes.mp3"_s)), "earlier audio");
    // Both names referred to the same file data. The old text survives under the second name only
    // if notes.md was replaced by a new file and not overwritten in place.
    EXPECT_EQ(readAll(folder.filePath(u"earlier.md"_s)), "earlier notes");
    EXPECT_TRUE(
        readAll(folder.filePath(u"notes.md"_s)).startsWith(QByteArray(QByteArray("# 会议记录 ") + meetingID.toUtf8())));
    EXPECT_EQ(folderEntries(), (QStringList{u"earlier.md"_s, u"notes.md"_s, u"notes.mp3"_s}));
    // A warning and not an error, because the Markdown was written and just the second half of the
    // export is missing.
    EXPECT_EQ(notice()->level, UserNotice::Level::warning);
    EXPECT_EQ(noticeMessage(),
              u"已导出 notes.md，但 MP3 未生成："_s
                  + MeetingMP3ExportError::destinationExists(u"notes.mp3"_s).description());
    EXPECT_TRUE(log.contains(u"meeting audio export failed after markdown export meeting="_s + meetingID));
    EXPECT_FALSE(review.isExporting());
}

TEST_F(MeetingReviewExportTest, UnfinishedReviewIsBuiltLocallyFromTheRefreshedTranscriptWithItsError)
{
    review.showFailure(u"复盘未完成：scripted"_s);
    // Stored on the backend alone; the review still shows one segment. The text can reach the
    // document only if the export fetches the transcript again.
    backend.addSegment(meetingID,
                       test::segment({.speaker = u"B"_s, .text = u"added later"_s, .start_ms = 2000, .end_ms = 2500}));
    backend.clearReceived();
    choose(u"a.b.md"_s);

    test::awaitTask(review.exportMarkdown());

    const QString text = QString::fromUtf8(readAll(folder.filePath(u"a.b.md"_s)));
    EXPECT_TRUE(text.contains(u"> 注意：复盘未完成：scripted"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"added later"_s));
    // The refreshed transcript also replaces the one on screen, so the list grows from 1 to 2.
    EXPECT_EQ(fixture.host.segments().size(), 2);
    // An unfinished review must not ask for the backend's document at all, so the local one is the
    // first choice here and not a fallback.
    EXPECT_FALSE(std::any_of(backend.received().cbegin(), backend.received().cend(),
                             [](const auto &request) { return request.target.endsWith("/export.md"); }));
    // Captions-experience meetings record nothing: the Markdown stays, the MP3 is explained.
    EXPECT_EQ(folderEntries(), QStringList{u"a.b.md"_s});
    EXPECT_EQ(noticeMessage(), u"已导出 a.b.md，但 MP3 未生成：本机没有这场会议的完整录音，无法生成 MP3"_s);
}

TEST_F(MeetingReviewExportTest, BackendFailureFallsBackLocallyAndAnEmptyRefreshKeepsTheShownTranscript)
{
    // Makes the review ready, so the export does try the backend first and meets the scripted 500.
    finishOnBackend();
    backend.script("GET", u"/meetings/*/export.md"_s, standin::ScriptedAnswer{500, R"({"detail":"no export"})"});
    standin::ScriptedAnswer empty;
    empty.status = 200;
    // A successful answer with no segments. Taking it at face value would export an empty
    // transcript and clear the one shown.
    empty.body = "[]";
    backend.script("GET", u"/meetings/*/segments"_s, empty);
    choose(u"n.md"_s);

    test::awaitTask(review.exportMarkdown());

    const QString text = QString::fromUtf8(readAll(folder.filePath(u"n.md"_s)));
    EXPECT_TRUE(text.startsWith(u"# 会议记录 "_s + meetingID)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"> 注意："_s));
    // The note in the local document carries the backend's own error body, so the reader can see
    // why this is the fallback.
    EXPECT_TRUE(text.contains(u"no export"_s));
    EXPECT_TRUE(text.contains(u"hello"_s));
    EXPECT_EQ(fixture.host.segments().size(), 1);
    EXPECT_TRUE(log.contains(u"server markdown export failed; using local transcript fallback meeting="_s + meetingID));
}

TEST_F(MeetingReviewExportTest, FailuresOfTheDialogAndOfTheWriteAreReportedAndLeaveNoFiles)
{
    fixture.dialog->error = u"dialog broke"_s;
    test::awaitTask(review.exportMarkdown());
    EXPECT_EQ(noticeMessage(), u"导出失败：dialog broke"_s);
    // The gate has to open again after a failure, or the second export below would be refused.
    EXPECT_FALSE(review.isExporting());

    // A folder where the file should go: nothing can replace it.
    fixture.dialog->error.reset();
    ASSERT_TRUE(QDir(folder.path()).mkdir(u"taken.md"_s));
    choose(u"taken.md"_s);
    test::awaitTask(review.exportMarkdown());
    // Checks the text up to the path and leaves open whatever reason follows it.
    EXPECT_TRUE(noticeMessage().startsWith(u"导出失败：无法写入 "_s + folder.filePath(u"taken.md"_s)))
        << noticeMessage().toStdString();
    // The folder taken.md still exists but is not listed, since folderEntries() leaves folders
    // out. The check is that neither an MP3 nor a temporary file remains.
    EXPECT_TRUE(folderEntries().isEmpty());
    EXPECT_FALSE(review.isExporting());
}

TEST_F(MeetingReviewExportTest, AClosedGateExportsNothing)
{
    // A rename the backend answers late holds the gate.
    standin::ScriptedAnswer late;
    late.delayMs = 1000;
    backend.script("PATCH", u"/meetings/*/speakers"_s, late);
    bool renamed = false;
    auto renaming = storeOutcome(review.renameSpeakers({{u"A"_s, u"B"_s}}, std::nullopt, std::nullopt), renamed);
    // No events are processed between the call and this check, so the rename has to close the gate
    // as soon as it is called.
    ASSERT_TRUE(review.isEditingSpeaker());

    test::awaitTask(review.exportMarkdown());
    EXPECT_EQ(noticeMessage(), u"会议记录尚未准备好，无法导出"_s);
    EXPECT_EQ(notice()->level, UserNotice::Level::error);
    // The refusal comes before the dialog, so the user is not asked for a place that would go
    // unused.
    EXPECT_TRUE(fixture.dialog->requests.isEmpty());
    // The rename is still under way and was given the local variable above, so the test stays
    // until it has ended.
    ASSERT_TRUE(test::waitUntil([&] { return !review.isEditingSpeaker(); }));
}

} // namespace

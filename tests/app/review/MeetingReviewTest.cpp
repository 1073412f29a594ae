// The review on its own, without a view-model: a host that records what the review shows, a
// scripted backend client, and, for the export while the recording plays, the test command's sound
// server and a temporary data folder.
#include "AwaitTask.h"
#include "FakeRealtimeBackend.h"
#include "PulseTestServer.h"
#include "ScopedEnv.h"

#include "app/recording/MeetingAudioRecorder.h"
#include "app/review/MeetingReview.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

Segment segmentOf(qint64 id, const QString &speaker, qint64 start)
{
    Segment segment;
    segment.id = id;
    segment.meeting_id = u"m-1"_s;
    segment.speaker = speaker;
    segment.text = u"line %1"_s.arg(id);
    segment.start_ms = start;
    segment.end_ms = start + 800;
    return segment;
}

class FakeHost final : public MeetingReviewHost {
public:
    MeetingPhase reviewPhase() const override { return phase; }
    QString reviewMeetingID() const override { return meetingID; }
    MeetingExperienceMode reviewSessionMode() const override { return MeetingExperienceMode::meeting; }
    std::shared_ptr<MeetingBackendClient> reviewClient() const override { return client; }
    const QList<Segment> &reviewSegments() const override { return segments; }
    void storeReviewSegments(QList<Segment> stored) override { segments = std::move(stored); }
    const QString &reviewLiveSpeaker() const override { return liveSpeaker; }
    void storeReviewLiveSpeaker(QString speaker) override { liveSpeaker = std::move(speaker); }
    bool isDiscardingReviewedMeeting() const override { return false; }
    void showReviewNotice(std::optional<UserNotice> shown) override { notice = std::move(shown); }
    void reportReviewFailure(const std::exception &error, const QString &context) override
    {
        notice = UserNotice{UserNotice::Level::error, context + u"："_s + QString::fromUtf8(error.what()),
                            UserNotice::Presentation::persistent};
    }
    QCoro::Task<void> finalizeReviewAgain() override
    {
        ++finalizations;
        co_return;
    }
    bool isReviewDemo() const override { return false; }

    MeetingPhase phase = MeetingPhase::review;
    QString meetingID = u"m-1"_s;
    std::shared_ptr<MeetingBackendClient> client;
    QList<Segment> segments;
    QString liveSpeaker;
    std::optional<UserNotice> notice;
    int finalizations = 0;
};

// The backend's side of renames, voice memory and the transcript.
class ScriptedClient final : public test::UnusedBackendClient {
public:
    QCoro::Task<void> renameSpeakers(QString meetingID, std::map<QString, QString> mapping, CancelToken) override
    {
        renamedIn = meetingID;
        for (Segment &segment : stored) {
            if (auto found = mapping.find(segment.speaker); found != mapping.end())
                segment.speaker = found->second;
        }
        co_return;
    }
    QCoro::Task<std::vector<Segment>> listSegments(QString, CancelToken) override { co_return stored; }
    QCoro::Task<MeetingSummary> getSummary(QString, CancelToken) override
    {
        ++summaries;
        co_return MeetingSummary{};
    }
    QCoro::Task<void> rememberVoice(qint64 segmentID, QString name, std::optional<QString> personID,
                                    CancelToken) override
    {
        if (voiceFailure)
            throw std::runtime_error(voiceFailure->toStdString());
        remembered.push_back({segmentID, name, personID});
        co_return;
    }

    struct Voice {
        qint64 segmentID;
        QString name;
        std::optional<QString> personID;
        bool operator==(const Voice &) const = default;
    };
    std::vector<Segment> stored;
    QString renamedIn;
    int summaries = 0;
    std::vector<Voice> remembered;
    std::optional<QString> voiceFailure;
};

class FakeDialog final : public SaveFileDialog {
public:
    QCoro::Task<SaveDialogAnswer> run(SaveDialogRequest) override { co_return answer; }
    SaveDialogAnswer answer;
};

struct Review {
    explicit Review(std::unique_ptr<SaveFileDialog> dialog = std::make_unique<FakeDialog>())
        : review(host, std::move(dialog), std::make_unique<MeetingAudioPlayer>())
    {
        host.client = client;
    }
    std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
    FakeHost host;
    MeetingReview review;
};

TEST(MeetingReview, ARenameWithVoiceMemoryRenamesEverywhereAndRemembersTheFirstNewName)
{
    struct Row {
        const char *name;
        MeetingPhase phase;
        std::optional<QString> voiceFailure;
        bool succeeds;
        QString notice;
    };
    const Row rows[] = {
        {"in the review", MeetingPhase::review, std::nullopt, true, u"说话人名称已更新，全文档和总结已替换"_s},
        {"while live", MeetingPhase::live, std::nullopt, true, u"说话人名称已更新，后续实时字幕将使用新名称"_s},
        {"voice refused", MeetingPhase::review, u"voice print too short"_s, false,
         u"本场姓名已保存，但声纹登记失败：voice print too short"_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Review fixture;
        fixture.host.phase = row.phase;
        fixture.client->voiceFailure = row.voiceFailure;
        fixture.client->stored = {segmentOf(1, u"对话人1"_s, 0), segmentOf(2, u"对话人2"_s, 1000)};
        fixture.host.segments = QList<Segment>(fixture.client->stored.cbegin(), fixture.client->stored.cend());
        fixture.host.liveSpeaker = u"对话人1"_s;
        fixture.review.storeReady(true);
        int gateChanges = 0;
        QObject::connect(&fixture.review, &MeetingReview::gatesChanged, [&] { ++gateChanges; });

        const bool renamed = test::awaitTask(
            fixture.review.renameSpeakers({{u"对话人1"_s, u"王芳"_s}}, qint64(1), u"person-7"_s));

        EXPECT_EQ(renamed, row.succeeds);
        EXPECT_EQ(fixture.client->renamedIn, u"m-1"_s);
        EXPECT_EQ(fixture.host.segments.at(0).speaker, u"王芳"_s);
        EXPECT_EQ(fixture.host.segments.at(1).speaker, u"对话人2"_s);
        EXPECT_EQ(fixture.host.liveSpeaker, u"王芳"_s);
        // The summary is reloaded only for a finished review.
        EXPECT_EQ(fixture.client->summaries, row.phase == MeetingPhase::review ? 1 : 0);
        if (row.succeeds) {
            EXPECT_EQ(fixture.client->remembered,
                      (std::vector<ScriptedClient::Voice>{{1, u"王芳"_s, u"person-7"_s}}));
            EXPECT_EQ(fixture.review.speakerEditError(), std::nullopt);
        } else {
            EXPECT_EQ(fixture.review.speakerEditError(), row.notice);
        }
        ASSERT_TRUE(fixture.host.notice.has_value());
        EXPECT_EQ(fixture.host.notice->message, row.notice);
        // Raised for the edit and lowered on every way out, which closed and reopened the gates.
        EXPECT_FALSE(fixture.review.isEditingSpeaker());
        EXPECT_TRUE(fixture.review.canEditSpeakers());
        EXPECT_GE(gateChanges, 2);
    }
}

// A tone of `totalMs` on both tracks of the meeting's recording.
void record(const QString &meetingID, qint64 totalMs)
{
    const qint64 frames = totalMs * 16;
    QByteArray bytes(static_cast<qsizetype>(frames * 2), '\0');
    for (qint64 i = 0; i < frames; ++i) {
        const auto sample = static_cast<qint16>(0.3 * 32767 * std::sin(2 * M_PI * 440 * double(i) / 16000));
        qToLittleEndian<qint16>(sample, bytes.data() + 2 * i);
    }
    MeetingAudioRecorder recorder(meetingID);
    recorder.append(AudioChunk{u"mic"_s, bytes, 16000, 1, 0, 0, 0, {}});
    recorder.append(AudioChunk{u"system"_s, bytes, 16000, 1, 0, 0, 0, {}});
    recorder.close();
}

TEST(MeetingReview, AnExportWhileTheRecordingPlaysWritesBothFilesAndLeavesThePlaybackAlone)
{
    TAVIK_REQUIRE_PULSE();
    QTemporaryDir dataHome;
    ASSERT_TRUE(dataHome.isValid());
    test::ScopedEnv dataEnv{"XDG_DATA_HOME", QFile::encodeName(dataHome.path())};
    record(u"m-1"_s, 20000);

    auto dialog = std::make_unique<FakeDialog>();
    const QString markdownPath = dataHome.filePath(u"m-1.md"_s);
    dialog->answer = SaveDialogAnswer{true, markdownPath};
    Review fixture(std::move(dialog));
    // An unfinished review: the record is built here from the transcript the backend keeps.
    fixture.client->stored = {segmentOf(1, u"对话人1"_s, 0)};
    fixture.host.segments = {segmentOf(1, u"对话人1"_s, 0)};
    fixture.review.storeError(u"复盘未完成：推理服务暂时不可用"_s);
    fixture.review.player().prepare(u"m-1"_s);
    fixture.review.togglePlayback();
    ASSERT_TRUE(fixture.review.player().isPlaying()) << fixture.review.playbackError().value_or(QString()).toStdString();

    ASSERT_TRUE(fixture.review.canExport());
    test::awaitTask(fixture.review.exportMarkdown());

    EXPECT_TRUE(QFileInfo::exists(markdownPath));
    EXPECT_GT(QFileInfo(dataHome.filePath(u"m-1.mp3"_s)).size(), 0);
    ASSERT_TRUE(fixture.host.notice.has_value());
    EXPECT_EQ(fixture.host.notice->message, u"已导出 m-1.md 和 m-1.mp3"_s);
    EXPECT_FALSE(fixture.review.isExporting());
    EXPECT_TRUE(fixture.review.player().isPlaying());
    EXPECT_EQ(fixture.review.playbackError(), std::nullopt);
    fixture.review.togglePlayback();
    EXPECT_FALSE(fixture.review.player().isPlaying());
}

} // namespace

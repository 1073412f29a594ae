// The view-model's share of speaker renames: the live caption renamed with the transcript and the
// batch editor's rename, against the stand-in backend on 127.0.0.1.
#include "AppModelFixture.h"
#include "AwaitTask.h"
#include "ScriptedMeeting.h"
#include "Segments.h"

#include "StandinBackend.h"
#include "StandinRealtime.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

class AppModelSpeakersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        test::awaitTask(
            fixture.settings.saveConnection(backend.origin().toString(), QString(), BackendNetworkRoute::direct));
        test::awaitTask(model.health().check());
        ASSERT_TRUE(model.health().client());
    }

    // A meeting started on the backend with speakers A, B, A, which its channel delivered, shown
    // live or in its review; an unfinished review is one whose finish the backend refused.
    void openMeeting(MeetingPhase phase, bool finished)
    {
        arrangement.reach(MeetingPhase::live);
        meetingID = model.meetingID();
        for (const auto &[speaker, start] : {std::pair{u"A"_s, 0}, {u"B"_s, 1000}, {u"A"_s, 2000}})
            arrangement.deliver(test::segment({.speaker = speaker, .start_ms = start}));
        if (phase == MeetingPhase::review) {
            if (!finished)
                backend.script("POST", u"/meetings/*/finish"_s, standin::ScriptedAnswer::failing(500));
            test::awaitTask(model.review().finish(true));
        }
        ASSERT_EQ(model.phase(), phase);
        ASSERT_EQ(model.review().isReady(), finished);
        ASSERT_EQ(model.segments().size(), 3);
        backend.clearReceived();
    }

    qsizetype requests(const QByteArray &method, const QString &pathEnd) const
    {
        return backend.receivedCount(method, pathEnd);
    }

    QStringList speakers() const
    {
        QStringList list;
        for (const Segment &segment : model.segments())
            list << segment.speaker;
        return list;
    }

    standin::StandinBackend backend;
    standin::StandinRealtime realtime{backend};
    test::AppModelFixture::Fakes fakes;
    test::AppModelFixture fixture{test::AppModelFixture::fakeCaptures(fakes)};
    AppModel &model = *fixture.model;
    test::ScriptedMeeting arrangement{model, realtime};
    QString meetingID;
};

TEST_F(AppModelSpeakersTest, LiveRenameChangesTheBackendTheTranscriptAndTheLiveSpeaker)
{
    openMeeting(MeetingPhase::live, false);
    // The newest segment, A's, is the live caption.
    ASSERT_EQ(model.liveCaption().speaker(), u"A"_s);
    // An earlier rename the backend refused left its error.
    backend.script("PATCH", u"/meetings/*/speakers"_s, standin::ScriptedAnswer::failing(500));
    EXPECT_FALSE(test::awaitTask(model.review().renameSpeakers({{u"B"_s, u"C"_s}}, std::nullopt, std::nullopt)));
    ASSERT_TRUE(model.review().speakerEditError());

    EXPECT_TRUE(test::awaitTask(model.review().renameSpeakers({{u"A"_s, u"王明"_s}}, std::nullopt, std::nullopt)));

    EXPECT_EQ(speakers(), (QStringList{u"王明"_s, u"B"_s, u"王明"_s}));
    EXPECT_EQ(backend.meeting(meetingID)->segments.front().speaker, u"王明"_s);
    EXPECT_EQ(model.liveCaption().speaker(), u"王明"_s);
    EXPECT_EQ(model.review().speakerEditError(), std::nullopt);
    EXPECT_EQ(requests("GET", u"/summary"_s), 0);
    EXPECT_EQ(model.notices().operationNotice()->message, u"说话人名称已更新，后续实时字幕将使用新名称"_s);
    EXPECT_EQ(model.review().speakerLabels(), (QStringList{u"B"_s, u"王明"_s}));
}

TEST_F(AppModelSpeakersTest, TheBatchEditorsMappingStartsTheRenameOnItsOwn)
{
    openMeeting(MeetingPhase::review, true);
    model.review().renameSpeakers(QVariantMap{{u"B"_s, u"Carol"_s}});
    EXPECT_TRUE(model.review().isEditingSpeaker());
    ASSERT_TRUE(test::waitUntil([&] { return !model.review().isEditingSpeaker(); }));
    EXPECT_EQ(speakers(), (QStringList{u"A"_s, u"Carol"_s, u"A"_s}));
}

} // namespace

// Playback of the review's recording through the view-model: a transcript row's selection by its
// segment's id and the toggle, heard on the test command's sound server.
#include "AppModelFixture.h"
#include "LogCapture.h"
#include "PulseTestServer.h"
#include "RecordedMeeting.h"
#include "ScriptedMeeting.h"
#include "Segments.h"
#include "WaitUntil.h"

#include "app/recording/MeetingAudioRecorder.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseIntrospection.h"
#include "platform/pulse/PulseRecordStream.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace tavik;
using test::recordTone;

namespace {

class AppModelPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVIK_REQUIRE_PULSE();
        client->meetingToCreate = u"played"_s;
    }

    // A reviewed meeting of the layout chosen on the start screen that plays its recording back,
    // whose transcript the backend lists as `segments`.
    void reviewOf(std::vector<Segment> segments)
    {
        client->reviewSegments = std::move(segments);
        model.liveControls().selectSessionMode(MeetingExperienceMode::meeting);
        meeting.reach(MeetingPhase::review);
    }

    void prepare(qint64 silentMs, qint64 totalMs)
    {
        recordTone(u"played"_s, silentMs, totalMs);
        model.review().player().prepare(u"played"_s);
        ASSERT_EQ(model.review().player().durationMilliseconds(), totalMs);
    }

    test::LogCapture log;
    test::AppModelFixture::Fakes fakes;
    std::shared_ptr<test::ScriptedBackendClient> client = std::make_shared<test::ScriptedBackendClient>();
    test::AppModelFixture fixture{test::ScriptedMeeting::seams(fakes, client)};
    AppModel &model = *fixture.model;
    // Its recordings, and those the tests write, in its private data folder.
    test::ScriptedMeeting meeting{model, *client};
};

TEST_F(AppModelPlaybackTest, ASelectedSegmentPlaysFromItsStartOnTheSoundServer)
{
    // Twenty silent seconds, then the tone where the second segment starts. Both spans are long so
    // that a slow probe on a loaded machine still hears the tone and never the start's silence.
    reviewOf({test::segment({.id = 1, .end_ms = 500}), test::segment({.id = 2, .start_ms = 20000, .end_ms = 20500})});
    prepare(20000, 40000);

    // A transcript row names its segment by id; an id that is gone selects nothing.
    model.review().selectPlaybackSegment(qint64(99));
    EXPECT_EQ(model.review().selectedPlaybackSegmentID(), std::nullopt);
    model.review().selectPlaybackSegment(qint64(2));
    EXPECT_EQ(model.review().selectedPlaybackSegmentID(), 2);
    EXPECT_EQ(model.review().player().positionMilliseconds(), 20000);
    EXPECT_TRUE(log.contains(u"meeting playback position selected meeting=played segment=2 start_ms=20000"_s));

    PulseConnection probeConnection(u"tavik-tests"_s);
    probeConnection.connect();
    std::atomic<float> peak = 0;
    std::unique_ptr<PulseRecordStream> probe;
    QElapsedTimer playing;
    playing.start();
    model.review().toggleMeetingPlayback();
    ASSERT_TRUE(model.review().player().isPlaying())
        << model.review().playbackError().value_or(QString()).toStdString();
    EXPECT_EQ(model.review().playbackError(), std::nullopt);
    {
        PulseLock lock(probeConnection);
        std::optional<quint32> ours;
        for (const PulseSinkInputInfo &input : PulseIntrospection::sinkInputs(probeConnection)) {
            if (input.name == u"meeting playback"_s
                && input.properties.value(u"application.process.id"_s)
                    == QString::number(QCoreApplication::applicationPid()))
                ours = input.index;
        }
        ASSERT_TRUE(ours.has_value()) << "the player's stream is not on the server";
        probe = std::make_unique<PulseRecordStream>(probeConnection, u"probe"_s, PulseStreamFormat{});
        probe->setOnData([&](const void *data, qsizetype bytes) {
            const auto *samples = static_cast<const float *>(data);
            for (qsizetype i = 0; data && i < bytes / 4; ++i)
                if (std::fabs(samples[i]) > peak)
                    peak = std::fabs(samples[i]);
        });
        probe->setMonitorStream(*ours);
        probe->connect(QString(), 640, false);
    }

    // From the start of the recording the tone would come only after twenty seconds.
    EXPECT_TRUE(
        test::waitUntil([&] { return peak.load() > 0.3f; }, int(std::max<qint64>(0, 15000 - playing.elapsed()))))
        << "peak " << peak.load();
    model.review().toggleMeetingPlayback();
    EXPECT_FALSE(model.review().player().isPlaying());
    EXPECT_GE(model.review().player().positionMilliseconds(), 20000);
    {
        PulseLock lock(probeConnection);
        probe.reset();
    }
}

} // namespace

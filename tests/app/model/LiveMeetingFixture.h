#pragma once

#include "AppModelFixture.h"
#include "AwaitTask.h"
#include "LogCapture.h"
#include "ScriptedMeeting.h"
#include "Segments.h"
#include "StandinBackend.h"
#include "StandinRealtime.h"
#include "WaitUntil.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

namespace tavik::test {

// A live meeting of the real view-model on the stand-in backend (127.0.0.1), started as a user
// starts one: the client validated by a health check, scripted captures, the meeting created
// there and both its channels opened through the client and read by the transport's loops. The
// transcript's model runs under the item-model tester.
class LiveMeetingFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(listening);
        fixture.settings.saveConnection(backend.origin().toString(), QString(), BackendNetworkRoute::direct);
        awaitTask(model().health().check());
        ASSERT_TRUE(model().health().client()) << model().health().stateMessage().toStdString();
        startMeeting(MeetingExperienceMode::meeting);
        tester = std::make_unique<QAbstractItemModelTester>(model().segmentList(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    void TearDown() override { awaitTask(model().transport().closeRealtimeConnections(true)); }

    // A meeting in the layout `mode`, chosen on the start screen: the live one is finished and
    // left first.
    void startMeeting(MeetingExperienceMode mode)
    {
        if (model().phase() != MeetingPhase::setup)
            arrangement.reach(MeetingPhase::setup);
        model().liveControls().selectSessionMode(mode);
        arrangement.reach(MeetingPhase::live);
        ASSERT_EQ(model().phase(), MeetingPhase::live);
        meeting = model().meetingID();
        ASSERT_TRUE(
            waitUntil([&] { return realtime.openAudioChannels() == 1 && realtime.openSubtitleChannels() == 1; }));
    }

    // Sends the segment on the subtitle channel (of this meeting unless it names another) and
    // waits until the model holds it as sent.
    Segment deliver(Segment value) { return arrangement.deliver(std::move(value)); }
    Segment translated(Segment value, const QString &translation = QStringLiteral("你好")) const
    {
        value.translation = translation;
        return value;
    }
    std::optional<QString> noticeText() const
    {
        const auto &notice = model().notices().operationNotice();
        return notice ? std::optional<QString>(notice->message) : std::nullopt;
    }

    AppModel &model() const { return *fixture.model; }

    LogCapture log;
    AppModelFixture::Fakes fakes;
    AppModelFixture fixture{AppModelFixture::fakeCaptures(fakes)};
    standin::StandinBackend backend;
    const bool listening = backend.listen(0);
    standin::StandinRealtime realtime{backend};
    ScriptedMeeting arrangement{model(), realtime};
    std::unique_ptr<QAbstractItemModelTester> tester;
    QString meeting;
};

} // namespace tavik::test

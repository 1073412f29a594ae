#pragma once

// A meeting on real parts and real time: the test command's sound server (or a test's own) with its
// virtual microphone and a player as the meeting application, the stand-in backend on 127.0.0.1,
// the recording in a private data folder.
#include "AppModelFixture.h"
#include "AwaitTask.h"
#include "LogCapture.h"
#include "PulseTestServer.h"
#include "ScopedEnv.h"
#include "WaitUntil.h"

#include "StandinBackend.h"
#include "StandinRealtime.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace tavik::test {

class EndToEndMeetingTest : public ::testing::Test {
protected:
    EndToEndMeetingTest() = default;
    // On the sound server at `server` instead of the test command's.
    explicit EndToEndMeetingTest(QString server) : soundServer(std::move(server)) {}

    LaunchSeams captures() const
    {
        LaunchSeams options;
        options.watchApplications = false;
        options.server = soundServer;
        return options;
    }

    void SetUp() override
    {
        if (soundServer.isEmpty())
            TAVIK_REQUIRE_PULSE();
        ASSERT_TRUE(listening);
        awaitTask(fixture.settings.saveConnection(backend.origin().toString(), QString(), BackendNetworkRoute::direct));
    }

    void TearDown() override
    {
        model.beginShutdown();
        awaitTask(model.waitForShutdown());
    }

    // From the start screen as the user reaches it: the lists loaded, the backend checked, the
    // previews running on the microphone and the chosen player.
    void reachSetupWith(qint64 playerPID)
    {
        awaitTask(model.bootstrap());
        ASSERT_TRUE(waitUntil([&] {
            awaitTask(model.captures().loadSystemApps());
            return std::any_of(model.captures().systemApps().cbegin(), model.captures().systemApps().cend(),
                               [playerPID](const CaptureApp &app) { return app.id == playerPID; });
        }));
        model.captures().selectSystemApplication(std::optional<qint32>(qint32(playerPID)));
        ASSERT_TRUE(
            waitUntil([&] { return log.contains(QStringLiteral("system audio preview started app=Meeting App")); }));
    }

    const QString soundServer;
    QTemporaryDir dataHome;
    ScopedEnv dataEnv{"XDG_DATA_HOME", QFile::encodeName(dataHome.path())};
    LogCapture log;
    standin::StandinBackend backend;
    const bool listening = backend.listen(0);
    standin::StandinRealtime realtime{backend};
    AppModelFixture fixture{captures(), &Clock::system()};
    AppModel &model = *fixture.model;
};

} // namespace tavik::test

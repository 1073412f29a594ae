/*
 * Plays a client against a private sound server, restarts that server, and checks that a client
 * started afterwards is still reported. The monitor's signal appends to one event list, and the
 * waits search that list by process ID. The watching flag has to be seen going down and coming
 * back before the second client plays.
 */
#include "app/capture/ApplicationChangeMonitor.h"
#include "core/session/ApplicationRefreshPolicy.h"

#include "CaptureTestSupport.h"
#include "PulseTestServer.h"

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;
using namespace Qt::StringLiterals;

namespace {

struct Event {
    QString name;
    qint32 processID;
};

TEST(ApplicationChangeMonitor, FollowsApplicationsAgainAfterTheSoundServerRestarts)
{
    PrivatePulseServer server;
    ASSERT_TRUE(server.isRunning()) << "a private pulseaudio could not be started";
    ApplicationChangeMonitor monitor(server.server());
    std::vector<Event> events;
    QObject::connect(&monitor, &ApplicationChangeMonitor::applicationChanged, &monitor,
                     [&events](const QString &name, const QString &, const QString &, qint32 processID) {
                         events.push_back({name, processID});
                     });
    ASSERT_TRUE(monitor.start());
    auto launched = [&events](qint64 pid) {
        return std::any_of(events.begin(), events.end(), [pid](const Event &e) {
            return e.name == ApplicationRefreshPolicy::applicationLaunched && e.processID == pid;
        });
    };
    {
        // The client lives only in this block, so its destructor runs before the restart.
        PaplayClient before(u"tone440.wav"_s, u"sink"_s, u"Before"_s, server.server());
        ASSERT_TRUE(waitUntil([&] { return launched(before.pid()); }));
    }

    server.restart();
    ASSERT_TRUE(server.isRunning()) << "the private pulseaudio did not start again";
    // The wait for false comes first: otherwise the wait for true could pass on the state left
    // from before the restart.
    ASSERT_TRUE(waitUntil([&] { return !monitor.isWatching(); }, 30000)) << "the restart went unnoticed";
    ASSERT_TRUE(waitUntil([&] { return monitor.isWatching(); }, 10000)) << "the monitor did not reconnect";

    PaplayClient after(u"tone440.wav"_s, u"sink"_s, u"After"_s, server.server());
    EXPECT_TRUE(waitUntil([&] { return launched(after.pid()); })) << "no event after the restart";
}

} // namespace

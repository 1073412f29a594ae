#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace tavik::test {

// The sound server that the test command starts (scripts/services.sh): empty when it runs,
// otherwise why it does not.
inline QString pulseUnavailableReason()
{
    const QString error = qEnvironmentVariable("TAVIK_TEST_PULSE_ERROR");
    if (!error.isEmpty())
        return error;
    if (qEnvironmentVariable("PULSE_SERVER").isEmpty())
        return QStringLiteral("no test sound server: run the tests through scripts/test.sh");
    return {};
}

// The test command runs the sound tests a second time on a private PipeWire with its PulseAudio
// server (scripts/lib/pipewire.sh), which says so here.
inline bool soundServerIsPipeWire()
{
    return qEnvironmentVariable("TAVIK_TEST_SOUND_SERVER") == QStringLiteral("pipewire");
}

// What a tone played at half scale into a null sink measures when recorded from it. PipeWire
// carries a mono stream through its stereo graph and back louder than PulseAudio does (3 dB on the
// test server, up to 12 dB reported elsewhere), so there it may reach full scale.
// When a loaded machine makes the feeding client skip, the resampler rings at the step the gap
// leaves, a little above the tone's own peak; a wrong gain (doubled, or full scale) stays far above.
struct HalfScaleTone {
    int peakMin = 16383 - 1500;
    int peakMax = soundServerIsPipeWire() ? 32767 : 16383 + 3500;
    double rmsMax = soundServerIsPipeWire() ? 32767 : 12500;
};

// Fails the test (it is not skipped) when the test sound server is missing.
#define TAVIK_REQUIRE_PULSE()                                                                                          \
    do {                                                                                                               \
        const QString reason = ::tavik::test::pulseUnavailableReason();                                                \
        if (!reason.isEmpty())                                                                                         \
            FAIL() << "the PulseAudio test server is unavailable: " << reason.toStdString();                           \
    } while (false)

inline QString audioFixture(const QString &name)
{
    return qEnvironmentVariable("TAVIK_TEST_FIXTURES") + u'/' + name;
}

// A real client of the sound server in its own process: paplay playing a fixture into a sink.
class PaplayClient {
public:
    // `server` empty: the test command's server.
    PaplayClient(const QString &fixture, const QString &sink, const QString &clientName, const QString &server = {})
    {
        if (!server.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("PULSE_SERVER"), server);
            m_process.setProcessEnvironment(env);
        }
        m_process.setProgram(QStringLiteral("paplay"));
        // A short buffer, as a call application asks for: the null sinks then play in small steps.
        m_process.setArguments({QStringLiteral("--device=") + sink, QStringLiteral("--client-name=") + clientName,
                                QStringLiteral("--latency-msec=50"),
                                fixture.startsWith(u'/') ? fixture : audioFixture(fixture)});
        m_process.start();
        m_process.waitForStarted();
    }
    ~PaplayClient()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// A meeting application that outlives its sound server: it plays a fixture into a sink again and
// again, and after the server went away as soon as one answers at the same address, always as the
// same process (its streams name the process id of the loop, which a capture follows).
class ReconnectingPlayer {
public:
    ReconnectingPlayer(const QString &fixture, const QString &sink, const QString &clientName, const QString &server)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), server);
        m_process.setProcessEnvironment(env);
        // A group of its own, so that its end takes the player it runs along.
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process.setProgram(QStringLiteral("sh"));
        // The pause keeps a loop whose server is away from spinning; it is the application's, not
        // the test's.
        m_process.setArguments({QStringLiteral("-c"),
                                QStringLiteral("while :; do PULSE_PROP=\"application.process.id=$$\" paplay "
                                               "--device=\"$1\" --client-name=\"$2\" --latency-msec=50 \"$3\"; "
                                               "sleep 0.2; done"),
                                QStringLiteral("player"), sink, clientName,
                                fixture.startsWith(u'/') ? fixture : audioFixture(fixture)});
        m_process.start();
        m_process.waitForStarted();
    }
    ~ReconnectingPlayer()
    {
        if (m_process.processId() > 0)
            ::kill(-pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished();
    }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// A sound server of one test's own, which the test may kill: a null sink "sink" and a microphone
// "mic" fed by "mic_feed". Server string in server().
class PrivatePulseServer {
public:
    // `socketOnly`: the server shares no memory with its clients, as one reached over a socket
    // that cannot carry it does; every byte of audio then travels through the socket.
    enum class Transport { sharedMemory, socketOnly };

    explicit PrivatePulseServer(Transport transport = Transport::sharedMemory) : m_transport(transport) { start(); }
    ~PrivatePulseServer() { kill(); }

    bool isRunning() const { return m_running; }
    QString server() const { return m_server; }
    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            resume();
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // A new daemon on the same socket, as after a restart of the user's sound server.
    void restart()
    {
        kill();
        QFile::remove(m_dir.path() + QStringLiteral("/native"));
        start();
    }
    // The daemon stops answering (SIGSTOP) until resume(): a hung server.
    void suspend() { ::kill(pid_t(m_process.processId()), SIGSTOP); }
    void resume() { ::kill(pid_t(m_process.processId()), SIGCONT); }

private:
    void start()
    {
        const QString dir = m_dir.path();
        m_server = QStringLiteral("unix:") + dir + QStringLiteral("/native");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
        env.insert(QStringLiteral("HOME"), dir);
        env.remove(QStringLiteral("PULSE_SERVER"));
        // Off the tests' session bus: two private daemons at once would contend for one bus name.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setProgram(QStringLiteral("pulseaudio"));
        m_process.setArguments({
            QStringLiteral("-n"),
            QStringLiteral("--daemonize=no"),
            QStringLiteral("--exit-idle-time=-1"),
            m_transport == Transport::socketOnly ? QStringLiteral("--disable-shm=yes")
                                                 : QStringLiteral("--disable-shm=no"),
            QStringLiteral("--disallow-exit"),
            QStringLiteral("--use-pid-file=no"),
            QStringLiteral("--log-level=error"),
            QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + dir
                + QStringLiteral("/native"),
            QStringLiteral("--load=module-null-sink sink_name=sink"),
            QStringLiteral("--load=module-null-sink sink_name=mic_feed"),
            QStringLiteral("--load=module-remap-source source_name=mic master=mic_feed.monitor"),
        });
        m_process.start();
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning
               && !QFileInfo::exists(dir + QStringLiteral("/native")))
            QThread::msleep(20);
        m_running = QFileInfo::exists(dir + QStringLiteral("/native"));
        // The socket appears before the modules after it are loaded; give them a moment.
        QThread::msleep(200);
    }

    Transport m_transport;
    QTemporaryDir m_dir;
    QString m_server;
    QProcess m_process;
    bool m_running = false;
};

// Holds a private server hung (suspended) for a scope. A watchdog resumes it after `limitMs`, so that
// a call that would wait for the hung server forever returns late and the test fails, not hangs.
class HungServerScope {
public:
    HungServerScope(PrivatePulseServer &server, int limitMs) : m_server(server)
    {
        m_server.suspend();
        m_watchdog = std::thread([this, limitMs] {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return m_done; });
            m_server.resume();
        });
    }
    ~HungServerScope()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_watchdog.join();
    }
    HungServerScope(const HungServerScope &) = delete;
    HungServerScope &operator=(const HungServerScope &) = delete;

private:
    PrivatePulseServer &m_server;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_watchdog;
};

} // namespace tavik::test

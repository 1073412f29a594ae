#include "ExitCheckedEnvironment.h"
#include "HostileServer.h"
#include "StandinBackend.h"
#include "StandinRealtime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using tavik::standin::AudioChannelBehaviour;
using tavik::standin::StandinBackend;
using tavik::standin::StandinMeeting;
using tavik::standin::StandinRealtime;
using tavik::test::HostileServer;
using tavik::test::RawRequest;

namespace {

const QString text = u"The quarterly planning meeting starts with a short review of last month. Sales grew in the "
                     u"northern region, while support tickets fell by a fifth after the new release. Next we discuss "
                     u"the hiring plan, the budget for the autumn conference and the schedule of the migration. "
                     u"Finally we assign owners for each action item and agree to meet again in two weeks."_s;

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Speech from espeak-ng, as 16 kHz mono 16-bit, cut or padded to exactly `seconds`.
QString speechWav(const QTemporaryDir &dir, int seconds)
{
    const QString raw = dir.filePath(u"raw.wav"_s);
    const QString wav = dir.filePath(u"speech-%1s.wav"_s.arg(seconds));
    QString spoken = text;
    for (int i = 0; i < seconds / 20; ++i)
        spoken += u' ' + text;
    if (!run(u"espeak-ng"_s, {u"-w"_s, raw, spoken}))
        return {};
    const QString length = QString::number(seconds);
    if (!run(u"sox"_s,
             {raw, u"-r"_s, u"16000"_s, u"-c"_s, u"1"_s, u"-b"_s, u"16"_s, wav, u"pad"_s, u"0"_s, length, u"trim"_s,
              u"0"_s, length}))
        return {};
    return wav;
}

struct ProbeRun {
    int exitCode = -1;
    QString output;
};

// Runs the probe while this process's event loop serves the stand-in, calling `meanwhile` on
// every turn.
ProbeRun probe(const QStringList &arguments, const std::function<void()> &meanwhile = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setProcessEnvironment(tavik::test::exitCheckedEnvironment());
    process.start(QStringLiteral(TAVIK_PROBE_PATH), arguments);
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < 110000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (meanwhile)
            meanwhile();
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(backend.listen(0));
    }

    QStringList arguments(const QString &wav, const QUrl &server = {}) const
    {
        return {u"--server"_s, (server.isEmpty() ? backend.origin() : server).toString(), u"--wav"_s, wav, u"--quiet"_s,
                u"--fast"_s};
    }

    QTemporaryDir dir;
    StandinBackend backend;
    StandinRealtime realtime{backend};
};

} // namespace

TEST_F(ProbeTest, StreamsAMinuteOfSpeechFastWithNoChunkLost)
{
    const QString wav = speechWav(dir, 60);
    ASSERT_FALSE(wav.isEmpty()) << "espeak-ng and sox make the fixture";
    const ProbeRun result = probe(arguments(wav));
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    // 60 s in 80 ms chunks, per source.
    EXPECT_TRUE(result.output.contains(
        u"chunks sent: mic=750 system=750 total=1500; expected=1500 archived=1500 error=0 deferred=0 lost=0"_s))
        << result.output.toStdString();
    EXPECT_TRUE(result.output.contains(u"latency sent -> archived ms: p50="_s));
    EXPECT_TRUE(result.output.contains(u"ms CPU per second of audio"_s));
    const StandinMeeting *meeting = backend.meeting(backend.lastMeetingID());
    ASSERT_TRUE(meeting);
    EXPECT_TRUE(meeting->finished);
    EXPECT_EQ((std::map<QString, qint64>{{u"mic"_s, 750}, {u"system"_s, 750}}), meeting->lastSequences);
    EXPECT_EQ(realtime.chunks(backend.lastMeetingID()).size(), 1500u);
    EXPECT_EQ(realtime.refusedFrames(), 0);
}

TEST_F(ProbeTest, ExitsNonZeroOnAFailedChunkAndOnARefusedHealthCheck)
{
    const QString wav = speechWav(dir, 3);
    ASSERT_FALSE(wav.isEmpty());

    AudioChannelBehaviour failing;
    failing.statusForSeq = {{3, "error"}};
    realtime.setAudioBehaviour(failing);
    const ProbeRun failedChunk = probe(arguments(wav));
    EXPECT_EQ(failedChunk.exitCode, 1);
    EXPECT_TRUE(failedChunk.output.contains(u"audio status: error source=mic seq=3"_s))
        << failedChunk.output.toStdString();
    EXPECT_TRUE(failedChunk.output.contains(u"probe: FAILED"_s));

    tavik::standin::ScriptedAnswer unavailable;
    unavailable.status = 503;
    unavailable.body = R"({"detail":"warming up"})";
    backend.script("GET", u"/health"_s, unavailable);
    const ProbeRun refused = probe(arguments(wav));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.output.contains(u"probe failed: "_s)) << refused.output.toStdString();
    EXPECT_TRUE(refused.output.contains(u"503"_s));
}

// Servers that misbehave at every step: each run ends with a clear error and exit status 1 within
// its time, never a crash, a hang or a success; a meeting is discarded only while its finish has
// not been accepted.
TEST_F(ProbeTest, AHostileServerGetsAClearErrorNeverASuccess)
{
    const QString wav = speechWav(dir, 3);
    ASSERT_FALSE(wav.isEmpty());

    // A raw server for what the stand-in cannot say: it answers health and creation like a
    // backend, and whatever the row asks elsewhere.
    const auto rawAnswer = [](const RawRequest &request, QTcpSocket &socket,
                              const std::function<bool(const RawRequest &, QTcpSocket &)> &odd) {
        if (odd(request, socket))
            return;
        if (request.target == "/health")
            socket.write(HostileServer::answer(200, QJsonDocument(StandinBackend::defaultHealthBody()).toJson()));
        else if (request.method == "POST" && request.target == "/meetings")
            socket.write(HostileServer::answer(200, R"({"meeting_id":"m-raw"})"));
        else
            socket.write(HostileServer::answer(204));
    };
    struct Row {
        const char *name;
        std::function<bool(const RawRequest &, QTcpSocket &)> raw; // unset: the stand-in serves
        std::function<void(StandinBackend &, StandinRealtime &)> script;
        QStringList said;
        bool discarded;
    };
    const auto scripted = [](QByteArray method, QString path, int code, QByteArray body) {
        return [=](StandinBackend &backend, StandinRealtime &) {
            backend.script(method, path, tavik::standin::ScriptedAnswer::withStatus(code, body));
        };
    };
    const auto status = [](QByteArray target, int code, QByteArray body) {
        return [=](const RawRequest &request, QTcpSocket &socket) {
            if (request.target != target)
                return false;
            socket.write(HostileServer::answer(code, body));
            return true;
        };
    };
    const Row rows[] = {
        {"418 on health",
         status("/health", 418, "short and stout"),
         {},
         {u"probe failed: server returned HTTP 418: short and stout"_s},
         false},
        {"407 on health",
         status("/health", 407, "proxy says no"),
         {},
         {u"probe failed: server returned HTTP 407: proxy says no"_s},
         false},
        {"health that is not JSON", status("/health", 200, "<html>hello</html>"), {}, {u"probe failed: "_s}, false},
        {"redirect loop",
         [](const RawRequest &request, QTcpSocket &socket) {
             if (request.target != "/health" && request.target != "/elsewhere")
                 return false;
             socket.write(HostileServer::answer(
                 307, {}, {{"location", request.target == "/health" ? "/elsewhere" : "/health"}}));
             return true;
         },
         {},
         {u"probe failed: "_s, u"重定向次数过多。"_s},
         false},
        {"connection dropped on creation",
         [](const RawRequest &request, QTcpSocket &socket) {
             if (request.target != "/meetings")
                 return false;
             socket.abort();
             return true;
         },
         {},
         {u"probe failed: "_s, u"网络连接已中断。"_s},
         false},
        {"audio handshake refused",
         status("/ws/audio", 431, "headers too large"),
         {},
         {u"probe failed: "_s, u"431"_s},
         true},
        {"creation refused",
         {},
         scripted("POST", u"/meetings"_s, 400, R"({"detail":"unknown language"})"),
         {u"probe failed: server returned HTTP 400: {\"detail\":\"unknown language\"}"_s},
         false},
        {"finish refused",
         {},
         scripted("POST", u"/meetings/*/finish"_s, 409, "busy"),
         {u"probe failed: server returned HTTP 409: busy"_s},
         true},
        {"finish refused with a body that is not UTF-8",
         {},
         scripted("POST", u"/meetings/*/finish"_s, 409, "\xff"),
         {u"probe failed: "_s, u"409"_s},
         true},
        {"finish accepted with an undecodable answer",
         {},
         scripted("POST", u"/meetings/*/finish"_s, 200, "{\"meeting_id\": "),
         {u"meeting: finish answer unusable, meeting meeting-"_s, u"kept"_s},
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        HostileServer hostile;
        ASSERT_TRUE(hostile.listen());
        const size_t deletesBefore = std::count_if(backend.received().begin(), backend.received().end(),
                                                   [](const auto &r) { return r.method == "DELETE"; });
        QUrl server;
        if (row.raw) {
            hostile.setHandler(
                [&](const RawRequest &request, QTcpSocket &socket) { rawAnswer(request, socket, row.raw); });
            server = hostile.origin();
        } else {
            row.script(backend, realtime);
        }
        QElapsedTimer elapsed;
        elapsed.start();
        const ProbeRun result = probe(arguments(wav, server));
        const std::string output = result.output.toStdString();
        EXPECT_EQ(result.exitCode, 1) << output;
        EXPECT_LT(elapsed.elapsed(), 60000) << output;
        EXPECT_TRUE(result.output.contains(u"probe: FAILED"_s)) << output;
        EXPECT_FALSE(result.output.contains(u"probe: OK"_s)) << output;
        for (const QString &text : row.said)
            EXPECT_TRUE(result.output.contains(text)) << text.toStdString() << "\n" << output;
        EXPECT_EQ(result.output.contains(u"meeting: discarded"_s), row.discarded) << output;
        if (row.raw) {
            const bool deleted = std::any_of(hostile.requests().begin(), hostile.requests().end(),
                                             [](const RawRequest &r) { return r.method == "DELETE"; });
            EXPECT_EQ(deleted, row.discarded);
        } else {
            const size_t deletes = std::count_if(backend.received().begin(), backend.received().end(),
                                                 [](const auto &r) { return r.method == "DELETE"; });
            EXPECT_EQ(deletes > deletesBefore, row.discarded);
        }
        realtime.setAudioBehaviour({});
    }
}

// Acknowledgements that never confirm everything, and health answers the application would
// refuse: each run ends in time with exit status 1, never a hang or a success.
TEST_F(ProbeTest, NeverClaimsSuccessForAudioThatWasNotArchived)
{
    const QString wav = speechWav(dir, 2);
    ASSERT_FALSE(wav.isEmpty());
    const auto everySeq = [](const QByteArray &status) {
        AudioChannelBehaviour behaviour;
        for (qint64 seq = 1; seq <= 40; ++seq)
            behaviour.statusForSeq[seq] = status;
        return behaviour;
    };
    AudioChannelBehaviour withheld;
    withheld.withholdAcks = true;
    // The run's deadline ends the wait for acknowledgements.
    const QString timedOut = u"chunks not archived: the deadline of 8 s passed"_s;
    QJsonObject notOk = StandinBackend::defaultHealthBody();
    notOk.insert(u"ok"_s, false);
    QJsonObject noEncodings = StandinBackend::defaultHealthBody();
    noEncodings.insert(u"audio_encodings"_s, QJsonArray());
    QJsonObject noLanguage = StandinBackend::defaultHealthBody();
    QJsonObject speech = noLanguage.value(u"speech_engine"_s).toObject();
    speech.insert(u"supported_source_langs"_s, QJsonArray{u"de"_s});
    noLanguage.insert(u"speech_engine"_s, speech);
    struct Row {
        const char *name;
        AudioChannelBehaviour audio;
        std::optional<QJsonObject> health;
        QString said;
    };
    const Row rows[] = {
        {"acknowledgements withheld", withheld, std::nullopt, timedOut},
        {"only deferred", everySeq("deferred"), std::nullopt, u"audio status: deferred source=mic seq=1"_s},
        {"only skip", everySeq("skip"), std::nullopt, timedOut},
        {"health not ok", {}, notOk, u"probe failed: "_s},
        {"no audio encodings", {}, noEncodings, u"probe failed: "_s},
        {"no supported language", {}, noLanguage, u"probe failed: "_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        realtime.setAudioBehaviour(row.audio);
        backend.setHealthBody(row.health.value_or(StandinBackend::defaultHealthBody()));
        QElapsedTimer elapsed;
        elapsed.start();
        const ProbeRun result = probe(arguments(wav) << u"--deadline"_s << u"8"_s);
        const std::string output = result.output.toStdString();
        EXPECT_EQ(result.exitCode, 1) << output;
        EXPECT_LT(elapsed.elapsed(), 40000) << output;
        EXPECT_TRUE(result.output.contains(u"probe: FAILED"_s)) << output;
        EXPECT_TRUE(result.output.contains(row.said)) << row.said.toStdString() << "\n" << output;
        EXPECT_FALSE(result.output.contains(u"meeting: finished"_s)) << output;
    }
    realtime.setAudioBehaviour({});
    backend.setHealthBody(StandinBackend::defaultHealthBody());
}

// Channels dropped again and again while it streams: the probe reconnects as the application does,
// loses no chunk, finishes the meeting and says how often and for how long it was cut off.
TEST_F(ProbeTest, ReconnectsDroppedChannelsAndLosesNoChunk)
{
    const QString wav = speechWav(dir, 6);
    ASSERT_FALSE(wav.isEmpty());
    AudioChannelBehaviour dropping;
    // Each channel confirms twenty chunks and goes while at least one more is owed its (held)
    // acknowledgement. Counted in acknowledgements, not in chunks received: a slow reconnect sends
    // its backlog in a burst, and a channel dropped after so many chunks would then go before
    // confirming any.
    dropping.dropAfterAcks = 20;
    dropping.dropStyle = tavik::standin::DropStyle::alternate;
    dropping.ackDelayMs = 40;
    realtime.setAudioBehaviour(dropping);

    // At a live meeting's pace: the channels drop while the audio still comes in.
    QStringList args = arguments(wav);
    args.removeAll(u"--fast"_s);
    const ProbeRun result = probe(args);
    const std::string output = result.output.toStdString();
    EXPECT_EQ(result.exitCode, 0) << output;
    // 6 s in 80 ms chunks, per source.
    EXPECT_TRUE(result.output.contains(u"archived=150 error=0 deferred=0 lost=0"_s)) << output;
    static const QRegularExpression figures(
        u"reconnects: (\\d+) after (\\d+) channel failures \\(0 attempts failed\\); longest drop -> next acknowledgement ms: (\\d+)"_s);
    const QRegularExpressionMatch match = figures.match(result.output);
    ASSERT_TRUE(match.hasMatch()) << output;
    EXPECT_GE(match.captured(1).toInt(), 4) << output;
    EXPECT_LE(match.captured(1).toInt(), realtime.droppedChannels()) << output;
    EXPECT_GE(match.captured(3).toInt(), 250) << output; // no reconnect comes sooner

    const StandinMeeting *meeting = backend.meeting(backend.lastMeetingID());
    ASSERT_TRUE(meeting);
    EXPECT_TRUE(meeting->finished);
    EXPECT_EQ((std::map<QString, qint64>{{u"mic"_s, 75}, {u"system"_s, 75}}), meeting->lastSequences);
    const QJsonObject sources = StandinBackend::archiveJson(*meeting).value(u"sources"_s).toObject();
    for (const QString &source : {u"mic"_s, u"system"_s}) {
        EXPECT_EQ(sources.value(source).toObject().value(u"chunks"_s).toInteger(), 75) << source.toStdString();
        EXPECT_TRUE(sources.value(source).toObject().value(u"missing"_s).toArray().isEmpty());
    }
    realtime.setAudioBehaviour({});
}

// A server that takes every reconnect and drops it at once while the audio still streams, or one
// that never acknowledges anything: the overall deadline ends the run with a plain failure, the
// meeting kept with the audio the backend got.
TEST_F(ProbeTest, TheDeadlineEndsARunThatCannotSucceed)
{
    // Far beyond what health, creation and opening the channels take on a loaded machine (a deadline
    // that passes before any audio goes out ends the run with the meeting discarded); the real-time
    // input outlasts it, so that it passes while the audio still streams.
    constexpr int deadlineSeconds = 12;
    const QString longWav = speechWav(dir, 2 * deadlineSeconds);
    const QString shortWav = speechWav(dir, 4);
    ASSERT_FALSE(longWav.isEmpty() || shortWav.isEmpty());
    AudioChannelBehaviour droppedAtOnce;
    droppedAtOnce.dropAfterMs = 0;
    droppedAtOnce.dropStyle = tavik::standin::DropStyle::alternate;
    AudioChannelBehaviour silent;
    silent.withholdAcks = true;
    struct Row {
        const char *name;
        AudioChannelBehaviour audio;
        bool fast;
        QString wav;
        QStringList said;
    };
    const Row rows[] = {
        {"every channel dropped as soon as it opens, in real time",
         droppedAtOnce,
         false,
         longWav,
         {u"实时连接再次中断"_s, u"none since the last drop"_s}},
        {"no acknowledgement ever",
         silent,
         true,
         shortWav,
         {u"chunks not archived: the deadline of %1 s passed"_s.arg(deadlineSeconds)}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        realtime.setAudioBehaviour(row.audio);
        QStringList args = arguments(row.wav) << u"--deadline"_s << QString::number(deadlineSeconds);
        if (!row.fast)
            args.removeAll(u"--fast"_s);
        const ProbeRun result = probe(args);
        const std::string output = result.output.toStdString();
        EXPECT_EQ(result.exitCode, 1) << output;
        // The probe's own monotonic measure: never before the deadline it states (a coarse timer
        // ended 5 s runs after 4.97 s), and the run does end.
        const QRegularExpressionMatch passed =
            QRegularExpression(u"probe: the deadline of %1 s passed after ([0-9.]+) s"_s.arg(deadlineSeconds))
                .match(result.output);
        ASSERT_TRUE(passed.hasMatch()) << output;
        EXPECT_GE(passed.captured(1).toDouble(), deadlineSeconds) << output;
        for (const QString &text : row.said)
            EXPECT_TRUE(result.output.contains(text)) << text.toStdString() << "\n" << output;
        EXPECT_FALSE(result.output.contains(u"meeting: discarded"_s)) << output;
        EXPECT_TRUE(result.output.contains(u"kept for inspection"_s)) << output;
        EXPECT_TRUE(result.output.contains(u"probe: FAILED"_s)) << output;
        EXPECT_FALSE(result.output.contains(u"meeting: finished"_s)) << output;
    }
    realtime.setAudioBehaviour({});
}

// A backend that stops acknowledging for a while, in fast mode: the input waits for it and is fed
// whole once it answers again, however long past the application's drain deadline (20 s) that
// is; a pause that outlasts the run's deadline fails and says where the input stopped. Never an
// OK with fewer chunks than the input makes. The rows run side by side, each on its own stand-in,
// so that the longest pause is the wall time of the whole table.
TEST_F(ProbeTest, APausedBackendHoldsTheInputUpAndNeverShortensIt)
{
    using namespace std::chrono_literals;
    // Chunks of a second, four of them in flight: the window is full long before the input ends.
    QJsonObject health = StandinBackend::defaultHealthBody();
    health.insert(u"client_audio_chunk_ms"_s, 1000);
    QJsonObject assembly = health.value(u"utterance_assembly"_s).toObject();
    assembly.insert(u"mode"_s, u"fixed"_s);
    health.insert(u"utterance_assembly"_s, assembly);
    const QString wav = speechWav(dir, 31);
    ASSERT_FALSE(wav.isEmpty());
    constexpr qint64 perSource = 31;
    constexpr std::chrono::milliseconds drainDeadline = 20s;
    struct Row {
        const char *name;
        std::chrono::milliseconds pause; // from the first chunk the stand-in receives
        std::optional<int> deadlineSeconds;
        bool archived;
    };
    const Row rows[] = {
        {"no pause", 0ms, std::nullopt, true},
        {"paused for most of the drain deadline", drainDeadline * 9 / 10, std::nullopt, true},
        {"paused past the drain deadline", drainDeadline * 5 / 4, std::nullopt, true},
        {"paused past the run's deadline", drainDeadline * 5 / 4, 12, false},
    };
    struct Running {
        std::unique_ptr<StandinBackend> backend = std::make_unique<StandinBackend>();
        std::unique_ptr<StandinRealtime> realtime = std::make_unique<StandinRealtime>(*backend);
        std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
        bool releaseScheduled = false;
    };
    std::vector<Running> running(std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        Running &run = running[i];
        ASSERT_TRUE(run.backend->listen(0));
        run.backend->setHealthBody(health);
        if (rows[i].pause > 0ms)
            run.realtime->holdAcknowledgements();
        QStringList args = arguments(wav, run.backend->origin());
        if (rows[i].deadlineSeconds)
            args << u"--deadline"_s << QString::number(*rows[i].deadlineSeconds);
        run.process->setProcessChannelMode(QProcess::SeparateChannels);
        run.process->setProcessEnvironment(tavik::test::exitCheckedEnvironment());
        run.process->start(QStringLiteral(TAVIK_PROBE_PATH), args);
    }
    const auto allEnded = [&] {
        return std::all_of(running.begin(), running.end(),
                           [](const Running &run) { return run.process->state() == QProcess::NotRunning; });
    };
    QElapsedTimer timer;
    timer.start();
    while (!allEnded() && timer.elapsed() < 110000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (size_t i = 0; i < std::size(rows); ++i) {
            Running &run = running[i];
            if (rows[i].pause > 0ms && !run.releaseScheduled
                && !run.realtime->chunks(run.backend->lastMeetingID()).empty()) {
                run.releaseScheduled = true;
                QTimer::singleShot(rows[i].pause, Qt::PreciseTimer, run.realtime.get(),
                                   [realtime = run.realtime.get()] { realtime->releaseAcknowledgements(); });
            }
        }
    }
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const Running &run = running[i];
        if (run.process->state() != QProcess::NotRunning) {
            run.process->kill();
            run.process->waitForFinished();
        }
        const std::string output = QString::fromUtf8(run.process->readAllStandardOutput()).toStdString();
        const QString said = QString::fromStdString(output);
        const int exitCode = run.process->exitStatus() == QProcess::NormalExit ? run.process->exitCode() : -1;
        const StandinMeeting *meeting = run.backend->meeting(run.backend->lastMeetingID());
        ASSERT_TRUE(meeting) << output;
        if (rows[i].archived) {
            // A sanitizer's report at exit goes to the error channel.
            EXPECT_EQ(exitCode, 0) << output << run.process->readAllStandardError().toStdString();
            EXPECT_TRUE(said.contains(u"expected=62 archived=62 error=0 deferred=0 lost=0"_s)) << output;
            EXPECT_TRUE(meeting->finished) << output;
            EXPECT_EQ((std::map<QString, qint64>{{u"mic"_s, perSource}, {u"system"_s, perSource}}),
                      meeting->lastSequences);
        } else {
            EXPECT_EQ(exitCode, 1) << output;
            const QRegularExpressionMatch stopped =
                QRegularExpression(u"streaming: feeding stopped after ([0-9.]+) of 31.00 s of audio per source \\(\\d+ "
                                   u"of 31 chunks cut\\): "
                                   u"the deadline of 12 s passed"_s)
                    .match(said);
            ASSERT_TRUE(stopped.hasMatch()) << output;
            // The figure is what went out, not the input's length.
            EXPECT_TRUE(said.contains(u"streaming: "_s + stopped.captured(1) + u" s of audio per source in "_s))
                << output;
            EXPECT_TRUE(said.contains(u"probe: FAILED"_s)) << output;
            EXPECT_FALSE(meeting->finished) << output;
        }
        // Whatever happened, an OK means the whole input is on the backend.
        if (said.contains(u"probe: OK"_s)) {
            EXPECT_EQ(run.realtime->chunks(run.backend->lastMeetingID()).size(), size_t(2 * perSource)) << output;
        }
    }
}

// A backend that stops acknowledging as the input ends: the wait for the last acknowledgements is
// the run's deadline's to end, not the application's own drain limit (20 s), and the run succeeds
// once the backend answers again well past that limit.
TEST_F(ProbeTest, APauseAtTheEndIsWaitedOutWithinTheDeadline)
{
    using namespace std::chrono_literals;
    const QString wav = speechWav(dir, 3);
    ASSERT_FALSE(wav.isEmpty());
    // From the first chunk: 3 s of input in real time, then more than the drain limit.
    constexpr std::chrono::milliseconds pause = 3s + 20s + 5s;
    realtime.holdAcknowledgements();
    bool releaseScheduled = false;
    QStringList args = arguments(wav) << u"--deadline"_s << u"90"_s;
    args.removeAll(u"--fast"_s);
    QElapsedTimer elapsed;
    elapsed.start();
    const ProbeRun result = probe(args, [&] {
        if (!releaseScheduled && !realtime.chunks(backend.lastMeetingID()).empty()) {
            releaseScheduled = true;
            QTimer::singleShot(pause, Qt::PreciseTimer, &realtime, [this] { realtime.releaseAcknowledgements(); });
        }
    });
    const std::string output = result.output.toStdString();
    EXPECT_EQ(result.exitCode, 0) << output;
    EXPECT_GE(elapsed.elapsed(), pause.count()) << output;
    // 3 s in 80 ms chunks, per source.
    EXPECT_TRUE(result.output.contains(u"expected=76 archived=76 error=0 deferred=0 lost=0"_s)) << output;
    EXPECT_TRUE(result.output.contains(u"streaming: 3.00 s of audio per source in "_s)) << output;
    const StandinMeeting *meeting = backend.meeting(backend.lastMeetingID());
    ASSERT_TRUE(meeting);
    EXPECT_TRUE(meeting->finished);
}

// A whole meeting of the real view-model, as a user runs one: the test sound server's microphone
// and a meeting application both playing speech, the real captures, the stand-in backend as its
// own process over real sockets, from the start through the live meeting and its finish to the
// review, while the stand-in drops channels, holds acknowledgements, refuses upgrades and is
// restarted. Nothing the client cut may be lost, nothing may appear that it did not cut.
//
// TAVIK_FAULT_MEETING_SECONDS sets the meeting's length (60 s by default; scripts/bench.sh runs
// 600 s and reads the figures this prints).
#include "AppModelFixture.h"
#include "AwaitTask.h"
#include "CountingCaptures.h"
#include "PulseTestServer.h"
#include "StandinFaultDriver.h"
#include "WaitUntil.h"

#include "app/capture/CapturePermissions.h"
#include "app/capture/PulseCaptureSources.h"
#include "app/recording/MeetingAudioRecorder.h"
#include "platform/audio/SoundFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <limits>
#include <set>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

const QStringList sources{u"mic"_s, u"system"_s};

qint64 meetingSeconds()
{
    bool ok = false;
    const qint64 seconds = qEnvironmentVariableIntValue("TAVIK_FAULT_MEETING_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : 60;
}

// The speech fixture repeated for at least `seconds`, beside it, so that one player speaks all
// meeting long. Returns the fixture's name, or nothing when sox failed.
QString loopedSpeech(qint64 seconds)
{
    const QString name = u"speech-loop.wav"_s;
    const auto run = [](const QString &program, const QStringList &arguments) -> std::optional<QByteArray> {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        return process.readAllStandardOutput();
    };
    const std::optional<QByteArray> length = run(u"soxi"_s, {u"-D"_s, test::audioFixture(u"speech.wav"_s)});
    const double fixtureSeconds = length ? length->trimmed().toDouble() : 0;
    if (fixtureSeconds <= 0)
        return {};
    const QString repeats = QString::number(qint64(double(seconds) / fixtureSeconds) + 1);
    return run(u"sox"_s, {test::audioFixture(u"speech.wav"_s), test::audioFixture(name), u"repeat"_s, repeats})
        ? name
        : QString();
}

// Counts the client's reconnects in its log, passing every line on.
class ReconnectCounter {
public:
    ReconnectCounter()
    {
        s_counter = this;
        m_previous = qInstallMessageHandler(&ReconnectCounter::handle);
    }
    ~ReconnectCounter()
    {
        qInstallMessageHandler(m_previous);
        s_counter = nullptr;
    }
    int succeeded() const { return m_succeeded; }
    int failed() const { return m_failed; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (ReconnectCounter *counter = s_counter) {
            if (message.startsWith(u"realtime reconnect succeeded"_s))
                ++counter->m_succeeded;
            else if (message.startsWith(u"realtime reconnect failed"_s))
                ++counter->m_failed;
            if (counter->m_previous)
                counter->m_previous(type, context, message);
        }
    }

    static inline std::atomic<ReconnectCounter *> s_counter{nullptr};
    QtMessageHandler m_previous = nullptr;
    std::atomic<int> m_succeeded{0};
    std::atomic<int> m_failed{0};
};

double residentMegabytes()
{
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

qint64 processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// What the archive holds of one source.
struct ArchivedSource {
    std::set<qint64> sequences;
    qint64 durationMs = 0;
    qint64 duplicates = 0;
};

std::map<QString, ArchivedSource> archivedSources(const QJsonObject &archive)
{
    std::map<QString, ArchivedSource> result;
    for (const QJsonValue &value : archive.value(u"chunks"_s).toArray()) {
        const QJsonObject chunk = value.toObject();
        ArchivedSource &source = result[chunk.value(u"source"_s).toString()];
        source.sequences.insert(chunk.value(u"seq"_s).toInteger());
        source.durationMs += chunk.value(u"end_ms"_s).toInteger() - chunk.value(u"start_ms"_s).toInteger();
        source.duplicates += chunk.value(u"duplicates"_s).toInteger();
    }
    return result;
}

// The first few members of a set, for a failure message.
std::string sample(const std::vector<qint64> &values)
{
    QStringList shown;
    for (size_t i = 0; i < values.size() && i < 20; ++i)
        shown << QString::number(values[i]);
    if (values.size() > 20)
        shown << u"… (%1 in all)"_s.arg(values.size());
    return shown.join(u", "_s).toStdString();
}

bool claimsFailure(const std::optional<UserNotice> &notice)
{
    return notice
        && (notice->level == UserNotice::Level::error || notice->message.contains(u"失败"_s)
            || notice->message.contains(u"中断"_s));
}

std::string describe(const std::optional<UserNotice> &notice)
{
    return notice ? notice->message.toStdString() : std::string("(none)");
}

// Lets the event loop run until at most `chunks` are still queued; false once the queue has not
// shrunk for 30 s.
bool waitForUpload(const MeetingTransport &transport, size_t chunks)
{
    const auto queued = [&] { return transport.pendingAudio().size(); };
    size_t fewest = queued();
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    return test::waitUntil(
               [&] {
                   if (queued() < fewest) {
                       fewest = queued();
                       sinceProgress.restart();
                   }
                   return queued() <= chunks || sinceProgress.elapsed() > 30000;
               },
               std::numeric_limits<int>::max())
        && queued() <= chunks;
}

// The sound server's own captures, each behind the ledger.
LaunchSeams countedCaptures(test::CutLedger &ledger)
{
    LaunchSeams options;
    options.watchApplications = false;
    options.microphone = std::make_unique<test::CountingMicCapture>(
        std::make_unique<PulseMicCaptureSource>(QString(), CapturePermissions::system(), Clock::system()), ledger);
    options.application = std::make_unique<test::CountingSystemCapture>(
        std::make_unique<PulseSystemCaptureSource>(QString(), CapturePermissions::system(), Clock::system()), ledger);
    return options;
}

// Until the model finishes a meeting itself: everything acknowledged, then the finish request
// with the last sequences the capture fence holds, which is what the model's finish sends.
// The user's finish, transcript only: drain, fence, the finish request, then the review.
void finishMeeting(AppModel &model)
{
    test::awaitTask(model.review().finish(false));
}

} // namespace

TEST(MeetingUnderFaultsTest, NothingIsLostThroughDropsRefusalsHeldAcknowledgementsAndARestart)
{
    TAVIK_REQUIRE_PULSE();
    const qint64 seconds = meetingSeconds();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString speech = loopedSpeech(seconds + 60);
    ASSERT_FALSE(speech.isEmpty()) << "sox could not loop the speech fixture";

    test::StandinFaultDriver standin(QStringLiteral(TAVIK_STANDIN_PATH), dir.filePath(u"standin-state"_s));
    ASSERT_TRUE(standin.start()) << standin.failures().join(u'\n').toStdString();

    ReconnectCounter reconnects;
    test::CutLedger ledger;
    test::AppModelFixture client(countedCaptures(ledger), &Clock::system());
    AppModel &model = *client.model;
    test::awaitTask(
        client.settings.saveConnection(standin.origin().toString(), QString(), BackendNetworkRoute::direct));

    // The start screen as the user reaches it: lists loaded, backend checked, both previews running.
    test::PaplayClient voice(speech, u"mic_feed"_s, u"Speaker"_s);
    test::PaplayClient application(speech, u"meeting"_s, u"Meeting App"_s);
    Q_UNUSED(voice);
    test::awaitTask(model.bootstrap());
    ASSERT_EQ(model.captures().selectedMicID(), u"tavik_mic"_s);
    ASSERT_TRUE(test::waitUntil([&] {
        auto loading = model.captures().loadSystemApps();
        test::awaitTask(std::move(loading));
        return std::any_of(model.captures().systemApps().cbegin(), model.captures().systemApps().cend(),
                           [&](const CaptureApp &app) { return app.id == application.pid(); });
    })) << "the meeting application never appeared in the list";
    model.captures().selectSystemApplication(std::optional<qint32>(qint32(application.pid())));
    ASSERT_TRUE(test::waitUntil([&] { return model.canStart(); })) << model.health().stateMessage().toStdString();

    test::awaitTask(model.session().start());
    ASSERT_EQ(model.phase(), MeetingPhase::live) << describe(model.notices().operationNotice());
    // Every mode starts a meeting with the microphone muted: the speaker unmutes it.
    model.liveControls().toggleMicrophoneMute();
    const QString meetingID = model.meetingID();

    // The live meeting under the schedule, sampling the process as it goes.
    QElapsedTimer wall;
    wall.start();
    const qint64 cpuAtStart = processCpuMs();
    std::optional<double> residentAtMinute;
    standin.run(seconds * 1000, [&] { return model.transport().lastAcknowledgedSequences(); });
    test::waitUntil(
        [&] {
            if (!residentAtMinute && wall.elapsed() >= 60000)
                residentAtMinute = residentMegabytes();
            return wall.elapsed() >= seconds * 1000;
        },
        int(seconds * 1000 + 1000));
    standin.stop();
    const double cpuShare = double(processCpuMs() - cpuAtStart) / double(std::max<qint64>(wall.elapsed(), 1));
    if (!residentAtMinute)
        residentAtMinute = residentMegabytes();

    // The last fault has passed: both channels come back and no failure is claimed any more.
    const bool recovered = test::waitUntil(
        [&] {
            MeetingTransport &transport = model.transport();
            return transport.hasAudioChannel() && transport.hasSubtitleChannel() && !transport.isReconnectPending()
                && !transport.lastAudioFailure() && !claimsFailure(model.notices().operationNotice());
        },
        30000);
    EXPECT_TRUE(recovered) << "notice: " << describe(model.notices().operationNotice());
    EXPECT_EQ(model.phase(), MeetingPhase::live);
    const size_t backlogAtEnd = model.transport().pendingAudio().size();
    // A loaded machine (sanitizers, other programs) can leave the upload far behind real time,
    // and the finish's drain rightly gives up after 20 s. What this test checks is that nothing is
    // lost, so the captures stop first (the finish's own first step, which it then skips) and the
    // upload gets to catch up, for as long as it keeps moving, to what a drain handles at once.
    test::awaitTask(model.captureIntake().prepareForReview());
    EXPECT_TRUE(waitForUpload(model.transport(), 100)) << model.transport().pendingAudio().size() << " chunks stuck";

    finishMeeting(model);
    const double residentAtEnd = residentMegabytes();
    EXPECT_EQ(model.phase(), MeetingPhase::review);
    EXPECT_TRUE(model.review().isReady());
    EXPECT_FALSE(model.review().error()) << model.review().error().value_or(QString()).toStdString();
    for (const QString &source : sources) {
        EXPECT_TRUE(std::any_of(model.segments().cbegin(), model.segments().cend(),
                                [&](const Segment &segment) { return segment.source == source; }))
            << "the review holds no segment of " << source.toStdString();
    }

    // Every chunk cut is archived once, nothing else is.
    const QJsonObject archive = standin.archive(meetingID);
    EXPECT_TRUE(standin.failures().isEmpty()) << standin.failures().join(u'\n').toStdString();
    const std::map<QString, test::CutLedger::Source> cut = ledger.sources();
    const std::map<QString, ArchivedSource> archived = archivedSources(archive);
    qint64 cutCount = 0;
    qint64 archivedCount = 0;
    for (const QString &source : sources) {
        SCOPED_TRACE(source.toStdString());
        const auto cutSource = cut.find(source);
        ASSERT_NE(cutSource, cut.end()) << "the capture cut nothing";
        const std::map<qint64, qint64> &cutDurations = cutSource->second.durationsMs;
        EXPECT_EQ(cutSource->second.recutSequences, 0);
        EXPECT_EQ(cutDurations.begin()->first, 1);
        EXPECT_EQ(cutDurations.rbegin()->first, qint64(cutDurations.size())) << "the sequences cut have gaps";
        const ArchivedSource &stored = archived.count(source) ? archived.at(source) : ArchivedSource{};
        std::vector<qint64> lost;
        std::vector<qint64> foreign;
        for (const auto &[seq, duration] : cutDurations) {
            if (!stored.sequences.count(seq))
                lost.push_back(seq);
        }
        for (qint64 seq : stored.sequences) {
            if (!cutDurations.count(seq))
                foreign.push_back(seq);
        }
        EXPECT_TRUE(lost.empty()) << "cut but not archived: " << sample(lost);
        EXPECT_TRUE(foreign.empty()) << "archived but never cut: " << sample(foreign);
        EXPECT_TRUE(archive.value(u"sources"_s)[source][u"missing"_s].toArray().isEmpty());
        cutCount += qint64(cutDurations.size());
        archivedCount += qint64(stored.sequences.size());
    }
    EXPECT_TRUE(archive.value(u"finished"_s).toBool());
    const QJsonObject finishedWith = archive.value(u"last_sequences"_s).toObject();
    for (const QString &source : sources) {
        const qint64 lastCut = cut.count(source) ? cut.at(source).durationsMs.rbegin()->first : 0;
        EXPECT_EQ(finishedWith.value(source).toInteger(), lastCut) << source.toStdString();
    }
    qint64 duplicates = 0;
    for (const auto &[source, stored] : archived)
        duplicates += stored.duplicates;
    EXPECT_EQ(archive.value(u"duplicates"_s).toInteger(), duplicates);
    const test::StandinFaultDriver::Figures faults = standin.figures();
    if (faults.ackHolds > 0 && faults.audioDrops >= 3) {
        EXPECT_GT(duplicates, 0) << "the chunks in flight when held acknowledgements were lost were not sent again";
    }

    // The recording's tracks are closed and hold what was archived, within one chunk.
    EXPECT_FALSE(model.meeting().recorder);
    const QString folder = MeetingAudioRecorder::recordingDirectory(meetingID);
    const std::pair<QString, QString> tracks[] = {{u"mic"_s, MeetingAudioRecorder::microphoneFileName},
                                                  {u"system"_s, MeetingAudioRecorder::systemFileName}};
    for (const auto &[source, file] : tracks) {
        SCOPED_TRACE(file.toStdString());
        SoundFile track = SoundFile::openForReading(QDir(folder).filePath(file));
        const qint64 trackMs = track.frames() * 1000 / std::max(track.sampleRate(), 1);
        const qint64 archivedMs = archived.count(source) ? archived.at(source).durationMs : 0;
        EXPECT_LE(std::abs(trackMs - archivedMs), model.health().audioChunkDurationMs())
            << "track " << trackMs << " ms, archived " << archivedMs << " ms";
    }
    EXPECT_FALSE(claimsFailure(model.notices().operationNotice())) << describe(model.notices().operationNotice());
    EXPECT_FALSE(claimsFailure(model.notice())) << describe(model.notice());

    // A fault that never happened must not pass for one the client survived.
    EXPECT_EQ(faults.applied, faults.planned);
    if (seconds >= 60) {
        EXPECT_TRUE(faults.audioDrops >= 5 && faults.subtitleDrops == 1 && faults.ackHolds == 1 && faults.refusals == 1
                    && faults.restarts == 1);
    }
    EXPECT_GE(reconnects.succeeded(), faults.audioDrops);

    std::printf("meeting under faults: %lld s, meeting %s\n"
                "faults: audio drops %d, subtitle drops %d, acknowledgement holds %d, refusals %d, restarts %d\n"
                "chunks cut: %lld (mic %zu, system %zu); queued when the meeting ended: %zu\n"
                "archived: %lld\n"
                "duplicates: %lld\n"
                "reconnects: %d (failed attempts %d)\n"
                "longest time from a drop to the next acknowledgement: %lld ms\n"
                "client CPU share: %.1f %% of one core\n"
                "resident memory: minute 1 %.1f MB, end %.1f MB, growth %.1f MB (segments: %lld)\n",
                static_cast<long long>(seconds), qPrintable(meetingID), faults.audioDrops, faults.subtitleDrops,
                faults.ackHolds, faults.refusals, faults.restarts, static_cast<long long>(cutCount),
                cut.count(u"mic"_s) ? cut.at(u"mic"_s).durationsMs.size() : size_t(0),
                cut.count(u"system"_s) ? cut.at(u"system"_s).durationsMs.size() : size_t(0), backlogAtEnd,
                static_cast<long long>(archivedCount), static_cast<long long>(duplicates), reconnects.succeeded(),
                reconnects.failed(), static_cast<long long>(faults.longestDropToAckMs), cpuShare * 100.0,
                *residentAtMinute, residentAtEnd, residentAtEnd - *residentAtMinute,
                static_cast<long long>(model.segments().size()));
    std::fflush(stdout);

    model.beginShutdown();
    test::awaitTask(model.waitForShutdown());
}

#include "StandinBackend.h"
#include "StandinRealtime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tavik::standin::AudioChannelBehaviour;
using tavik::standin::StandinBackend;
using tavik::standin::StandinMeeting;
using tavik::standin::StandinRealtime;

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
    if (!run(u"sox"_s, {raw, u"-r"_s, u"16000"_s, u"-c"_s, u"1"_s, u"-b"_s, u"16"_s, wav, u"pad"_s, u"0"_s, length,
                        u"trim"_s, u"0"_s, length}))
        return {};
    return wav;
}

struct ProbeRun {
    int exitCode = -1;
    QString output;
};

// Runs the probe while this process's event loop serves the stand-in.
ProbeRun probe(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral(TAVIK_PROBE_PATH), arguments);
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < 110000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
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

    QStringList arguments(const QString &wav) const
    {
        return {u"--server"_s, backend.origin().toString(), u"--wav"_s, wav, u"--quiet"_s};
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
    const ProbeRun result = probe(arguments(wav) << u"--fast"_s);
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    // 60 s in 80 ms chunks, per source.
    EXPECT_TRUE(result.output.contains(u"chunks sent: mic=750 system=750 total=1500; archived=1500 error=0 deferred=0 lost=0"_s))
        << result.output.toStdString();
    EXPECT_TRUE(result.output.contains(u"latency sent -> archived ms: p50="_s));
    EXPECT_TRUE(result.output.contains(u"ms CPU per second of audio"_s));
    const StandinMeeting *meeting = backend.meeting(u"meeting-1"_s);
    ASSERT_TRUE(meeting);
    EXPECT_TRUE(meeting->finished);
    EXPECT_EQ((std::map<QString, qint64>{{u"mic"_s, 750}, {u"system"_s, 750}}), meeting->lastSequences);
    EXPECT_EQ(realtime.chunks(u"meeting-1"_s).size(), 1500u);
    EXPECT_EQ(realtime.refusedFrames(), 0);
}

TEST_F(ProbeTest, ExitsNonZeroOnAFailedChunkAndOnARefusedHealthCheck)
{
    const QString wav = speechWav(dir, 3);
    ASSERT_FALSE(wav.isEmpty());

    AudioChannelBehaviour failing;
    failing.statusForSeq = {{3, "error"}};
    realtime.setAudioBehaviour(failing);
    const ProbeRun failedChunk = probe(arguments(wav) << u"--fast"_s);
    EXPECT_EQ(failedChunk.exitCode, 1);
    EXPECT_TRUE(failedChunk.output.contains(u"audio status: error source=mic seq=3"_s)) << failedChunk.output.toStdString();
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

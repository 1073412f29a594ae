#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseIntrospection.h"
#include "platform/pulse/PulsePlaybackStream.h"
#include "platform/pulse/PulseRecordStream.h"

#include "PulseTestServer.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

using namespace tavik;
using namespace std::chrono_literals;

namespace {

QByteArray sineFloat32(int frames, double frequency, float amplitude)
{
    QByteArray bytes(frames * 4, '\0');
    auto *samples = reinterpret_cast<float *>(bytes.data());
    for (int i = 0; i < frames; ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * frequency * i / 16000.0));
    return bytes;
}

TEST(PulseConnection, UnreachableServerFailsWithTheLibraryText)
{
    PulseConnection connection(QStringLiteral("tavik-tests"), QStringLiteral("unix:/nonexistent/socket"));
    try {
        connection.connect(2s);
        FAIL() << "connected to a server that does not exist";
    } catch (const PulseError &error) {
        EXPECT_NE(error.code(), 0);
        EXPECT_FALSE(error.description().isEmpty());
    }
}

TEST(PulseStreams, PlaybackIsHeardOnTheSinkMonitorAndReportsItsPosition)
{
    TAVIK_REQUIRE_PULSE();
    PulseConnection connection(QStringLiteral("tavik-tests"));
    connection.connect();

    std::atomic<float> peak = 0;
    std::atomic<qint64> recordedBytes = 0;
    std::unique_ptr<PulseRecordStream> record;
    {
        PulseLock lock(connection);
        const auto sources = PulseIntrospection::sources(connection);
        ASSERT_TRUE(std::any_of(sources.begin(), sources.end(),
                                [](const auto &s) { return s.name == QStringLiteral("other.monitor") && s.isMonitor; }));
        record = std::make_unique<PulseRecordStream>(connection, QStringLiteral("probe"), PulseStreamFormat{});
        record->setOnData([&](const void *data, qsizetype bytes) {
            recordedBytes += bytes;
            if (!data)
                return;
            const auto *samples = static_cast<const float *>(data);
            for (qsizetype i = 0; i < bytes / 4; ++i)
                if (std::fabs(samples[i]) > peak)
                    peak = std::fabs(samples[i]);
        });
        record->connect(QStringLiteral("other.monitor"), 1280, true);
        record->waitUntilReady();
        EXPECT_EQ(record->deviceName(), QStringLiteral("other.monitor"));
        EXPECT_TRUE(record->actualFormat().isFloat32LE);
    }

    PulsePlaybackStream playback(connection, QStringLiteral("tone"));
    playback.open(QStringLiteral("other"));
    EXPECT_EQ(playback.sinkName(), QStringLiteral("other"));
    playback.write(sineFloat32(8000, 440, 0.5f));
    playback.drain();
    EXPECT_GE(playback.position(), 450ms);
    EXPECT_GT(peak.load(), 0.4f);
    EXPECT_GT(recordedBytes.load(), 16000 * 4 / 4);

    // Corked, the position stands still even though audio is queued.
    playback.setCorked(true);
    EXPECT_TRUE(playback.isCorked());
    playback.write(sineFloat32(800, 440, 0.5f));
    const auto corkedAt = playback.position();
    QThread::msleep(200);
    EXPECT_LT(playback.position() - corkedAt, 20ms);
    playback.flush();
    playback.setCorked(false);
    playback.close();

    PulseLock lock(connection);
    record.reset();
}

TEST(PulseStreams, PlaybackOnAMissingSinkFails)
{
    TAVIK_REQUIRE_PULSE();
    PulseConnection connection(QStringLiteral("tavik-tests"));
    connection.connect();
    PulsePlaybackStream playback(connection, QStringLiteral("nowhere"));
    EXPECT_THROW(playback.open(QStringLiteral("no-such-sink")), PulseError);
}

} // namespace

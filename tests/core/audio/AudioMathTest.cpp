/*
 * Runs the audio arithmetic against tables of worked values: rounded division, sizes and durations
 * of 16-bit PCM, meter levels, and the mapping from a server address to a WebSocket one. The
 * numeric helpers answer unusable input with a fixed value, while the chunk duration check and the
 * URL mapping throw. Two small builders turn sample values into the byte arrays that the meter
 * reads.
 */
#include "core/audio/AudioMath.h"
#include "core/backend/NetworkError.h"

#include <QDateTime>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

QByteArray samples(const std::vector<qint16> &values)
{
    QByteArray bytes(static_cast<qsizetype>(values.size() * 2), '\0');
    // Low byte first on any host, so that the payload does not depend on the machine running the
    // test.
    for (std::size_t i = 0; i < values.size(); ++i)
        qToLittleEndian<qint16>(values[i], bytes.data() + 2 * i);
    return bytes;
}

QByteArray constant(qint16 value, std::size_t count)
{
    return samples(std::vector<qint16>(count, value));
}

} // namespace

TEST(AudioMath, RoundedQuotientTiesToEven)
{
    struct Row {
        qint64 numerator, denominator, expected;
    };
    // 25/10 lies midway between 2 and 3 and goes to the even 2, while 35/10 goes up to the even 4.
    // 11/7 is about 1.57, no tie, and simply rounds to the nearer 2.
    const Row rows[] = {
        {25, 10, 2},
        {35, 10, 4},
        {15, 10, 2},
        {5, 10, 0},
        {0, 7, 0},
        {14, 7, 2},
        {13, 7, 2},
        {11, 7, 2},
        {10, 7, 1},
        {std::numeric_limits<qint64>::max(), 1, std::numeric_limits<qint64>::max()},
        // Outside the domain: refused with 0, never a trap.
        {-5, 10, 0},
        {5, 0, 0},
        {5, -1, 0},
    };
    for (const Row &row : rows)
        EXPECT_EQ(AudioMath::roundedQuotientToNearestEven(row.numerator, row.denominator), row.expected)
            << row.numerator << "/" << row.denominator;
}

TEST(AudioMath, ChunkByteCounts)
{
    struct Row {
        qint64 rate, durationMs, bytes;
    };
    // The size is the number of samples, rounded with ties to even, times two. 44100 Hz for 25 ms
    // is 1102.5 samples, hence 1102 samples and 2204 bytes. 1 Hz for 20 ms is 0.02 samples, which
    // rounds to 0 and is refused.
    const Row rows[] = {
        {16000, 20, 640},
        {16000, 200, 6400},
        {16000, 1000, 32000},
        {44100, 25, 2204},
        {16000, 1, 32},
        // Refused: non-positive arguments, overflow, a chunk that rounds to no sample.
        {0, 20, 0},
        {-16000, 20, 0},
        {16000, 0, 0},
        {std::numeric_limits<qint64>::max(), 1000, 0},
        {1, 20, 0},
    };
    for (const Row &row : rows)
        EXPECT_EQ(AudioMath::pcm16ChunkByteCount(row.rate, row.durationMs), row.bytes)
            << row.rate << " Hz " << row.durationMs << " ms";
    // Without a duration the helper takes one second: 16000 samples of two bytes each.
    EXPECT_EQ(AudioMath::pcm16ChunkByteCount(16000), 32000);
    EXPECT_EQ(AudioMath::pcm16ChunkByteCount(48000), 96000);
}

TEST(AudioMath, DurationsOfByteCounts)
{
    struct Row {
        qint64 bytes, rate, ms;
    };
    // One millisecond at 16 kHz is 32 bytes. 48 bytes are 1.5 ms and give 2, 80 are 2.5 ms and
    // also give 2, 112 are 3.5 ms and give 4. 16 bytes are 0.5 ms, which would round to 0 but is
    // raised to the minimum of 1.
    const Row rows[] = {
        {640, 16000, 20},
        {48, 16000, 2},
        {80, 16000, 2},
        {112, 16000, 4},
        {16, 16000, 1},
        {0, 16000, 1},
        {32000, 16000, 1000},
        {2204, 44100, 25},
        // A trailing odd byte is ignored; nonsense input yields the minimum instead of a trap.
        {641, 16000, 20},
        {-2, 16000, 1},
        {640, 0, 1},
        {640, -1, 1},
    };
    for (const Row &row : rows)
        EXPECT_EQ(AudioMath::pcm16DurationMs(row.bytes, row.rate), row.ms) << row.bytes << " bytes";
}

TEST(AudioMath, ChunkDurationValidation)
{
    for (qint64 accepted : {20, 21, 200, 1000})
        EXPECT_EQ(AudioMath::validatedRealtimeChunkDurationMs(accepted), accepted);
    for (qint64 refused : {19, 1001, 0, -20}) {
        try {
            AudioMath::validatedRealtimeChunkDurationMs(refused);
            // Without this a refused value that gets through would pass unnoticed. The failure is
            // not fatal, so the remaining values are still tried.
            ADD_FAILURE() << refused << " was accepted";
        } catch (const AudioMathError &error) {
            EXPECT_EQ(error, AudioMathError::unsupportedRealtimeChunkDuration(refused));
            EXPECT_EQ(error.description(),
                      u"realtime audio chunk duration must be between 20 and 1000 ms; received "_s
                          + QString::number(refused) + u" ms"_s);
        }
    }
}

TEST(AudioMath, MeterLevels)
{
    struct Row {
        const char *name;
        QByteArray pcm;
        float expected;
        float tolerance;
    };
    std::vector<qint16> square;
    for (int i = 0; i < 1000; ++i)
        square.push_back(i % 2 ? 32767 : -32767);
    // The expected levels fit a scale linear in decibels, from -48 dBFS at 0 to -12 dBFS at 1. A
    // constant 1000 is 20 * log10(1000 / 32768), about -30.3 dBFS, and (48 - 30.3) / 36 gives
    // 0.491.
    const std::vector<Row> rows = {
        {"empty", QByteArray(), 0.0f, 0.0f},
        {"one byte", QByteArray(1, '\x7f'), 0.0f, 0.0f},
        {"digital silence", constant(0, 1000), 0.0f, 0.0f},
        {"full-scale square", samples(square), 1.0f, 0.0f},
        {"constant 1000", constant(1000, 1000), 0.491f, 0.001f},
        {"-48 dBFS reads 0", constant(130, 100), 0.0f, 0.001f},
        {"quieter than -48 dBFS", constant(20, 100), 0.0f, 0.0f},
        {"-12 dBFS and louder read 1", constant(8300, 100), 1.0f, 0.0f},
        {"full-scale negative", constant(-32768, 10), 1.0f, 0.0f},
        {"odd trailing byte ignored", constant(1000, 10) + QByteArray(1, '\x7f'), 0.491f, 0.001f},
    };
    for (const Row &row : rows) {
        const float level = AudioMath::meterLevel(row.pcm);
        EXPECT_NEAR(level, row.expected, row.tolerance) << row.name;
        // Checked apart from the tolerance, which would let a level of -0.0005 pass as 0.
        EXPECT_TRUE(level >= 0.0f && level <= 1.0f) << row.name;
    }
}

TEST(AudioMath, WebSocketURLs)
{
    struct Row {
        const char16_t *server;
        const char16_t *path;
        const char16_t *expected;
    };
    // https turns into wss; the other schemes here, and a missing one, turn into ws. Host, port,
    // user info and fragment carry over, the path is replaced and gains a leading slash if it has
    // none, and the query is dropped.
    const Row rows[] = {
        {u"http://127.0.0.1:8000", u"/ws/audio", u"ws://127.0.0.1:8000/ws/audio"},
        {u"https://api.example.com", u"ws/subtitles", u"wss://api.example.com/ws/subtitles"},
        {u"https://api.example.com:8443/base/path?token=1", u"ws/audio", u"wss://api.example.com:8443/ws/audio"},
        {u"http://host/a?x=1#frag", u"/p", u"ws://host/p#frag"},
        {u"http://user:pw@host:1/", u"p", u"ws://user:pw@host:1/p"},
        {u"ftp://host", u"p", u"ws://host/p"},
        {u"//host:9/", u"p", u"ws://host:9/p"},
    };
    for (const Row &row : rows) {
        const QUrl url = AudioMath::webSocketURL(QUrl(QString::fromUtf16(row.server)), QString::fromUtf16(row.path));
        EXPECT_EQ(url.toString(), QString::fromUtf16(row.expected)) << QString::fromUtf16(row.server).toStdString();
    }
}

TEST(AudioMath, WebSocketURLOfAnInvalidServerIsBadURL)
{
    try {
        // QUrl itself does not throw on the space in the host, it just becomes invalid, so the
        // exception has to come from the mapping.
        AudioMath::webSocketURL(QUrl(u"http://exa mple.com"_s, QUrl::StrictMode), u"/ws"_s);
        FAIL() << "an invalid URL was accepted";
    } catch (const NetworkError &error) {
        EXPECT_EQ(error.domain(), u"NSURLErrorDomain"_s);
        EXPECT_EQ(error.code(), NetworkError::badURL);
    }
}

TEST(AudioMath, NowIsWallClockMilliseconds)
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 now = AudioMath::nowMs();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // The millisecond of slack on both sides leaves room for the two clock readings being rounded
    // differently.
    EXPECT_GE(now, before - 1);
    EXPECT_LE(now, after + 1);
}

/*
 * Feeds synthetic little-endian PCM16 buffers to a SystemCaptureSignalMonitor and checks what
 * observe hands back: a state transition, a completed statistics window and a level. Most tests
 * take a monitor with a 5000 ms warning limit and a 1000 ms window and keep that one instance
 * through a sequence of calls, so the order of the calls is part of the test. Durations follow
 * from sample counts and the sample rate, not from a clock: 160 samples at 16 kHz are 10 ms. Error
 * cases turn the exception into a value that can be compared.
 */
#include "core/audio/SystemCaptureSignalMonitor.h"
#include "core/audio/AudioMath.h"

#include <QtEndian>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

using MonitorError = SystemCaptureSignalMonitorError;
using Transition = SystemCaptureSignalTransition;
using Warning = SystemCaptureSignalWarning;

QByteArray pcm(std::initializer_list<qint16> samples)
{
    QByteArray bytes(qsizetype(samples.size()) * 2, '\0');
    qsizetype i = 0;
    for (qint16 s : samples)
        qToLittleEndian<qint16>(s, bytes.data() + 2 * i++);
    return bytes;
}

QByteArray silence(qsizetype samples)
{
    return QByteArray(samples * 2, '\0');
}

// A quiet tone: never exact zero.
QByteArray tone(qsizetype samples, qint16 amplitude = 1000)
{
    QByteArray bytes(samples * 2, '\0');
    // Samples alternate between -amplitude and +amplitude, starting with the negative one, so the
    // peak equals amplitude whatever the length.
    for (qsizetype i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(i % 2 ? amplitude : qint16(-amplitude), bytes.data() + 2 * i);
    return bytes;
}

SystemCaptureSignalMonitor monitor()
{
    return SystemCaptureSignalMonitor(5000, 1000);
}

template<typename F>
MonitorError thrown(F f)
{
    // Only MonitorError is caught; an exception of another type leaves the helper and fails the
    // running test.
    try {
        f();
    } catch (const MonitorError &error) {
        return error;
    }
    // The failure has to be recorded here because the value returned next is a real error: a
    // caller that expects emptyPCM16() would otherwise pass although nothing was thrown.
    ADD_FAILURE() << "nothing thrown";
    return MonitorError::emptyPCM16();
}

} // namespace

TEST(SystemCaptureSignalMonitor, RefusesNonPositiveDurationsWarningFirst)
{
    EXPECT_EQ(thrown([] { SystemCaptureSignalMonitor(0, 1000); }), MonitorError::invalidWarningDuration(0));
    EXPECT_EQ(thrown([] { SystemCaptureSignalMonitor(5000, -1); }), MonitorError::invalidWindowDuration(-1));
    const MonitorError both = thrown([] { SystemCaptureSignalMonitor(-5, 0); });
    EXPECT_EQ(both, MonitorError::invalidWarningDuration(-5));
    EXPECT_EQ(both.description(), u"system capture warning duration must be positive; received -5 ms"_s);
    EXPECT_EQ(MonitorError::invalidWindowDuration(0).description(),
              u"system capture log window duration must be positive; received 0 ms"_s);
}

TEST(SystemCaptureSignalMonitor, SilenceWarnsOnceAtTheThresholdAndRealSignalClearsIt)
{
    auto m = monitor();
    // 499 buffers of 10 ms make 4990 ms, just below the limit; the 500th, observed after the loop,
    // reaches exactly 5000 ms and warns.
    for (int i = 1; i < 500; ++i)
        ASSERT_FALSE(m.observe(silence(160), 16000).transition) << "buffer " << i;
    EXPECT_EQ(m.state(), SystemCaptureSignalState::monitoring());

    const auto warning = Warning::sustainedExactZero(5000);
    EXPECT_EQ(m.observe(silence(160), 16000).transition, Transition::warningActivated(warning));
    EXPECT_EQ(m.state(), SystemCaptureSignalState::warned(warning));
    // Neither repeated nor lengthened.
    EXPECT_FALSE(m.observe(silence(16000), 16000).transition);
    EXPECT_EQ(m.state(), SystemCaptureSignalState::warned(warning));

    // The transition carries the warning that the signal has just ended; without an earlier
    // warning it carries nullopt.
    EXPECT_EQ(m.observe(tone(160), 16000).transition, Transition::becameActive(warning));
    EXPECT_EQ(m.state(), SystemCaptureSignalState::active());
    EXPECT_FALSE(m.observe(tone(160), 16000).transition);
}

TEST(SystemCaptureSignalMonitor, FirstSignalBecomesActiveWithoutAClearedWarning)
{
    auto m = monitor();
    EXPECT_FALSE(m.observe(silence(160), 16000).transition);
    EXPECT_EQ(m.observe(tone(160), 16000).transition, Transition::becameActive(std::nullopt));
}

TEST(SystemCaptureSignalMonitor, OneNonZeroSampleRestartsTheSilentRunAndActiveCanWarnAgain)
{
    auto m = monitor();
    ASSERT_TRUE(m.observe(tone(160), 16000).transition);
    EXPECT_FALSE(m.observe(silence(79'991), 16000).transition); // 4999.4375 ms
    QByteArray almostSilent = silence(160);
    // Byte 100 is the low byte of sample 50, so 109 zero samples follow it in this buffer. They do
    // not count toward the new silent run: 109 + 79,990 samples would be about 5006 ms, and the
    // next call would already warn.
    almostSilent[100] = 1; // one sample of 1
    EXPECT_FALSE(m.observe(almostSilent, 16000).transition);
    EXPECT_FALSE(m.observe(silence(79'990), 16000).transition); // 4999.375 ms rounds to 4999
    EXPECT_EQ(m.observe(silence(8), 16000).transition,
              Transition::warningActivated(Warning::sustainedExactZero(5000))); // 4999.875 → 5000
}

TEST(SystemCaptureSignalMonitor, CutsStatisticsWindowsBySampleCount)
{
    auto m = monitor();
    for (int i = 1; i < 100; ++i)
        ASSERT_FALSE(m.observe(i == 50 ? pcm({0, -32768}) : silence(160), 16000).completedWindow);
    const auto window = m.observe(silence(318), 16000).completedWindow; // 98 × 160 + 2 + 318
    // The expected values are buffers, samples, milliseconds, peak and whether all samples were
    // zero. The peak is the magnitude of -32768, which does not fit in a qint16.
    EXPECT_EQ(window, (SystemCaptureSignalWindow{100, 16000, 1000, 32768, false}));

    // Nothing carries over from the first window, so these 99 buffers reach only 15,840 of the
    // 16,000 samples needed.
    for (int i = 1; i < 100; ++i)
        ASSERT_FALSE(m.observe(silence(160), 16000).completedWindow);
    EXPECT_EQ(m.observe(silence(160), 16000).completedWindow, (SystemCaptureSignalWindow{100, 16000, 1000, 0, true}));

    // One long buffer completes a single window; the next one starts empty.
    EXPECT_EQ(m.observe(tone(40000, 7), 16000).completedWindow, (SystemCaptureSignalWindow{1, 40000, 2500, 7, false}));
    EXPECT_FALSE(m.observe(silence(160), 16000).completedWindow);
}

TEST(SystemCaptureSignalMonitor, ReportsTheBufferLevel)
{
    auto m = monitor();
    const QByteArray loud = tone(160, 20000);
    // The expected level is computed from the same bytes, so this check follows any change to the
    // meter formula.
    EXPECT_FLOAT_EQ(m.observe(loud, 16000).level, AudioMath::meterLevel(loud));
    EXPECT_EQ(m.observe(silence(160), 16000).level, 0.0f);
}

TEST(SystemCaptureSignalMonitor, UnusableBuffersThrowInOrderAndChangeNothing)
{
    auto m = monitor();
    // The buffer is empty and the rate is zero, so this call shows that the rate is checked first.
    EXPECT_EQ(thrown([&] { m.observe(QByteArray(), 0); }), MonitorError::invalidSampleRate(0));
    EXPECT_EQ(thrown([&] { m.observe(QByteArray(), 16000); }), MonitorError::emptyPCM16());
    EXPECT_EQ(thrown([&] { m.observe(QByteArray(3, '\0'), 16000); }), MonitorError::incompletePCM16Sample(3));
    EXPECT_EQ(MonitorError::incompletePCM16Sample(3).description(),
              u"system capture PCM16 payload ended with an incomplete sample (bytes: 3)"_s);
    EXPECT_EQ(MonitorError::emptyPCM16().description(), u"system capture PCM16 payload must not be empty"_s);
    EXPECT_EQ(MonitorError::invalidSampleRate(0).description(),
              u"system capture sample rate must be positive; received 0 Hz"_s);

    for (int i = 0; i < 99; ++i)
        m.observe(silence(160), 16000);
    // These 480 samples at 48 kHz also last 10 ms and are not silent. Had they been counted, the
    // window checked below would not show 100 buffers with a peak of 0.
    const MonitorError changed = thrown([&] { m.observe(tone(480), 48000); });
    EXPECT_EQ(changed, MonitorError::sampleRateChanged(16000, 48000));
    EXPECT_EQ(changed.description(), u"system capture sample rate changed from 16000 Hz to 48000 Hz"_s);
    // The failed buffer counted nothing: the window still completes on the 100th 16 kHz buffer.
    EXPECT_EQ(m.observe(silence(160), 16000).completedWindow, (SystemCaptureSignalWindow{100, 16000, 1000, 0, true}));

    // reset() also drops the remembered 16 kHz rate, so the 48 kHz buffer refused above is
    // accepted afterwards.
    m.reset();
    EXPECT_EQ(m.state(), SystemCaptureSignalState::monitoring());
    EXPECT_EQ(m.observe(tone(480), 48000).transition, Transition::becameActive(std::nullopt));
}

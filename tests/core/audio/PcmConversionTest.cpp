/*
 * Pins down how a float sample becomes a 16-bit integer: limited to the range from -1 to 1,
 * scaled, and cut toward zero. The samples are then written low byte first, behind whatever the
 * output buffer already holds.
 */
#include "core/audio/PcmConversion.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <limits>

using namespace tavik;

namespace {

struct SampleCase {
    float input;
    qint16 expected;
};

class PcmConversionSample : public testing::TestWithParam<SampleCase> {};

TEST_P(PcmConversionSample, ClampsScalesAndTruncates)
{
    EXPECT_EQ(PcmConversion::pcm16Sample(GetParam().input), GetParam().expected);
}

// The two signs scale differently, so that both ends of the 16-bit range are reached: 0.5 * 32767
// is 16383.5 and is cut to 16383, while -0.5 * 32768 is exactly -16384.
INSTANTIATE_TEST_SUITE_P(Samples, PcmConversionSample,
                         testing::Values(SampleCase{1.0f, 32767}, SampleCase{1.5f, 32767}, SampleCase{-1.0f, -32768},
                                         SampleCase{-2.0f, -32768}, SampleCase{0.5f, 16383}, SampleCase{-0.5f, -16384},
                                         SampleCase{0.0f, 0}, SampleCase{-0.0f, 0},
                                         // NaN carries no signal: silence, not full scale.
                                         SampleCase{std::numeric_limits<float>::quiet_NaN(), 0},
                                         SampleCase{std::numeric_limits<float>::infinity(), 32767},
                                         SampleCase{-std::numeric_limits<float>::infinity(), -32768}));

TEST(PcmConversion, AppendsLittleEndianSamplesAfterWhatIsThere)
{
    const float samples[] = {0.5f, -0.5f};
    QByteArray out("xy");
    // The count is in samples, not bytes: 2 adds four bytes to the two already there.
    PcmConversion::appendPcm16(out, samples, 2);
    ASSERT_EQ(out.size(), 6);
    EXPECT_EQ(out.left(2), QByteArray("xy"));
    EXPECT_EQ(qFromLittleEndian<qint16>(out.constData() + 2), 16383);
    EXPECT_EQ(qFromLittleEndian<qint16>(out.constData() + 4), -16384);
}

} // namespace

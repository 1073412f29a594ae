/*
 * Checks the bytes that AudioFrame::encode builds, which are a 4-byte magic, a 4-byte big-endian
 * header length, the header and the body, and the error raised when header or body is empty.
 */
#include "core/backend/AudioFrame.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

TEST(AudioFrameTest, LaysOutMagicBigEndianLengthHeaderAndBody)
{
    // 300 is 0x012C, so the length fills two different bytes and a wrong byte order would show.
    const QByteArray header(300, '{');
    const QByteArray body = "\x01\x02\x03";
    const QByteArray frame = AudioFrame::encode(header, body);
    ASSERT_EQ(frame.size(), 8 + 300 + 3);
    EXPECT_EQ(frame.first(4), "TKA1");
    // The explicit size is needed because the literal starts with a zero byte and would otherwise
    // be read as an empty string.
    EXPECT_EQ(frame.sliced(4, 4), QByteArray("\x00\x00\x01\x2C", 4));
    EXPECT_EQ(frame.sliced(8, 300), header);
    EXPECT_EQ(frame.sliced(308), body);
}

TEST(AudioFrameTest, RefusesAnEmptyHeaderFirstThenAnEmptyBody)
{
    const auto errorOf = [](QByteArrayView header, QByteArrayView body) -> QString {
        try {
            AudioFrame::encode(header, body);
        } catch (const AudioFrameError &error) {
            return error.description();
        }
        return u"no error"_s;
    };
    EXPECT_EQ(errorOf({}, {}), u"binary audio frame header must not be empty"_s);
    EXPECT_EQ(errorOf({}, "x"), u"binary audio frame header must not be empty"_s);
    EXPECT_EQ(errorOf("{}", {}), u"binary audio frame body must not be empty"_s);
}

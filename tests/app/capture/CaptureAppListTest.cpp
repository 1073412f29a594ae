/*
 * Checks how playing streams become a list of capturable applications, how that list is ordered,
 * and which audio formats the system capture takes. The list tests feed hand-built client and
 * stream records straight into the static functions, so no sound server is involved. The format
 * tests pass a table of descriptions through the validator and compare both the error value and
 * its user-facing text.
 */
#include "app/capture/CaptureAppList.h"
#include "app/capture/SystemAudioCapture.h"
#include "platform/pulse/PulseIntrospection.h"
#include "platform/pulse/PulseStreamFormat.h"

#include <gtest/gtest.h>

using namespace tavik;
using namespace Qt::StringLiterals;

namespace {

PulseSinkInputInfo stream(quint32 index, quint32 client, QMap<QString, QString> properties)
{
    PulseSinkInputInfo info;
    info.index = index;
    info.client = client;
    info.properties = std::move(properties);
    return info;
}

TEST(CaptureAppList, OneApplicationPerProcessWithoutServerStreamsOrThisProcess)
{
    const std::vector<PulseClientInfo> clients = {
        {1,
         u"Firefox"_s,
         {{u"application.process.id"_s, u"100"_s}, {u"application.process.binary"_s, u"firefox-esr"_s}}},
        {2, u"paplay"_s, {{u"application.process.id"_s, u"200"_s}}},
        {3, u"tavik"_s, {{u"application.process.id"_s, u"42"_s}}},
        {4, u"notifier"_s, {}},
    };
    const std::vector<PulseSinkInputInfo> inputs = {
        stream(10, 1, {{u"application.name"_s, u"Firefox"_s}, {u"application.process.id"_s, u"100"_s}}),
        // The same process's second stream: no second entry.
        stream(11, 1, {{u"application.name"_s, u"Firefox"_s}, {u"application.process.id"_s, u"100"_s}}),
        // A stream the server made (a loopback) belongs to no application.
        stream(12, kPulseInvalidIndex, {{u"application.name"_s, u"Loopback"_s}, {u"application.process.id"_s, u"1"_s}}),
        // Name from the client, identifier from the stream's own properties.
        stream(13, 2, {{u"application.id"_s, u"org.example.Meet"_s}}),
        stream(14, 3, {{u"application.name"_s, u"tavik"_s}}),
        // Only event sounds: the desktop's own.
        stream(15, 4,
               {{u"application.name"_s, u"Notifications"_s},
                {u"application.process.id"_s, u"300"_s},
                {u"media.role"_s, u"event"_s}}),
        // No process to capture.
        stream(16, 4, {{u"application.name"_s, u"Nameless"_s}}),
    };
    // The last argument is this process's own ID. Client 3 carries 42, so stream 14 yields no
    // entry although it has a name.
    const std::vector<CaptureApp> apps = CaptureAppList::fromStreams(inputs, clients, 42);
    // Entry 100 takes its identifier from the client's process binary, since its streams carry no
    // application.id. Entry 200 joins the name and process ID of client 2 with the application.id
    // of stream 13. Entry 300 finds neither source for an identifier, so that stays empty, and its
    // event role puts it in the system category.
    const std::vector<CaptureApp> expected = {
        {100, u"Firefox"_s, u"firefox-esr"_s, CaptureApplicationCategory::recommended},
        {200, u"paplay"_s, u"org.example.Meet"_s, CaptureApplicationCategory::other},
        {300, u"Notifications"_s, QString(), CaptureApplicationCategory::system},
    };
    EXPECT_EQ(apps, expected);
}

TEST(CaptureAppList, SortsByCategoryThenScoreThenNameIgnoringCase)
{
    using C = CaptureApplicationCategory;
    const std::vector<CaptureApp> apps = {
        {1, u"Editor"_s, u"editor"_s, C::other},        {2, u"Daemon"_s, u"daemon"_s, C::system},
        {3, u"beta chrome"_s, u""_s, C::recommended},   {4, u"Zoom"_s, u"zoom"_s, C::recommended}, // score 10
        {5, u"Teams in Edge"_s, u""_s, C::recommended}, // score 20
        {6, u"Alpha firefox"_s, u""_s, C::recommended},
    };
    std::vector<qint32> order;
    for (const CaptureApp &app : CaptureAppList::sorted(apps))
        order.push_back(app.id);
    // The four recommended entries come first, then the other entry 1, then the system entry 2,
    // although "Daemon" sorts before "Editor". Entry 5 leads its category although its name sorts
    // after those of 6 and 3, because the score is compared before the name.
    EXPECT_EQ(order, (std::vector<qint32>{5, 6, 3, 4, 1, 2}));
}

struct FormatCase {
    const char *name;
    PulseActualFormat format;
    // Holds only the part after the fixed Chinese prefix; the test adds the prefix when it
    // compares the full description.
    const char *message; // empty: accepted
};

// Derives the three flags from the name alone, so a row cannot contradict itself. For example
// "s16be" counts as linear PCM but sets neither of the two layout flags, which leads to its own
// big-endian message.
PulseActualFormat format(const char *name, int id, int bits, double rate, quint32 channels)
{
    PulseActualFormat f;
    f.formatName = QString::fromLatin1(name);
    f.formatId = id;
    f.bitsPerSample = bits;
    f.rate = rate;
    f.channels = channels;
    f.isFloat32LE = f.formatName == u"float32le"_s;
    f.isS16LE = f.formatName == u"s16le"_s;
    f.isLinearPcm = f.formatName != u"ulaw"_s && f.formatName != u"alaw"_s;
    return f;
}

TEST(SystemAudioCaptureFormat, AcceptsOnly16kHzMonoFloat32OrLittleEndianInt16)
{
    // The rate rows pin the tolerance: 16000.4 Hz passes, while 16000.5 and 15999.5 Hz are
    // refused, so a deviation of exactly half a hertz is already too much. The message prints the
    // rate with one decimal, which keeps such a near miss readable.
    const FormatCase cases[] = {
        {"float32le", format("float32le", 5, 32, 16000, 1), ""},
        {"nearly 16 kHz", format("float32le", 5, 32, 16000.4, 1), ""},
        {"s16le", format("s16le", 3, 16, 16000, 1), ""},
        {"ulaw", format("ulaw", 2, 8, 16000, 1), "format id 2 is not linear PCM"},
        {"half above", format("float32le", 5, 32, 16000.5, 1), "expected 16000 Hz, received 16000.5 Hz"},
        {"half below", format("float32le", 5, 32, 15999.5, 1), "expected 16000 Hz, received 15999.5 Hz"},
        {"48 kHz", format("float32le", 5, 32, 48000, 1), "expected 16000 Hz, received 48000.0 Hz"},
        {"stereo", format("float32le", 5, 32, 16000, 2), "expected one channel, received 2"},
        {"s32le", format("s32le", 7, 32, 16000, 1),
         "expected packed Float32 or signed Int16, received flags 7 and 32 bits"},
        {"s16be", format("s16be", 4, 16, 16000, 1), "big-endian Int16 is not supported"},
    };
    for (const FormatCase &c : cases) {
        // An empty string starts with its terminator, so this picks the rows that must be
        // accepted.
        if (*c.message == 0) {
            EXPECT_NO_THROW(SystemAudioCapture::validate(c.format)) << c.name;
            continue;
        }
        try {
            SystemAudioCapture::validate(c.format);
            // Reached only when validate() returned normally. The failure is not fatal, so the
            // remaining rows still run.
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const SystemAudioCaptureError &error) {
            EXPECT_EQ(error, SystemAudioCaptureError::unsupportedAudioFormat(QString::fromLatin1(c.message))) << c.name;
            EXPECT_EQ(error.description(), u"会议软件音频格式不受支持："_s + QString::fromLatin1(c.message)) << c.name;
        }
    }
}

TEST(SystemAudioCaptureError, DescriptionsCarryTheirNumbers)
{
    // Three different numbers show up any swap of arguments in the text: buffer 0 holds 7 bytes,
    // which is no whole number of 2-byte samples.
    EXPECT_EQ(SystemAudioCaptureError::invalidAudioBufferByteCount(0, 7, 2).description(),
              u"会议软件音频缓冲区 0 字节数 7 与样本宽度 2 不匹配"_s);
    EXPECT_EQ(SystemAudioCaptureError::streamStopped(u"Connection terminated"_s).description(),
              u"会议软件音频已停止：Connection terminated"_s);
}

} // namespace

/*
 * Exercises the path from two recorded tracks to one MP3: mixing into a float WAV, encoding it,
 * and moving the result to its destination. The tests write short CAF tracks into a temporary
 * folder, run one stage or the whole export, and compare samples, log lines and the folder's
 * entries. The folder listing matters as much as the result, because a refused or failed export
 * must leave neither temporary files nor a changed destination. The last fixture adds a recorder
 * and a data folder of its own to test the export by meeting identifier.
 */
#include "app/export/MeetingMP3Exporter.h"
#include "app/export/MeetingAudioExportService.h"
#include "app/recording/MeetingAudioRecorder.h"
#include "app/recording/MeetingFileError.h"

#include "AwaitTask.h"
#include "LogCapture.h"
#include "platform/audio/SoundFile.h"
#include "platform/files/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include "ScopedEnv.h"

#include <optional>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// Samples of an MPEG-2 layer III frame, the format LAME uses at 16 kHz.
constexpr qint64 kMp3FrameSamples = 576;

// Samples are interleaved, and the count written is in frames: 100 samples in two channels are 50
// frames. An empty vector still gives a valid file with no frames. The file is closed here so that
// its header is complete before a test opens it.
void writeTrack(const QString &path, const std::vector<qint16> &samples, int rate = 16000, int channels = 1)
{
    SoundFile file = SoundFile::openForWriting(path, SF_FORMAT_CAF | SF_FORMAT_PCM_16, rate, channels);
    if (!samples.empty())
        file.writeShort(samples.data(), static_cast<qint64>(samples.size()) / channels);
    file.close();
}

// The sine is computed for 16000 frames a second, whatever rate the file is later written with.
// Casting cuts off the fraction, so an amplitude of 0.5 peaks at no more than 16383.
std::vector<qint16> tone(qint64 frames, double frequency, double amplitude)
{
    std::vector<qint16> samples(static_cast<size_t>(frames));
    for (qint64 i = 0; i < frames; ++i)
        samples[static_cast<size_t>(i)] =
            static_cast<qint16>(amplitude * 32767 * std::sin(2 * M_PI * frequency * double(i) / 16000));
    return samples;
}

// The buffer holds one float per frame, so this is for mono files.
std::vector<float> readFloats(const QString &path)
{
    SoundFile file = SoundFile::openForReading(path);
    std::vector<float> samples(static_cast<size_t>(file.frames()));
    EXPECT_EQ(file.readFloat(samples.data(), file.frames()), file.frames());
    return samples;
}

class MeetingMP3ExporterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString &name) const { return m_dir.path() + u'/' + name; }
    // Hidden and system entries are included so that dot-named temporary files and dangling links
    // show up too. Sorting by name lets tests compare the whole list.
    QStringList entries() const
    {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir m_dir;
};

// Each mixed sample is half the sum of both tracks, with zero standing in for a track that has
// ended. Halving keeps two full-scale samples in range: -1.0 and -1.0 give -1.0.
TEST_F(MeetingMP3ExporterTest, MixAveragesBothTracksAndAShorterTrackFallsSilent)
{
    struct Case {
        const char *name;
        std::vector<qint16> microphone;
        std::vector<qint16> system;
        std::vector<float> expected; // empty: checked by the loop below
    };
    // In the third case 16384 / 32768 is 0.5, and averaged with silence 0.25. The longer cases
    // leave expected empty and are computed in the loop; with ten frames against 20000, frame 10
    // onwards is half the system track. The lengths 8192 and 8193 sit at and just past a block's
    // end, where a lost or repeated frame would show.
    const std::vector<Case> cases = {
        {"full scale, same sign", {-32768, 32767}, {-32768, 32767}, {-1.0f, 32767.0f / 32768}},
        {"full scale, opposite signs", {-32767, 32767}, {32767, -32767}, {0.0f, 0.0f}},
        {"half against silence", {16384}, {0}, {0.25f}},
        {"ten frames against 20000", tone(10, 440, 0.5), tone(20000, 300, 0.8), {}},
        {"exactly one block", tone(8192, 440, 0.5), tone(8192, 220, 0.5), {}},
        {"one block and one frame", tone(8193, 440, 0.5), {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeTrack(path(u"mic.caf"_s), c.microphone);
        writeTrack(path(u"sys.caf"_s), c.system);
        SoundFile microphone = SoundFile::openForReading(path(u"mic.caf"_s));
        SoundFile system = SoundFile::openForReading(path(u"sys.caf"_s));
        const qint64 total = std::max(microphone.frames(), system.frames());
        // The mix of the case before is removed, so what is read back comes from this one.
        QFile::remove(path(u"mix.wav"_s));
        EXPECT_EQ(MeetingMP3Exporter::writeMixedPCM(microphone, system, total, path(u"mix.wav"_s)), total);

        const std::vector<float> mixed = readFloats(path(u"mix.wav"_s));
        ASSERT_EQ(static_cast<qint64>(mixed.size()), total);
        for (qint64 i = 0; i < total; ++i) {
            const auto k = static_cast<size_t>(i);
            const float m = k < c.microphone.size() ? float(c.microphone[k]) / 32768 : 0.0f;
            const float s = k < c.system.size() ? float(c.system[k]) / 32768 : 0.0f;
            const float expected = c.expected.empty() ? (m + s) * 0.5f : c.expected[k];
            ASSERT_FLOAT_EQ(mixed[k], expected) << "frame " << i;
        }
    }
}

TEST_F(MeetingMP3ExporterTest, ExportDecodesToTheRecordingsLengthAndLeavesOnlyTheMP3)
{
    // 2 s of microphone against 3.5 s of meeting audio: the longer track sets the length.
    writeTrack(path(u"microphone.caf"_s), tone(32000, 440, 0.5));
    writeTrack(path(u"meeting.caf"_s), tone(56000, 330, 0.5));
    // Must exist before the export starts, or the first log line would be missed.
    test::LogCapture logs;

    test::awaitTask(
        MeetingMP3Exporter::exportTracks(path(u"microphone.caf"_s), path(u"meeting.caf"_s), path(u"Notes.mp3"_s)));

    // Checked before mpg123 runs, as that adds decoded.wav to the same folder.
    EXPECT_EQ(entries(), (QStringList{u"Notes.mp3"_s, u"meeting.caf"_s, u"microphone.caf"_s}));
    const qint64 bytes = QFileInfo(path(u"Notes.mp3"_s)).size();
    // Constant 48 kbit/s: 6000 bytes a second, give or take a frame and the header.
    EXPECT_NEAR(double(bytes), 3.5 * 6000, 1500);

    // A separate decoder reads the file, so the check does not depend on the library that wrote
    // it.
    QProcess mpg123;
    mpg123.start(u"mpg123"_s, {u"-q"_s, u"-w"_s, path(u"decoded.wav"_s), path(u"Notes.mp3"_s)});
    ASSERT_TRUE(mpg123.waitForFinished(30000));
    ASSERT_EQ(mpg123.exitCode(), 0) << mpg123.readAllStandardError().toStdString();
    const SoundFile decoded = SoundFile::openForReading(path(u"decoded.wav"_s));
    EXPECT_EQ(decoded.sampleRate(), 16000);
    EXPECT_EQ(decoded.channels(), 1);
    // Encoding works in whole frames, so the decoded length may differ from 56000 by up to 576
    // samples.
    EXPECT_NEAR(double(decoded.frames()), 56000.0, double(kMp3FrameSamples));

    EXPECT_TRUE(logs.contains(u"mp3 export started destination="_s + path(u"Notes.mp3"_s)
                              + u" microphone_frames=32000 system_frames=56000 sample_rate=16000.000000"_s));
    EXPECT_TRUE(logs.contains(u"mp3 export mix completed frames=56000 bytes="_s));
    // The mix goes to a hidden file whose name begins with a dot and the destination's base name.
    EXPECT_TRUE(logs.contains(u"temporary=.Notes."_s));
    EXPECT_TRUE(logs.contains(u"mp3 export completed destination="_s + path(u"Notes.mp3"_s) + u" frames=56000 bytes="_s
                              + QString::number(bytes) + u" bitrate_kbps=48"_s));
}

TEST_F(MeetingMP3ExporterTest, RefusalsBeforeAnyTemporaryFileIsMade)
{
    writeTrack(path(u"ok.caf"_s), tone(100, 440, 0.5));
    writeTrack(path(u"empty.caf"_s), {});
    writeTrack(path(u"fast.caf"_s), tone(100, 440, 0.5), 44100);
    writeTrack(path(u"stereo.caf"_s), tone(100, 440, 0.5), 16000, 2);
    QFile existing(path(u"Taken.mp3"_s));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep");
    existing.close();
    // The link's target does not exist, so a plain existence check, which follows links, would
    // call the name free. The export must still treat it as taken.
    ASSERT_TRUE(QFile::link(path(u"nowhere"_s), path(u"Dangling.mp3"_s)));

    struct Case {
        const char *name;
        QString microphone;
        QString system;
        QString destination;
        MeetingMP3ExportError expected;
        QString text;
    };
    // Channel counts that differ give the same error as rates that differ, which is why the stereo
    // case expects two equal rates of 16000. Each row has one thing wrong, so the error it gets
    // can be traced to that alone.
    const std::vector<Case> cases = {
        {"destination exists", u"ok.caf"_s, u"ok.caf"_s, u"Taken.mp3"_s,
         MeetingMP3ExportError::destinationExists(u"Taken.mp3"_s),
         u"目标目录已有 Taken.mp3，请换一个 Markdown 文件名后重试"_s},
        {"destination is a dangling link", u"ok.caf"_s, u"ok.caf"_s, u"Dangling.mp3"_s,
         MeetingMP3ExportError::destinationExists(u"Dangling.mp3"_s),
         u"目标目录已有 Dangling.mp3，请换一个 Markdown 文件名后重试"_s},
        {"another rate", u"fast.caf"_s, u"ok.caf"_s, u"a.mp3"_s,
         MeetingMP3ExportError::incompatibleTracks(44100, 16000),
         u"本地麦克风与会议音频采样率不一致（44100.0 / 16000.0），无法混音"_s},
        {"two channels", u"ok.caf"_s, u"stereo.caf"_s, u"a.mp3"_s,
         MeetingMP3ExportError::incompatibleTracks(16000, 16000),
         u"本地麦克风与会议音频采样率不一致（16000.0 / 16000.0），无法混音"_s},
        {"both empty", u"empty.caf"_s, u"empty.caf"_s, u"a.mp3"_s, MeetingMP3ExportError::emptyRecording(),
         u"本地会议录音为空，无法生成 MP3"_s},
    };
    // Taken once, after the setup, and compared after each refusal, so a file left by one case is
    // noticed in that case.
    const QStringList before = entries();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            MeetingMP3Exporter::exportTracksBlocking(path(c.microphone), path(c.system), path(c.destination));
            ADD_FAILURE() << "export succeeded";
        } catch (const MeetingMP3ExportError &error) {
            EXPECT_EQ(error, c.expected);
            EXPECT_EQ(error.description(), c.text);
        }
        EXPECT_EQ(entries(), before);
    }
    // A track that cannot be opened fails with the audio library's reason, in the user's words.
    try {
        MeetingMP3Exporter::exportTracksBlocking(path(u"absent.caf"_s), path(u"ok.caf"_s), path(u"a.mp3"_s));
        ADD_FAILURE() << "export succeeded";
    } catch (const MeetingFileError &error) {
        EXPECT_EQ(error.kind(), MeetingFileError::Case::openFailed);
        EXPECT_TRUE(error.description().startsWith(u"无法打开音频文件 "_s + path(u"absent.caf"_s) + u"："_s))
            << error.description().toStdString();
    }
    EXPECT_EQ(entries(), before);
}

// The destination is free when the export begins, so the early check passes and the clash shows at
// the final move. Twenty seconds of audio, 320000 frames a track, keep the export busy long enough
// for the other thread to step in.
TEST_F(MeetingMP3ExporterTest, ADestinationThatAppearsDuringTheExportIsNeverReplaced)
{
    writeTrack(path(u"microphone.caf"_s), tone(16000 * 20, 440, 0.5));
    writeTrack(path(u"meeting.caf"_s), tone(16000 * 20, 330, 0.5));
    const QString destination = path(u"Race.mp3"_s);
    std::atomic<bool> created = false;
    // Another program takes the name once the mix has started.
    std::thread rival([&] {
        for (int i = 0; i < 20000 && !created; ++i) {
            const QStringList names = QDir(m_dir.path()).entryList(QDir::Hidden | QDir::Files);
            if (names.filter(u".wav"_s).size() > 0) {
                QFile file(destination);
                if (file.open(QIODevice::WriteOnly)) {
                    file.write("theirs");
                    created = true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    try {
        MeetingMP3Exporter::exportTracksBlocking(path(u"microphone.caf"_s), path(u"meeting.caf"_s), destination);
        ADD_FAILURE() << "export succeeded";
    } catch (const MeetingFileError &error) {
        EXPECT_EQ(error.kind(), MeetingFileError::Case::moveFailed);
        EXPECT_TRUE(error.description().startsWith(u"无法把 "_s)) << error.description().toStdString();
    }
    // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the process.
    rival.join();
    ASSERT_TRUE(created);
    QFile file(destination);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "theirs");
    EXPECT_EQ(entries(), (QStringList{u"Race.mp3"_s, u"meeting.caf"_s, u"microphone.caf"_s}));
}

// The reader's frame count comes from the header at opening, so the encoder is promised 20000
// frames and finds fewer. It must fail and not deliver a shortened MP3.
TEST_F(MeetingMP3ExporterTest, AWavThatEndsEarlyIsAnEncoderFailure)
{
    const std::vector<float> samples(20000, 0.25f);
    {
        SoundFile wav = SoundFile::openForWriting(path(u"mix.wav"_s), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, 1);
        wav.writeFloat(samples.data(), 20000);
        wav.close();
    }
    SoundFile wav = SoundFile::openForReading(path(u"mix.wav"_s));
    ASSERT_EQ(wav.frames(), 20000);
    // The file loses its tail after it was opened.
    ASSERT_TRUE(QFile::resize(path(u"mix.wav"_s), QFileInfo(path(u"mix.wav"_s)).size() - 4 * 15000));

    test::LogCapture logs;
    try {
        MeetingMP3Exporter::encodeMP3(wav, path(u"out.mp3"_s));
        ADD_FAILURE() << "encoding succeeded";
    } catch (const MeetingMP3ExportError &error) {
        EXPECT_EQ(error.kind(), MeetingMP3ExportError::Case::encoderFailed);
        EXPECT_TRUE(error.description().startsWith(u"MP3 编码失败："_s));
    }
    EXPECT_TRUE(logs.contains(u"mp3 export encoder failed domain="_s));
}

class MeetingAudioExportServiceTest : public MeetingMP3ExporterTest {
protected:
    // The base SetUp comes first because it checks the temporary folder that the data path lies
    // in. The variable has to be set before a recorder or an export looks up where recordings are
    // kept.
    void SetUp() override
    {
        MeetingMP3ExporterTest::SetUp();
        m_dataHome.emplace("XDG_DATA_HOME", QFile::encodeName(path(u"data"_s)));
    }

    std::optional<test::ScopedEnv> m_dataHome;
};

TEST_F(MeetingAudioExportServiceTest, ExportsARecordedMeetingAndRefusesMissingOrForeignOnes)
{
    {
        MeetingAudioRecorder recorder(u"m-1"_s);
        const std::vector<qint16> samples = tone(8000, 440, 0.5);
        QByteArray bytes(static_cast<qsizetype>(samples.size() * 2), Qt::Uninitialized);
        qToLittleEndian<qint16>(samples.data(), static_cast<qsizetype>(samples.size()), bytes.data());
        recorder.append(AudioChunk{u"mic"_s, bytes, 16000, 1, 0, 500, 0, {}});
        recorder.close();
    }
    // Sound was added for the microphone alone, yet the export succeeds: a meeting track without
    // sound is enough, as long as its file is there.
    test::awaitTask(MeetingAudioExportService::exportMixedMP3(u"m-1"_s, path(u"m.mp3"_s)));
    EXPECT_GT(QFileInfo(path(u"m.mp3"_s)).size(), 0);

    // With one of the two tracks gone the recording is incomplete. The export refuses it, and the
    // error names the meeting's folder.
    QFile::remove(path(u"data/tavik/meeting-audio/m-1/meeting.caf"_s));
    try {
        test::awaitTask(MeetingAudioExportService::exportMixedMP3(u"m-1"_s, path(u"n.mp3"_s)));
        ADD_FAILURE() << "export without a track succeeded";
    } catch (const MeetingAudioExportError &error) {
        EXPECT_EQ(error.description(), u"本机没有这场会议的完整录音，无法生成 MP3"_s);
        EXPECT_EQ(error.folderPath(), path(u"data/tavik/meeting-audio/m-1"_s));
    }
    // An identifier that climbs out of the audio folder is refused as invalid, with another error
    // type than a missing recording.
    EXPECT_THROW(test::awaitTask(MeetingAudioExportService::exportMixedMP3(u"../m-1"_s, path(u"n.mp3"_s))),
                 MeetingAudioRecorderError);
    EXPECT_FALSE(QFileInfo::exists(path(u"n.mp3"_s)));
}

} // namespace

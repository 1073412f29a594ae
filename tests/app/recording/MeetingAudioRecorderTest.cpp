/*
 * Checks what MeetingAudioRecorder leaves on disk. The tests append PCM16 chunks, end the recorder
 * by closing it, destroying it or letting its process die, and then read the CAF files back with
 * libsndfile to compare the samples. A chunk's source picks its track: "mic" goes to
 * microphone.caf and "system" to meeting.caf. Other tests cover reused and refused identifiers and
 * the removal of a recording, all below a temporary XDG_DATA_HOME.
 */
#include "app/recording/MeetingAudioRecorder.h"
#include "app/recording/MeetingFileError.h"

#include "LogCapture.h"
#include "platform/files/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include "ScopedEnv.h"

#include <optional>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

struct Track {
    // Zeroed because libsndfile expects the format field to be 0 when a file is opened for
    // reading; it fills in the rest.
    SF_INFO info{};
    std::vector<qint16> samples;
};

Track readTrack(const QString &path)
{
    Track track;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &track.info);
    // A file that cannot be opened is reported here with its path, and the empty track lets the
    // caller go on to its own comparison. With a null handle, sf_strerror describes the failed
    // open.
    if (!file) {
        ADD_FAILURE() << "cannot open " << path.toStdString() << ": " << sf_strerror(nullptr);
        return track;
    }
    // One sample per frame, so this size holds for mono files only; the read below writes frames
    // times channels.
    track.samples.resize(static_cast<size_t>(track.info.frames));
    // A short read is noted without leaving the function, so the file is still closed.
    EXPECT_EQ(sf_readf_short(file, track.samples.data(), track.info.frames), track.info.frames);
    sf_close(file);
    return track;
}

QByteArray pcm(const std::vector<qint16> &samples)
{
    if (samples.empty())
        return {};
    QByteArray bytes(static_cast<qsizetype>(samples.size() * 2), Qt::Uninitialized);
    // Writes each sample low byte first: 1234 is 0x04D2 and becomes D2 04.
    qToLittleEndian<qint16>(samples.data(), static_cast<qsizetype>(samples.size()), bytes.data());
    return bytes;
}

// The times are startMs and one millisecond later, however many samples the chunk holds. That is
// enough here, since the recorder goes by the order of the appends.
AudioChunk chunk(const QString &source, const std::vector<qint16> &samples, qint64 startMs = 0)
{
    return AudioChunk{source, pcm(samples), 16000, 1, startMs, startMs + 1, 0, {}};
}

class MeetingAudioRecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_dataHome.emplace("XDG_DATA_HOME", QFile::encodeName(m_home.path()));
    }

    // An empty identifier yields the recordings root itself, which the tests use to list its
    // folders.
    QString meetingFolder(const QString &id) const { return m_home.path() + u"/tavik/meeting-audio/"_s + id; }
    QString microphonePath(const QString &id) const { return meetingFolder(id) + u"/microphone.caf"_s; }
    // The system track's file is called meeting.caf, not after its source name.
    QString systemPath(const QString &id) const { return meetingFolder(id) + u"/meeting.caf"_s; }

    QTemporaryDir m_home;
    std::optional<test::ScopedEnv> m_dataHome;
};

// Each thread feeds one track of a shared recorder, so the order within a track is known while the
// appends of the two threads may interleave freely. A chunk that was lost, repeated or put into
// the wrong track would break the exact comparison.
TEST_F(MeetingAudioRecorderTest, TracksFromTwoCaptureThreadsReadBackSampleExact)
{
    constexpr int kChunks = 200;
    std::vector<qint16> expectedMic;
    std::vector<qint16> expectedSystem;
    std::vector<AudioChunk> micChunks;
    std::vector<AudioChunk> systemChunks;
    for (int i = 0; i < kChunks; ++i) {
        // Chunk sizes vary and samples cover the whole 16-bit range, extremes included.
        std::vector<qint16> mic(static_cast<size_t>(160 + i % 7));
        std::vector<qint16> system(static_cast<size_t>(320 - i % 5));
        // The remainder lies in 0 to 65535, so both formulas stay within 16 bits and the casts
        // lose nothing. For i = 0 and k = 0 the microphone starts at -32768 and the system track
        // at 32767.
        for (size_t k = 0; k < mic.size(); ++k)
            mic[k] = static_cast<qint16>((i * 977 + static_cast<int>(k) * 131) % 65536 - 32768);
        for (size_t k = 0; k < system.size(); ++k)
            system[k] = static_cast<qint16>(32767 - (i * 313 + static_cast<int>(k) * 17) % 65536);
        expectedMic.insert(expectedMic.end(), mic.begin(), mic.end());
        expectedSystem.insert(expectedSystem.end(), system.begin(), system.end());
        // Media times are ignored by the recorder: give them out of order on purpose.
        micChunks.push_back(chunk(u"mic"_s, mic, (kChunks - i) * 10));
        systemChunks.push_back(chunk(u"system"_s, system, i * 10));
    }

    {
        MeetingAudioRecorder recorder(u"meeting-1"_s);
        std::thread micThread([&] {
            for (const AudioChunk &c : micChunks)
                recorder.append(c);
        });
        std::thread systemThread([&] {
            for (const AudioChunk &c : systemChunks)
                recorder.append(c);
        });
        // Both threads must be done before the recorder is closed: an append after that throws,
        // and an exception leaving a thread ends the process.
        micThread.join();
        systemThread.join();
        recorder.close();
    }

    for (const auto &[path, expected] : {std::pair{microphonePath(u"meeting-1"_s), expectedMic},
                                         std::pair{systemPath(u"meeting-1"_s), expectedSystem}}) {
        SCOPED_TRACE(path.toStdString());
        const Track track = readTrack(path);
        // libsndfile keeps the container and the sample encoding in one number; the two masks take
        // them apart.
        EXPECT_EQ(track.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_CAF);
        EXPECT_EQ(track.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
        EXPECT_EQ(track.info.samplerate, 16000);
        EXPECT_EQ(track.info.channels, 1);
        EXPECT_EQ(track.samples, expected);
    }
}

TEST_F(MeetingAudioRecorderTest, OneSampleChunksAndRefusedChunksLeaveTheOtherTrackAlone)
{
    test::LogCapture logs;
    MeetingAudioRecorder recorder(u"m2"_s);
    EXPECT_TRUE(logs.contains(u"meeting recording opened meeting=m2 directory="_s + meetingFolder(u"m2"_s)));

    recorder.append(chunk(u"mic"_s, {1234}));
    AudioChunk odd = chunk(u"mic"_s, {5, 6});
    // Two samples are four bytes; dropping one leaves the three that the error reports.
    odd.pcm16.chop(1);
    try {
        recorder.append(odd);
        FAIL() << "an odd byte count was accepted";
    } catch (const MeetingAudioRecorderError &error) {
        EXPECT_EQ(error, MeetingAudioRecorderError::invalidPCM16ByteCount(3));
        EXPECT_EQ(error.description(), u"会议录音收到不完整的 PCM16 样本（3 字节）"_s);
    }
    // Chunks outside the capture contract write nothing either.
    AudioChunk foreignRate = chunk(u"system"_s, {9, 9});
    foreignRate.sampleRate = 48000;
    // Dropped without an exception, unlike the odd byte count above. The same holds for the
    // unknown source and the empty chunk that follow.
    recorder.append(foreignRate);
    // Source names are matched exactly, so a capital letter makes this an unknown source.
    recorder.append(chunk(u"Mic"_s, {9, 9}));
    recorder.append(chunk(u"system"_s, {}));
    // The recorder goes on after a refused chunk, and this one lands directly behind the first
    // sample: the file holds 1234, -1, 32767.
    recorder.append(chunk(u"mic"_s, {-1, 32767}));
    recorder.close();

    EXPECT_EQ(readTrack(microphonePath(u"m2"_s)).samples, (std::vector<qint16>{1234, -1, 32767}));
    // The system track has a readable file although no chunk was ever accepted for it.
    EXPECT_TRUE(readTrack(systemPath(u"m2"_s)).samples.empty());
}

TEST_F(MeetingAudioRecorderTest, AppendAfterCloseFailsAndCloseIsIdempotent)
{
    MeetingAudioRecorder recorder(u"m3"_s);
    recorder.append(chunk(u"system"_s, {1, 2}));
    recorder.close();
    // The late append must fail loudly and leave the finished file as it was, with only the
    // samples 1 and 2.
    EXPECT_THROW(recorder.append(chunk(u"system"_s, {3})), MeetingAudioRecorderError);
    EXPECT_NO_THROW(recorder.close());
    EXPECT_EQ(readTrack(systemPath(u"m3"_s)).samples, (std::vector<qint16>{1, 2}));
}

// A backend may give an identifier again: the earlier meeting's recording keeps a name of its own.
TEST_F(MeetingAudioRecorderTest, AnEarlierRecordingUnderTheSameIdentifierIsKeptAside)
{
    {
        // The block ends this recorder before the next one opens the same identifier, so its files
        // are complete when they are moved aside.
        MeetingAudioRecorder first(u"again"_s);
        first.append(chunk(u"mic"_s, {1, 2, 3}));
        first.append(chunk(u"system"_s, {4}));
    }
    test::LogCapture logs;
    {
        MeetingAudioRecorder second(u"again"_s);
        second.append(chunk(u"mic"_s, {9}));
    }
    EXPECT_EQ(readTrack(microphonePath(u"again"_s)).samples, (std::vector<qint16>{9}));
    // The second recorder got no system chunk. Zero frames show that it started a new file instead
    // of continuing the earlier one, which held one sample.
    EXPECT_EQ(readTrack(systemPath(u"again"_s)).info.frames, 0);
    QStringList kept = QDir(meetingFolder({})).entryList({u"again~*"_s}, QDir::Dirs | QDir::NoDotAndDotDot);
    // Fatal, since the first entry of the list is used from here on.
    ASSERT_EQ(kept.size(), 1) << kept.join(u", "_s).toStdString();
    EXPECT_FALSE(MeetingAudioRecorder::isValidMeetingID(kept.front())) << "no meeting can take its name";
    EXPECT_EQ(readTrack(microphonePath(kept.front())).samples, (std::vector<qint16>{1, 2, 3}));
    EXPECT_EQ(readTrack(systemPath(kept.front())).samples, (std::vector<qint16>{4}));
    EXPECT_TRUE(
        logs.contains(u"meeting recording kept earlier recording meeting=again kept="_s + meetingFolder(kept.front())));

    // Within the same second the next one gets a name of its own too; an empty folder (what a
    // recorder that failed to open left) is simply used.
    {
        // Recording nothing is enough: opening the recorder already moves the second recording
        // aside.
        MeetingAudioRecorder third(u"again"_s);
    }
    ASSERT_TRUE(QDir().mkpath(meetingFolder(u"empty"_s)));
    {
        MeetingAudioRecorder fourth(u"empty"_s);
    }
    // The two kept folders are those of the first and second recorder; the third holds the plain
    // name.
    EXPECT_EQ(QDir(meetingFolder({})).entryList({u"again~*"_s}, QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
    EXPECT_TRUE(QDir(meetingFolder({})).entryList({u"empty~*"_s}, QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(MeetingAudioRecorderTest, TracksStayReadableWhenTheRecorderIsNeverClosed)
{
    // Dropped without close(): the destructor completes the files.
    {
        MeetingAudioRecorder recorder(u"dropped"_s);
        recorder.append(chunk(u"mic"_s, {7, 8, 9}));
    }
    EXPECT_EQ(readTrack(microphonePath(u"dropped"_s)).samples, (std::vector<qint16>{7, 8, 9}));

    // The process dies mid-meeting: no destructor runs at all.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Allocated with new and never deleted, so the child leaves without running its
        // destructor.
        auto *recorder = new MeetingAudioRecorder(u"crashed"_s);
        recorder->append(chunk(u"mic"_s, {1, 2}));
        recorder->append(chunk(u"system"_s, {3, 4, 5}));
        recorder->append(chunk(u"mic"_s, {6}));
        // Unlike exit, _exit skips exit handlers and the flushing of stdio buffers. The files must
        // therefore already be readable after each append, without any help from an orderly end.
        // It also keeps the child from running on into the parent's tests.
        _exit(0);
    }
    int status = 0;
    // The files are read only after the child has ended, so that the parent does not look at a
    // half-written track.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal might have died before its last append, which would make the
    // comparisons below misleading.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(readTrack(microphonePath(u"crashed"_s)).samples, (std::vector<qint16>{1, 2, 6}));
    EXPECT_EQ(readTrack(systemPath(u"crashed"_s)).samples, (std::vector<qint16>{3, 4, 5}));
}

TEST_F(MeetingAudioRecorderTest, IdentifiersThatAreNotOnePlainSegmentTouchNothing)
{
    // Something for a stray path to hit, next to and above the recordings root.
    QDir(m_home.path()).mkpath(u"tavik/meeting-audio/victim"_s);
    QFile sentinel(m_home.path() + u"/tavik/meeting-audio/victim/keep"_s);
    ASSERT_TRUE(sentinel.open(QIODevice::WriteOnly));
    sentinel.close();
    const QStringList before = QDir(m_home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    // One character over the longest identifier that is allowed, 128.
    const QString tooLong = QString(129, u'a');
    // Covers the empty name, the dot names, separators, a leading dash or dot, a space, letters
    // outside ASCII, a line break and excess length. An identifier like "victim/.." would resolve
    // to the recordings root, so removing it could take every recording.
    for (const QString &id : {u""_s, u"."_s, u".."_s, u"a/b"_s, u"../victim"_s, u"victim/.."_s, u"-x"_s, u".hidden"_s,
                              u"a b"_s, u"会议"_s, u"a\nb"_s, tooLong}) {
        SCOPED_TRACE(id.toStdString());
        try {
            MeetingAudioRecorder recorder(id);
            ADD_FAILURE() << "recorder created";
        } catch (const MeetingAudioRecorderError &error) {
            EXPECT_EQ(error, MeetingAudioRecorderError::invalidMeetingID(id));
        }
        // Removal has to refuse the same identifiers as recording does, since it would delete
        // whatever the path led to.
        EXPECT_THROW(MeetingAudioRecorder::removeRecording(id), MeetingAudioRecorderError);
    }
    EXPECT_TRUE(QFile::exists(sentinel.fileName()));
    // Compared with the listing taken beforehand, so a folder created by a refused identifier
    // would show as well as one deleted.
    EXPECT_EQ(QDir(m_home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_EQ(QDir(m_home.path() + u"/tavik/meeting-audio"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{u"victim"_s});

    // The longest and most varied identifiers that are allowed still work.
    for (const QString &id : {QString(128, u'b'), u"A9._-z"_s, u"7"_s}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_NO_THROW(MeetingAudioRecorder recorder(id));
    }
}

TEST_F(MeetingAudioRecorderTest, RemovalDeletesOnlyTheMeetingsOwnFolder)
{
    // Nothing recorded yet: nothing to do, and nothing is created.
    EXPECT_NO_THROW(MeetingAudioRecorder::removeRecording(u"never"_s));
    // Not even the application's folder may appear just because a removal was asked for.
    EXPECT_FALSE(QFileInfo::exists(m_home.path() + u"/tavik"_s));

    {
        // The recorder is a temporary and is destroyed at the end of this statement, so its files
        // are complete before the removal.
        MeetingAudioRecorder(u"gone"_s).append(chunk(u"mic"_s, {1}));
    }
    {
        MeetingAudioRecorder kept(u"kept"_s);
    }
    MeetingAudioRecorder::removeRecording(u"gone"_s);
    EXPECT_FALSE(FileSystem::entryExists(meetingFolder(u"gone"_s)));
    EXPECT_TRUE(QFileInfo::exists(microphonePath(u"kept"_s)));

    // A meeting folder that is a link to somewhere else goes as a link, and that place stays.
    QTemporaryDir outside;
    QFile outsideFile(outside.path() + u"/precious"_s);
    ASSERT_TRUE(outsideFile.open(QIODevice::WriteOnly));
    outsideFile.close();
    // Makes the meeting's folder a symbolic link. A removal that followed it would delete the file
    // in the outside directory, which has to survive.
    ASSERT_TRUE(QFile::link(outside.path(), meetingFolder(u"linked"_s)));
    MeetingAudioRecorder::removeRecording(u"linked"_s);
    EXPECT_FALSE(FileSystem::entryExists(meetingFolder(u"linked"_s)));
    EXPECT_TRUE(QFile::exists(outsideFile.fileName()));
}

} // namespace

// A rejected identifier comes from the backend: the start-failure notice quotes its first 64
// characters only.
TEST(MeetingAudioRecorderError, QuotesAtMostSixtyFourCharactersOfARejectedIdentifier)
{
    // One slash and a million letters. The quote keeps the slash and 63 letters, 64 characters in
    // all, and an ellipsis marks the cut.
    const QString rejected = u"/"_s + QString(1'000'000, u'a');
    EXPECT_EQ(MeetingAudioRecorderError::invalidMeetingID(rejected).description(),
              u"会议标识不能用作录音文件夹名：“/"_s + QString(63, u'a') + u"…”"_s);
}

/*
 * Writes a meeting's microphone and system audio as two mono tracks in a folder named after the
 * meeting's identifier. The constructor moves an earlier recording of that name aside and opens
 * both tracks, and tries to undo this when opening fails. append() puts each chunk on a track by
 * its source, and close() ends both; they share a lock and a closed flag, so no write overlaps the
 * close or follows it. The static functions turn an identifier into its folder, refusing one that
 * is not a plain name, and remove a recording.
 */
#include "app/recording/MeetingAudioRecorder.h"

#include "app/recording/MeetingFileError.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"
#include "platform/files/FileSystem.h"
#include "platform/paths/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>

#include <vector>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

constexpr int kTrackFormat = SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
// Has to agree with MeetingAudioPlayer::prepare(), which refuses a track of another rate, and with
// its play(), which counts 16 frames to a millisecond.
constexpr int kTrackSampleRate = 16000;

SoundFile openTrack(const QString &path)
{
    SoundFile file = SoundFile::openForWriting(path, kTrackFormat, kTrackSampleRate, 1);
    // A meeting cut short by a crash or power loss still leaves tracks that open.
    file.setUpdateHeaderAfterEveryWrite(true);
    return file;
}

} // namespace

// byteCount is 0 except for an incomplete sample; text holds what the case is about, a folder, a
// message or an identifier, and is empty where there is none.
MeetingAudioRecorderError::MeetingAudioRecorderError(Case kind, qint64 byteCount, QString text, QString description)
    : Error(std::move(description)), m_kind(kind), m_byteCount(byteCount), m_text(std::move(text))
{
}

MeetingAudioRecorderError MeetingAudioRecorderError::invalidPCM16ByteCount(qint64 byteCount)
{
    return MeetingAudioRecorderError(Case::invalidPCM16ByteCount, byteCount, {},
                                     u"会议录音收到不完整的 PCM16 样本（"_s + QString::number(byteCount)
                                         + u" 字节）"_s);
}

MeetingAudioRecorderError MeetingAudioRecorderError::missingRecording(const QString &text)
{
    return MeetingAudioRecorderError(Case::missingRecording, 0, text, u"会议录音不存在："_s + text);
}

MeetingAudioRecorderError MeetingAudioRecorderError::invalidMeetingID(const QString &meetingID)
{
    return MeetingAudioRecorderError(Case::invalidMeetingID, 0, meetingID,
                                     u"会议标识不能用作录音文件夹名：“"_s + boundedQuote(meetingID) + u"”"_s);
}

MeetingAudioRecorderError MeetingAudioRecorderError::closed()
{
    return MeetingAudioRecorderError(Case::closed, 0, {}, u"会议录音已结束，不能继续写入"_s);
}

MeetingAudioRecorder::MeetingAudioRecorder(const QString &meetingID)
    : m_meetingID(meetingID), m_directoryPath(recordingDirectory(meetingID))
{
    // Comes before the folder is created and stands outside the try: if moving the earlier
    // recording aside throws, undoOpening() must not run, since it would remove the folder that
    // still holds that recording.
    const std::optional<QString> kept = keepEarlierRecording();
    try {
        withMeetingFileErrors([this] {
            FileSystem::createFolders(m_directoryPath);
            m_microphoneFile = openTrack(m_directoryPath + u'/' + microphoneFileName);
            m_systemFile = openTrack(m_directoryPath + u'/' + systemFileName);
        });
    } catch (...) {
        undoOpening(kept);
        throw;
    }
    qCInfo(lcMeetingRecording).noquote() << u"meeting recording opened meeting=%1 directory=%2"_s.arg(meetingID,
                                                                                                      m_directoryPath);
}

// A backend may give an identifier it gave before (after a reset, or a local runtime beside a
// remote one): the recording already there belongs to that earlier meeting and keeps a name of its
// own, which no meeting identifier can take.
std::optional<QString> MeetingAudioRecorder::keepEarlierRecording() const
{
    if (!FileSystem::entryExists(m_directoryPath))
        return std::nullopt;
    const QFileInfo existing(m_directoryPath);
    // An empty real folder has nothing to keep and is used as it is. A plain file, a symbolic link
    // or a folder with even one hidden entry is moved aside.
    if (existing.isDir() && !existing.isSymLink()
        && QDir(m_directoryPath).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return std::nullopt;
    const QString stamp = QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);
    QString kept;
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        // The '~' is outside the characters isValidMeetingID() admits. The first try carries the
        // time alone; if that name is taken, the next ones end in -2, -3 and so on.
        const QString name = m_meetingID + u'~' + stamp + (attempt > 1 ? u'-' + QString::number(attempt) : QString());
        kept = recordingsRoot() + u'/' + name;
        if (!FileSystem::entryExists(kept))
            break;
    }
    withMeetingFileErrors([&] { FileSystem::moveWithoutReplacing(m_directoryPath, kept); });
    qCWarning(lcMeetingRecording).noquote()
        << u"meeting recording kept earlier recording meeting=%1 kept=%2"_s.arg(m_meetingID, kept);
    return kept;
}

// A constructor that throws does not lead to the destructor, so the cleanup happens here. Its own
// failure is only logged, and the caller gets the error that stopped the opening.
void MeetingAudioRecorder::undoOpening(const std::optional<QString> &kept)
{
    // Both tracks are let go before their folder is removed.
    m_microphoneFile = SoundFile();
    m_systemFile = SoundFile();
    try {
        // The removal comes first because the earlier recording goes back to this same path. If it
        // throws, that recording stays under its kept name.
        FileSystem::removeTreeInside(m_directoryPath, recordingsRoot());
        if (kept)
            FileSystem::moveWithoutReplacing(*kept, m_directoryPath);
    } catch (const std::exception &error) {
        qCWarning(lcMeetingRecording).noquote()
            << u"meeting recording cleanup after failed open failed meeting=%1 error=%2"_s.arg(m_meetingID,
                                                                                               describeError(error));
    }
}

MeetingAudioRecorder::~MeetingAudioRecorder()
{
    // An exception must not leave a destructor, so a failed close is only logged. A caller who
    // needs to know calls close() first, after which this call does nothing.
    try {
        close();
    } catch (const MeetingFileError &error) {
        qCWarning(lcMeetingRecording).noquote()
            << u"meeting recording close failed meeting=%1 error=%2"_s.arg(m_meetingID, error.description());
    }
}

void MeetingAudioRecorder::append(const AudioChunk &chunk)
{
    // Held through the write, so chunks from different threads follow one another and close()
    // cannot end a file in the middle of one.
    const QMutexLocker locker(&m_writeLock);
    const qint64 byteCount = chunk.pcm16.size();
    // Checked before the closed flag and the source: an odd size throws even for a chunk that
    // would be left out.
    if (byteCount % 2 != 0)
        throw MeetingAudioRecorderError::invalidPCM16ByteCount(byteCount);
    if (m_closed)
        throw MeetingAudioRecorderError::closed();

    SoundFile *file = nullptr;
    if (chunk.source == u"mic"_s)
        file = &m_microphoneFile;
    else if (chunk.source == u"system"_s)
        file = &m_systemFile;
    // The capture paths only make 16 kHz "mic" and "system" chunks; anything else would corrupt
    // a track, so it is left out.
    if (!file || chunk.sampleRate != kTrackSampleRate || byteCount == 0) {
        // An empty chunk is dropped without a word; one with the wrong source or rate leaves a log
        // line.
        if (byteCount != 0) {
            qCWarning(lcMeetingRecording).noquote()
                << u"meeting recording ignored chunk meeting=%1 source=%2 sample_rate=%3 bytes=%4"_s
                       .arg(m_meetingID, chunk.source)
                       .arg(chunk.sampleRate)
                       .arg(byteCount);
        }
        return;
    }

    // One sample is two bytes: 3200 bytes are 1600 frames, or 100 ms.
    const qint64 frames = byteCount / 2;
    std::vector<qint16> samples(static_cast<size_t>(frames));
    // The bytes 0x34 0x12 become 0x1234 whatever the host's byte order. The copy also gives the
    // samples the alignment of qint16, which a byte buffer does not promise.
    qFromLittleEndian<qint16>(chunk.pcm16.constData(), frames, samples.data());
    withMeetingFileErrors([&] { file->writeShort(samples.data(), frames); });
}

void MeetingAudioRecorder::close()
{
    const QMutexLocker locker(&m_writeLock);
    if (m_closed)
        return;
    // Set before the files are closed, so even after a failed close append() refuses and another
    // close() returns at once.
    m_closed = true;
    // The lengths are read while the files are still open, for the log line at the end.
    const qint64 microphoneFrames = m_microphoneFile.frames();
    const qint64 systemFrames = m_systemFile.frames();
    // Both files are closed even when the first one fails; the first failure is reported.
    std::exception_ptr failure;
    for (SoundFile *file : {&m_microphoneFile, &m_systemFile}) {
        try {
            file->close();
        } catch (const SoundFileError &error) {
            if (!failure)
                failure = std::make_exception_ptr(MeetingFileError::from(error));
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    qCInfo(lcMeetingRecording).noquote()
        << u"meeting recording closed meeting=%1 microphone_frames=%2 system_frames=%3"_s.arg(m_meetingID)
               .arg(microphoneFrames)
               .arg(systemFrames);
}

bool MeetingAudioRecorder::isValidMeetingID(const QString &meetingID)
{
    // One to 128 characters, the first a letter or digit: an empty text, "..", ".hidden" and
    // anything with a slash are refused, so the folder lies directly under recordingsRoot().
    // Unlike $, \z does not let a trailing newline through.
    static const QRegularExpression pattern(u"\\A[A-Za-z0-9][A-Za-z0-9._-]{0,127}\\z"_s);
    return pattern.match(meetingID).hasMatch();
}

QString MeetingAudioRecorder::recordingsRoot()
{
    return Paths::dataDir() + u"/meeting-audio"_s;
}

// The constructor, removeRecording() and the player's prepare() all get their folder here, so a
// bad identifier throws before any file is touched. The folder itself need not exist.
QString MeetingAudioRecorder::recordingDirectory(const QString &meetingID)
{
    if (!isValidMeetingID(meetingID))
        throw MeetingAudioRecorderError::invalidMeetingID(meetingID);
    return recordingsRoot() + u'/' + meetingID;
}

// Removes only the folder with exactly this name; earlier recordings kept under a '~' name stay.
void MeetingAudioRecorder::removeRecording(const QString &meetingID)
{
    const QString folder = recordingDirectory(meetingID);
    withMeetingFileErrors([&] { FileSystem::removeTreeInside(folder, recordingsRoot()); });
}

} // namespace tavik

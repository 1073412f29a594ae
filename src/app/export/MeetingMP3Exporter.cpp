/*
 * Mixes two mono tracks into a temporary WAV, encodes it with LAME into a temporary MP3, checks
 * the result and moves it to its destination. The destination is touched only by the final move,
 * so a failure earlier leaves nothing there, and both temporaries are removed on success and
 * failure alike. Inside the encoder, failures travel as EncoderFailure, which is logged in full
 * and then turned into the public error type. exportTracks runs the whole sequence through
 * runConcurrently, as it blocks on file access and encoding.
 */
#include "app/export/MeetingMP3Exporter.h"

#include "app/recording/MeetingFileError.h"
#include "core/async/Concurrent.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"
#include "platform/audio/SoundFile.h"
#include "platform/files/FileSystem.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <lame/lame.h>

#include <algorithm>
#include <cstdarg>
#include <memory>
#include <new>
#include <vector>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Serves as the rate required of both tracks, the rate of the mix and the rate expected of the
// finished MP3; nothing here resamples the tracks beforehand.
constexpr int kSampleRate = 16000;
constexpr int kBitrateKbps = 48;
constexpr int kQuality = 5;
// Bytes per frame of the float block times the block size; above LAME's 1.25 * n + 7200 worst
// case for one block, and enough for the flush.
constexpr qsizetype kOutputBufferBytes = 4 * MeetingMP3Exporter::blockFrames;

// A failure of setting up the encoder or of encoding; becomes encoderFailed after it is logged.
struct EncoderFailure {
    QString domain;
    long code;
    QString description;
};

EncoderFailure encoderFailure(const SoundFileError &error)
{
    // The code is one above the enum's value, so that a kind with value 0 is not logged as code 0.
    return {u"sndfile"_s, static_cast<long>(error.kind()) + 1, MeetingFileError::from(error).description()};
}

// Lets the encoder be released on each way out of encodeMP3Unlogged, including the many throws.
struct LameDeleter {
    void operator()(lame_global_flags *flags) const { lame_close(flags); }
};
using LameEncoder = std::unique_ptr<lame_global_flags, LameDeleter>;

void logLameError(const char *format, va_list arguments)
{
    qCWarning(lcMeetingMp3Export).noquote() << u"lame: "_s + QString::vasprintf(format, arguments).trimmed();
}

// Logs a failed removal but does not throw it on: in the error path it would hide the real cause,
// and after the move it would report a finished export as failed.
void removeTemporaryItemIfPresent(const QString &path)
{
    try {
        FileSystem::removeFileIfPresent(path);
    } catch (const FileSystemError &error) {
        qCCritical(lcMeetingMp3Export).noquote()
            << u"mp3 export temporary cleanup failed path=%1 error=%2"_s.arg(path, error.description());
    }
}

void writeAll(QFile &output, const unsigned char *bytes, int count)
{
    // A count of 0 is normal, since LAME buffers samples and may give no bytes for a block. A
    // short write counts as a failure just like -1.
    if (count > 0 && output.write(reinterpret_cast<const char *>(bytes), count) != count)
        throw EncoderFailure{u"file"_s, static_cast<long>(output.error()), output.errorString()};
}

// Reports failures as EncoderFailure and leaves logging and translation to encodeMP3.
void encodeMP3Unlogged(SoundFile &wav, const QString &mp3Path)
{
    std::vector<float> block;
    std::vector<unsigned char> output;
    try {
        block.resize(static_cast<size_t>(MeetingMP3Exporter::blockFrames));
        output.resize(static_cast<size_t>(kOutputBufferBytes));
    } catch (const std::bad_alloc &) {
        throw EncoderFailure{u"tavik.mp3-export"_s, 1, u"无法分配编码缓冲区"_s};
    }

    LameEncoder lame(lame_init());
    if (!lame)
        throw EncoderFailure{u"lame"_s, -1, u"无法创建 LAME 编码器"_s};
    lame_set_errorf(lame.get(), logLameError);
    // LAME takes its settings into use in lame_init_params, so all of them have to be set before
    // that call.
    lame_set_in_samplerate(lame.get(), wav.sampleRate());
    lame_set_out_samplerate(lame.get(), kSampleRate);
    lame_set_quality(lame.get(), kQuality);
    lame_set_num_channels(lame.get(), wav.channels());
    lame_set_brate(lame.get(), kBitrateKbps);
    if (const int result = lame_init_params(lame.get()); result < 0)
        throw EncoderFailure{u"lame"_s, result, u"LAME 编码参数无效"_s};

    QFile mp3(mp3Path);
    // NewOnly makes the open fail if the path already exists, so no existing file is overwritten.
    if (!mp3.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw EncoderFailure{u"file"_s, static_cast<long>(mp3.error()), mp3.errorString()};

    const qint64 totalFrames = wav.frames();
    const int outputSize = static_cast<int>(output.size());
    qint64 framesRead = 0;
    while (framesRead < totalFrames) {
        qint64 n = 0;
        try {
            n = wav.readFloat(block.data(), MeetingMP3Exporter::blockFrames);
        } catch (const SoundFileError &error) {
            // Converted here, so that a read error in the middle of encoding is reported as an
            // encoder failure, not as a plain file error.
            throw encoderFailure(error);
        }
        // A file that ends before its announced length would otherwise never finish.
        if (n == 0) {
            throw EncoderFailure{u"tavik.mp3-export"_s, 2,
                                 u"临时音频在第 %1 帧提前结束（应有 %2 帧）"_s.arg(framesRead).arg(totalFrames)};
        }
        framesRead += n;
        // The mix has one channel, so the same block is passed for left and right. This LAME
        // function expects samples scaled to -1..1, the range writeMixedPCM clamps to.
        const int bytes = lame_encode_buffer_ieee_float(lame.get(), block.data(), block.data(), static_cast<int>(n),
                                                        output.data(), outputSize);
        if (bytes < 0)
            throw EncoderFailure{u"lame"_s, bytes, u"LAME 编码失败（错误码 %1）"_s.arg(bytes)};
        writeAll(mp3, output.data(), bytes);
        // The flush drains the samples LAME still holds and must come once, after the last block;
        // leaving it out would cut off the end of the recording.
        if (framesRead == totalFrames) {
            const int flushed = lame_encode_flush(lame.get(), output.data(), outputSize);
            if (flushed < 0)
                throw EncoderFailure{u"lame"_s, flushed, u"LAME 收尾失败（错误码 %1）"_s.arg(flushed)};
            writeAll(mp3, output.data(), flushed);
        }
    }
    // LAME leaves its first frame as room for the tag that tells decoders its delay and padding;
    // without it the MP3 plays longer than the recording and starts late.
    const size_t tagBytes = lame_get_lametag_frame(lame.get(), output.data(), output.size());
    // If the buffer is too small, LAME returns the size it needs and writes nothing, so a larger
    // value must not be used as a byte count.
    if (tagBytes > 0 && tagBytes <= output.size()) {
        // Overwrites the reserved first frame in place. This has to wait until after the flush,
        // when the totals in the tag are final.
        if (!mp3.seek(0))
            throw EncoderFailure{u"file"_s, static_cast<long>(mp3.error()), mp3.errorString()};
        writeAll(mp3, output.data(), static_cast<int>(tagBytes));
    }
    // Forces out buffered bytes while an error can still be reported, because close() returns
    // nothing.
    if (!mp3.flush())
        throw EncoderFailure{u"file"_s, static_cast<long>(mp3.error()), mp3.errorString()};
    mp3.close();
}

// Domain and code go only to the log; the exception carries just the description.
[[noreturn]] void failEncoding(const EncoderFailure &failure)
{
    qCCritical(lcMeetingMp3Export).noquote()
        << u"mp3 export encoder failed domain=%1 code=%2 error=%3"_s.arg(failure.domain)
               .arg(failure.code)
               .arg(failure.description);
    throw MeetingMP3ExportError::encoderFailed(failure.description);
}

qint64 fileSize(const QString &path)
{
    return FileSystem::fileSize(path);
}

// Reopens the finished file and compares its properties with what the encoder was set up to
// produce. Returns the size in bytes, which the caller logs.
qint64 validateEncodedMP3(const QString &path)
{
    const qint64 size = fileSize(path);
    if (size < 1)
        throw MeetingMP3ExportError::invalidOutput(u"编码器生成了空文件"_s);
    SoundFile decoded;
    try {
        decoded = SoundFile::openForReading(path);
    } catch (const SoundFileError &error) {
        throw MeetingMP3ExportError::invalidOutput(MeetingFileError::from(error).description());
    }
    if (decoded.frames() > 0 && decoded.sampleRate() == kSampleRate && decoded.channels() == 1)
        return size;
    throw MeetingMP3ExportError::invalidOutput(u"音频参数不符合 16 kHz 单声道约定"_s);
}

} // namespace

// Cases that have no sample rates pass 0 for them, and those without a text pass an empty one.
MeetingMP3ExportError::MeetingMP3ExportError(Case kind, QString text, double microphoneRate, double systemRate,
                                             QString description)
    : Error(std::move(description)), m_kind(kind), m_text(std::move(text)), m_microphoneSampleRate(microphoneRate),
      m_systemSampleRate(systemRate)
{
}

MeetingMP3ExportError MeetingMP3ExportError::destinationExists(const QString &fileName)
{
    return MeetingMP3ExportError(Case::destinationExists, fileName, 0, 0,
                                 u"目标目录已有 "_s + fileName + u"，请换一个 Markdown 文件名后重试"_s);
}

MeetingMP3ExportError MeetingMP3ExportError::incompatibleTracks(double microphoneSampleRate, double systemSampleRate)
{
    return MeetingMP3ExportError(Case::incompatibleTracks, {}, microphoneSampleRate, systemSampleRate,
                                 u"本地麦克风与会议音频采样率不一致（"_s + rateText(microphoneSampleRate) + u" / "_s
                                     + rateText(systemSampleRate) + u"），无法混音"_s);
}

MeetingMP3ExportError MeetingMP3ExportError::encoderFailed(const QString &text)
{
    return MeetingMP3ExportError(Case::encoderFailed, text, 0, 0, u"MP3 编码失败："_s + text);
}

MeetingMP3ExportError MeetingMP3ExportError::invalidOutput(const QString &text)
{
    return MeetingMP3ExportError(Case::invalidOutput, text, 0, 0, u"MP3 编码结果无效："_s + text);
}

MeetingMP3ExportError MeetingMP3ExportError::emptyRecording()
{
    return MeetingMP3ExportError(Case::emptyRecording, {}, 0, 0, u"本地会议录音为空，无法生成 MP3"_s);
}

MeetingMP3ExportError MeetingMP3ExportError::bufferAllocationFailed()
{
    return MeetingMP3ExportError(Case::bufferAllocationFailed, {}, 0, 0, u"无法分配会议音频导出缓冲区"_s);
}

namespace MeetingMP3Exporter {

// Writes exactly totalFrames frames and returns that count. Both tracks must be mono, because the
// blocks hold one float per frame. They are read from their current position, so they should be
// freshly opened.
qint64 writeMixedPCM(SoundFile &microphone, SoundFile &system, qint64 totalFrames, const QString &wavPath)
{
    // Float samples keep the mix from being rounded to integers before LAME sees it.
    SoundFile wav = SoundFile::openForWriting(wavPath, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kSampleRate, 1);
    std::vector<float> microphoneBlock;
    std::vector<float> systemBlock;
    std::vector<float> mixed;
    try {
        // A short recording gets only the buffer it needs. Each block below is no longer than
        // this, since the remaining frames never exceed totalFrames.
        const auto frames = static_cast<size_t>(std::min(totalFrames, MeetingMP3Exporter::blockFrames));
        microphoneBlock.resize(frames);
        systemBlock.resize(frames);
        mixed.resize(frames);
    } catch (const std::bad_alloc &) {
        throw MeetingMP3ExportError::bufferAllocationFailed();
    }

    qint64 written = 0;
    while (written < totalFrames) {
        const qint64 n = std::min(totalFrames - written, MeetingMP3Exporter::blockFrames);
        // A track that has ended yields fewer frames or none, and falls silent in the mix.
        const qint64 microphoneFrames = microphone.readFloat(microphoneBlock.data(), n);
        const qint64 systemFrames = system.readFloat(systemBlock.data(), n);
        for (qint64 i = 0; i < n; ++i) {
            // The index is checked against the frames just read because, past that point, the
            // buffer still holds samples of the previous block, which would be heard as an echo.
            const float m = i < microphoneFrames ? microphoneBlock[static_cast<size_t>(i)] : 0.0f;
            const float s = i < systemFrames ? systemBlock[static_cast<size_t>(i)] : 0.0f;
            // Halving the sum leaves room for two loud tracks: 0.8 and 0.6 give 0.7, and 0.8
            // against silence gives 0.4. The clamp matters for float input beyond full scale: 1.5
            // and 1.0 average 1.25 and become 1.0.
            mixed[static_cast<size_t>(i)] = std::clamp((m + s) * 0.5f, -1.0f, 1.0f);
        }
        wav.writeFloat(mixed.data(), n);
        written += n;
    }
    // Closed before returning, because the caller measures the file and opens it again for
    // reading.
    wav.close();
    return written;
}

void encodeMP3(SoundFile &wav, const QString &mp3Path)
{
    try {
        encodeMP3Unlogged(wav, mp3Path);
    } catch (const EncoderFailure &failure) {
        failEncoding(failure);
    }
}

namespace {

void exportTracksUntranslated(const QString &microphonePath, const QString &systemPath, const QString &destinationPath)
{
    const QFileInfo destination(destinationPath);
    // Checked first to spare the user a long encode for nothing. A file that appears during the
    // work is still protected by moveWithoutReplacing at the end.
    if (FileSystem::entryExists(destinationPath))
        throw MeetingMP3ExportError::destinationExists(destination.fileName());

    SoundFile microphone = SoundFile::openForReading(microphonePath);
    SoundFile system = SoundFile::openForReading(systemPath);
    if (microphone.sampleRate() != kSampleRate || system.sampleRate() != kSampleRate || microphone.channels() != 1
        || system.channels() != 1) {
        throw MeetingMP3ExportError::incompatibleTracks(microphone.sampleRate(), system.sampleRate());
    }
    // The longer track sets the length: 48000 and 32000 frames give 48000, or 3 seconds, with the
    // shorter track silent in the last one.
    const qint64 totalFrames = std::max(microphone.frames(), system.frames());
    if (totalFrames < 1)
        throw MeetingMP3ExportError::emptyRecording();

    // A fresh token for each export keeps two exports to the same destination from sharing
    // temporary files, and lets the MP3 be opened with NewOnly.
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The temporaries sit in the destination's own folder, so the final move stays on one file
    // system. The leading dot hides them: "/docs/a.b.mp3" gives "/docs/.a.b.<token>.mp3".
    const QString stem = destination.absolutePath() + u"/."_s + destination.completeBaseName() + u'.' + token;
    const QString wavPath = stem + u".wav"_s;
    const QString mp3Path = stem + u".mp3"_s;

    qCInfo(lcMeetingMp3Export).noquote()
        << u"mp3 export started destination=%1 microphone_frames=%2 system_frames=%3 sample_rate=%4"_s
               .arg(destinationPath)
               .arg(microphone.frames())
               .arg(system.frames())
               .arg(QString::asprintf("%f", double(kSampleRate)));

    try {
        const qint64 frames = writeMixedPCM(microphone, system, totalFrames, wavPath);
        const qint64 wavBytes = fileSize(wavPath);
        qCInfo(lcMeetingMp3Export).noquote()
            << u"mp3 export mix completed frames=%1 bytes=%2 temporary=%3"_s.arg(frames).arg(wavBytes).arg(
                   QFileInfo(wavPath).fileName());
        SoundFile wav;
        // Has a handler of its own, so that failing to reopen the mix counts as an encoder failure
        // and does not look like trouble with a recorded track.
        try {
            wav = SoundFile::openForReading(wavPath);
        } catch (const SoundFileError &error) {
            failEncoding(encoderFailure(error));
        }
        encodeMP3(wav, mp3Path);
        wav.close();
        // Validation must come before the move, so that an unusable MP3 does not appear under the
        // name the user chose.
        const qint64 mp3Bytes = validateEncodedMP3(mp3Path);
        FileSystem::moveWithoutReplacing(mp3Path, destinationPath);
        qCInfo(lcMeetingMp3Export).noquote()
            << u"mp3 export completed destination=%1 frames=%2 bytes=%3 bitrate_kbps=%4"_s.arg(destinationPath)
                   .arg(frames)
                   .arg(mp3Bytes)
                   .arg(kBitrateKbps);
    } catch (...) {
        // The reader of the WAV is declared inside the try block, so it is already destroyed when
        // the files are removed here.
        removeTemporaryItemIfPresent(wavPath);
        removeTemporaryItemIfPresent(mp3Path);
        throw;
    }
    removeTemporaryItemIfPresent(wavPath);
    removeTemporaryItemIfPresent(mp3Path);
}

} // namespace

void exportTracksBlocking(const QString &microphonePath, const QString &systemPath, const QString &destinationPath)
{
    withMeetingFileErrors([&] { exportTracksUntranslated(microphonePath, systemPath, destinationPath); });
}

// The paths are taken by value and copied again into the lambda, so the work does not depend on
// strings the caller may have released by then.
QCoro::Task<void> exportTracks(QString microphonePath, QString systemPath, QString destinationPath)
{
    auto task = runConcurrently([microphonePath, systemPath, destinationPath] {
        exportTracksBlocking(microphonePath, systemPath, destinationPath);
    });
    co_await task;
}

} // namespace MeetingMP3Exporter

} // namespace tavik

/*
 * Wraps a libsndfile handle in a move-only object and turns the library's failures into
 * SoundFileError exceptions. The two open functions create the object with its handle, format data
 * and frame count; reads, seeks and writes then go through that handle until close(), a move or
 * the destructor takes it away. A null handle is the closed state: reading, seeking and writing
 * throw on it, while close() just returns. Failure texts come from the handle while it exists, and
 * otherwise from libsndfile's global state or a result code.
 */
#include "platform/audio/SoundFile.h"

#include <QFile>

#include <utility>

using namespace Qt::StringLiterals;

namespace tavik {

SoundFileError::SoundFileError(Case kind, QString path, QString reason, QString description)
    : PlatformError(std::move(description)), m_kind(kind), m_path(std::move(path)), m_reason(std::move(reason))
{
}

SoundFileError SoundFileError::openFailed(const QString &path, const QString &reason)
{
    return SoundFileError(Case::openFailed, path, reason, u"cannot open sound file "_s + path + u": "_s + reason);
}

SoundFileError SoundFileError::readFailed(const QString &path, const QString &reason)
{
    return SoundFileError(Case::readFailed, path, reason, u"cannot read sound file "_s + path + u": "_s + reason);
}

SoundFileError SoundFileError::writeFailed(const QString &path, const QString &reason)
{
    return SoundFileError(Case::writeFailed, path, reason, u"cannot write sound file "_s + path + u": "_s + reason);
}

SoundFileError SoundFileError::closeFailed(const QString &path, const QString &reason)
{
    return SoundFileError(Case::closeFailed, path, reason, u"cannot close sound file "_s + path + u": "_s + reason);
}

SoundFile::SoundFile(SNDFILE *handle, const SF_INFO &info, QString path, qint64 frames)
    : m_handle(handle), m_info(info), m_path(std::move(path)), m_frames(frames)
{
}

SoundFile SoundFile::openForReading(const QString &path)
{
    // For reading, libsndfile wants the format field zero and fills in the structure itself, so it
    // must not hold leftover values.
    SF_INFO info{};
    SNDFILE *handle = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    // A failed open leaves no handle to ask, so the reason comes from sf_strerror(nullptr), which
    // describes the last failed open.
    if (!handle)
        throw SoundFileError::openFailed(path, QString::fromUtf8(sf_strerror(nullptr)));
    return SoundFile(handle, info, path, info.frames);
}

SoundFile SoundFile::openForWriting(const QString &path, int format, int sampleRate, int channels)
{
    SF_INFO info{};
    info.format = format;
    info.samplerate = sampleRate;
    info.channels = channels;
    SNDFILE *handle = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!handle)
        throw SoundFileError::openFailed(path, QString::fromUtf8(sf_strerror(nullptr)));
    // The count starts at 0 whatever the file held before, and the write methods raise it.
    return SoundFile(handle, info, path, 0);
}

// Taking the handle out of `other` leaves it closed, so only one of the two destructors calls
// sf_close.
SoundFile::SoundFile(SoundFile &&other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_info(other.m_info), m_path(std::move(other.m_path)),
      m_frames(other.m_frames)
{
}

SoundFile &SoundFile::operator=(SoundFile &&other) noexcept
{
    if (this != &other) {
        // The file held until now is closed first, or its handle would leak. A failure of that
        // close is not reported; call close() beforehand to learn of it.
        if (m_handle)
            sf_close(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
        m_info = other.m_info;
        m_path = std::move(other.m_path);
        m_frames = other.m_frames;
    }
    return *this;
}

SoundFile::~SoundFile()
{
    if (m_handle)
        sf_close(m_handle);
}

QString SoundFile::reason() const
{
    return QString::fromUtf8(sf_strerror(m_handle));
}

void SoundFile::setUpdateHeaderAfterEveryWrite(bool enabled)
{
    // This command takes its switch in the size argument, hence the null data pointer.
    sf_command(m_handle, SFC_SET_UPDATE_HEADER_AUTO, nullptr, enabled ? SF_TRUE : SF_FALSE);
}

qint64 SoundFile::readFloat(float *frames, qint64 frameCount)
{
    if (!m_handle)
        throw SoundFileError::readFailed(m_path, u"file is closed"_s);
    const sf_count_t read = sf_readf_float(m_handle, frames, frameCount);
    // A short count alone is the end of the file: asking for 1024 frames with 300 left returns
    // 300. It is a failure only when libsndfile has also recorded an error.
    if (read < frameCount && sf_error(m_handle) != SF_ERR_NO_ERROR)
        throw SoundFileError::readFailed(m_path, reason());
    return read;
}

void SoundFile::seek(qint64 frame)
{
    if (!m_handle)
        throw SoundFileError::readFailed(m_path, u"file is closed"_s);
    if (sf_seek(m_handle, frame, SEEK_SET) < 0)
        throw SoundFileError::readFailed(m_path, reason());
}

void SoundFile::writeShort(const qint16 *frames, qint64 frameCount)
{
    if (!m_handle)
        throw SoundFileError::writeFailed(m_path, u"file is closed"_s);
    const sf_count_t written = sf_writef_short(m_handle, frames, frameCount);
    // Frames that did reach the file are counted before the check below throws: with 600 of 1000
    // written, m_frames grows by 600 and writeFailed follows.
    if (written > 0)
        m_frames += written;
    if (written != frameCount)
        throw SoundFileError::writeFailed(m_path, reason());
}

void SoundFile::writeFloat(const float *frames, qint64 frameCount)
{
    if (!m_handle)
        throw SoundFileError::writeFailed(m_path, u"file is closed"_s);
    // Counts are in frames, not samples: 512 stereo frames take 1024 floats from the buffer.
    const sf_count_t written = sf_writef_float(m_handle, frames, frameCount);
    if (written > 0)
        m_frames += written;
    if (written != frameCount)
        throw SoundFileError::writeFailed(m_path, reason());
}

void SoundFile::close()
{
    if (!m_handle)
        return;
    // The handle is given up before sf_close, so even when this throws the object is closed and
    // the destructor does not close it again.
    SNDFILE *handle = std::exchange(m_handle, nullptr);
    const int result = sf_close(handle);
    // reason() would need the handle, which is gone by now, so the text is looked up from the
    // result code.
    if (result != SF_ERR_NO_ERROR)
        throw SoundFileError::closeFailed(m_path, QString::fromUtf8(sf_error_number(result)));
}

} // namespace tavik

#pragma once

#include "platform/PlatformError.h"

#include <QString>

#include <sndfile.h>

namespace tavik {

// A libsndfile failure: which file, what was being done and libsndfile's own reason.
class SoundFileError : public PlatformError {
public:
    enum class Case { openFailed, readFailed, writeFailed, closeFailed };

    static SoundFileError openFailed(const QString &path, const QString &reason);
    static SoundFileError readFailed(const QString &path, const QString &reason);
    static SoundFileError writeFailed(const QString &path, const QString &reason);
    static SoundFileError closeFailed(const QString &path, const QString &reason);

    Case kind() const { return m_kind; }
    const QString &path() const { return m_path; }
    const QString &reason() const { return m_reason; }
    bool operator==(const SoundFileError &other) const
    {
        return m_kind == other.m_kind && m_path == other.m_path && m_reason == other.m_reason;
    }

private:
    SoundFileError(Case kind, QString path, QString reason, QString description);
    Case m_kind;
    QString m_path;
    QString m_reason;
};

// Owns one open SNDFILE. Not thread-safe: its owner serialises access.
class SoundFile {
public:
    // libsndfile's own reading of the file's format.
    static SoundFile openForReading(const QString &path);
    // Creates or truncates `path`. `format` is a libsndfile SF_FORMAT_* combination.
    static SoundFile openForWriting(const QString &path, int format, int sampleRate, int channels);

    SoundFile() = default; // closed
    SoundFile(SoundFile &&other) noexcept;
    SoundFile &operator=(SoundFile &&other) noexcept;
    SoundFile(const SoundFile &) = delete;
    SoundFile &operator=(const SoundFile &) = delete;
    ~SoundFile(); // closes quietly; call close() to learn about a failure

    bool isOpen() const { return m_handle != nullptr; }
    const QString &path() const { return m_path; }
    // Frames in the file when it was opened for reading; frames written so far when writing.
    qint64 frames() const { return m_frames; }
    int sampleRate() const { return m_info.samplerate; }
    int channels() const { return m_info.channels; }
    int format() const { return m_info.format; }

    // Keeps the header current after every write, so that the file stays readable if the process
    // ends without closing it.
    void setUpdateHeaderAfterEveryWrite(bool enabled);

    // Reads up to `frameCount` frames as floats in -1...1; fewer or none once the file has ended.
    qint64 readFloat(float *frames, qint64 frameCount);
    // Moves the read position to `frame` (0 ... frames()).
    void seek(qint64 frame);
    void writeShort(const qint16 *frames, qint64 frameCount);
    void writeFloat(const float *frames, qint64 frameCount);
    void close();

private:
    SoundFile(SNDFILE *handle, const SF_INFO &info, QString path, qint64 frames);
    QString reason() const;

    SNDFILE *m_handle = nullptr;
    SF_INFO m_info{};
    QString m_path;
    qint64 m_frames = 0;
};

} // namespace tavik

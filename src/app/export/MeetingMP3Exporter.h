#pragma once

#include "core/util/Error.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace tavik {

class SoundFile;

class MeetingMP3ExportError : public Error {
public:
    enum class Case {
        destinationExists,
        incompatibleTracks,
        encoderFailed,
        invalidOutput,
        emptyRecording,
        bufferAllocationFailed,
    };

    static MeetingMP3ExportError destinationExists(const QString &fileName);
    static MeetingMP3ExportError incompatibleTracks(double microphoneSampleRate, double systemSampleRate);
    static MeetingMP3ExportError encoderFailed(const QString &text);
    static MeetingMP3ExportError invalidOutput(const QString &text);
    static MeetingMP3ExportError emptyRecording();
    static MeetingMP3ExportError bufferAllocationFailed();

    Case kind() const { return m_kind; }
    const QString &text() const { return m_text; }
    double microphoneSampleRate() const { return m_microphoneSampleRate; }
    double systemSampleRate() const { return m_systemSampleRate; }
    bool operator==(const MeetingMP3ExportError &other) const
    {
        return m_kind == other.m_kind && m_text == other.m_text
            && m_microphoneSampleRate == other.m_microphoneSampleRate && m_systemSampleRate == other.m_systemSampleRate;
    }

private:
    MeetingMP3ExportError(Case kind, QString text, double microphoneRate, double systemRate, QString description);
    Case m_kind;
    QString m_text;
    double m_microphoneSampleRate;
    double m_systemSampleRate;
};

// Mixes a meeting's two tracks into one mono 16 kHz stream, encodes it as constant 48 kbit/s MP3
// and moves the checked result to the destination, never over an existing file. Its temporary
// files lie beside the destination and are gone after every outcome.
namespace MeetingMP3Exporter {

// Runs the export on the global thread pool. Throws MeetingMP3ExportError, or MeetingFileError of
// the step that failed.
QCoro::Task<void> exportTracks(QString microphonePath, QString systemPath, QString destinationPath);
// The same on the calling thread.
void exportTracksBlocking(const QString &microphonePath, const QString &systemPath, const QString &destinationPath);

// Frames per block of mixing and encoding.
inline constexpr qint64 blockFrames = 8192;

// The two steps of an export, for tests. writeMixedPCM averages the tracks block by block into a
// float WAV at `wavPath` (a track that has ended falls silent) and returns the frames written.
qint64 writeMixedPCM(SoundFile &microphone, SoundFile &system, qint64 totalFrames, const QString &wavPath);
// Encodes the rest of `wav` into a new file at `mp3Path`; a failure is logged and thrown as
// encoderFailed, also when the WAV ends before its announced length.
void encodeMP3(SoundFile &wav, const QString &mp3Path);

} // namespace MeetingMP3Exporter

} // namespace tavik

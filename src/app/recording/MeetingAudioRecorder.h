#pragma once

#include "core/audio/AudioChunk.h"
#include "core/util/Error.h"
#include "platform/audio/SoundFile.h"

#include <QMutex>
#include <QString>

#include <optional>

namespace tavik {

class MeetingAudioRecorderError : public Error {
public:
    enum class Case { invalidPCM16ByteCount, missingRecording, invalidMeetingID, closed };

    static MeetingAudioRecorderError invalidPCM16ByteCount(qint64 byteCount);
    static MeetingAudioRecorderError missingRecording(const QString &text);
    static MeetingAudioRecorderError invalidMeetingID(const QString &meetingID);
    static MeetingAudioRecorderError closed();

    Case kind() const { return m_kind; }
    qint64 byteCount() const { return m_byteCount; }
    const QString &text() const { return m_text; }
    bool operator==(const MeetingAudioRecorderError &other) const
    {
        return m_kind == other.m_kind && m_byteCount == other.m_byteCount && m_text == other.m_text;
    }

private:
    MeetingAudioRecorderError(Case kind, qint64 byteCount, QString text, QString description);
    Case m_kind;
    qint64 m_byteCount;
    QString m_text;
};

// Writes one meeting's two tracks ("microphone.caf" from "mic" chunks, "meeting.caf" from
// "system" chunks; CAF, PCM16, 16 kHz mono) into the meeting's own folder under
// $XDG_DATA_HOME/tavik/meeting-audio/. append() is called from both capture threads; everything
// else from the main thread.
class MeetingAudioRecorder {
public:
    static inline const QString microphoneFileName = QStringLiteral("microphone.caf");
    static inline const QString systemFileName = QStringLiteral("meeting.caf");

    // Creates the folder and both tracks. Whatever the folder already held (an earlier meeting
    // under the same identifier) is kept beside it as "<id>~<date-time>", which the log names.
    // Throws MeetingAudioRecorderError for an identifier that cannot name a folder,
    // MeetingFileError for the step that failed, leaving nothing of its own behind and the
    // earlier recording in its place.
    explicit MeetingAudioRecorder(const QString &meetingID);
    ~MeetingAudioRecorder();
    MeetingAudioRecorder(const MeetingAudioRecorder &) = delete;
    MeetingAudioRecorder &operator=(const MeetingAudioRecorder &) = delete;

    // Appends the chunk's samples to its source's track. Throws invalidPCM16ByteCount for an odd
    // byte count, closed after close(), MeetingFileError when the write fails; the recorder stays
    // usable after each of them.
    void append(const AudioChunk &chunk);

    // Completes both files so that review, playback and export read whole headers. Later appends
    // fail with `closed`. Throws MeetingFileError when a file could not be completed.
    void close();

    const QString &directoryPath() const { return m_directoryPath; }

    // The meeting's folder, computed only. Throws invalidMeetingID for identifiers that are not
    // one plain path segment.
    static QString recordingDirectory(const QString &meetingID);
    // The folder that holds every meeting's folder.
    static QString recordingsRoot();
    static bool isValidMeetingID(const QString &meetingID);
    // Removes the meeting's folder with its content; nothing there is fine. Never touches
    // anything outside the recordings root. Throws MeetingFileError.
    static void removeRecording(const QString &meetingID);

private:
    std::optional<QString> keepEarlierRecording() const;
    void undoOpening(const std::optional<QString> &kept);

    QString m_meetingID;
    QString m_directoryPath;
    QMutex m_writeLock;
    SoundFile m_microphoneFile;
    SoundFile m_systemFile;
    bool m_closed = false;
};

} // namespace tavik

#pragma once

#include "app/recording/MeetingPlaybackEngine.h"
#include "core/util/Clock.h"
#include "platform/audio/SoundFile.h"

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavik {

// Plays a finished meeting's two tracks together for the review, with a position that follows
// the clock in 50 ms steps and can be sought. Main thread only.
class MeetingAudioPlayer : public QObject {
    Q_OBJECT
    // Known to QML by its properties only: the review reads them through the view-model.
    QML_ANONYMOUS
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    // Published as numbers QML knows; a double holds any meeting's milliseconds exactly.
    Q_PROPERTY(double positionMilliseconds READ positionMilliseconds NOTIFY positionMillisecondsChanged)
    Q_PROPERTY(double durationMilliseconds READ durationMilliseconds NOTIFY durationMillisecondsChanged)

public:
    // `sink` empty: the user's default output; `server` empty: the default sound server.
    explicit MeetingAudioPlayer(QObject *parent = nullptr, const Clock &clock = Clock::system(), QString sink = {},
                                QString server = {});
    ~MeetingAudioPlayer() override;

    bool isPlaying() const { return m_isPlaying; }
    qint64 positionMilliseconds() const { return m_positionMilliseconds; }
    qint64 durationMilliseconds() const { return m_durationMilliseconds; }

    // Loads the meeting's tracks and connects to the sound server, which the first play reaches
    // again when it is away or does not answer now. Throws MeetingAudioRecorderError (an
    // identifier that names no folder, a missing track) or MeetingFileError.
    void prepare(const QString &meetingID);
    // Stops playback and forgets the meeting.
    void stop();
    // Throws MeetingAudioRecorderError (nothing prepared, no samples), MeetingFileError or
    // PulseError (also when the server does not answer in time).
    void togglePlayback();
    // Stops playback and moves the position, clamped to the recording.
    void seek(qint64 milliseconds);

Q_SIGNALS:
    void isPlayingChanged();
    void positionMillisecondsChanged();
    void durationMillisecondsChanged();

private:
    void play();
    void stopPlayback(bool playOut = false);
    void updatePlaybackPosition();
    void onPlaybackFailed(quint64 generation, const QString &description);
    void setIsPlaying(bool value);
    void setPositionMilliseconds(qint64 value);
    void setDurationMilliseconds(qint64 value);

    const Clock &m_clock;
    MeetingPlaybackEngine m_engine;
    std::optional<SoundFile> m_microphoneFile;
    std::optional<SoundFile> m_systemFile;
    QTimer m_playbackTimer;
    std::optional<Clock::MonotonicTime> m_playbackStartedAt;
    qint64 m_playbackStartPosition = 0;
    quint64 m_playbackGeneration = 0;
    bool m_isPlaying = false;
    qint64 m_positionMilliseconds = 0;
    qint64 m_durationMilliseconds = 0;
};

} // namespace tavik

/*
 * Plays a meeting's two tracks through one engine and derives the shown position from the clock,
 * not from the engine. prepare() checks and opens the tracks, sets the duration and tries to start
 * the engine; togglePlayback() then starts or stops, and seek() leaves playback stopped at the new
 * position. A generation number, raised at each start and stop, lets a late failure report of an
 * earlier playback be dropped. After stop(), prepare() has to come again before the next play.
 */
#include "app/recording/MeetingAudioPlayer.h"

#include "app/recording/MeetingAudioRecorder.h"
#include "app/recording/MeetingFileError.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"
#include "platform/pulse/PulseError.h"

#include <QFileInfo>
#include <QPointer>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tavik {

MeetingAudioPlayer::MeetingAudioPlayer(QObject *parent, const Clock &clock, QString sink, QString server)
    : QObject(parent), m_clock(clock), m_engine(std::move(sink), std::move(server))
{
    m_playbackTimer.setInterval(50);
    connect(&m_playbackTimer, &QTimer::timeout, this, &MeetingAudioPlayer::updatePlaybackPosition);
}

MeetingAudioPlayer::~MeetingAudioPlayer()
{
    // Only the engine is stopped: stop() would also emit change signals while the object is going
    // away.
    m_engine.stop();
}

void MeetingAudioPlayer::prepare(const QString &meetingID)
{
    // The earlier meeting is let go first, so when a check below throws, the player is empty and
    // does not go on with the old tracks.
    stop();
    const QString folder = MeetingAudioRecorder::recordingDirectory(meetingID);
    const QString microphonePath = folder + u'/' + MeetingAudioRecorder::microphoneFileName;
    const QString systemPath = folder + u'/' + MeetingAudioRecorder::systemFileName;
    if (!QFileInfo::exists(microphonePath) || !QFileInfo::exists(systemPath))
        throw MeetingAudioRecorderError::missingRecording(folder);

    SoundFile microphone = withMeetingFileErrors([&] { return SoundFile::openForReading(microphonePath); });
    SoundFile system = withMeetingFileErrors([&] { return SoundFile::openForReading(systemPath); });
    // The recorder writes both tracks at 16 kHz mono; the mix is made at that format.
    for (const SoundFile *track : {&microphone, &system}) {
        if (track->sampleRate() != 16000 || track->channels() != 1)
            throw MeetingFileError::unreadableFormat(track->path(), u"录音格式不是 16 kHz 单声道"_s);
    }
    const qint64 longest = std::max(microphone.frames(), system.frames());
    const double rate = microphone.sampleRate();
    // Both members are set only after both tracks were opened and checked, so play() finds either
    // both or neither.
    m_microphoneFile = std::move(microphone);
    m_systemFile = std::move(system);
    // The longer track sets the length, and a started millisecond counts as a whole one: 16001 and
    // 8000 frames give 1000.0625 ms, so 1001.
    setDurationMilliseconds(static_cast<qint64>(std::ceil(double(longest) / rate * 1000.0)));
    setPositionMilliseconds(0);

    // Early, so that the first play starts at once. A meeting finished while its sound server was
    // away still has its review: the tracks are there, and only playing them needs the server.
    try {
        m_engine.start();
    } catch (const PulseError &error) {
        qCWarning(lcMeetingPlayback).noquote()
            << u"meeting playback server unavailable meeting=%1 error=%2"_s.arg(meetingID, describeErrorForLog(error));
    }
    qCInfo(lcMeetingPlayback).noquote() << u"meeting playback prepared meeting=%1 duration_ms=%2"_s.arg(meetingID).arg(
        m_durationMilliseconds);
}

void MeetingAudioPlayer::stop()
{
    stopPlayback();
    m_engine.stop();
    m_microphoneFile.reset();
    m_systemFile.reset();
    setDurationMilliseconds(0);
    setPositionMilliseconds(0);
}

void MeetingAudioPlayer::togglePlayback()
{
    if (m_isPlaying)
        stopPlayback();
    else
        play();
}

void MeetingAudioPlayer::seek(qint64 milliseconds)
{
    stopPlayback();
    // With nothing prepared the duration is 0, and every position becomes 0.
    setPositionMilliseconds(std::clamp<qint64>(milliseconds, 0, m_durationMilliseconds));
}

void MeetingAudioPlayer::play()
{
    if (!m_microphoneFile || !m_systemFile)
        throw MeetingAudioRecorderError::missingRecording(u"当前会议"_s);
    if (m_durationMilliseconds < 1)
        throw MeetingAudioRecorderError::missingRecording(u"当前会议没有音频样本"_s);
    // At the end of the recording, play starts over from the beginning.
    if (m_positionMilliseconds >= m_durationMilliseconds)
        setPositionMilliseconds(0);

    // 16 frames make a millisecond, so 1500 ms is frame 24000. A track of only 20000 frames is
    // clamped to its own end below.
    const auto startFrame = static_cast<qint64>(std::floor(double(m_positionMilliseconds) * 16000.0 / 1000.0));
    const quint64 generation = ++m_playbackGeneration;
    QPointer<MeetingAudioPlayer> self(this);
    // A stopped engine (its start failed in prepare, or the server went away) starts again here.
    m_engine.play({m_microphoneFile->path(), std::clamp<qint64>(startFrame, 0, m_microphoneFile->frames())},
                  {m_systemFile->path(), std::clamp<qint64>(startFrame, 0, m_systemFile->frames())},
                  [self, generation](const QString &description) {
                      // Queued, so the failure is handled from the player's event loop and not
                      // inside the engine's callback.
                      QMetaObject::invokeMethod(
                          self.data(),
                          [self, generation, description] {
                              if (self)
                                  self->onPlaybackFailed(generation, description);
                          },
                          Qt::QueuedConnection);
                  });
    // Reached only when the engine took the tracks; if its play() throws, the player still counts
    // as stopped and the timer does not run.
    setIsPlaying(true);
    m_playbackStartPosition = m_positionMilliseconds;
    m_playbackStartedAt = m_clock.monotonicNow();
    m_playbackTimer.start();
}

// playOut is true only when updatePlaybackPosition() finds the end reached by the clock; a pause,
// a seek or a failure passes false.
void MeetingAudioPlayer::stopPlayback(bool playOut)
{
    m_playbackTimer.stop();
    m_playbackStartedAt.reset();
    // Raised on stopping too, so a failure already queued for this playback no longer matches.
    ++m_playbackGeneration;
    m_engine.stopPlayback(playOut);
    setIsPlaying(false);
}

void MeetingAudioPlayer::updatePlaybackPosition()
{
    if (!m_isPlaying || !m_playbackStartedAt)
        return;
    const qint64 elapsed = std::max<qint64>(m_clock.elapsedMs(*m_playbackStartedAt), 0);
    // Start position plus elapsed time: begun at 1500 ms, the position 200 ms later is 1700. It is
    // computed afresh each time, so late timer ticks add up to no drift.
    setPositionMilliseconds(std::min(m_playbackStartPosition + elapsed, m_durationMilliseconds));
    if (m_positionMilliseconds >= m_durationMilliseconds)
        stopPlayback(true);
}

void MeetingAudioPlayer::onPlaybackFailed(quint64 generation, const QString &description)
{
    if (generation != m_playbackGeneration || !m_isPlaying)
        return;
    qCWarning(lcMeetingPlayback).noquote()
        << u"meeting playback failed position_ms=%1 error=%2"_s.arg(m_positionMilliseconds).arg(description);
    stopPlayback();
}

// Like the two setters below, notifies even when the value stays the same.
void MeetingAudioPlayer::setIsPlaying(bool value)
{
    m_isPlaying = value;
    Q_EMIT isPlayingChanged();
}

void MeetingAudioPlayer::setPositionMilliseconds(qint64 value)
{
    m_positionMilliseconds = value;
    Q_EMIT positionMillisecondsChanged();
}

void MeetingAudioPlayer::setDurationMilliseconds(qint64 value)
{
    m_durationMilliseconds = value;
    Q_EMIT durationMillisecondsChanged();
}

} // namespace tavik

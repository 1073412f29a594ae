#pragma once

#include "app/recording/MeetingAudioRecorder.h"

#include <QtEndian>

#include <cmath>

namespace tavik::test {

// `silentMs` of silence, then a loud tone to `totalMs`, on both tracks of the meeting's recording.
inline void recordTone(const QString &meetingID, qint64 silentMs, qint64 totalMs)
{
    const qint64 frames = totalMs * 16;
    QByteArray bytes(static_cast<qsizetype>(frames * 2), '\0');
    for (qint64 i = silentMs * 16; i < frames; ++i) {
        const auto sample = static_cast<qint16>(0.8 * 32767 * std::sin(2 * M_PI * 440 * double(i) / 16000));
        qToLittleEndian<qint16>(sample, bytes.data() + 2 * i);
    }
    MeetingAudioRecorder recorder(meetingID);
    recorder.append(AudioChunk{QStringLiteral("mic"), bytes, 16000, 1, 0, 0, 0, {}});
    recorder.append(AudioChunk{QStringLiteral("system"), bytes, 16000, 1, 0, 0, 0, {}});
    recorder.close();
}

} // namespace tavik::test

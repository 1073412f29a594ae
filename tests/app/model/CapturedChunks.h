#pragma once

#include "app/meeting/MeetingTransport.h"
#include "core/audio/AudioChunk.h"

#include <QStringList>

namespace tavik::test {

// A chunk of silence as a capture hands it over: 10 ms per number, 16 kHz.
inline AudioChunk capturedChunk(const QString &source, qint64 seq, qsizetype bytes = 320)
{
    AudioChunk c;
    c.source = source;
    c.seq = seq;
    c.pcm16 = QByteArray(bytes, '\0');
    c.sampleRate = 16000;
    c.startMs = (seq - 1) * 10;
    c.endMs = seq * 10;
    return c;
}

// The transport's queue as "source:seq", oldest first.
inline QStringList queuedChunks(const MeetingTransport &transport)
{
    QStringList keys;
    for (const AudioChunk &c : transport.pendingAudio())
        keys << c.source + QStringLiteral(":") + QString::number(c.seq);
    return keys;
}

} // namespace tavik::test

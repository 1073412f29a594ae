/*
 * Writes the members of a MeetingTransport directly, so a test reaches a given state with no
 * channel, capture thread or event loop involved. The helpers meet in the captured-audio fence:
 * queueing records every chunk's key there, and acknowledging everything copies the fence's
 * sequences over the acknowledged ones. Another helper gives a value to each of the queue, window,
 * fence, failure, flags and inbox, for tests that look at what clears them.
 */
#pragma once

#include "app/meeting/MeetingTransport.h"

#include <QMap>
#include <QString>

namespace tavik {

// States of a transport that only a running meeting's traffic would reach.
class MeetingTransportTestAccess {
public:
    // `count` queued chunks of the microphone, the last captured one being `count`.
    static void queue(MeetingTransport &transport, qint64 count)
    {
        for (qint64 seq = 1; seq <= count; ++seq) {
            AudioChunk chunk;
            chunk.source = QStringLiteral("mic");
            chunk.seq = seq;
            transport.m_pendingAudio.push_back(chunk);
            transport.m_capturedAudioFence.record(AudioUploadKey(chunk));
        }
    }
    static void acknowledgeAll(MeetingTransport &transport)
    {
        transport.m_pendingAudio.clear();
        // Read from the fence because the queue has just been emptied; after queue(transport, 3)
        // this leaves mic acknowledged at 3.
        transport.m_lastAcknowledgedSequences = transport.m_capturedAudioFence.sequences();
    }
    static void pause(MeetingTransport &transport, const QString &message)
    {
        transport.m_audioUploadPausedForServerError = true;
        transport.m_lastAudioFailure = message;
    }
    static void setAcknowledged(MeetingTransport &transport, QMap<QString, qint64> acknowledged)
    {
        transport.m_lastAcknowledgedSequences = std::move(acknowledged);
    }
    static void setAwaitingActivity(MeetingTransport &transport, bool awaiting)
    {
        transport.m_automaticReconnectAwaitingActivity = awaiting;
    }
    static void fill(MeetingTransport &transport)
    {
        // The mic numbers differ so that a test can tell the places apart: 1 is acknowledged and
        // in the fence, 2 is in the upload window, 3 is in the queue.
        AudioChunk chunk;
        chunk.source = QStringLiteral("mic");
        chunk.seq = 3;
        transport.m_pendingAudio.push_back(chunk);
        transport.m_uploadWindow.markSent(AudioUploadKey(QStringLiteral("mic"), 2), 10);
        transport.m_lastAcknowledgedSequences.insert(QStringLiteral("mic"), 1);
        transport.m_capturedAudioFence.reset();
        transport.m_capturedAudioFence.record(AudioUploadKey(QStringLiteral("mic"), 1));
        transport.m_lastAudioFailure = QStringLiteral("socket lost");
        transport.m_audioUploadPausedForServerError = true;
        transport.m_automaticReconnectAwaitingActivity = true;
        transport.m_inbox.open();
        AudioChunk waiting;
        waiting.source = QStringLiteral("system");
        waiting.seq = 1;
        transport.m_inbox.append(waiting);
    }
};

} // namespace tavik

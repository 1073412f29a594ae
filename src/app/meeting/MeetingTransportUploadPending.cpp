// Stand-ins for the upload path until it lands: the realtime code and the drain call only these.
#include "app/meeting/MeetingTransport.h"

#include "core/util/LogCategories.h"

using namespace Qt::StringLiterals;

namespace tavik {

void MeetingTransport::listenForAudioStatus() {}

void MeetingTransport::enqueueAudio(const AudioChunk &chunk)
{
    if (!m_audioUploadEnabled) {
        qCDebug(lcApp).noquote() << u"audio chunk dropped upload disabled source=%1 seq=%2"_s.arg(
            chunk.source, QString::number(chunk.seq));
        return;
    }
    m_capturedAudioFence.record(AudioUploadKey(chunk));
    m_pendingAudio.push_back(chunk);
}

void MeetingTransport::startUploadWorkerIfNeeded() {}

} // namespace tavik

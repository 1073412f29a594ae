/*
 * Checks the two parts of a message and copies them behind a fixed eight-byte prefix into one
 * newly allocated buffer.
 */
#include "core/backend/AudioFrame.h"

#include <QtEndian>

#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

namespace tavik {

AudioFrameError::AudioFrameError(Case kind, qint64 byteCount, QString description)
    : Error(std::move(description)), m_kind(kind), m_byteCount(byteCount)
{
}

AudioFrameError AudioFrameError::headerTooLarge(qint64 byteCount)
{
    return {Case::headerTooLarge, byteCount,
            u"binary audio frame header is too large (bytes: "_s + QString::number(byteCount) + u")"_s};
}

AudioFrameError AudioFrameError::emptyHeader()
{
    return {Case::emptyHeader, 0, u"binary audio frame header must not be empty"_s};
}

AudioFrameError AudioFrameError::emptyAudio()
{
    return {Case::emptyAudio, 0, u"binary audio frame body must not be empty"_s};
}

QByteArray AudioFrame::encode(QByteArrayView header, QByteArrayView audio)
{
    if (header.isEmpty())
        throw AudioFrameError::emptyHeader();
    if (audio.isEmpty())
        throw AudioFrameError::emptyAudio();
    // The length field has 32 bits; a longer header would be cut down by the cast below and the
    // receiver would split the message in the wrong place.
    if (quint64(header.size()) > std::numeric_limits<quint32>::max())
        throw AudioFrameError::headerTooLarge(header.size());

    // Left uninitialized because the four writes below cover every byte: a 200-byte header and
    // 1000 bytes of audio give 1208 bytes, with the audio starting at 208.
    QByteArray frame(8 + header.size() + audio.size(), Qt::Uninitialized);
    char *out = frame.data();
    std::memcpy(out, magic.data(), 4);
    qToBigEndian(quint32(header.size()), out + 4);
    std::memcpy(out + 8, header.data(), size_t(header.size()));
    std::memcpy(out + 8 + header.size(), audio.data(), size_t(audio.size()));
    return frame;
}

} // namespace tavik

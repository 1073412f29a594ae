#pragma once

#include "core/backend/AudioPayload.h"

#include <QByteArray>
#include <QByteArrayView>

#include <stdexcept>

namespace tavik::standin {

// Why a received audio frame was refused; the text goes back in the "error" status.
class AudioFrameDecodeError : public std::runtime_error {
public:
    explicit AudioFrameDecodeError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

struct DecodedAudioFrame {
    AudioPayload header;
    QByteArray body; // as received
    QByteArray pcm16; // restored samples, 16-bit little-endian
};

// What a backend does with one binary message of the audio channel: the magic, the header
// length, the JSON header, then the body decoded and checked against the header's byte count.
DecodedAudioFrame decodeAudioFrame(QByteArrayView message);

// An .xz body that must restore exactly `expectedBytes`.
QByteArray decodeLZMABody(QByteArrayView body, qint64 expectedBytes);
// Length-prefixed Opus packets; returns every decoded sample, priming included.
QByteArray decodeOpusPackets(QByteArrayView body, qint64 sampleRate);

} // namespace tavik::standin

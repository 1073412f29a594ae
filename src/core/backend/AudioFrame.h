#pragma once

#include "core/util/Error.h"

#include <QByteArray>
#include <QByteArrayView>

namespace tavik {

class AudioFrameError : public Error {
public:
    enum class Case { headerTooLarge, emptyHeader, emptyAudio };

    static AudioFrameError headerTooLarge(qint64 byteCount);
    static AudioFrameError emptyHeader();
    static AudioFrameError emptyAudio();

    Case kind() const { return m_kind; }
    qint64 byteCount() const { return m_byteCount; }
    bool operator==(const AudioFrameError &other) const
    {
        return m_kind == other.m_kind && m_byteCount == other.m_byteCount;
    }

private:
    AudioFrameError(Case kind, qint64 byteCount, QString description);
    Case m_kind;
    qint64 m_byteCount = 0;
};

// The binary message that carries one audio chunk: "TKA1", the JSON header's length (32-bit
// big-endian), the JSON header, then the compressed body up to the end of the message.
namespace AudioFrame {

inline constexpr QByteArrayView magic{"TKA1", 4};

// Throws AudioFrameError.
QByteArray encode(QByteArrayView header, QByteArrayView audio);

} // namespace AudioFrame

} // namespace tavik

/*
 * Grows the output once, then writes the converted samples behind its existing bytes,
 * little-endian whatever the host's byte order.
 */
#include "core/audio/PcmConversion.h"

#include <QtEndian>

namespace tavik::PcmConversion {

void appendPcm16(QByteArray &out, const float *samples, qsizetype count)
{
    const qsizetype start = out.size();
    out.resize(start + 2 * count);
    char *bytes = out.data() + start;
    for (qsizetype i = 0; i < count; ++i)
        qToLittleEndian<qint16>(pcm16Sample(samples[i]), bytes + 2 * i);
}

} // namespace tavik::PcmConversion

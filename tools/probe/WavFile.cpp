/*
 * Loads a whole WAV file into memory and walks its chunks up to the sample data, returning the
 * format figures with the raw sample bytes. Whether rate, width and channel count suit a purpose
 * is left to the caller. Each refusal sets the error text and returns no value.
 */
#include "WavFile.h"

#include <QFile>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace tavik::probe {

std::optional<WavAudio> readWav(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        error = u"not a RIFF/WAVE file"_s;
        return std::nullopt;
    }
    WavAudio wav;
    bool haveFormat = false;
    bool haveData = false;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        const qsizetype body = at + 8;
        // Writers that stream (sox to a pipe) may leave the data size unset: take what is there.
        const qsizetype available = std::min<qsizetype>(qsizetype(size), bytes.size() - body);
        if (id == "fmt ") {
            // The fields read below reach up to byte 16 of the chunk body; a shorter chunk would
            // be read past its end.
            if (available < 16) {
                error = u"short fmt chunk"_s;
                return std::nullopt;
            }
            const quint16 format = qFromLittleEndian<quint16>(bytes.constData() + body);
            wav.channels = qFromLittleEndian<quint16>(bytes.constData() + body + 2);
            wav.sampleRate = qFromLittleEndian<quint32>(bytes.constData() + body + 4);
            wav.bitsPerSample = qFromLittleEndian<quint16>(bytes.constData() + body + 14);
            if (format != 1 && format != 0xFFFE) {
                error = u"not uncompressed PCM (format %1)"_s.arg(format);
                return std::nullopt;
            }
            haveFormat = true;
        } else if (id == "data") {
            wav.pcm = bytes.mid(body, available);
            haveData = true;
            // The walk ends at the first data chunk, so the format has to come before it.
            break;
        }
        // Chunks are padded to an even length: a 5-byte chunk at 12 has its body at 20 and the
        // next header at 26.
        at = body + available + (available % 2);
    }
    if (!haveFormat || !haveData) {
        error = u"no fmt or data chunk"_s;
        return std::nullopt;
    }
    return wav;
}

} // namespace tavik::probe

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tavik::probe {

struct WavAudio {
    qint64 sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    QByteArray pcm; // the "data" chunk as stored
};

// Reads a RIFF/WAVE file with an uncompressed PCM "fmt " chunk; `error` says why not.
std::optional<WavAudio> readWav(const QString &path, QString &error);

} // namespace tavik::probe

#pragma once

#include <QString>
#include <QtGlobal>

struct pa_sample_spec;

namespace tavik {

enum class PulseSampleFormat { float32le, s16le };

// The sample layout a stream asks for; the server converts and resamples to it.
struct PulseStreamFormat {
    PulseSampleFormat format = PulseSampleFormat::float32le;
    quint32 rate = 16000;
    quint8 channels = 1;

    qsizetype bytesPerFrame() const { return (format == PulseSampleFormat::float32le ? 4 : 2) * channels; }
    bool operator==(const PulseStreamFormat &) const = default;
};

// What the server actually gave a stream, as it describes it.
struct PulseActualFormat {
    QString formatName; // "float32le", "s16le", "ulaw", …
    bool isFloat32LE = false;
    bool isS16LE = false;
    bool isLinearPcm = false;
    int formatId = 0; // pa_sample_format_t
    int bitsPerSample = 0;
    double rate = 0;
    quint32 channels = 0;
};

namespace PulseFormats {
pa_sample_spec sampleSpec(const PulseStreamFormat &format);
PulseActualFormat describe(const pa_sample_spec &spec);
} // namespace PulseFormats

} // namespace tavik

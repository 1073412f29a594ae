/*
 * Translates between the stream formats used here and PulseAudio's sample specification, in both
 * directions.
 */
#include "platform/pulse/PulseStreamFormat.h"

#include <pulse/sample.h>

namespace tavik::PulseFormats {

pa_sample_spec sampleSpec(const PulseStreamFormat &format)
{
    pa_sample_spec spec;
    // Anything but float32le becomes s16le, so a new PulseSampleFormat value needs its own case
    // here.
    spec.format = format.format == PulseSampleFormat::float32le ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
    spec.rate = format.rate;
    spec.channels = format.channels;
    return spec;
}

PulseActualFormat describe(const pa_sample_spec &spec)
{
    PulseActualFormat actual;
    actual.formatName = QString::fromUtf8(pa_sample_format_to_string(spec.format));
    actual.formatId = spec.format;
    actual.isFloat32LE = spec.format == PA_SAMPLE_FLOAT32LE;
    actual.isS16LE = spec.format == PA_SAMPLE_S16LE;
    // Floating point counts as linear too; only the two companded formats and the invalid one do
    // not.
    actual.isLinearPcm = spec.format != PA_SAMPLE_ALAW && spec.format != PA_SAMPLE_ULAW
        && spec.format != PA_SAMPLE_INVALID;
    // This is the storage size: s16le gives 16, while 24-bit samples kept in 32-bit words give 32.
    actual.bitsPerSample = static_cast<int>(pa_sample_size_of_format(spec.format) * 8);
    actual.rate = spec.rate;
    actual.channels = spec.channels;
    return actual;
}

} // namespace tavik::PulseFormats

#pragma once

#include "core/audio/AudioMath.h"
#include "core/util/Clock.h"

#include <QtGlobal>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace tavik {

// Mixes the playback streams of one application into one mono stream at the transport's rate, in
// real time: it mixes as far as every playing stream has delivered, so that none is cut short,
// stops waiting for a stream that has gone quiet, and stands in silence for an application that
// plays nothing. A quiet stream may only have been late (a busy server or capture thread): its
// audio then comes all at once, and what the mix already went on without it is dropped, so that
// the track keeps to real time and beside the microphone's. Times come from the clock. Used by one
// thread at a time (the capture's).
class StreamMixer {
public:
    // A stream that has delivered nothing for this long is taken to be paused and mixed as silence.
    static constexpr std::chrono::milliseconds stallTime{500};
    // A new stream takes the server a while to start; until then its audio is waited for, unless no
    // stream has delivered since the mix began to stand in silence.
    static constexpr std::chrono::milliseconds firstDataGrace{2000};
    // Silence stands in for an application that plays nothing only this far behind real time, so
    // that a stream's late fragment still finds its place; and in pieces this long.
    static constexpr qint64 silenceLagFrames = AudioMath::sampleRate / 10;
    static constexpr qint64 silenceFrames = 800;
    // How far a sound server may render a stream ahead of real time: a late stream's audio beyond
    // this, where the mix went on without it, takes the place of what stood in for it.
    static constexpr qint64 renderAheadFrames = AudioMath::sampleRate / 5;

    // Takes one mixed piece; false ends the silence it stands in (the capture took no more).
    using Emit = std::function<bool(const std::vector<float> &mix)>;

    // `clock` must outlive the mixer.
    explicit StreamMixer(const Clock &clock) : m_clock(clock) {}

    // A new capture run: no streams, nothing emitted, real time starts now.
    void start();
    // A stream (again) delivers for this run; what it queued before stays.
    void addStream(quint32 id);
    // The stream delivers no more; what it queued is still mixed.
    void endStream(quint32 id);
    // Samples of a stream, in order; `samples` null stands for audio the server lost (silence).
    void append(quint32 id, const float *samples, qsizetype frames);
    void appendS16(quint32 id, const qint16 *samples, qsizetype frames);
    // Forgets the ended streams with nothing left to mix.
    void dropEndedStreams();

    // Emits what can be mixed now. `drainAll` (at a stop) mixes everything queued, the shorter
    // streams padded with silence, or the silence up to now. Silence is stood in only with
    // `fillSilence`.
    void pump(bool drainAll, const Emit &emit, bool fillSilence = true);

    qint64 emittedFrames() const { return m_emittedFrames; }
    std::size_t streamCount() const { return m_streams.size(); }

private:
    struct Stream {
        std::deque<float> queue;
        Clock::MonotonicTime attachedAt{};
        Clock::MonotonicTime lastDataAt{};
        bool live = false;
        bool hasData = false;
        // Frames the mix went on without this stream while it was quiet after delivering.
        qint64 stoodIn = 0;
    };
    Stream *delivering(quint32 id);
    void settleLateAudio(Stream &stream);
    void creditQuietStreams(const std::vector<Stream *> &playing, qint64 frames);
    qint64 framesSinceStart(Clock::MonotonicTime now) const;
    bool emitPiece(const Emit &emit, const std::vector<float> &mix);

    const Clock &m_clock;
    std::map<quint32, Stream> m_streams;
    Clock::MonotonicTime m_startedAt{};
    qint64 m_emittedFrames = 0;
};

} // namespace tavik

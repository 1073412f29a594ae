#pragma once

#include "core/audio/AudioMath.h"
#include "core/util/Clock.h"

#include <QtGlobal>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tavik {

// Mixes the playback streams of one application into one mono stream at the transport's rate, in
// real time: it mixes as far as every playing stream has delivered, so that none is cut short, and
// stands in silence for an application that plays nothing. A stream that goes quiet may only be
// late (a busy server or capture thread hands its audio over in one go): the mix waits for it up to
// the late limit, so that its audio keeps its place. Silence stands in for a stream only once it
// really paused: the server reports it corked or gone, or it stayed quiet beyond the limit. Times
// come from the clock. Used by one thread at a time (the capture's).
class StreamMixer {
public:
    // How late a stream's audio may come and still be mixed in its place: the mix waits this long
    // past the time its next audio was due for a stream that delivers nothing and has not been
    // reported paused; then it is taken to be paused and mixed as silence.
    static constexpr std::chrono::milliseconds lateLimit{2000};
    // A new stream takes the server a while to start; until then its audio is waited for, unless no
    // stream has delivered since the mix began to stand in silence.
    static constexpr std::chrono::milliseconds firstDataGrace{2000};
    // Silence stands in for an application that plays nothing only this far behind real time, so
    // that a stream's late fragment still finds its place; and in pieces this long.
    static constexpr qint64 silenceLagFrames = AudioMath::sampleRate / 10;
    static constexpr qint64 silenceFrames = 800;
    // How far a sound server may render a stream ahead of real time: audio of a stream that came
    // back after the late limit, beyond this, where the mix went on without it, gives way to the
    // silence that stood in for it, so that the track keeps to real time.
    static constexpr qint64 renderAheadFrames = AudioMath::sampleRate / 5;
    // A stream hands over what it owes at once when it comes back: what it delivers later than this
    // after its return is played at real time, and the silence that stood in for it is settled.
    static constexpr std::chrono::milliseconds catchUpTime{250};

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
    // The server reports the stream paused (corked) or playing again. Paused, it is not waited for
    // and silence stands in for it; playing again, it is waited for from that moment as a late one.
    void pauseStream(quint32 id, bool paused);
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
        // When its next audio is due: its last delivery's time and length.
        Clock::MonotonicTime nextDueAt{};
        std::chrono::microseconds deliveryLength{};
        bool live = false;
        bool hasData = false;
        bool paused = false;
        // Frames the mix went on without this stream while it was quiet beyond the late limit, and
        // when it delivered again after them.
        qint64 stoodIn = 0;
        std::optional<Clock::MonotonicTime> backSince;
    };
    Stream *delivering(quint32 id, qsizetype frames);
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

#include "core/audio/StreamMixer.h"

#include "core/audio/AudioMath.h"

#include <algorithm>
#include <cstdint>

namespace tavik {

void StreamMixer::start()
{
    m_streams.clear();
    m_startedAt = m_clock.monotonicNow();
    m_emittedFrames = 0;
}

void StreamMixer::addStream(quint32 id)
{
    Stream &stream = m_streams[id];
    stream.live = true;
    stream.hasData = false;
    stream.paused = false;
    stream.stoodIn = 0;
    stream.backSince.reset();
    stream.attachedAt = m_clock.monotonicNow();
}

void StreamMixer::endStream(quint32 id)
{
    const auto found = m_streams.find(id);
    if (found != m_streams.end())
        found->second.live = false;
}

void StreamMixer::pauseStream(quint32 id, bool paused)
{
    const auto found = m_streams.find(id);
    if (found == m_streams.end() || found->second.paused == paused)
        return;
    Stream &stream = found->second;
    stream.paused = paused;
    // A pause settles the stream's account: silence was the truth while it lasted.
    stream.stoodIn = 0;
    stream.backSince.reset();
    if (paused) {
        stream.hasData = false;
        return;
    }
    if (stream.hasData)
        return; // it delivered before the news came, and plays on from there
    // It plays again from now: what it hands over next, however late, follows on from here, after
    // the silence that stood in for it up to now.
    const Clock::MonotonicTime now = m_clock.monotonicNow();
    const qint64 gap = framesSinceStart(now) - m_emittedFrames - qint64(stream.queue.size());
    if (gap > 0)
        stream.queue.insert(stream.queue.end(), std::size_t(gap), 0.0f);
    stream.hasData = true;
    stream.nextDueAt = now + stream.deliveryLength;
}

StreamMixer::Stream *StreamMixer::delivering(quint32 id, qsizetype frames)
{
    const auto found = m_streams.find(id);
    if (found == m_streams.end())
        return nullptr;
    found->second.deliveryLength = std::chrono::microseconds(qint64(frames) * 1000000 / AudioMath::sampleRate);
    found->second.nextDueAt = m_clock.monotonicNow() + found->second.deliveryLength;
    found->second.hasData = true;
    return &found->second;
}

void StreamMixer::append(quint32 id, const float *samples, qsizetype frames)
{
    Stream *stream = delivering(id, frames);
    if (!stream)
        return;
    if (!samples)
        stream->queue.insert(stream->queue.end(), std::size_t(frames), 0.0f);
    else
        stream->queue.insert(stream->queue.end(), samples, samples + frames);
    settleLateAudio(*stream);
}

void StreamMixer::appendS16(quint32 id, const qint16 *samples, qsizetype frames)
{
    Stream *stream = delivering(id, frames);
    if (!stream)
        return;
    for (qsizetype i = 0; i < frames; ++i)
        stream->queue.push_back(float(samples[i]) / 32768.0f);
    settleLateAudio(*stream);
}

qint64 StreamMixer::framesSinceStart(Clock::MonotonicTime now) const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(now - m_startedAt).count() * AudioMath::sampleRate
        / 1000000;
}

void StreamMixer::settleLateAudio(Stream &stream)
{
    if (stream.stoodIn == 0)
        return;
    const Clock::MonotonicTime now = m_clock.monotonicNow();
    if (!stream.backSince) {
        stream.backSince = now;
    } else if (now - *stream.backSince > catchUpTime) {
        stream.stoodIn = 0;
        stream.backSince.reset();
        return;
    }
    // Back after the late limit, a stream that only paused resumes at real time; one that was later
    // still hands over a backlog beyond it, whose oldest audio belongs where the mix already went on
    // without it.
    const qint64 beyond = m_emittedFrames + qint64(stream.queue.size()) - framesSinceStart(now) - renderAheadFrames;
    const qint64 drop = std::min({beyond, stream.stoodIn, qint64(stream.queue.size())});
    if (drop <= 0)
        return;
    stream.queue.erase(stream.queue.begin(), stream.queue.begin() + drop);
    stream.stoodIn -= drop;
}

void StreamMixer::creditQuietStreams(const std::vector<Stream *> &playing, qint64 frames)
{
    for (auto &[id, stream] : m_streams) {
        if (stream.live && stream.hasData && !stream.paused
            && std::find(playing.begin(), playing.end(), &stream) == playing.end()) {
            stream.stoodIn += frames;
            stream.backSince.reset();
        }
    }
}

void StreamMixer::dropEndedStreams()
{
    std::erase_if(m_streams, [](const auto &entry) { return !entry.second.live && entry.second.queue.empty(); });
}

bool StreamMixer::emitPiece(const Emit &emit, const std::vector<float> &mix)
{
    m_emittedFrames += qint64(mix.size());
    return emit(mix);
}

void StreamMixer::pump(bool drainAll, const Emit &emit, bool fillSilence)
{
    const Clock::MonotonicTime now = m_clock.monotonicNow();
    std::vector<Stream *> playing;
    bool delivered = false;
    for (auto &[id, stream] : m_streams) {
        const bool waitedFor = stream.live && !stream.paused
            && (stream.hasData ? now - stream.nextDueAt <= lateLimit : now - stream.attachedAt < firstDataGrace);
        if (!stream.queue.empty() || waitedFor) {
            playing.push_back(&stream);
            delivered = delivered || stream.hasData || !stream.queue.empty();
        }
    }
    // Once the mix is under way, streams that have not delivered yet hold nothing up: until the
    // first of them does, the application is as silent as one that plays nothing, and the
    // timeline goes on (a stream opened after a quiet spell, or on a sound server that came back).
    if (!delivered && m_emittedFrames > 0)
        playing.clear();

    if (!playing.empty()) {
        std::size_t frames = drainAll ? 0 : SIZE_MAX;
        for (const Stream *stream : playing)
            frames = drainAll ? std::max(frames, stream->queue.size()) : std::min(frames, stream->queue.size());
        if (frames > 0) {
            std::vector<float> mix(frames, 0.0f);
            for (Stream *stream : playing) {
                const std::size_t take = std::min(frames, stream->queue.size());
                for (std::size_t i = 0; i < take; ++i)
                    mix[i] += stream->queue[i];
                stream->queue.erase(stream->queue.begin(), stream->queue.begin() + qsizetype(take));
            }
            creditQuietStreams(playing, qint64(frames));
            if (!emitPiece(emit, mix))
                return;
        }
        // At a stop the track still reaches real time, behind a stream that is late too.
        if (!drainAll)
            return;
    }

    // Nothing plays: the application is silent, and the capture hears silence in real time.
    qint64 missing = framesSinceStart(now) - (drainAll ? 0 : silenceLagFrames) - m_emittedFrames;
    while (fillSilence && missing >= (drainAll ? 1 : silenceFrames)) {
        const qint64 frames = std::min<qint64>(missing, silenceFrames);
        creditQuietStreams(playing, frames);
        if (!emitPiece(emit, std::vector<float>(std::size_t(frames), 0.0f)))
            return;
        missing -= frames;
    }
}

} // namespace tavik

#pragma once

#include "app/capture/MicCaptureSource.h"
#include "app/capture/SystemCaptureSource.h"

#include <QMutex>
#include <QString>

#include <map>
#include <memory>

namespace tavik::test {

// Every chunk the captures cut, per source and sequence, with its duration: the client's own
// account that the backend's archive is checked against. Any thread.
class CutLedger {
public:
    struct Source {
        std::map<qint64, qint64> durationsMs; // sequence -> duration
        qint64 recutSequences = 0; // a sequence cut a second time (a fault of the chunker)
    };

    void record(const AudioChunk &chunk)
    {
        const QMutexLocker locker(&m_mutex);
        Source &source = m_sources[chunk.source];
        if (!source.durationsMs.emplace(chunk.seq, chunk.endMs - chunk.startMs).second)
            ++source.recutSequences;
    }
    std::map<QString, Source> sources() const
    {
        const QMutexLocker locker(&m_mutex);
        return m_sources;
    }

private:
    mutable QMutex m_mutex;
    std::map<QString, Source> m_sources;
};

// The real microphone capture, with every chunk it hands on (the stop's tail too) entered in a
// ledger first.
class CountingMicCapture final : public MicCaptureSource {
public:
    CountingMicCapture(std::unique_ptr<MicCaptureSource> inner, CutLedger &ledger)
        : m_inner(std::move(inner)), m_ledger(ledger)
    {
    }

    QCoro::Task<bool> requestAccess() override { return m_inner->requestAccess(); }
    std::vector<MicDevice> inputDevices() override { return m_inner->inputDevices(); }
    void start(const QString &deviceID, qint64 chunkDurationMs, LevelCallback onLevel, ChunkCallback onChunk,
               ErrorCallback onError, bool startMuted, SoundServerCallback onSoundServer) override
    {
        if (onChunk) {
            onChunk = [&ledger = m_ledger, forward = std::move(onChunk)](const AudioChunk &chunk) {
                ledger.record(chunk);
                forward(chunk);
            };
        }
        m_inner->start(deviceID, chunkDurationMs, std::move(onLevel), std::move(onChunk), std::move(onError),
                       startMuted, std::move(onSoundServer));
    }
    std::optional<AudioChunk> stop(bool flushPendingAudio) override
    {
        std::optional<AudioChunk> tail = m_inner->stop(flushPendingAudio);
        if (tail)
            m_ledger.record(*tail);
        return tail;
    }
    void setMuted(bool muted) override { m_inner->setMuted(muted); }

private:
    std::unique_ptr<MicCaptureSource> m_inner;
    CutLedger &m_ledger;
};

// The real application capture, with the same ledger.
class CountingSystemCapture final : public SystemCaptureSource {
public:
    CountingSystemCapture(std::unique_ptr<SystemCaptureSource> inner, CutLedger &ledger)
        : m_inner(std::move(inner)), m_ledger(ledger)
    {
    }

    bool requestScreenCaptureAccess() override { return m_inner->requestScreenCaptureAccess(); }
    QCoro::Task<std::vector<CaptureApp>> apps() override { return m_inner->apps(); }
    QCoro::Task<CaptureApp> start(qint32 appID, qint64 chunkDurationMs, LevelCallback onLevel, ChunkCallback onChunk,
                                  SignalTransitionCallback onSignalTransition, ErrorCallback onError,
                                  SoundServerCallback onSoundServer) override
    {
        if (onChunk) {
            onChunk = [&ledger = m_ledger, forward = std::move(onChunk)](const AudioChunk &chunk) {
                ledger.record(chunk);
                forward(chunk);
            };
        }
        return m_inner->start(appID, chunkDurationMs, std::move(onLevel), std::move(onChunk),
                              std::move(onSignalTransition), std::move(onError), std::move(onSoundServer));
    }
    QCoro::Task<std::optional<AudioChunk>> stop(bool flushPendingAudio) override
    {
        auto stopping = m_inner->stop(flushPendingAudio);
        std::optional<AudioChunk> tail = co_await stopping;
        if (tail)
            m_ledger.record(*tail);
        co_return tail;
    }

private:
    std::unique_ptr<SystemCaptureSource> m_inner;
    CutLedger &m_ledger;
};

} // namespace tavik::test

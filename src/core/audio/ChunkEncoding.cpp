#include "core/audio/ChunkEncoding.h"

#include <QThreadPool>

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace tavik {

ChunkEncoding::ChunkEncoding(QByteArray pcm16, qint64 sampleRate) : m_pcm16(std::move(pcm16)), m_sampleRate(sampleRate)
{
}

std::shared_ptr<ChunkEncoding> ChunkEncoding::startAhead(QByteArray pcm16, qint64 sampleRate)
{
    auto encoding = std::make_shared<ChunkEncoding>(std::move(pcm16), sampleRate);
    // An encoding nobody holds any more (its chunk was dropped) is not worth the work; a failure
    // waits in the encoding for the send.
    QThreadPool::globalInstance()->start([ahead = std::weak_ptr<ChunkEncoding>(encoding)] {
        if (const std::shared_ptr<ChunkEncoding> held = ahead.lock()) {
            try {
                held->result();
            } catch (...) {
            }
        }
    });
    return encoding;
}

bool ChunkEncoding::isFor(const QByteArray &pcm16, qint64 sampleRate) const
{
    if (sampleRate != m_sampleRate || pcm16.size() != m_pcm16.size())
        return false;
    // A chunk's bytes travel shared, so the same chunk is mostly the same buffer.
    return pcm16.constData() == m_pcm16.constData() || pcm16 == m_pcm16;
}

std::shared_ptr<ChunkEncoding> ChunkEncoding::promised(QByteArray pcm16, qint64 sampleRate)
{
    auto encoding = std::make_shared<ChunkEncoding>(std::move(pcm16), sampleRate);
    encoding->m_state = State::promised;
    return encoding;
}

EncodedPCM16 ChunkEncoding::result()
{
    // A waiter only ever waits for a thread that is compressing (or for the capture's encoder,
    // which is near the end of the chunk), never for a queued job, so a send cannot stall behind
    // a busy pool.
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_state == State::open || m_state == State::done; });
    if (m_state == State::open) {
        compressOnce([this](const QByteArray &pcm16) { return AudioCompression::encodePCM16(pcm16, m_sampleRate); },
                     lock);
    }
    if (m_failure)
        std::rethrow_exception(m_failure);
    return *m_encoded;
}

std::optional<EncodedPCM16> ChunkEncoding::finished()
{
    const std::lock_guard hold(m_lock);
    if (m_state != State::done || m_failure)
        return std::nullopt;
    return m_encoded;
}

void ChunkEncoding::fulfil(const std::function<EncodedPCM16(const QByteArray &pcm16)> &compress)
{
    std::unique_lock lock(m_lock);
    if (m_state == State::promised)
        compressOnce(compress, lock);
}

void ChunkEncoding::release()
{
    const std::lock_guard hold(m_lock);
    if (m_state != State::promised)
        return;
    m_state = State::open;
    m_changed.notify_all();
}

void ChunkEncoding::compressOnce(const std::function<EncodedPCM16(const QByteArray &pcm16)> &compress,
                                 std::unique_lock<std::mutex> &lock)
{
    m_state = State::compressing;
    lock.unlock();
    std::optional<EncodedPCM16> encoded;
    std::exception_ptr failure;
    try {
        encoded = compress(m_pcm16);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    m_encoded = std::move(encoded);
    m_failure = failure;
    m_state = State::done;
    m_changed.notify_all();
}

CaptureChunkEncoder::CaptureChunkEncoder()
{
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        // Without a thread every chunk is compressed when it is sent, as if none were made here.
    }
}

CaptureChunkEncoder::~CaptureChunkEncoder()
{
    {
        const std::lock_guard hold(m_lock);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void CaptureChunkEncoder::append(QByteArrayView pcm16, qint64 sampleRate, qint64 chunkByteCount)
{
    if (!m_thread.joinable() || pcm16.isEmpty())
        return;
    // The thread is woken for every fifth of a second of audio rather than for every capture
    // buffer: a wake-up costs tens of microseconds of CPU, and what is left to compress at the cut
    // stays well under a millisecond.
    const qint64 batchBytes = sampleRate * 2 / 5;
    std::unique_lock lock(m_lock);
    if (m_batch.sampleRate != sampleRate || m_batch.chunkByteCount != chunkByteCount)
        queueBatch(lock);
    m_batch.sampleRate = sampleRate;
    m_batch.chunkByteCount = chunkByteCount;
    m_batch.pcm16.append(pcm16);
    if (m_batch.pcm16.size() >= batchBytes)
        queueBatch(lock);
}

std::shared_ptr<ChunkEncoding> CaptureChunkEncoder::cut(const QByteArray &pcm16, qint64 sampleRate)
{
    if (!m_thread.joinable())
        return nullptr;
    auto encoding = ChunkEncoding::promised(pcm16, sampleRate);
    std::unique_lock lock(m_lock);
    queueBatch(lock);
    m_queue.push_back(Item{{}, sampleRate, 0, encoding, false});
    lock.unlock();
    m_wake.notify_one();
    return encoding;
}

void CaptureChunkEncoder::reset()
{
    std::unique_lock lock(m_lock);
    m_batch = Item{};
    m_queue.push_back(Item{{}, 0, 0, nullptr, true});
    lock.unlock();
    m_wake.notify_one();
}

void CaptureChunkEncoder::queueBatch(std::unique_lock<std::mutex> &lock)
{
    if (m_batch.pcm16.isEmpty())
        return;
    m_queue.push_back(std::exchange(m_batch, Item{{}, m_batch.sampleRate, m_batch.chunkByteCount, nullptr, false}));
    lock.unlock();
    m_wake.notify_one();
    lock.lock();
}

void CaptureChunkEncoder::run()
{
    pthread_setname_np(pthread_self(), threadName);
    std::optional<StreamingPCM16Encoder> chunk;
    qint64 chunkRate = 0;
    std::unique_lock lock(m_lock);
    while (true) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping)
            break;
        Item item = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        if (item.reset) {
            chunk.reset();
        } else if (item.cut) {
            if (chunk && chunkRate == item.sampleRate)
                item.cut->fulfil([&](const QByteArray &pcm16) { return chunk->finish(pcm16); });
            else
                item.cut->release();
            chunk.reset();
        } else {
            if (chunk && chunkRate != item.sampleRate)
                chunk.reset(); // a chunk of two rates is compressed whole at its cut
            try {
                if (!chunk) {
                    chunk.emplace(item.sampleRate, item.chunkByteCount);
                    chunkRate = item.sampleRate;
                }
                chunk->append(item.pcm16);
            } catch (...) {
                // Out of memory, most likely: the chunk is compressed whole at its cut.
                chunk.reset();
                chunkRate = 0;
            }
        }
        lock.lock();
    }
    // Whoever sends these chunks compresses them.
    for (const Item &item : m_queue) {
        if (item.cut)
            item.cut->release();
    }
    m_queue.clear();
}

} // namespace tavik

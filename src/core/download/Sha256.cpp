/*
 * Computes SHA-256 with OpenSSL in three ways: piece by piece on the caller's thread, through a
 * queue to a worker thread, and over a whole file in a concurrent job. The pipe's feeder and
 * worker share one queue under a mutex. Pieces and cuts travel through it in the same order, so a
 * digest covers just the pieces pushed between two cuts.
 */
#include "core/download/Sha256.h"

#include "core/async/Concurrent.h"

#include <QFile>

#include <openssl/evp.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tavik {

struct Sha256::State {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : m_state(std::make_unique<State>())
{
    if (!m_state->context || EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

// Defaulted here, where State is complete: unique_ptr cannot delete the incomplete type the header
// declares.
Sha256::~Sha256() = default;

void Sha256::update(const char *data, std::size_t size)
{
    if (size > 0)
        EVP_DigestUpdate(m_state->context, data, size);
}

QString Sha256::finalHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

QString Sha256::ofBytes(const QByteArray &bytes)
{
    Sha256 hash;
    hash.update(bytes.constData(), std::size_t(bytes.size()));
    return hash.finalHex();
}

// The thread starts at once and uses the mutex, the queue and the flag, so m_thread has to stay
// the last member declared.
Sha256Pipe::Sha256Pipe() : m_thread([this] { run(); }) {}

Sha256Pipe::~Sha256Pipe()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        // Dropping a queued cut destroys its promise, so whoever waits on that future gets a
        // broken_promise error.
        m_queue.clear();
        m_queued = 0;
    }
    m_ready.notify_one();
    m_thread.join();
}

void Sha256Pipe::push(QByteArray piece)
{
    if (piece.isEmpty())
        return;
    std::unique_lock lock(m_mutex);
    // Looks at what is queued already, not at the new piece: with 15 MiB waiting, a 4 MiB piece
    // still goes in and makes 19, and the next push blocks.
    m_space.wait(lock, [this] { return m_queued < limit; });
    m_queued += piece.size();
    m_queue.push_back({std::move(piece), nullptr});
    m_ready.notify_one();
}

std::shared_future<QString> Sha256Pipe::cut()
{
    auto digest = std::make_shared<std::promise<QString>>();
    std::shared_future<QString> future = digest->get_future().share();
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back({{}, std::move(digest)});
    }
    m_ready.notify_one();
    return future;
}

void Sha256Pipe::run()
{
    auto hash = std::make_unique<Sha256>();
    while (true) {
        Item item;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return !m_queue.empty() || m_closed; });
            if (m_closed)
                return;
            item = std::move(m_queue.front());
            m_queue.pop_front();
            m_queued -= item.piece.size();
        }
        m_space.notify_one();
        if (item.digest) {
            item.digest->set_value(hash->finalHex());
            // finalHex has spent the old context, so the next file needs a fresh one.
            hash = std::make_unique<Sha256>();
        } else {
            hash->update(item.piece.constData(), std::size_t(item.piece.size()));
        }
    }
}

FileDigestError::FileDigestError(const QString &path, const QString &reason)
    : Error(u"cannot read "_s + path + u" for its digest: "_s + reason)
{
}

QCoro::Task<QString> sha256OfFile(QString path, CancelToken token)
{
    auto job = runConcurrently([path, token]() -> QString {
        constexpr qint64 pieceSize = 1 << 20;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw FileDigestError(path, file.errorString());
        Sha256 hash;
        QByteArray piece(pieceSize, Qt::Uninitialized);
        while (true) {
            token.throwIfCancelled();
            const qint64 read = file.read(piece.data(), pieceSize);
            // Taken for the end of the file, a failed read would yield the digest of a part.
            if (read < 0)
                throw FileDigestError(path, file.errorString());
            if (read == 0)
                break;
            hash.update(piece.constData(), std::size_t(read));
        }
        return hash.finalHex();
    });
    co_return co_await job;
}

} // namespace tavik

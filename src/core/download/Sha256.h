#pragma once

#include "core/async/CancelToken.h"
#include "core/util/Error.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace tavik {

// An incremental SHA-256 (OpenSSL EVP). Not thread-safe; one owner feeds it.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void update(const char *data, std::size_t size);
    // Lower-case hexadecimal of the digest; the object is spent afterwards.
    QString finalHex();

    static QString ofBytes(const QByteArray &bytes);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Hashes pieces on a thread of its own while the feeder goes on (writing them, say), so that the
// two run side by side. `cut()` ends one digest and starts the next, so one pipe serves a run of
// files. At most 16 MiB wait; a full queue holds up `push`. Destroying the pipe drops what waits.
class Sha256Pipe {
public:
    Sha256Pipe();
    ~Sha256Pipe();
    Sha256Pipe(const Sha256Pipe &) = delete;
    Sha256Pipe &operator=(const Sha256Pipe &) = delete;

    void push(QByteArray piece);
    // The lower-case hex digest of the pieces pushed since the previous cut, once hashed.
    std::shared_future<QString> cut();

private:
    struct Item {
        QByteArray piece;
        std::shared_ptr<std::promise<QString>> digest; // set for a cut
    };
    static constexpr qsizetype limit = 16 << 20;
    void run();

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_space;
    std::deque<Item> m_queue;
    qsizetype m_queued = 0;
    bool m_closed = false;
    std::thread m_thread;
};

// A file that could not be read for its digest.
class FileDigestError : public Error {
public:
    FileDigestError(const QString &path, const QString &reason);
};

// The SHA-256 of a file, read in 1 MiB pieces on the thread pool; the token is checked between
// pieces (CancelledError). The file is never held in memory.
QCoro::Task<QString> sha256OfFile(QString path, CancelToken token = {});

} // namespace tavik

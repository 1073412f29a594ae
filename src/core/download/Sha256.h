#pragma once

#include "core/async/CancelToken.h"
#include "core/util/Error.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstddef>
#include <memory>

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

// A file that could not be read for its digest.
class FileDigestError : public Error {
public:
    FileDigestError(const QString &path, const QString &reason);
};

// The SHA-256 of a file, read in 1 MiB pieces on the thread pool; the token is checked between
// pieces (CancelledError). The file is never held in memory.
QCoro::Task<QString> sha256OfFile(QString path, CancelToken token = {});

} // namespace tavik

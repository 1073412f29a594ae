#pragma once

#include <QFile>
#include <QString>

#include <cstring>

namespace tavik::bench {

// A file of `size` bytes that no transfer can compress or skip (xorshift noise), written in 1 MiB pieces.
inline void writeNoiseFile(const QString &path, qint64 size)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray piece(1 << 20, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ull;
    for (qint64 written = 0; written < size; written += piece.size()) {
        for (qsizetype i = 0; i + 8 <= piece.size(); i += 8) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            std::memcpy(piece.data() + i, &state, 8);
        }
        file.write(piece);
    }
}

} // namespace tavik::bench

#pragma once

#include "core/util/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpServer>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <functional>

namespace tavik::test {

// The team identifier the runtime tests seal their packages for.
inline const QString team = QStringLiteral("ABCDE12345");

// Writes `content` to `path`, making its folders; `executable` adds the execute bits.
inline void writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

inline QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A loopback port that was free a moment ago, below the range the kernel hands out to outgoing
// connections: a port it chose could be taken by a connection of a test running beside this one
// before the runtime listens on it.
inline quint16 freePort()
{
    for (;;) {
        const auto port = quint16(QRandomGenerator::global()->bounded(20000, 32000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
}

// The description of the error `action` throws, or "ok".
inline QString outcomeOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Error &error) {
        return error.description();
    }
    return QStringLiteral("ok");
}

// A ZIP of the given entries, stored as they are, names as written; `links` (name, target) come
// first.
inline QByteArray zipOf(const QList<std::pair<QByteArray, QByteArray>> &entries,
                        const QList<std::pair<QByteArray, QByteArray>> &links = {})
{
    QByteArray zip(1 << 16, '\0');
    size_t used = 0;
    archive *writer = archive_write_new();
    archive_write_set_format_zip(writer);
    archive_write_set_options(writer, "zip:compression=store");
    archive_write_open_memory(writer, zip.data(), size_t(zip.size()), &used);
    for (const auto &[name, target] : links) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.constData());
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, target.constData());
        archive_write_header(writer, entry);
        archive_entry_free(entry);
    }
    for (const auto &[name, body] : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, body.size());
        archive_write_header(writer, entry);
        archive_write_data(writer, body.constData(), size_t(body.size()));
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    zip.truncate(qsizetype(used));
    return zip;
}

} // namespace tavik::test

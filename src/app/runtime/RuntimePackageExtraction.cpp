#include "app/runtime/RuntimePackageExtraction.h"

#include "app/runtime/LocalMLXRuntimeError.h"
#include "core/download/Sha256.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

constexpr std::size_t readBlockBytes = 1 << 20;

struct ReaderDeleter {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive *a) const { archive_write_free(a); }
};

[[noreturn]] void failTool(archive *a)
{
    const char *reason = archive_error_string(a);
    throw LocalMLXRuntimeError::toolFailed(u"libarchive"_s, 1, reason ? QString::fromUtf8(reason) : u"unknown error"_s);
}

bool isUnsafeName(const QString &name)
{
    if (name.startsWith(u'/') || name.contains(u"/__MACOSX/"_s))
        return true;
    const QStringList components = name.split(u'/');
    for (const QString &component : components) {
        if (component == u"."_s || component == u".."_s || component == u"__MACOSX"_s || component.startsWith(u"._"_s))
            return true;
    }
    return false;
}

// The folder part of a name, without trailing separators ("a/b/" → "a", "a//b" → "a").
QString parentOf(const QString &name)
{
    QString trimmed = name;
    while (trimmed.endsWith(u'/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    return slash < 0 ? QString() : trimmed.left(slash);
}

// Whether `target`, read from the folder `parent` one component at a time, stays inside the
// package without passing through a link the package made: a cleaned path says nothing of where
// "y/.." goes when "y" is itself a link. A link as the last component is fine: its own target was
// checked when it came.
bool staysInside(const QString &parent, const QString &target, const QSet<QString> &links)
{
    QStringList walked = parent.isEmpty() ? QStringList() : parent.split(u'/', Qt::SkipEmptyParts);
    const QStringList components = target.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QString &component = components[i];
        if (component == u"."_s)
            continue;
        if (component == u".."_s) {
            if (walked.isEmpty())
                return false;
            walked.removeLast();
            continue;
        }
        walked.append(component);
        if (i + 1 < components.size() && links.contains(walked.join(u'/')))
            return false;
    }
    return true;
}

QString normalised(const QString &name)
{
    QString clean = QDir::cleanPath(name);
    return clean == u"."_s ? QString() : clean;
}

// Where the link at `path` leads, resolved by the kernel as a later open would; a dangling link by
// the folder its target names, which must exist.
bool resolvesInside(const QString &path, const QString &prefix)
{
    const QByteArray native = QFile::encodeName(path);
    char resolved[PATH_MAX];
    if (::realpath(native.constData(), resolved))
        return QFile::decodeName(resolved).startsWith(prefix);
    std::array<char, PATH_MAX> target{};
    const ssize_t length = ::readlink(native.constData(), target.data(), target.size() - 1);
    if (length <= 0)
        return false;
    QByteArray raw(target.data(), length);
    if (!raw.startsWith('/'))
        raw = QFile::encodeName(QFileInfo(path).path()) + '/' + raw;
    const qsizetype slash = raw.lastIndexOf('/');
    const QByteArray folder = raw.left(slash);
    const QByteArray last = raw.mid(slash + 1);
    if (last == "." || last == ".." || !::realpath(folder.constData(), resolved))
        return false;
    return QString(QFile::decodeName(resolved) + u'/').startsWith(prefix);
}

} // namespace

ExtractedPackage extractRuntimePackage(const QString &archivePath, const QString &staging, const CancelToken &token,
                                       qint64 maximumBytes)
{
    qint64 expanded = 0;
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), readBlockBytes)
        != ARCHIVE_OK)
        failTool(reader.get());
    std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
    // Entries are written under the staging folder's absolute path, so libarchive's refusal of
    // absolute paths cannot be used; absolute names are refused per entry, before the prefix. The
    // prefix is canonical, so that its own components pass the symbolic-link check.
    archive_write_disk_set_options(
        writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_write_disk_set_standard_lookup(writer.get());

    ExtractedPackage extracted;
    // Files are hashed beside the pass, which goes on writing meanwhile.
    Sha256Pipe hashes;
    struct Written {
        std::shared_future<QString> digest;
        FolderSeal::KnownDigest identity;
    };
    std::map<QString, Written> digests;
    QSet<QString> links; // normalised names of the links written so far
    const QString canonicalStaging = QFileInfo(staging).canonicalFilePath();
    if (canonicalStaging.isEmpty())
        throw LocalMLXRuntimeError::invalidExtractedRuntime(staging);
    const QByteArray stagingPrefix = QFile::encodeName(canonicalStaging) + '/';
    while (true) {
        token.throwIfCancelled();
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            failTool(reader.get());
        const char *rawName = archive_entry_pathname_utf8(entry);
        const QString name = rawName ? QString::fromUtf8(rawName)
                                     : QString::fromLocal8Bit(archive_entry_pathname(entry));
        ++extracted.entries;

        if (name.isEmpty() || isUnsafeName(name) || archive_entry_hardlink(entry) != nullptr)
            throw LocalMLXRuntimeError::unsafeArchivePath(name);
        const mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            throw LocalMLXRuntimeError::unsafeArchivePath(name);
        // Nothing is written through a link the package made.
        const QString clean = normalised(name);
        for (QString ancestor = parentOf(clean); !ancestor.isEmpty(); ancestor = parentOf(ancestor)) {
            if (links.contains(ancestor))
                throw LocalMLXRuntimeError::unsafeArchivePath(name);
        }
        if (type == AE_IFLNK) {
            const char *rawTarget = archive_entry_symlink_utf8(entry);
            const QString target = rawTarget ? QString::fromUtf8(rawTarget) : QString();
            if (target.isEmpty() || target.startsWith(u'/') || !staysInside(parentOf(clean), target, links))
                throw LocalMLXRuntimeError::unsafeArchivePath(name);
            links.insert(clean);
        }
        archive_entry_set_perm(entry, archive_entry_perm(entry) & ~mode_t(S_ISUID | S_ISGID | S_ISVTX));
        const QByteArray target = stagingPrefix + QFile::encodeName(name);
        archive_entry_set_pathname(entry, target.constData());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            failTool(writer.get());

        // The digest stands for the file only when the blocks came in order without gaps and
        // nothing was cut or padded to the entry's stated size.
        bool contiguous = true;
        la_int64_t hashed = 0;
        if (type == AE_IFREG) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            while (true) {
                token.throwIfCancelled();
                const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (read == ARCHIVE_EOF)
                    break;
                if (read < ARCHIVE_WARN)
                    failTool(reader.get());
                expanded += qint64(size);
                if (expanded > maximumBytes)
                    throw LocalMLXRuntimeError::packageTooLarge(maximumBytes);
                if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                    failTool(writer.get());
                contiguous = contiguous && offset == hashed;
                // A copy: the block is libarchive's until the next read.
                hashes.push(QByteArray(static_cast<const char *>(block), qsizetype(size)));
                hashed += la_int64_t(size);
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            failTool(writer.get());
        if (type == AE_IFREG) {
            struct stat written {};
            const bool whole = contiguous && ::lstat(target.constData(), &written) == 0 && S_ISREG(written.st_mode)
                && written.st_size == hashed;
            std::shared_future<QString> digest = hashes.cut();
            const FolderSeal::KnownDigest identity{{}, quint64(written.st_dev), quint64(written.st_ino)};
            // Another name for the same file (case folded) no longer holds what was hashed for it.
            std::erase_if(digests, [&](const auto &item) { return item.second.identity == identity; });
            digests.erase(clean);
            if (whole)
                digests.emplace(clean, Written{std::move(digest), identity});
        }
    }
    if (archive_write_close(writer.get()) < ARCHIVE_WARN)
        failTool(writer.get());
    if (extracted.entries == 0)
        throw LocalMLXRuntimeError::invalidExtractedRuntime(archivePath);
    // The per-entry checks read names; what counts is where the written links lead.
    validateExtractedTree(staging, token);
    for (const auto &[name, written] : digests) {
        FolderSeal::KnownDigest known = written.identity;
        known.sha256 = written.digest.get();
        extracted.fileDigests.insert(name, known);
    }
    return extracted;
}

QString safeDescendant(const QString &relative, const QString &root)
{
    if (relative.startsWith(u'/'))
        throw LocalMLXRuntimeError::unsafeArchivePath(relative);
    const QStringList components = relative.split(u'/');
    for (const QString &component : components) {
        if (component.isEmpty() || component == u"."_s || component == u".."_s)
            throw LocalMLXRuntimeError::unsafeArchivePath(relative);
    }
    const QString base = QDir::cleanPath(root);
    const QString result = QDir::cleanPath(base + u'/' + relative);
    if (!result.startsWith(base + u'/'))
        throw LocalMLXRuntimeError::unsafeArchivePath(relative);
    return result;
}

void validateExtractedTree(const QString &folder, const CancelToken &token)
{
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable())
        throw LocalMLXRuntimeError::invalidExtractedRuntime(folder);
    const QString rootCanonical = info.canonicalFilePath();
    const QString prefix = rootCanonical + u'/';
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        token.throwIfCancelled();
        const QFileInfo entry(it.next());
        if (!entry.isSymLink())
            continue;
        if (!resolvesInside(entry.filePath(), prefix))
            throw LocalMLXRuntimeError::unsafeArchivePath(entry.filePath());
    }
}

} // namespace tavik

/*
 * Writes and checks a signed list of everything in a folder. describe walks the folder into
 * compact JSON, and seal signs those bytes and stores list and signature at the top. verify goes
 * the other way: readListing checks signature, version and team before it takes any path, then a
 * second walk holds each item against its entry and strikes that entry off. An item met but not
 * listed, or listed but not met, is refused. Both directions share walkItems, so types, modes and
 * paths are spelled alike in the seal and in the check.
 */
#include "core/seal/FolderSeal.h"

#include "core/download/Ed25519.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tavik {

SealError::SealError(Case kind, const QString &reason, std::optional<QString> sealTeam)
    : Error(reason), m_kind(kind), m_sealTeam(std::move(sealTeam))
{
}

namespace FolderSeal {

namespace {

// A descriptor closed as it goes out of scope.
class Fd {
public:
    // Takes over the descriptor. A negative one from a failed open is accepted, so callers test
    // get() before use.
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same number twice, and by then it may belong to another file.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

struct Item {
    QString type; // file, dir, symlink, special
    QString mode; // "0755"
    bool unsafeMode = false; // group or other writable, or set-id
    QString target;
    bool hardLinked = false;
    qint64 size = 0;
    quint64 device = 0;
    quint64 inode = 0;
};

// Opens a folder given by path; every item below it is reached from this descriptor.
int openFolder(const QString &folder)
{
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

QList<QByteArray> namesIn(int folder)
{
    QList<QByteArray> names;
    // closedir also closes the descriptor under the listing, so a duplicate is handed over and the
    // caller's stays open for the openat calls that follow.
    const int listing = ::dup(folder);
    if (listing < 0)
        return names;
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::fdopendir(listing), ::closedir);
    // On failure fdopendir has not taken the descriptor over, so it is closed by hand here.
    if (!dir) {
        ::close(listing);
        return names;
    }
    ::rewinddir(dir.get());
    while (const dirent *entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    // readdir has no fixed order; sorting by bytes makes each walk of the same folder go the same
    // way.
    std::sort(names.begin(), names.end());
    return names;
}

using Visit = std::function<void(int folder, const QByteArray &name, const QString &relative, const Item &item)>;

// Every item below the folder open at `folder`, parents before children, links not followed, the
// seal files at the top aside.
void walkItems(int folder, const QString &prefix, const std::function<void()> &checkpoint, const Visit &visit)
{
    for (const QByteArray &name : namesIn(folder)) {
        // Runs before each item, so a checkpoint that throws ends the walk between two items.
        if (checkpoint)
            checkpoint();
        const QString relative = prefix + QFile::decodeName(name);
        // The prefix is empty only at the top, so a file of the same name in a subfolder is walked
        // and sealed like the others.
        if (relative == sealFileName || relative == signatureFileName)
            continue;
        struct stat info {};
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        Item item;
        // Permission and id bits as four octal digits: 0755 stays "0755", and with set-user-id it
        // becomes "4755". compare matches this text as it stands, so the format must not change
        // between sealing and checking.
        item.mode = u"%1"_s.arg(uint(info.st_mode & 07777), 4, 8, QChar(u'0'));
        item.unsafeMode = (info.st_mode & (S_IWGRP | S_IWOTH | S_ISUID | S_ISGID)) != 0;
        item.size = qint64(info.st_size);
        item.device = quint64(info.st_dev);
        item.inode = quint64(info.st_ino);
        if (S_ISLNK(info.st_mode)) {
            item.type = u"symlink"_s;
            char buffer[4096];
            const ssize_t length = ::readlinkat(folder, name.constData(), buffer, sizeof buffer);
            // readlinkat writes no terminating zero, so the length it returns has to bound the
            // text.
            item.target = length >= 0 ? QFile::decodeName(QByteArray(buffer, int(length))) : QString();
        } else if (S_ISDIR(info.st_mode)) {
            item.type = u"dir"_s;
        } else if (S_ISREG(info.st_mode)) {
            item.type = u"file"_s;
            item.hardLinked = info.st_nlink > 1;
        } else {
            item.type = u"special"_s;
        }
        // The visitor sees a folder before it is opened, so a refusal thrown there keeps the walk
        // out of it.
        visit(folder, name, relative, item);
        if (item.type == u"dir"_s) {
            // O_NOFOLLOW makes the open fail if the folder was replaced by a link since fstatat
            // looked at it.
            const Fd child(::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.get() >= 0)
                walkItems(child.get(), relative + u'/', checkpoint, visit);
        }
    }
}

int openFile(int folder, const QByteArray &name)
{
    return ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

// OpenSSL's SHA-256, many times faster than Qt's own on large runtime files.
QString digestOf(int folder, const QByteArray &name)
{
    const Fd file(openFile(folder, name));
    if (file.get() < 0)
        return {};
    Sha256 digest;
    QByteArray piece(1 << 20, Qt::Uninitialized);
    ssize_t read = 0;
    // An interrupted read is repeated and adds nothing. Zero ends the loop at the end of the file;
    // another error ends it with a negative value, which the return below tells apart.
    while ((read = ::read(file.get(), piece.data(), size_t(piece.size()))) > 0 || (read < 0 && errno == EINTR)) {
        if (read > 0)
            digest.add(piece.constData(), read);
    }
    return read < 0 ? QString() : digest.hex();
}

bool isElf(int folder, const QByteArray &name)
{
    const Fd file(openFile(folder, name));
    char magic[4] = {};
    // A file shorter than four bytes is not ELF. The literal is in two parts because E is a hex
    // digit and would otherwise be read as part of the \x7f escape.
    return file.get() >= 0 && ::read(file.get(), magic, 4) == 4
        && std::memcmp(magic,
                       "\x7f"
                       "ELF",
                       4)
        == 0;
}

// A seal file at the top of the folder open at `folder`, never through a link and never more than
// `limit` bytes; nullopt when there is none or it cannot be read.
std::optional<QByteArray> readSealFile(int folder, QLatin1StringView name, qint64 limit)
{
    const Fd file(openFile(folder, QByteArray(name.data(), name.size())));
    struct stat info {};
    // The checks use the open descriptor, so they hold for the very file that is read below, and
    // the limit applies before memory is reserved.
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit)
        return std::nullopt;
    QByteArray content(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t got = ::read(file.get(), content.data() + done, size_t(content.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero here means the file became shorter after fstat; half a seal file counts as
        // unreadable.
        if (got <= 0)
            return std::nullopt;
        done += got;
    }
    return content;
}

// Callers rely on this not returning: verify uses an entry right after compare has let it pass.
[[noreturn]] void refuse(SealError::Case kind, const QString &reason)
{
    throw SealError(kind, reason);
}

} // namespace

struct Sha256::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256::Sha256() : m_context(std::make_unique<Context>())
{
    if (!m_context->context || EVP_DigestInit_ex(m_context->context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

// Defaulted here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;

void Sha256::add(const char *data, qsizetype size)
{
    EVP_DigestUpdate(m_context->context.get(), data, std::size_t(size));
}

// Ends the digest: the context takes no more data afterwards, so each file gets an object of its
// own.
QString Sha256::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context->context.get(), digest, &length) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

// Walks the target name by name as the kernel would, without leaving `root`. For "lib/a/link" with
// target "../../x", `at` starts as lib, a; the two ".." empty it and x is appended, so the link
// stays inside. One more ".." would find `at` empty and give false.
bool linkStaysInside(int root, const QString &relative, const QString &target)
{
    if (target.isEmpty() || target.startsWith(u'/'))
        return false;
    // A link's target counts from the folder that holds the link, so the link's own name goes.
    QStringList at = relative.split(u'/');
    at.removeLast();
    // What is still to be walked, first name last; a link met on the way puts its target in front.
    QStringList pending = target.split(u'/');
    std::reverse(pending.begin(), pending.end());
    int links = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeLast();
        if (name.isEmpty() || name == u"."_s)
            continue;
        if (name == u".."_s) {
            if (at.isEmpty())
                return false;
            at.removeLast();
            continue;
        }
        at.append(name);
        // AT_SYMLINK_NOFOLLOW covers only the last name. That is enough, because links met earlier
        // in `at` have already been replaced by their targets.
        struct stat info {};
        const QByteArray path = QFile::encodeName(at.join(u'/'));
        if (::fstatat(root, path.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Nothing there: the kernel walks no further, so the rest cannot lead out either.
            if (errno == ENOENT || errno == ENOTDIR)
                continue;
            return false;
        }
        if (!S_ISLNK(info.st_mode))
            continue;
        // Two links that point at each other would keep this loop going for ever; the 41st link
        // ends it as a refusal.
        if (++links > 40)
            return false;
        char buffer[4096];
        const ssize_t length = ::readlinkat(root, path.constData(), buffer, sizeof buffer);
        if (length <= 0 || buffer[0] == '/')
            return false;
        // The link's name makes way for its target, whose names are walked next, before the rest
        // of the original path.
        at.removeLast();
        QStringList inner = QFile::decodeName(QByteArray(buffer, int(length))).split(u'/');
        std::reverse(inner.begin(), inner.end());
        pending += inner;
    }
    return true;
}

// describe writes these words into the entry of the entry point, and verify hands back the ones it
// finds there.
QStringList runtimeEntitlements()
{
    return {u"allow-jit"_s, u"allow-unsigned-executable-memory"_s};
}

// Returns the list without writing anything, and throws at the first item that cannot be sealed.
// An empty `entryPoint` gives no entry any entitlements.
QByteArray describe(const QString &folder, const QString &team, const QString &entryPoint)
{
    const Fd root(openFolder(folder));
    if (root.get() < 0)
        throw std::runtime_error(QString(u"cannot open "_s + folder).toStdString());
    // The map puts the paths in the strict order readListing demands, which the walk does not: it
    // meets "a", "a/b", "a-b", while sorted strings run "a", "a-b", "a/b", since '-' comes before
    // '/'.
    std::map<QString, QJsonObject> found;
    walkItems(root.get(), {}, {}, [&](int parent, const QByteArray &name, const QString &relative, const Item &item) {
        if (item.type == u"special"_s || item.hardLinked)
            throw std::runtime_error(
                QString(u"refusing "_s + relative + u": a hard link or a special file"_s).toStdString());
        // A root-owned installation drops these bits, so its modes could never match the seal.
        if (item.type != u"symlink"_s && item.unsafeMode)
            throw std::runtime_error(QString(u"refusing "_s + relative + u": mode "_s + item.mode
                                             + u" lets group or others write or sets an id (package under umask 022)"_s)
                                         .toStdString());
        QJsonObject entry{{u"path"_s, relative}, {u"type"_s, item.type}};
        if (item.type == u"symlink"_s) {
            if (!linkStaysInside(root.get(), relative, item.target))
                throw std::runtime_error(
                    QString(u"refusing "_s + relative + u": a link that leads out"_s).toStdString());
            entry.insert(u"target"_s, item.target);
        } else {
            // Only files and folders carry a mode; for a link compare looks at the target instead.
            entry.insert(u"mode"_s, item.mode);
        }
        if (item.type == u"file"_s) {
            entry.insert(u"sha256"_s, digestOf(parent, name));
            // JSON numbers are doubles here, which hold whole numbers exactly up to 2^53.
            entry.insert(u"size"_s, double(item.size));
        }
        if (!entryPoint.isEmpty() && relative == entryPoint)
            entry.insert(u"entitlements"_s, QJsonArray::fromStringList(runtimeEntitlements()));
        found.emplace(relative, entry);
    });
    QJsonArray entries;
    for (const auto &[relative, entry] : found)
        entries.append(entry);
    const QJsonObject document{{u"seal_version"_s, 1}, {u"team_id"_s, team}, {u"entries"_s, entries}};
    // The signature covers exactly these bytes, so reformatting the stored list, even by one
    // space, makes it fail.
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

void seal(const QString &folder, const QString &team, const QString &entryPoint, const QByteArray &privateKey)
{
    // The list is complete before the first write, so the temporary files of QSaveFile do not get
    // into it. The seal files of an earlier run are left out by the walk.
    const QByteArray json = describe(folder, team, entryPoint);
    const QByteArray signature = Ed25519::sign(privateKey, json);
    // Checked before anything is written, so an unusable key leaves the folder as it was.
    if (signature.isEmpty())
        throw std::runtime_error("the private key is not a raw Ed25519 key");
    for (const auto &[name, content] :
         {std::pair{QString(sealFileName), json}, std::pair{QString(signatureFileName), signature.toBase64()}}) {
        // QSaveFile replaces each file as a whole on commit, but the two are not replaced
        // together. If the second fails, a changed list stands beside the old signature or none,
        // and verify refuses the folder until it is sealed again.
        QSaveFile file(folder + u'/' + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
            throw std::runtime_error(QString(u"cannot write "_s + name).toStdString());
    }
}

// Ties a digest the caller already has to the file's device and inode. A rename within one file
// system keeps both, so verify can reuse the digest after a move; a copy is another inode and is
// hashed again.
std::optional<KnownDigest> knownDigestOf(const QString &path, const QString &sha256)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return KnownDigest{sha256, quint64(status.st_dev), quint64(status.st_ino)};
}

Listing readListing(const QByteArray &json, const QByteArray &signatureText, const QString &team,
                    const QStringList &publicKeys)
{
    using Case = SealError::Case;
    const QByteArray signature = QByteArray::fromBase64(signatureText.trimmed());
    const bool signedByKnownKey = std::any_of(publicKeys.begin(), publicKeys.end(), [&](const QString &key) {
        return Ed25519::verify(QByteArray::fromBase64(key.toLatin1()), json, signature);
    });
    // Comes before parsing, so no field of an unsigned list is looked at. With no public keys
    // nothing matches and the seal is refused.
    if (!signedByKnownKey)
        refuse(Case::unverified, u"the seal is signed by no known key"_s);

    // Read by hand, not through core/util/Json.h: the swap program links this library alone,
    // without tavik_core, and the signature already vouches for the document's shape.
    const QJsonObject document = QJsonDocument::fromJson(json).object();
    // Text that is not JSON turns into an empty object and is refused here as well.
    if (document.value(u"seal_version"_s) != QJsonValue(1) || !document.value(u"entries"_s).isArray())
        refuse(Case::unverified, u"the seal is not of a known version"_s);
    const QJsonValue sealTeam = document.value(u"team_id"_s);
    // An empty `team` is refused even if the seal names an empty one too. The error carries the
    // seal's team when it has one as text.
    if (!sealTeam.isString() || sealTeam.toString() != team || team.isEmpty())
        throw SealError(Case::teamMismatch, u"the seal is of another team"_s,
                        sealTeam.isString() ? std::optional(sealTeam.toString()) : std::nullopt);

    Listing listed;
    QString previous;
    for (const QJsonValue &value : document.value(u"entries"_s).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(u"path"_s).toString();
        const QStringList components = path.split(u'/');
        // An empty component stands for "a//b" or a trailing slash. Since each path must be
        // greater than the one before, duplicates are refused too; emplace below would silently
        // keep the first.
        if (path.isEmpty() || path.startsWith(u'/') || components.contains(u""_s) || components.contains(u"."_s)
            || components.contains(u".."_s) || (!previous.isEmpty() && path <= previous))
            refuse(Case::contentMismatch, u"the seal lists an invalid or unsorted path: "_s + path);
        previous = path;
        SealedItem item{.type = entry.value(u"type"_s).toString(),
                        .mode = entry.value(u"mode"_s).toString(),
                        .sha256 = entry.value(u"sha256"_s).toString(),
                        .size = std::nullopt,
                        .target = entry.value(u"target"_s).toString(),
                        .entitlements = {}};
        for (const QJsonValue &word : entry.value(u"entitlements"_s).toArray())
            item.entitlements.append(word.toString());
        // A missing or negative size stays unset, and verify then goes by the digest alone.
        if (const QJsonValue size = entry.value(u"size"_s); size.isDouble() && size.toDouble() >= 0)
            item.size = qint64(size.toDouble());
        listed.emplace(path, item);
    }
    return listed;
}

// Returns only when the item matches its entry; null stands for an item the seal does not list.
// Size and content are left to verify, which has the file at hand.
void compare(const SealedItem *listed, const QString &relative, const QString &type, const QString &mode,
             const QString &target)
{
    using Case = SealError::Case;
    if (!listed)
        refuse(Case::contentMismatch, u"not in the seal: "_s + relative);
    if (listed->type != type)
        refuse(Case::contentMismatch, u"another type than sealed: "_s + relative);
    if (type == u"symlink"_s) {
        if (listed->target != target)
            refuse(Case::contentMismatch, u"another link target than sealed: "_s + relative);
    } else if (listed->mode != mode) {
        refuse(Case::contentMismatch, u"another mode than sealed: "_s + relative);
    }
}

Verified verify(const QString &folder, const QString &team, const QStringList &publicKeys, const QString &entryPoint,
                const std::function<void()> &checkpoint, const KnownDigests &known)
{
    using Case = SealError::Case;
    // Held open throughout, so the seal and the items are read from the same folder even if its
    // path is renamed meanwhile.
    const Fd root(openFolder(folder));
    struct stat probe {};
    if (root.get() < 0
        || (::fstatat(root.get(), QByteArray(sealFileName.data()).constData(), &probe, AT_SYMLINK_NOFOLLOW) != 0
            || ::fstatat(root.get(), QByteArray(signatureFileName.data()).constData(), &probe, AT_SYMLINK_NOFOLLOW)
                != 0))
        refuse(Case::unverified, u"the folder has no seal"_s);
    const std::optional<QByteArray> json = readSealFile(root.get(), sealFileName, sealFileLimit);
    const std::optional<QByteArray> signature = readSealFile(root.get(), signatureFileName, signatureFileLimit);
    if (!json || !signature)
        refuse(Case::unverified, u"the seal cannot be read"_s);
    Listing listed = readListing(*json, *signature, team, publicKeys);

    Verified verified;
    // Has to come before the walk, which erases each entry it matches, this one included.
    if (const auto found = listed.find(entryPoint); !entryPoint.isEmpty() && found != listed.end())
        verified.entryPointEntitlements = found->second.entitlements;
    walkItems(
        root.get(), {}, checkpoint, [&](int parent, const QByteArray &name, const QString &relative, const Item &item) {
            const auto found = listed.find(relative);
            compare(found == listed.end() ? nullptr : &found->second, relative, item.type, item.mode, item.target);
            // compare has thrown for an unlisted item, so `found` is valid here. The entry is
            // copied because the erase below destroys it.
            const SealedItem entry = found->second;
            listed.erase(found);
            if (item.type != u"file"_s)
                return;
            // Costs no read, so a file of another length is refused before it is hashed.
            if (entry.size && *entry.size != item.size)
                refuse(Case::contentMismatch, u"another size than sealed: "_s + relative);
            const auto digest = known.find(relative);
            // A known digest counts only while device and inode are still those it was taken for;
            // otherwise the file is hashed here.
            const bool trusted = digest != known.end()
                && KnownDigest{digest->sha256, item.device, item.inode} == *digest;
            if (entry.sha256 != (trusted ? digest->sha256 : digestOf(parent, name)))
                refuse(Case::contentMismatch, u"other content than sealed: "_s + relative);
            // Once one ELF file is found, the later ones are not opened for this again.
            verified.anyElf = verified.anyElf || isElf(parent, name);
        });
    // Matched entries are gone by now, so what is left was sealed but not met in the walk.
    if (!listed.empty())
        refuse(Case::contentMismatch, u"sealed but missing: "_s + listed.begin()->first);
    return verified;
}

} // namespace FolderSeal

} // namespace tavik

#include "core/seal/FolderSeal.h"

#include "core/download/Ed25519.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <map>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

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

struct Item {
    QString type; // file, dir, symlink, special
    QString mode; // "0755"
    bool unsafeMode = false; // group or other writable, or set-id
    QString path; // absolute
    QString target;
    bool hardLinked = false;
};

// Relative paths are taken from the absolute folder: a relative one would give paths relative to
// the working folder, which no other caller shares.
QString absoluteFolder(const QString &folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

// Every item below `root` (absolute) by relative path, links not followed, the seal files aside.
std::map<QString, Item> itemsOf(const QString &root, const std::function<void()> &checkpoint)
{
    std::map<QString, Item> items;
    const qsizetype prefix = root.size() + 1;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (checkpoint)
            checkpoint();
        const QString path = it.next();
        const QString relative = path.mid(prefix);
        if (relative == sealFileName || relative == signatureFileName)
            continue;
        struct stat info {};
        const QByteArray native = QFile::encodeName(path);
        if (::lstat(native.constData(), &info) != 0)
            continue;
        Item item;
        item.path = path;
        item.mode = u"%1"_s.arg(uint(info.st_mode & 07777), 4, 8, QChar(u'0'));
        item.unsafeMode = (info.st_mode & (S_IWGRP | S_IWOTH | S_ISUID | S_ISGID)) != 0;
        if (S_ISLNK(info.st_mode)) {
            item.type = u"symlink"_s;
            char buffer[4096];
            const ssize_t length = ::readlink(native.constData(), buffer, sizeof buffer);
            item.target = length >= 0 ? QFile::decodeName(QByteArray(buffer, int(length))) : QString();
        } else if (S_ISDIR(info.st_mode)) {
            item.type = u"dir"_s;
        } else if (S_ISREG(info.st_mode)) {
            item.type = u"file"_s;
            item.hardLinked = info.st_nlink > 1;
        } else {
            item.type = u"special"_s;
        }
        items.emplace(relative, item);
    }
    return items;
}

// OpenSSL's SHA-256, many times faster than Qt's own on large runtime files.
QString digestOf(const QString &path)
{
    QFile file(path);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!file.open(QIODevice::ReadOnly) || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    QByteArray piece(1 << 20, Qt::Uninitialized);
    qint64 read = 0;
    while ((read = file.read(piece.data(), piece.size())) > 0)
        EVP_DigestUpdate(context.get(), piece.constData(), std::size_t(read));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (read < 0 || EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

bool isElf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
        && file.read(4)
        == "\x7f"
           "ELF";
}

[[noreturn]] void refuse(SealError::Case kind, const QString &reason)
{
    throw SealError(kind, reason);
}

} // namespace

QStringList runtimeEntitlements()
{
    return {u"allow-jit"_s, u"allow-unsigned-executable-memory"_s};
}

QByteArray describe(const QString &folder, const QString &team, const QString &entryPoint)
{
    const QString root = absoluteFolder(folder);
    QJsonArray entries;
    for (const auto &[relative, item] : itemsOf(root, {})) {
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
            // Lexically, as the paths the walk gives are spelt.
            const QString resolved = QDir::cleanPath(QFileInfo(item.path).absolutePath() + u'/' + item.target);
            if (item.target.startsWith(u'/') || !QString(resolved + u'/').startsWith(root + u'/'))
                throw std::runtime_error(
                    QString(u"refusing "_s + relative + u": a link that leads out"_s).toStdString());
            entry.insert(u"target"_s, item.target);
        } else {
            entry.insert(u"mode"_s, item.mode);
        }
        if (item.type == u"file"_s)
            entry.insert(u"sha256"_s, digestOf(item.path));
        if (!entryPoint.isEmpty() && relative == entryPoint)
            entry.insert(u"entitlements"_s, QJsonArray::fromStringList(runtimeEntitlements()));
        entries.append(entry);
    }
    const QJsonObject document{{u"seal_version"_s, 1}, {u"team_id"_s, team}, {u"entries"_s, entries}};
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

void seal(const QString &folder, const QString &team, const QString &entryPoint, const QByteArray &privateKey)
{
    const QByteArray json = describe(folder, team, entryPoint);
    const QByteArray signature = Ed25519::sign(privateKey, json);
    if (signature.isEmpty())
        throw std::runtime_error("the private key is not a raw Ed25519 key");
    for (const auto &[name, content] :
         {std::pair{QString(sealFileName), json}, std::pair{QString(signatureFileName), signature.toBase64()}}) {
        QSaveFile file(folder + u'/' + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
            throw std::runtime_error(QString(u"cannot write "_s + name).toStdString());
    }
}

std::optional<KnownDigest> knownDigestOf(const QString &path, const QString &sha256)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return KnownDigest{sha256, quint64(status.st_dev), quint64(status.st_ino)};
}

Verified verify(const QString &folder, const QString &team, const QStringList &publicKeys, const QString &entryPoint,
                const std::function<void()> &checkpoint, const KnownDigests &known)
{
    using Case = SealError::Case;
    const QString root = absoluteFolder(folder);
    QFile sealFile(root + u'/' + sealFileName);
    QFile signatureFile(root + u'/' + signatureFileName);
    if (!sealFile.exists() || !signatureFile.exists())
        refuse(Case::unverified, u"the folder has no seal"_s);
    if (!sealFile.open(QIODevice::ReadOnly) || !signatureFile.open(QIODevice::ReadOnly))
        refuse(Case::unverified, u"the seal cannot be read"_s);
    const QByteArray json = sealFile.readAll();
    const QByteArray signature = QByteArray::fromBase64(signatureFile.readAll().trimmed());
    const bool signedByKnownKey = std::any_of(publicKeys.begin(), publicKeys.end(), [&](const QString &key) {
        return Ed25519::verify(QByteArray::fromBase64(key.toLatin1()), json, signature);
    });
    if (!signedByKnownKey)
        refuse(Case::unverified, u"the seal is signed by no known key"_s);

    // Read by hand, not through core/util/Json.h: the swap program links this library alone,
    // without tavik_core, and the signature already vouches for the document's shape.
    const QJsonObject document = QJsonDocument::fromJson(json).object();
    if (document.value(u"seal_version"_s) != QJsonValue(1) || !document.value(u"entries"_s).isArray())
        refuse(Case::unverified, u"the seal is not of a known version"_s);
    const QJsonValue sealTeam = document.value(u"team_id"_s);
    if (!sealTeam.isString() || sealTeam.toString() != team || team.isEmpty())
        throw SealError(Case::teamMismatch, u"the seal is of another team"_s,
                        sealTeam.isString() ? std::optional(sealTeam.toString()) : std::nullopt);

    std::map<QString, QJsonObject> listed;
    QString previous;
    for (const QJsonValue &value : document.value(u"entries"_s).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(u"path"_s).toString();
        const QStringList components = path.split(u'/');
        if (path.isEmpty() || path.startsWith(u'/') || components.contains(u""_s) || components.contains(u"."_s)
            || components.contains(u".."_s) || (!previous.isEmpty() && path <= previous))
            refuse(Case::contentMismatch, u"the seal lists an invalid or unsorted path: "_s + path);
        previous = path;
        listed.emplace(path, entry);
    }

    Verified verified;
    if (const auto found = listed.find(entryPoint); !entryPoint.isEmpty() && found != listed.end()) {
        for (const QJsonValue &word : found->second.value(u"entitlements"_s).toArray())
            verified.entryPointEntitlements.append(word.toString());
    }
    for (const auto &[relative, item] : itemsOf(root, checkpoint)) {
        const auto found = listed.find(relative);
        if (found == listed.end())
            refuse(Case::contentMismatch, u"not in the seal: "_s + relative);
        const QJsonObject entry = found->second;
        listed.erase(found);
        if (entry.value(u"type"_s).toString() != item.type)
            refuse(Case::contentMismatch, u"another type than sealed: "_s + relative);
        if (item.type == u"symlink"_s) {
            if (entry.value(u"target"_s).toString() != item.target)
                refuse(Case::contentMismatch, u"another link target than sealed: "_s + relative);
            continue;
        }
        if (entry.value(u"mode"_s).toString() != item.mode)
            refuse(Case::contentMismatch, u"another mode than sealed: "_s + relative);
        if (item.type == u"file"_s) {
            const auto digest = known.find(relative);
            const bool trusted = digest != known.end() && knownDigestOf(item.path, digest->sha256) == *digest;
            if (entry.value(u"sha256"_s).toString() != (trusted ? digest->sha256 : digestOf(item.path)))
                refuse(Case::contentMismatch, u"other content than sealed: "_s + relative);
            verified.anyElf = verified.anyElf || isElf(item.path);
        }
    }
    if (!listed.empty())
        refuse(Case::contentMismatch, u"sealed but missing: "_s + listed.begin()->first);
    return verified;
}

} // namespace FolderSeal

} // namespace tavik

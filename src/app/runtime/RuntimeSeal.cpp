#include "app/runtime/RuntimeSeal.h"

#include "app/runtime/LocalMLXRuntimeError.h"
#include "core/download/Ed25519.h"
#include "core/download/Sha256.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tavik::RuntimeSeal {

namespace {

const QStringList entitlements{u"allow-jit"_s, u"allow-unsigned-executable-memory"_s};

struct Item {
    QString type; // file, dir, symlink
    QString mode; // "0755"
    QString path; // absolute
    QString target;
    bool hardLinked = false;
    bool special = false;
};

// Every item below `folder` by relative path, links not followed, the seal files aside.
std::map<QString, Item> itemsOf(const QString &folder, const CancelToken &token)
{
    std::map<QString, Item> items;
    const QDir root(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        token.throwIfCancelled();
        const QString path = it.next();
        const QString relative = root.relativeFilePath(path);
        if (relative == sealFileName || relative == signatureFileName)
            continue;
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        Item item;
        item.path = path;
        item.mode = u"%1"_s.arg(uint(info.st_mode & 07777), 4, 8, QChar(u'0'));
        if (S_ISLNK(info.st_mode)) {
            item.type = u"symlink"_s;
            char buffer[4096];
            const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
            item.target = length >= 0 ? QFile::decodeName(QByteArray(buffer, int(length))) : QString();
        } else if (S_ISDIR(info.st_mode)) {
            item.type = u"dir"_s;
        } else if (S_ISREG(info.st_mode)) {
            item.type = u"file"_s;
            item.hardLinked = info.st_nlink > 1;
        } else {
            item.type = u"special"_s;
            item.special = true;
        }
        items.emplace(relative, item);
    }
    return items;
}

QString digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Sha256 hash;
    while (!file.atEnd()) {
        const QByteArray piece = file.read(1 << 20);
        if (piece.isEmpty())
            break;
        hash.update(piece.constData(), std::size_t(piece.size()));
    }
    return hash.finalHex();
}

bool isElf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(4) == "\x7f" "ELF";
}

[[noreturn]] void sealFailed(const QString &reason)
{
    throw LocalMLXRuntimeError::toolFailed(u"tavik-seal"_s, 1, reason);
}

} // namespace

QByteArray describe(const QString &folder, const QString &team, const QString &entryPointRelative)
{
    QJsonArray entries;
    // Lexically, as the paths the walk gives are spelt.
    const QString rootPrefix = QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) + u'/';
    for (const auto &[relative, item] : itemsOf(folder, {})) {
        if (item.special || item.hardLinked)
            throw std::runtime_error(QString(u"refusing "_s + relative + u": a hard link or a special file"_s).toStdString());
        QJsonObject entry{{u"path"_s, relative}, {u"type"_s, item.type}};
        if (item.type == u"symlink"_s) {
            const QString resolved = QDir::cleanPath(QFileInfo(item.path).absolutePath() + u'/' + item.target);
            if (item.target.startsWith(u'/') || !QString(resolved + u'/').startsWith(rootPrefix))
                throw std::runtime_error(QString(u"refusing "_s + relative + u": a link that leads out"_s).toStdString());
            entry.insert(u"target"_s, item.target);
        } else {
            entry.insert(u"mode"_s, item.mode);
        }
        if (item.type == u"file"_s)
            entry.insert(u"sha256"_s, digestOf(item.path));
        if (relative == entryPointRelative)
            entry.insert(u"entitlements"_s, QJsonArray::fromStringList(entitlements));
        entries.append(entry);
    }
    const QJsonObject seal{{u"seal_version"_s, 1}, {u"team_id"_s, team}, {u"entries"_s, entries}};
    return QJsonDocument(seal).toJson(QJsonDocument::Compact);
}

void seal(const QString &folder, const QString &team, const QString &entryPointRelative, const QByteArray &privateKey)
{
    const QByteArray json = describe(folder, team, entryPointRelative);
    const QByteArray signature = Ed25519::sign(privateKey, json);
    if (signature.isEmpty())
        throw std::runtime_error("the private key is not a raw Ed25519 key");
    for (const auto &[name, content] : {std::pair{QString(sealFileName), json}, std::pair{QString(signatureFileName), signature.toBase64()}}) {
        QSaveFile file(folder + u'/' + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
            throw std::runtime_error(QString(u"cannot write "_s + name).toStdString());
    }
}

void verify(const QString &folder, const QString &entryPoint, const std::optional<QString> &team,
            const QString &expectedTeam, const QStringList &publicKeys, const CancelToken &token)
{
    if (!team)
        throw LocalMLXRuntimeError::teamMismatch(expectedTeam, std::nullopt);

    QFile sealFile(folder + u'/' + sealFileName);
    QFile signatureFile(folder + u'/' + signatureFileName);
    if (!sealFile.exists() || !signatureFile.exists())
        sealFailed(u"the runtime folder has no seal"_s);
    if (!sealFile.open(QIODevice::ReadOnly) || !signatureFile.open(QIODevice::ReadOnly))
        sealFailed(u"the seal cannot be read"_s);
    const QByteArray json = sealFile.readAll();
    const QByteArray signature = QByteArray::fromBase64(signatureFile.readAll().trimmed());
    const bool signedByKnownKey = std::any_of(publicKeys.begin(), publicKeys.end(), [&](const QString &key) {
        return Ed25519::verify(QByteArray::fromBase64(key.toLatin1()), json, signature);
    });
    if (!signedByKnownKey)
        sealFailed(u"the seal is signed by no known key"_s);

    const QJsonObject document = QJsonDocument::fromJson(json).object();
    if (document.value(u"seal_version"_s) != QJsonValue(1) || !document.value(u"entries"_s).isArray())
        sealFailed(u"the seal is not of a known version"_s);
    const QJsonValue sealTeam = document.value(u"team_id"_s);
    if (sealTeam.toString() != *team || !sealTeam.isString())
        throw LocalMLXRuntimeError::teamMismatch(*team, sealTeam.isString() ? std::optional(sealTeam.toString()) : std::nullopt);

    std::map<QString, QJsonObject> listed;
    QString previous;
    for (const QJsonValue &value : document.value(u"entries"_s).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(u"path"_s).toString();
        const QStringList components = path.split(u'/');
        if (path.isEmpty() || path.startsWith(u'/') || components.contains(u""_s) || components.contains(u"."_s)
            || components.contains(u".."_s) || (!previous.isEmpty() && path <= previous))
            sealFailed(u"the seal lists an invalid or unsorted path: "_s + path);
        previous = path;
        listed.emplace(path, entry);
    }

    const auto entryPointEntry = listed.find(QDir(folder).relativeFilePath(entryPoint));
    const QJsonArray granted =
        entryPointEntry == listed.end() ? QJsonArray() : entryPointEntry->second.value(u"entitlements"_s).toArray();

    bool anyElf = false;
    for (const auto &[relative, item] : itemsOf(folder, token)) {
        const auto found = listed.find(relative);
        if (found == listed.end())
            sealFailed(u"not in the seal: "_s + relative);
        const QJsonObject entry = found->second;
        listed.erase(found);
        if (entry.value(u"type"_s).toString() != item.type)
            sealFailed(u"another type than sealed: "_s + relative);
        if (item.type == u"symlink"_s) {
            if (entry.value(u"target"_s).toString() != item.target)
                sealFailed(u"another link target than sealed: "_s + relative);
            continue;
        }
        if (entry.value(u"mode"_s).toString() != item.mode)
            sealFailed(u"another mode than sealed: "_s + relative);
        if (item.type == u"file"_s) {
            if (entry.value(u"sha256"_s).toString() != digestOf(item.path))
                sealFailed(u"other content than sealed: "_s + relative);
            anyElf = anyElf || isElf(item.path);
        }
    }
    if (!listed.empty())
        sealFailed(u"sealed but missing: "_s + listed.begin()->first);
    if (!anyElf)
        throw LocalMLXRuntimeError::invalidExtractedRuntime(folder);

    for (const QString &word : entitlements) {
        if (!granted.contains(word))
            throw LocalMLXRuntimeError::missingRuntimeEntitlements();
    }
}

} // namespace tavik::RuntimeSeal

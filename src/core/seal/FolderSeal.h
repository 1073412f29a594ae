#pragma once

#include "core/util/Error.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tavik {

// Why a sealed folder was refused. `unverified` and `contentMismatch` carry the reason alone;
// `teamMismatch` also the seal's own team (absent when it names none).
class SealError : public Error {
public:
    enum class Case { unverified, teamMismatch, contentMismatch };

    SealError(Case kind, const QString &reason, std::optional<QString> sealTeam = std::nullopt);

    Case kind() const noexcept { return m_kind; }
    const std::optional<QString> &sealTeam() const noexcept { return m_sealTeam; }

private:
    Case m_kind;
    std::optional<QString> m_sealTeam;
};

// The seal of a folder: `.tavik-seal.json` at its top lists every item (the seal files aside),
// sorted, with its type, mode, digest and size or link target; `.tavik-seal.sig` holds the base64
// Ed25519 signature of the JSON's exact bytes. Folders are read through descriptors, links never
// followed, so that no path length or link on the way matters. Qt Core and OpenSSL only, so that the swap program, which
// runs as root, checks a folder with the very code that sealed it.
namespace FolderSeal {

inline constexpr QLatin1StringView sealFileName{".tavik-seal.json"};
inline constexpr QLatin1StringView signatureFileName{".tavik-seal.sig"};

// What a runtime's entry point is granted; an application folder grants nothing.
QStringList runtimeEntitlements();

// The seal of `folder` as it stands: {"seal_version":1,"team_id":…,"entries":[…]}. The entry at
// `entryPoint` (relative; empty for none) carries the runtime entitlements. Refuses
// (std::runtime_error) absolute links and links that lead out (resolved through the links they
// meet in the folder), hard links, special files, and items that group or others may write or
// that carry a set-id bit.
QByteArray describe(const QString &folder, const QString &team, const QString &entryPoint);

// Writes the seal and its signature with a raw Ed25519 private key into `folder`.
void seal(const QString &folder, const QString &team, const QString &entryPoint, const QByteArray &privateKey);

// What a verified seal says beyond "intact".
struct Verified {
    bool anyElf = false;
    QStringList entryPointEntitlements; // of `entryPoint`, when asked for
};

// SHA-256 (lower-case hex) of a file hashed as it was written, with the identity of the file it
// was written to: a name that since leads to another file (a later entry of the same name, or of
// a name a case-folding file system takes for the same) is read again.
struct KnownDigest {
    QString sha256;
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const KnownDigest &) const = default;
};
// The identity of the file at `path` (not following a link) with `sha256`; nullopt when it
// cannot be read.
std::optional<KnownDigest> knownDigestOf(const QString &path, const QString &sha256);
// By path relative to the folder.
using KnownDigests = QMap<QString, KnownDigest>;

// Ceilings of the two seal files: a larger one is refused before it is read whole.
inline constexpr qint64 sealFileLimit = 16 * 1024 * 1024;
inline constexpr qint64 signatureFileLimit = 4096;

// One item as a seal lists it: its type ("file", "dir", "symlink"), mode ("0755", none for a
// link), and a file's digest and size or a link's target, and the entitlements of an entry point. Seals made before sizes were recorded
// list none.
struct SealedItem {
    QString type;
    QString mode;
    QString sha256;
    std::optional<qint64> size;
    QString target;
    QStringList entitlements;
};

// What a seal whose signature and team hold lists, by relative path.
using Listing = std::map<QString, SealedItem>;

// Checks the seal's bytes as read (the JSON, and the signature file's base64 text): signed by none
// of `publicKeys` or of no known version → unverified; another team → teamMismatch; a path that is
// absolute, holds "." or "..", or is out of order → contentMismatch.
Listing readListing(const QByteArray &json, const QByteArray &signature, const QString &team,
                    const QStringList &publicKeys);

// Compares an item found at `relative` (type, mode as "0755", a link's target) with what the seal
// lists for it (null: nothing): contentMismatch with the reason verify() gives.
void compare(const SealedItem *listed, const QString &relative, const QString &type, const QString &mode,
             const QString &target);

// SHA-256 (lower-case hex) of what is added.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    void add(const char *data, qsizetype size);
    QString hex();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// Whether the link at `relative` (a path below the folder open at `root`) with `target` stays in
// that folder, resolved one name at a time: a link met on the way is followed within the folder
// (at most 40). An absolute target never does.
bool linkStaysInside(int root, const QString &relative, const QString &target);

// Checks `folder` against its seal, in this order: missing, unreadable or signed by none of
// `publicKeys` (base64 raw keys) → unverified; its team not `team` (or none at all) → teamMismatch; an item
// unlisted, missing or of another type, mode, size, digest or target → contentMismatch naming it.
// `checkpoint` runs between items (it may throw to stop the walk). A file in `known` is compared by
// that digest instead of being read again: only for a folder that nothing else wrote since.
Verified verify(const QString &folder, const QString &team, const QStringList &publicKeys,
                const QString &entryPoint = {}, const std::function<void()> &checkpoint = {},
                const KnownDigests &known = {});

} // namespace FolderSeal

} // namespace tavik

/*
 * Checks an extracted folder against its seal by handing the work to FolderSeal::verify and
 * turning the outcome into LocalMLXRuntimeError values. The ELF and entitlement checks at the end
 * read only what that one pass returned, so they cost no second walk through the folder.
 */
#include "app/runtime/RuntimeSeal.h"

#include "app/runtime/LocalMLXRuntimeError.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace tavik::RuntimeSeal {

void verify(const QString &folder, const QString &entryPoint, const std::optional<QString> &team,
            const QString &expectedTeam, const QStringList &publicKeys, const CancelToken &token,
            const FolderSeal::KnownDigests &known)
{
    if (!team)
        throw LocalMLXRuntimeError::teamMismatch(expectedTeam, std::nullopt);

    const QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString entry = QDir::cleanPath(QFileInfo(entryPoint).absoluteFilePath());
    // The added slash keeps a sibling folder from matching: with root /a/rt, /a/rt/bin/x gives
    // bin/x, while /a/rt2/x gives an empty string.
    const QString relativeEntry = entry.startsWith(root + u'/') ? entry.mid(root.size() + 1) : QString();
    FolderSeal::Verified verified;
    try {
        verified = FolderSeal::verify(
            root, *team, publicKeys, relativeEntry, [&token] { token.throwIfCancelled(); }, known);
    } catch (const SealError &error) {
        // A foreign team keeps its own error with both teams in it; every other seal failure
        // becomes toolFailed with the seal's description.
        if (error.kind() == SealError::Case::teamMismatch)
            throw LocalMLXRuntimeError::teamMismatch(*team, error.sealTeam());
        throw LocalMLXRuntimeError::toolFailed(u"tavik-seal"_s, 1, error.description());
    }
    if (!verified.anyElf)
        throw LocalMLXRuntimeError::invalidExtractedRuntime(folder);
    for (const QString &word : FolderSeal::runtimeEntitlements()) {
        if (!verified.entryPointEntitlements.contains(word))
            throw LocalMLXRuntimeError::missingRuntimeEntitlements();
    }
}

} // namespace tavik::RuntimeSeal

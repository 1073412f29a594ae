#pragma once

#include "core/async/CancelToken.h"
#include "core/seal/FolderSeal.h"

#include <QMap>
#include <QString>

namespace tavik {

// What one pass over a runtime package wrote.
struct ExtractedPackage {
    int entries = 0;
    // Relative path of a regular file → its SHA-256, hashed as it was written, and the file it was
    // written to; a file whose bytes on disk could differ from the ones hashed has none.
    FolderSeal::KnownDigests fileDigests;
};

// Extracts a ZIP package into `staging` (an existing, empty folder) in one libarchive pass.
// Every entry is checked before it is written, in archive order: an absolute name, a "." or ".."
// component, a resource-fork name ("__MACOSX", "._*"), anything but a file, folder or symbolic
// link (hard links, devices, FIFOs), a link that is absolute or leads out of staging, or an entry
// under an earlier link rejects the package with unsafeArchivePath naming the entry. Set-id and
// sticky bits are dropped, the owner is never restored. No entry: invalidExtractedRuntime; a
// corrupt archive or a failed write: toolFailed("libarchive", 1, the reason). The token is
// checked between entries and pieces (CancelledError). A link whose target walks through an
// earlier link is refused like one that leads out; after the pass the whole tree is checked as
// validateExtractedTree does. More than `maximumBytes` of file content: packageTooLarge.
// Synchronous; run it on the pool.
constexpr qint64 defaultExpansionCeiling = qint64(64) << 30;
ExtractedPackage extractRuntimePackage(const QString &archivePath, const QString &staging, const CancelToken &token,
                                       qint64 maximumBytes = defaultExpansionCeiling);

// `relative` inside `root`, lexically: no absolute path, no empty, "." or ".." component.
// Throws unsafeArchivePath with `relative`.
QString safeDescendant(const QString &relative, const QString &root);

// Every symbolic link below `folder` must resolve inside it; throws unsafeArchivePath with the
// link's path, invalidExtractedRuntime when the folder cannot be read, CancelledError.
void validateExtractedTree(const QString &folder, const CancelToken &token);

} // namespace tavik

#pragma once

#include "core/async/CancelToken.h"
#include "core/seal/FolderSeal.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tavik::RuntimeSeal {

// Checks a runtime folder against its seal (FolderSeal), in this order: no `team` (the
// manifest's) → teamMismatch(expectedTeam); the seal missing, unreadable or signed by none of
// `publicKeys` (base64 raw keys) → toolFailed("tavik-seal"); the seal's team not `team` →
// teamMismatch; an item unlisted, missing or different → toolFailed naming it; no ELF file →
// invalidExtractedRuntime; the entry point without both entitlements → missingRuntimeEntitlements.
// Files in `known` (hashed as the extraction wrote them) are not read again.
void verify(const QString &folder, const QString &entryPoint, const std::optional<QString> &team,
            const QString &expectedTeam, const QStringList &publicKeys, const CancelToken &token = {},
            const FolderSeal::KnownDigests &known = {});

} // namespace tavik::RuntimeSeal

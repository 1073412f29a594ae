#pragma once

#include "core/async/CancelToken.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavik::RuntimeSeal {

// At the top of a runtime folder: the seal (JSON) and its base64 Ed25519 signature.
inline constexpr QLatin1StringView sealFileName{".tavik-seal.json"};
inline constexpr QLatin1StringView signatureFileName{".tavik-seal.sig"};

// The seal of `folder` as it stands: {"seal_version":1,"team_id":…,"entries":[…]}, one entry per
// item (the seal files aside) sorted by path; the entry point's entry carries the runtime's
// entitlements. Refuses (std::runtime_error) links that lead out, hard links and special files.
QByteArray describe(const QString &folder, const QString &team, const QString &entryPointRelative);

// Writes the seal and its signature with a raw Ed25519 private key into `folder`.
void seal(const QString &folder, const QString &team, const QString &entryPointRelative, const QByteArray &privateKey);

// Checks a runtime folder against its seal, in this order: no `team` (the manifest's) →
// teamMismatch(expectedTeam); the seal missing, unreadable or signed by none of `publicKeys`
// (base64 raw keys) → toolFailed("tavik-seal"); the seal's team not `team` → teamMismatch; an item
// unlisted, missing or different → toolFailed naming it; no ELF file → invalidExtractedRuntime;
// the entry point without both entitlements → missingRuntimeEntitlements.
void verify(const QString &folder, const QString &entryPoint, const std::optional<QString> &team,
            const QString &expectedTeam, const QStringList &publicKeys, const CancelToken &token = {});

} // namespace tavik::RuntimeSeal

#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include <sys/types.h>

namespace tavik::updater {

// What the swap program is asked to do, as root: replace `current` by a root-owned copy of
// `staged`, which the user `user` (home `home`) prepared.
struct SwapRequest {
    QString current;
    QString staged;
    uid_t user = 0;
    QString home;
};

// Throws UpdaterError when the copy in `folder` does not carry a valid seal.
using SealCheck = std::function<void(const QString &folder)>;

// A check that refuses (UpdaterError) a folder not sealed by one of `publicKeys` for `team`, or
// changed since.
SealCheck sealCheckOf(const QString &team, const QStringList &publicKeys);

// The check with the team and keys compiled into this program (developer builds: the
// TAVIK_DEV_RUNTIME_TEAM_ID and TAVIK_DEV_RUNTIME_SEAL_KEYS overrides, each said on stderr).
SealCheck compiledInSealCheck();

// Refuses (UpdaterError) anything but the expected shape: both paths absolute and canonical; the
// current folder named tavik.app and the one that holds `selfProgram`; the staged folder
// staged-<version>-<build>.app in tavik/updates inside the user's home. What the folder holds is
// checked as it is copied.
void checkSwapRequest(const SwapRequest &request, const QString &selfProgram);

// Copies the staged folder beside the current one as root's, refusing anything in it not owned by
// the user, a device or pipe, or a link that leads out of it; no item of the copy is ever set-id
// or writable by group or others, and the copy stays closed to others until its seal has been
// checked and its share/tavik/app-info.json found to name this application, the version and build
// of the staged name, and a release newer than the current folder's. Then it swaps the copy in and
// removes the old folder. On any failure the current folder stays as it was.
void installSwap(const SwapRequest &request, const SealCheck &sealCheck);

// The program: `install <current> <staged>` under pkexec (PKEXEC_UID names the user). Returns its
// exit status: 0 done, 64 usage, 65 refused, 74 failed.
int runSwapProgram(const QStringList &arguments, const QString &selfProgram, const SealCheck &sealCheck);

} // namespace tavik::updater

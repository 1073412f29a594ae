#pragma once

#include "updater/FolderTree.h"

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

// What the seal read from the staged folder `staged` lists, once its signature and team hold;
// throws UpdaterError ("the seal of <staged> does not hold: …") when they do not.
using SealCheck = std::function<FolderSeal::Listing(const QString &staged, const FolderTree::SealFiles &seal)>;

// A check that refuses (UpdaterError) a seal not signed by one of `publicKeys` for `team`.
SealCheck sealCheckOf(const QString &team, const QStringList &publicKeys);

// The check with the team and keys compiled into this program (developer builds: the
// TAVIK_DEV_RUNTIME_TEAM_ID and TAVIK_DEV_RUNTIME_SEAL_KEYS overrides, each said on stderr).
SealCheck compiledInSealCheck();

// Refuses (UpdaterError) anything but the expected shape: both paths absolute and canonical; the
// current folder named tavik.app and the one that holds `selfProgram`, it and every folder above
// it writable by root alone; the staged folder staged-<version>-<build>.app in tavik/updates
// inside the user's home. What the folder holds is checked as it is copied.
void checkSwapRequest(const SwapRequest &request, const QString &selfProgram);

// Works in the folder that holds the current one, held open from the start and every step taken
// relative to it: sweeps what earlier swaps left there; checks the staged seal's signature; copies
// what the seal lists beside the current folder as root's, refusing anything not as sealed, not
// owned by the user, a device or pipe, or a link that leads out; no item of the copy is ever set-id
// or writable by group or others, and the copy stays closed to others until its
// share/tavik/app-info.json has been found to name this application, the version and build of the
// staged name, and a release newer than the current folder's; then it is opened (0755), swapped in,
// and the old folder removed. On any failure before the swap the current folder stays as it was.
// Returns, once the new folder is in place, why the old one is still there ("old app left at …"),
// or nothing.
QString installSwap(const SwapRequest &request, const SealCheck &sealCheck);

// Exit statuses of the swap program.
enum SwapStatus : int {
    swapDone = 0,
    swapUsage = 64,
    swapRefused = 65,
    // The new folder is in place, but the old one could not be removed.
    swapOldFolderLeft = 71,
    swapFailed = 74,
};

// The program: `install <current> <staged>` under pkexec (PKEXEC_UID names the user). Returns its
// exit status (SwapStatus).
int runSwapProgram(const QStringList &arguments, const QString &selfProgram, const SealCheck &sealCheck);

} // namespace tavik::updater

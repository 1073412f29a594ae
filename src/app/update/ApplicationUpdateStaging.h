#pragma once

#include <QString>

namespace tavik {

struct ApplicationUpdateManifest;
struct ApplicationUpdateSettings;

namespace ApplicationUpdateStaging {

// The folder name a verified update is staged under ("staged-1.4.2-57.app").
QString stagedName(const ApplicationUpdateManifest &manifest);

// Empties the updates folder, extracts the downloaded package in one pass into a hidden staging
// folder there, checks that its root holds tavik.app with this manifest's identity, version and
// build and a seal of the expected team, and renames it to its staged name, which it returns.
// The package file is removed in every outcome, the staging folder on every failure. Throws
// ApplicationUpdateError. Synchronous and slow: run it off the main thread.
QString stageAndValidate(const QString &package, const ApplicationUpdateManifest &manifest,
                         const ApplicationUpdateSettings &settings);

} // namespace ApplicationUpdateStaging

} // namespace tavik

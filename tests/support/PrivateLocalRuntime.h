/*
 * Builds a LocalRuntime from a runtime manager and a model manager whose paths all start with the
 * caller's folder, and hands both over with the optional preparation steps. The two managers get
 * the same clock and the same downloads folder.
 */
#pragma once

#include "app/runtime/LocalRuntime.h"

#include <memory>

namespace tavik::test {

// The local runtime with all its folders inside `folder`: no runtime installed, no model
// downloaded, nothing of the user's touched.
inline std::unique_ptr<LocalRuntime> privateLocalRuntime(const QString &folder, Clock &clock = Clock::system(),
                                                         std::unique_ptr<LocalMLXPreparationSteps> steps = {})
{
    LocalMLXRuntimeManager::Options runtime;
    runtime.places = {folder + QStringLiteral("/local-backend"), folder + QStringLiteral("/logs/local-mlx.log"),
                      folder + QStringLiteral("/no-bundled-runtime")};
    runtime.download.folder = folder + QStringLiteral("/downloads");
    ModelDownloadManager::Options models;
    models.modelsDir = folder + QStringLiteral("/models");
    // The .example domain is reserved and belongs to no real host, so this name cannot reach a
    // real download server.
    models.downloadHost = QStringLiteral("downloads.example");
    models.files.folder = folder + QStringLiteral("/downloads");
    // Copies the options, so it has to follow the line that sets files.folder.
    models.packages = models.files;
    return std::make_unique<LocalRuntime>(std::make_unique<LocalMLXRuntimeManager>(runtime, clock),
                                          std::make_unique<ModelDownloadManager>(models, clock), std::move(steps));
}

} // namespace tavik::test

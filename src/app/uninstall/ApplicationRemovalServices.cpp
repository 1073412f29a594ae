/*
 * Carries out the removal actions through the local runtime that the current settings object
 * provides, and reports state changes through changed(). Each call looks the runtime up again.
 * Without one, queries about activity answer false and stopping does nothing, while counting and
 * removing models work directly on the folders on disk. The complete uninstall is handed to
 * ApplicationUninstaller and needs the settings object itself.
 */
#include "app/uninstall/ApplicationRemovalServices.h"

#include "app/runtime/LocalMLXPreparationCoordinator.h"
#include "app/runtime/LocalMLXRuntimeManager.h"
#include "app/runtime/LocalRuntime.h"
#include "app/runtime/ModelCatalog.h"
#include "app/runtime/ModelDownloadManager.h"
#include "app/settings/BackendSettings.h"
#include "app/uninstall/ApplicationUninstaller.h"
#include "core/build/BuildSettings.h"
#include "platform/files/FileSystem.h"
#include "platform/paths/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// The catalog's models that have a folder of their own under the models folder.
QStringList downloadedModelFolders()
{
    QStringList folders;
    const QDir models(Paths::modelsDir());
    for (const TavikModelOption &option : TavikModelOption::all(BuildSettings::compiledIn().downloadHost)) {
        // An empty folder is not counted as a model, and folders whose name matches no local model
        // in the catalog are left alone, by the count as well as by the removal.
        if (option.localMLX && models.exists(option.id) && !QDir(models.filePath(option.id)).isEmpty())
            folders << models.filePath(option.id);
    }
    return folders;
}

} // namespace

LocalRuntime *ApplicationRemovalServices::localRuntime() const
{
    // The QPointer turns null once the settings object is destroyed, so callers must expect
    // nullptr at any time, not just before setSettings() is called.
    return m_settings ? m_settings->localRuntime() : nullptr;
}

void ApplicationRemovalServices::setSettings(BackendSettings *settings)
{
    if (m_settings == settings)
        return;
    // Must run before m_settings changes, because localRuntime() reads it to find the old senders.
    // Connections left in place would let the previous runtime go on triggering changed().
    if (LocalRuntime *local = localRuntime()) {
        disconnect(&local->runtime(), nullptr, this, nullptr);
        disconnect(&local->models(), nullptr, this, nullptr);
        disconnect(&local->preparation(), nullptr, this, nullptr);
    }
    m_settings = settings;
    if (LocalRuntime *local = localRuntime()) {
        connect(&local->runtime(), &LocalMLXRuntimeManager::stateChanged, this, &SettingsRemovalServices::changed);
        connect(&local->models(), &ModelDownloadManager::statesChanged, this, &SettingsRemovalServices::changed);
        connect(&local->preparation(), &LocalMLXPreparationCoordinator::phaseChanged, this,
                &SettingsRemovalServices::changed);
    }
    Q_EMIT changed();
}

int ApplicationRemovalServices::downloadedModelCount() const
{
    // The catalog rows in the downloaded state, as the local section shows them; a folder alone
    // (one being replaced by a new download) is not a downloaded model.
    if (LocalRuntime *local = localRuntime())
        return local->models().downloadedModelCount();
    return static_cast<int>(downloadedModelFolders().size());
}

QString ApplicationRemovalServices::installationNote() const
{
    // The predicate asks the system whether this process may write to the folder, which the
    // installation folder's parent must allow for a move to the trash.
    return ApplicationUninstaller::installationNote(QCoreApplication::applicationFilePath(), [](const QString &folder) {
        return ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
    });
}

bool ApplicationRemovalServices::isModelDownloading() const
{
    LocalRuntime *local = localRuntime();
    return local && local->models().isAnyDownloading();
}

bool ApplicationRemovalServices::isPreparationBusy() const
{
    LocalRuntime *local = localRuntime();
    return local && local->preparation().phase().isBusy();
}

void ApplicationRemovalServices::resetIdlePreparation()
{
    // A phase that belongs to a running task is left untouched; otherwise the default phase
    // replaces whatever the last preparation left behind.
    LocalRuntime *local = localRuntime();
    if (local && !local->preparation().hasTask())
        local->preparation().setPhase({});
}

void ApplicationRemovalServices::refreshInstalledState()
{
    if (LocalRuntime *local = localRuntime())
        local->models().refreshInstalledState();
    // Emitted without a runtime too, since downloadedModelCount() then reads the disk and may have
    // a new answer.
    Q_EMIT changed();
}

bool ApplicationRemovalServices::hasActiveInstall() const
{
    LocalRuntime *local = localRuntime();
    return local && local->runtime().hasActiveInstall();
}

QCoro::Task<void> ApplicationRemovalServices::stopRuntimeAndWait(int timeoutSeconds)
{
    LocalRuntime *local = localRuntime();
    if (!local)
        co_return;
    auto stopping = local->runtime().stopAndWaitForExit(std::chrono::seconds(timeoutSeconds));
    co_await stopping;
}

void ApplicationRemovalServices::removeAllDownloadedModels()
{
    // With a runtime its download manager does the removal, so that its own states can follow; the
    // folders are not deleted a second time below.
    if (LocalRuntime *local = localRuntime()) {
        local->models().removeAllDownloadedModels();
        Q_EMIT changed();
        return;
    }
    for (const QString &folder : downloadedModelFolders())
        FileSystem::removeTreeInside(folder, Paths::modelsDir());
    Q_EMIT changed();
}

QCoro::Task<void> ApplicationRemovalServices::uninstallApplication()
{
    // Without settings the task finishes at once and nothing is removed.
    if (!m_settings)
        co_return;
    // Held weakly because the runtime may be destroyed before the stop step is reached; that step
    // then has nothing to wait for.
    QPointer<LocalMLXRuntimeManager> runtime = m_settings->localMLX();
    // Lives in this coroutine's frame, so it outlasts the awaited uninstall that uses its members.
    // Its terminate step runs only after every earlier step has succeeded; a failure is thrown to
    // the awaiting caller instead.
    ApplicationUninstaller uninstaller({
        .stopRuntime = [runtime](std::chrono::seconds limit) -> QCoro::Task<void> {
            if (runtime) {
                auto stopping = runtime->stopAndWaitForExit(limit);
                co_await stopping;
            }
        },
        .terminate = [] { QCoreApplication::quit(); },
        .executablePath = QCoreApplication::applicationFilePath(),
        .environment = QProcessEnvironment::systemEnvironment(),
    });
    auto uninstalling = uninstaller.uninstall(*m_settings);
    co_await uninstalling;
}

} // namespace tavik

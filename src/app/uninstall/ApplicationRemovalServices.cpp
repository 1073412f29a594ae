#include "app/uninstall/ApplicationRemovalServices.h"

#include "app/runtime/LocalMLXPreparationCoordinator.h"
#include "app/runtime/LocalMLXRuntimeManager.h"
#include "app/runtime/ModelDownloadManager.h"
#include "app/runtime/ModelCatalog.h"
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
        if (option.localMLX && models.exists(option.id) && !QDir(models.filePath(option.id)).isEmpty())
            folders << models.filePath(option.id);
    }
    return folders;
}

} // namespace

void ApplicationRemovalServices::setSettings(BackendSettings *settings)
{
    if (m_settings == settings)
        return;
    if (m_settings)
        disconnect(m_settings->localMLX(), nullptr, this, nullptr);
    m_settings = settings;
    if (m_settings)
        connect(m_settings->localMLX(), &LocalMLXRuntimeManager::stateChanged, this, &SettingsRemovalServices::changed);
    Q_EMIT changed();
}

void ApplicationRemovalServices::attachLocalParts(ModelDownloadManager *downloads,
                                                  LocalMLXPreparationCoordinator *preparation)
{
    m_downloads = downloads;
    m_preparation = preparation;
    if (downloads)
        connect(downloads, &ModelDownloadManager::statesChanged, this, &SettingsRemovalServices::changed);
    if (preparation)
        connect(preparation, &LocalMLXPreparationCoordinator::phaseChanged, this, &SettingsRemovalServices::changed);
    Q_EMIT changed();
}

int ApplicationRemovalServices::downloadedModelCount() const
{
    // The catalog rows in the downloaded state, as the local section shows them; a folder alone
    // (one being replaced by a new download) is not a downloaded model.
    if (m_downloads)
        return m_downloads->downloadedModelCount();
    return static_cast<int>(downloadedModelFolders().size());
}

QString ApplicationRemovalServices::installationNote() const
{
    return ApplicationUninstaller::installationNote(QCoreApplication::applicationFilePath(), [](const QString &folder) {
        return ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
    });
}

bool ApplicationRemovalServices::isModelDownloading() const
{
    return m_downloads && m_downloads->isAnyDownloading();
}

bool ApplicationRemovalServices::isPreparationBusy() const
{
    return m_preparation && m_preparation->phase().isBusy();
}

void ApplicationRemovalServices::resetIdlePreparation()
{
    if (m_preparation && !m_preparation->hasTask())
        m_preparation->setPhase({});
}

void ApplicationRemovalServices::refreshInstalledState()
{
    if (m_downloads)
        m_downloads->refreshInstalledState();
    Q_EMIT changed();
}

bool ApplicationRemovalServices::hasActiveInstall() const
{
    return m_settings && m_settings->localMLX()->hasActiveInstall();
}

QCoro::Task<void> ApplicationRemovalServices::stopRuntimeAndWait(int timeoutSeconds)
{
    if (!m_settings)
        co_return;
    auto stopping = m_settings->localMLX()->stopAndWaitForExit(std::chrono::seconds(timeoutSeconds));
    co_await stopping;
}

void ApplicationRemovalServices::removeAllDownloadedModels()
{
    if (m_downloads) {
        m_downloads->removeAllDownloadedModels();
        Q_EMIT changed();
        return;
    }
    for (const QString &folder : downloadedModelFolders())
        FileSystem::removeTreeInside(folder, Paths::modelsDir());
    Q_EMIT changed();
}

QCoro::Task<void> ApplicationRemovalServices::uninstallApplication()
{
    if (!m_settings)
        co_return;
    QPointer<LocalMLXRuntimeManager> runtime = m_settings->localMLX();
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

#include "app/uninstall/ApplicationUninstaller.h"

#include "app/settings/BackendSettings.h"
#include "app/uninstall/ApplicationUninstallError.h"
#include "app/uninstall/UninstallContext.h"
#include "core/async/Concurrent.h"
#include "core/util/LogCategories.h"
#include "platform/files/FileSystem.h"

#include <QFile>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Off the main thread: the data folder may hold hours of meeting audio and the runtime's models.
void removeUserData(const UninstallContext &context)
{
    for (const QString &target : context.dataTargets) {
        if (!FileSystem::entryExists(target)) {
            qCInfo(lcUninstall, "uninstall skipped missing path=%s", qUtf8Printable(target));
            continue;
        }
        try {
            // Removes links inside as links; a target that resolves outside the home is refused.
            FileSystem::removeTreeInside(target, context.homePath);
        } catch (const FileSystemError &error) {
            throw ApplicationUninstallError::dataRemovalFailed(
                target, error.reason().isEmpty() ? error.description() : error.reason());
        }
        qCInfo(lcUninstall, "uninstall removed path=%s", qUtf8Printable(target));
    }
}

void moveApplicationToTrash(const QString &bundlePath)
{
    QFile bundle(bundlePath);
    if (!bundle.moveToTrash())
        throw ApplicationUninstallError::applicationTrashFailed(bundle.errorString());
    if (bundle.fileName().isEmpty() || bundle.fileName() == bundlePath)
        throw ApplicationUninstallError::applicationTrashResultMissing();
}

} // namespace

ApplicationUninstaller::ApplicationUninstaller(Seams seams) : m_seams(std::move(seams)) {}

QCoro::Task<void> ApplicationUninstaller::uninstall(BackendSettings &settings)
{
    const UninstallContext context = makeUninstallContext(m_seams.executablePath, m_seams.environment);
    qCInfo(lcUninstall, "uninstall started bundle=%s data_targets=%ld", qUtf8Printable(context.bundlePath),
           static_cast<long>(context.dataTargets.size()));

    QPointer<BackendSettings> guardedSettings(&settings);
    auto stopping = m_seams.stopRuntime(runtimeStopLimit);
    co_await stopping;
    if (!guardedSettings)
        co_return;
    auto clearing = settings.clearPersistentStateForUninstall(QString(applicationIdentifier));
    co_await clearing;

    auto removing = runConcurrently([context] { removeUserData(context); });
    co_await removing;
    qCInfo(lcUninstall, "uninstall user data removal completed");

    moveApplicationToTrash(context.bundlePath);
    qCInfo(lcUninstall, "uninstall completed; terminating application");
    m_seams.terminate();
}

} // namespace tavik

#include "app/uninstall/ApplicationUninstaller.h"

#include "app/settings/BackendSettings.h"
#include "app/uninstall/ApplicationUninstallError.h"
#include "app/uninstall/UninstallContext.h"
#include "core/async/Concurrent.h"
#include "core/util/LogCategories.h"
#include "platform/files/FileSystem.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// One data folder as it was found before anything changed.
struct DataTarget {
    QString path;
    bool isLink = false;
};

bool canonicallyInside(const QString &path, const QString &canonicalHome)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonicalHome.isEmpty() && canonical.startsWith(canonicalHome + u'/');
}

// Every target is looked at before the runtime stops and the key goes: a folder must resolve
// inside the home; one that is a link (dangling, or leading anywhere) is removed as a link, so
// only where the link itself is matters.
QList<DataTarget> checkUserData(const UninstallContext &context)
{
    const QString home = QFileInfo(context.homePath).canonicalFilePath();
    QList<DataTarget> targets;
    for (const QString &target : context.dataTargets) {
        const QFileInfo entry(target);
        const bool isLink = entry.isSymLink();
        const bool inside = isLink ? canonicallyInside(entry.absolutePath(), home)
                                   : !FileSystem::entryExists(target) || canonicallyInside(target, home);
        if (!inside)
            throw ApplicationUninstallError::unsafeDataTarget();
        targets.append({target, isLink});
    }
    return targets;
}

// Off the main thread: the data folder may hold hours of meeting audio and the runtime's models.
void removeUserData(const QList<DataTarget> &targets, const QString &home)
{
    for (const auto &[target, isLink] : targets) {
        if (!FileSystem::entryExists(target)) {
            qCInfo(lcUninstall, "uninstall skipped missing path=%s", qUtf8Printable(target));
            continue;
        }
        try {
            // Links inside are removed as links; a target that resolves outside the home is refused.
            if (isLink)
                FileSystem::removeFileIfPresent(target);
            else
                FileSystem::removeTreeInside(target, home);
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

    const QList<DataTarget> targets = checkUserData(context);

    QPointer<BackendSettings> guardedSettings(&settings);
    auto stopping = m_seams.stopRuntime(runtimeStopLimit);
    co_await stopping;
    if (!guardedSettings)
        co_return;
    auto clearing = settings.clearPersistentStateForUninstall(QString(applicationIdentifier));
    co_await clearing;

    try {
        auto removing = runConcurrently([targets, home = context.homePath] { removeUserData(targets, home); });
        co_await removing;
        qCInfo(lcUninstall, "uninstall user data removal completed");
        moveApplicationToTrash(context.bundlePath);
    } catch (...) {
        // tavik goes on running: what it saves from now on must reach a file again.
        if (guardedSettings)
            guardedSettings->reopenPreferencesAfterFailedUninstall();
        throw;
    }
    qCInfo(lcUninstall, "uninstall completed; terminating application");
    m_seams.terminate();
}

QString ApplicationUninstaller::installationNote(const QString &executablePath,
                                                 const std::function<bool(const QString &folder)> &isWritable)
{
    const QFileInfo bin(QFileInfo(executablePath).absolutePath());
    const QString bundle = bin.absolutePath();
    const QString parent = QFileInfo(bundle).absolutePath();
    if (bin.fileName() != u"bin"_s || isWritable(parent))
        return {};
    return u"tavik 安装在 "_s + parent
        + u"，当前用户无法把 tavik.app 移入废纸篓：完全卸载只会删除你的本地模型、会议数据、日志、设置和 API Key，"
          u"最后提示 tavik.app 无法移入废纸篓；应用本身需由管理员删除。"_s;
}

} // namespace tavik

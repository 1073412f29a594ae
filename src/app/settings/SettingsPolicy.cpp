/*
 * Holds the settings' decisions and wording as functions of their arguments: where a saved address
 * points, how the connection and the progress read, how folders are shown and when removal is
 * allowed. The address checks share one strict parser. The removal functions share
 * isRuntimeWorkBusy() and put an unfinished meeting before running work, so the warning shown and
 * the refusal given name the same cause.
 */
#include "app/settings/SettingsPolicy.h"

#include "core/backend/BackendConnectionConfiguration.h"
#include "core/util/LogText.h"

#include <QDir>
#include <QUrl>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tavik {

QString BackendLocations::rawValue(BackendLocation location)
{
    return location == BackendLocation::local ? u"local"_s : u"remote"_s;
}

// Matches exactly, case included; other text gives no location, not a default one.
std::optional<BackendLocation> BackendLocations::fromRawValue(const QString &rawValue)
{
    if (rawValue == u"local"_s)
        return BackendLocation::local;
    if (rawValue == u"remote"_s)
        return BackendLocation::remote;
    return std::nullopt;
}

SettingsRemovalError SettingsRemovalError::activeMeeting()
{
    return SettingsRemovalError(Case::activeMeeting, u"当前会议尚未结束，未执行删除"_s);
}

SettingsRemovalError SettingsRemovalError::activeDownload()
{
    return SettingsRemovalError(Case::activeDownload, u"模型或运行组件仍在处理，未执行删除"_s);
}

namespace SettingsPolicy {

namespace {

// Strict parsing refuses what a URL cannot hold (spaces, stray brackets), which a tolerant parse
// would quietly repair into some other address.
std::optional<QUrl> parsed(const QString &text)
{
    // Trimmed first, so spaces around a pasted address do not make it invalid.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace

// Empty text means local, while text that does not parse or has no host means remote. A loopback
// host is local only on localRuntimePort: an address without a port gives -1 from QUrl::port() and
// so counts as remote.
BackendLocation backendLocation(const QString &serverURLText)
{
    if (serverURLText.trimmed().isEmpty())
        return BackendLocation::local;
    const std::optional<QUrl> url = parsed(serverURLText);
    if (!url || url->host().isEmpty())
        return BackendLocation::remote;
    if (!BackendConnectionConfiguration::isLoopbackHost(url->host()))
        return BackendLocation::remote;
    return url->port() == localRuntimePort ? BackendLocation::local : BackendLocation::remote;
}

// Text that does not parse gives false, so this does not tell whether an address is usable.
bool isRemotePlaintext(const QString &serverURLText)
{
    const std::optional<QUrl> url = parsed(serverURLText);
    if (!url || url->scheme().toLower() != u"http"_s || url->host().isEmpty())
        return false;
    return !BackendConnectionConfiguration::isLoopbackHost(url->host());
}

ConnectionStatus connectionStatus(const BackendState &state)
{
    switch (state.kind()) {
    case BackendState::Kind::checking:
        return {u"spinner"_s, {}, {}};
    case BackendState::Kind::unavailable:
        return {u"red"_s, u"不可用"_s, u"xmark.circle.fill"_s};
    case BackendState::Kind::ready:
        break;
    }
    const HealthResponse *health = state.health();
    // Green needs a health report that is strict and not degraded; a ready state without a report
    // falls through to orange.
    if (health && health->engine_mode == u"strict"_s && !health->degraded)
        return {u"green"_s, u"已连接"_s, u"checkmark.circle.fill"_s};
    return {u"orange"_s, u"已连接，非严格模式"_s, u"exclamationmark.triangle.fill"_s};
}

// With the options a and b, a stored b stays and a stored x becomes a. Without options the stored
// value is kept, so an empty catalog does not erase the choice.
QString normalizedLocalSelection(const QString &stored, const QStringList &localOptions)
{
    if (localOptions.isEmpty() || localOptions.contains(stored))
        return stored;
    return localOptions.constFirst();
}

QString backgroundOpacityText(double opacity)
{
    // One decimal is always shown: 0.85 gives 85.0%.
    return QString::asprintf("%.1f%%", opacity * 100);
}

QString downloadPercentText(double progress)
{
    // NaN and infinity would make the integer conversion below undefined, so they count as 0.
    if (!std::isfinite(progress))
        progress = 0;
    // The nudge keeps fractions such as 0.29, whose product is 28.999…, at their own percent.
    return QString::number(static_cast<qint64>(std::trunc(progress * 100 + 1e-9))) + u'%';
}

QString versionText(const QString &version, const QString &build)
{
    return version + u"（构建 "_s + build + u"）"_s;
}

QString byteCountText(qint64 downloaded, qint64 total)
{
    return byteSizeText(downloaded) + u" / "_s + byteSizeText(total);
}

// Both paths are cleaned first, so a trailing slash does not matter. With the home /home/a,
// /home/a/x becomes ~/x, while /home/ab stays whole because the prefix is compared with its slash.
// A home of / is left out, as every absolute path lies under it.
QString folderText(const QString &folder, const QString &home)
{
    const QString clean = QDir::cleanPath(folder);
    const QString cleanHome = QDir::cleanPath(home);
    if (!home.isEmpty() && cleanHome != u"/"_s) {
        if (clean == cleanHome)
            return u"~"_s;
        if (clean.startsWith(cleanHome + u'/'))
            return u"~"_s + clean.mid(cleanHome.size());
    }
    return clean;
}

QString runtimeLocationText(const QString &dataFolder, const QString &home)
{
    return u"MLX、FastAPI、Python 和 Opus 运行组件位于 "_s + folderText(dataFolder, home) + u"；完全卸载会一并删除。"_s;
}

QString removedFoldersText(const QStringList &folders, const QString &home)
{
    QStringList shown;
    for (const QString &folder : folders)
        shown << folderText(folder, home);
    return u"完全卸载删除的文件夹："_s + shown.join(u"、"_s);
}

namespace {

bool isRuntimeWorkBusy(const RemovalConditions &conditions)
{
    return conditions.isModelDownloading || conditions.hasActiveInstall || conditions.isPreparationBusy;
}

} // namespace

// Asks for more than removalRefusal(): a running stop or removal also disables the actions, though
// neither has a warning text.
bool destructiveActionsEnabled(const RemovalConditions &conditions)
{
    return conditions.canEditConnectionSettings && !isRuntimeWorkBusy(conditions) && !conditions.isLocalStopInProgress
        && !conditions.isRemovalInProgress;
}

QString removalWarning(const RemovalConditions &conditions)
{
    if (!conditions.canEditConnectionSettings)
        return u"结束当前会议并返回开始页后才能删除模型或卸载"_s;
    if (isRuntimeWorkBusy(conditions))
        return u"模型或运行组件仍在处理，请先取消或等待结束"_s;
    return {};
}

// Tests in the same order as removalWarning(); keep the two in step.
std::optional<SettingsRemovalError> removalRefusal(const RemovalConditions &conditions)
{
    if (!conditions.canEditConnectionSettings)
        return SettingsRemovalError::activeMeeting();
    if (isRuntimeWorkBusy(conditions))
        return SettingsRemovalError::activeDownload();
    return std::nullopt;
}

} // namespace SettingsPolicy

} // namespace tavik

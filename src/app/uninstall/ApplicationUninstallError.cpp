/*
 * Builds the errors of a complete uninstall, pairing each case with the Chinese message for the
 * user. The description is stored in the Error base, the case here.
 */
#include "app/uninstall/ApplicationUninstallError.h"

using namespace Qt::StringLiterals;

namespace tavik {

ApplicationUninstallError::ApplicationUninstallError(Case kind, QString description)
    : Error(std::move(description)), m_kind(kind)
{
}

ApplicationUninstallError ApplicationUninstallError::requiresApplicationBundle(const QString &path)
{
    return {Case::requiresApplicationBundle, u"当前进程不是从 tavik.app 启动，不能执行完整卸载："_s + path};
}

ApplicationUninstallError ApplicationUninstallError::homeUnavailable()
{
    return {Case::homeUnavailable, u"无法定位当前用户的主目录，未执行卸载"_s};
}

ApplicationUninstallError ApplicationUninstallError::unsafeDataTarget()
{
    // Thrown while the targets are checked, before the runtime stops, so the message can promise
    // that nothing was deleted.
    return {Case::unsafeDataTarget, u"卸载数据路径超出当前用户的主目录，未执行删除"_s};
}

ApplicationUninstallError ApplicationUninstallError::dataRemovalFailed(const QString &path, const QString &reason)
{
    // Names the one target that failed; targets earlier in the list may already be gone.
    return {Case::dataRemovalFailed, u"删除 tavik 数据失败："_s + path + u"："_s + reason};
}

ApplicationUninstallError ApplicationUninstallError::applicationTrashFailed(const QString &reason)
{
    // The trash step follows the data removal, which is why the text reports the data as deleted.
    return {Case::applicationTrashFailed, u"用户数据已删除，但 tavik.app 无法移入废纸篓："_s + reason};
}

ApplicationUninstallError ApplicationUninstallError::applicationTrashResultMissing()
{
    return {Case::applicationTrashResultMissing, u"用户数据已删除，但系统没有返回 tavik.app 的废纸篓位置"_s};
}

} // namespace tavik

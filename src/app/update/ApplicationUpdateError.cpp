#include "app/update/ApplicationUpdateError.h"

using namespace Qt::StringLiterals;

namespace tavik {

ApplicationUpdateError::ApplicationUpdateError(Case kind, QString description, QString detail)
    : Error(std::move(description), std::move(detail)), m_kind(kind)
{
}

ApplicationUpdateError ApplicationUpdateError::checksumMismatch(const QString &expected, const QString &actual)
{
    return {Case::checksumMismatch, u"更新包校验失败：期望 "_s + expected + u"，实际 "_s + actual};
}

ApplicationUpdateError ApplicationUpdateError::packageSizeMismatch(qint64 expected, qint64 actual)
{
    return {Case::packageSizeMismatch,
            u"更新包大小校验失败：期望 "_s + QString::number(expected) + u"，实际 "_s + QString::number(actual)};
}

ApplicationUpdateError ApplicationUpdateError::insecureURL(const QString &updateHost)
{
    return {Case::insecureURL, u"更新地址必须是 "_s + updateHost + u" 的 HTTPS 地址"_s};
}

ApplicationUpdateError ApplicationUpdateError::fileSystem(const QString &description)
{
    return {Case::fileSystem, description};
}

ApplicationUpdateError ApplicationUpdateError::notNow(const QString &reason)
{
    return {Case::notNow, reason};
}

ApplicationUpdateError ApplicationUpdateError::installerFailed(const QString &reason)
{
    // The swap program's refusals, as the installer logs them after pkexec's status; their words
    // stay in the log.
    static const struct {
        QLatin1StringView said;
        QString told;
    } refusals[] = {
        {": the seal of "_L1, u"更新包与签名不符"_s},
        {" is not newer than the installed version "_L1, u"这个版本不比已安装的版本新"_s},
        {": the staged app is not "_L1, u"更新包版本或应用标识不匹配"_s},
    };
    if (reason.startsWith(u"pkexec exited with status "_s)) {
        if (reason.contains(u" does not hold: another mode than sealed: "_s))
            return {Case::installerFailed, u"更新程序拒绝安装：更新包中文件的权限与签名不符"_s, reason};
        for (const auto &refusal : refusals) {
            if (reason.contains(refusal.said))
                return {Case::installerFailed, u"更新程序拒绝安装："_s + refusal.told, reason};
        }
    }
    return {Case::installerFailed, u"更新程序报告："_s + reason};
}

ApplicationUpdateError ApplicationUpdateError::plain(Case kind)
{
    switch (kind) {
    case Case::invalidResponse:
        return {kind, u"更新服务器响应无效"_s};
    case Case::invalidManifest:
        return {kind, u"更新清单无效"_s};
    case Case::invalidArchive:
        return {kind, u"更新包不是有效的 tavik App"_s};
    case Case::appMetadataMismatch:
        return {kind, u"更新包版本或应用标识不匹配"_s};
    case Case::signatureInvalid:
        return {kind, u"更新包签名校验失败"_s};
    case Case::teamMismatch:
        return {kind, u"更新包签名团队不匹配"_s};
    case Case::updaterMissing:
        return {kind, u"更新组件缺失，请重新安装当前版本"_s};
    case Case::notConfigured:
        return {kind, u"此版本未配置更新服务"_s};
    case Case::checksumMismatch:
    case Case::packageSizeMismatch:
    case Case::insecureURL:
    case Case::fileSystem:
    case Case::notNow:
    case Case::installerFailed:
        break;
    }
    qFatal("ApplicationUpdateError::plain given a case with a payload");
}

} // namespace tavik

/*
 * Turns failures of checking for and installing an update into errors with a text for the user.
 * Most factories pair a case with a fixed or lightly filled text. The installer's reason takes a
 * longer way: it is split into exit status and message where it came through pkexec, matched
 * against known phrases, and replaced by a general text when none fits. The phrases must stay in
 * step with what the installer and the swap program write, since a changed wording silently falls
 * back to the general text.
 */
#include "app/update/ApplicationUpdateError.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <initializer_list>

using namespace Qt::StringLiterals;

namespace tavik {

// Private, so a kind is always paired with its text by one of the factories below.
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

// The description is shown unchanged, so the caller has to pass a text fit for the user.
ApplicationUpdateError ApplicationUpdateError::fileSystem(const QString &description)
{
    return {Case::fileSystem, description};
}

ApplicationUpdateError ApplicationUpdateError::notNow(const QString &reason)
{
    return {Case::notNow, reason};
}

namespace {

// One row of a phrase table. The phrase is only a view, here always of a string literal, which
// outlives the table.
struct Told {
    QLatin1StringView said;
    QString told;
};

// The first text whose words `reason` holds; empty for none.
QString toldFor(const QString &reason, std::initializer_list<Told> texts)
{
    // The search is case-sensitive and stops at the first hit, so a row that contains another
    // row's phrase must stand before it.
    for (const Told &text : texts) {
        if (reason.contains(text.said))
            return text.told;
    }
    return {};
}

// The swap program's refusal of what it was asked (status 65).
QString refusedRequest(const QString &said)
{
    static const QLatin1StringView others{"may be written by others than root: "};
    // Everything after the phrase is taken as the folder: "may be written by others than root:
    // /opt/apps" yields "/opt/apps". This is handled apart from the table because the text quotes
    // the path.
    if (const qsizetype at = said.indexOf(others); at >= 0)
        return u"tavik 所在的文件夹 "_s + said.mid(at + others.size())
            + u" 可被管理员以外的用户修改，为安全起见未安装更新。请把 tavik 安装到只有管理员能修改的位置"_s;
    const QString told = toldFor(said,
                                 {
                                     {"must run as root"_L1, u"更新程序没有以管理员身份运行"_s},
                                     {"PKEXEC_UID"_L1, u"无法确定请求更新的用户"_s},
                                     {"staged app is not"_L1, u"下载的更新不在预期的位置"_s},
                                 });
    return told.isEmpty() ? u"tavik 的安装位置不符合要求"_s : told;
}

// What the swap program found while it copied and checked the update (status 74).
QString failedInstall(const QString &said)
{
    // Order matters here. A message with " does not hold: another mode than sealed: " also
    // contains the plain " does not hold: ", so the two special forms come before the general one;
    // moved below it, they would never be reached.
    const QString told =
        toldFor(said,
                {
                    {" does not hold: another mode than sealed: "_L1, u"更新包中文件的权限与签名不符"_s},
                    {" does not hold: the seal records no size for "_L1, u"更新包的签名过旧，请重新下载更新"_s},
                    {" does not hold: "_L1, u"更新包与签名不符"_s},
                    {" is not newer than the installed version "_L1, u"这个版本不比已安装的版本新"_s},
                    {"the staged app is not "_L1, u"更新包版本或应用标识不匹配"_s},
                    {"the installed app's version cannot be read"_L1, u"无法读取已安装版本的信息"_s},
                    {"link leads out of the staged app: "_L1, u"更新包中有指向包外的链接"_s},
                    {"not owned by the user: "_L1, u"更新包中有不属于当前用户的文件"_s},
                    {"changed while it was copied: "_L1, u"更新包在安装过程中被改动"_s},
                    {"neither file, folder nor link: "_L1, u"更新包中有不支持的文件类型"_s},
                    {"not a folder: "_L1, u"下载的更新不在预期的位置"_s},
                    {"not inside the home folder: "_L1, u"下载的更新不在预期的位置"_s},
                });
    if (!told.isEmpty())
        return u"更新程序拒绝安装："_s + told;
    // Compares with the system's own text for ENOSPC in this process's locale, so it only matches
    // when the program reported the error in the same wording.
    if (said.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
        return u"安装位置的磁盘空间不足，更新未安装"_s;
    return u"更新程序无法在安装位置完成文件操作，更新未安装"_s;
}

} // namespace

ApplicationUpdateError ApplicationUpdateError::installerFailed(const QString &reason)
{
    // The installer's log keeps its own words; the user reads what they mean.
    static const QRegularExpression throughPkexec(u"^pkexec exited with status (-?[0-9]+)(?:: (.*))?$"_s);
    // Tested first because the new version is in place in this case. Further down, such a reason
    // would match no phrase and be told as an install that failed.
    if (reason.startsWith(u"old app left at "_s))
        return {Case::installerLeftOldFolder, u"新版本已安装，但旧版本未能删除，下次更新时会再清理"_s, reason};
    QString told;
    // "pkexec exited with status 65: must run as root" gives status 65 and the message "must run
    // as root", which refusedRequest then words. Without the part after the colon the message is
    // empty and the helpers use their general text.
    if (const QRegularExpressionMatch pkexec = throughPkexec.match(reason); pkexec.hasMatch()) {
        const int status = pkexec.captured(1).toInt();
        const QString said = pkexec.captured(2);
        switch (status) {
        case 126:
            told = u"管理员授权已取消，更新未安装"_s;
            break;
        case 127:
            told = u"未获得管理员授权，更新未安装"_s;
            break;
        case 64:
            told = u"更新组件版本不一致，请重新安装 tavik"_s;
            break;
        case 65:
            told = u"更新程序拒绝安装："_s + refusedRequest(said);
            break;
        case 74:
            told = failedInstall(said);
            break;
        default:
            told = u"更新程序意外退出（状态 "_s + QString::number(status) + u"），更新未安装"_s;
            break;
        }
    } else {
        // Reasons that did not come as a pkexec exit status. The "pkexec" row therefore covers any
        // other mention of it. The first two phrases are also listed in
        // ApplicationUpdateManager::takeUnreportedInstallFailure, and both places must change
        // together.
        told = toldFor(reason,
                       {
                           {"current or staged app is missing"_L1, u"找不到已安装的 tavik 或下载的更新"_s},
                           {"old app did not exit within 30 seconds"_L1, u"tavik 未能在 30 秒内退出"_s},
                           {"pkexec"_L1, u"无法请求管理员授权"_s},
                           {"cannot start /"_L1, u"无法启动新版本"_s},
                           {"unsupported file type "_L1, u"更新包中有不支持的文件类型"_s},
                       });
        // Asked only when no phrase matched, so a more exact explanation is not replaced by the
        // one about disk space.
        if (told.isEmpty() && reason.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
            told = u"磁盘空间不足，更新未安装"_s;
        if (told.isEmpty())
            told = u"更新程序未能完成安装"_s;
    }
    // The original reason travels along as the detail, whichever text was chosen.
    return {Case::installerFailed, told, reason};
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
    // The cases with a payload are listed instead of using a default, so a compiler that warns
    // about unhandled enumerators points here when a case is added.
    case Case::checksumMismatch:
    case Case::packageSizeMismatch:
    case Case::insecureURL:
    case Case::fileSystem:
    case Case::notNow:
    case Case::installerFailed:
    case Case::installerLeftOldFolder:
        break;
    }
    // Reaching this is a programming error and ends the process; callers may pass only the cases
    // that return above.
    qFatal("ApplicationUpdateError::plain given a case with a payload");
}

} // namespace tavik

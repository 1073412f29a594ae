/*
 * Builds the errors of the local runtime by pairing a Case with a finished Chinese text, so that
 * code can branch on the case while the state and the log show the text. The factories work the
 * values that explain a failure into the sentence and return the error; throwing it is left to the
 * caller. A second group returns bare sentences that fit operationUnavailable. failureDescription
 * goes the other way and turns a captured exception of whatever type back into text.
 */
#include "app/runtime/LocalMLXRuntimeError.h"

using namespace Qt::StringLiterals;

namespace tavik {

using E = LocalMLXRuntimeError;
using C = LocalMLXRuntimeError::Case;

E E::invalidManifestURL(const QString &text)
{
    return {C::invalidManifestURL, u"本地 MLX 运行组件清单地址无效："_s + text};
}
E E::operationUnavailable(const QString &text)
{
    // No prefix is added here, so the caller must hand over a complete sentence.
    return {C::operationUnavailable, text};
}
E E::checksumMismatch(const QString &expected, const QString &actual)
{
    return {C::checksumMismatch, u"运行组件校验失败：期望 "_s + expected + u"，实际 "_s + actual};
}
E E::unsafeArchivePath(const QString &path)
{
    return {C::unsafeArchivePath, u"运行组件包含不安全路径："_s + path};
}
E E::invalidExtractedRuntime(const QString &path)
{
    return {C::invalidExtractedRuntime, u"运行组件解压内容无效："_s + path};
}
E E::runtimeExecutableMissing(const QString &path)
{
    return {C::runtimeExecutableMissing, u"运行组件缺少可执行文件："_s + path};
}
E E::versionMismatch(const QString &expected, const QString &actual)
{
    return {C::versionMismatch, u"运行组件版本不匹配：期望 "_s + expected + u"，实际 "_s + actual};
}
E E::teamMismatch(const QString &expected, const std::optional<QString> &actual)
{
    // An absent team shows as 缺失, while a present but empty string is kept and leaves nothing
    // after 实际.
    return {C::teamMismatch, u"运行组件签名团队不匹配：期望 "_s + expected + u"，实际 "_s + actual.value_or(u"缺失"_s)};
}
E E::toolFailed(const QString &tool, int status, const QString &output)
{
    QString text = u"运行组件校验工具失败："_s + tool + u"（状态码 "_s + QString::number(status) + u"）"_s;
    // The colon comes with the output, so a silent tool does not leave the text ending in one:
    // tool "x" with status 1 and no output gives "运行组件校验工具失败：x（状态码 1）".
    if (!output.isEmpty())
        text += u"："_s + output;
    return {C::toolFailed, text};
}
E E::healthIdentityMismatch(const QString &expectedRevision, const std::optional<QString> &actualRevision)
{
    return {C::healthIdentityMismatch,
            u"本地 MLX 端口被不匹配的运行组件占用：期望 "_s + expectedRevision + u"，实际 "_s
                + actualRevision.value_or(u"缺失"_s) + u"。请停止旧的本地 MLX 服务后重试"_s};
}
E E::healthTimeout(const QString &reason, const QString &logPath)
{
    return {C::healthTimeout, u"本地 MLX 预热超时："_s + reason + u"。日志："_s + logPath};
}
E E::processExited(qint32 status, const QString &detail, const QString &logPath)
{
    return {C::processExited,
            u"本地 MLX 服务退出（状态码 "_s + QString::number(status) + u"）："_s + detail + u"。日志："_s + logPath};
}
E E::logUnavailable(const QString &path)
{
    return {C::logUnavailable, u"无法创建本地 MLX 日志："_s + path};
}
E E::stopTimeout(qint32 pid)
{
    // The 8 seconds are fixed text, not a parameter; a change to the wait that ends in this error
    // has to be made here too.
    return {C::stopTimeout, u"本地 MLX 进程 "_s + QString::number(pid) + u" 未在 8 秒内退出，未执行删除"_s};
}
E E::invalidLocalURL()
{
    return {C::invalidLocalURL, u"本地 MLX 地址无效"_s};
}
E E::invalidManifestResponse()
{
    return {C::invalidManifestResponse, u"运行组件清单下载失败"_s};
}
E E::invalidPackageResponse()
{
    return {C::invalidPackageResponse, u"运行组件下载失败"_s};
}
E E::unsupportedManifest()
{
    return {C::unsupportedManifest, u"运行组件清单版本不受支持"_s};
}
E E::invalidManifest()
{
    return {C::invalidManifest, u"运行组件清单内容无效"_s};
}
E E::invalidChecksum()
{
    return {C::invalidChecksum, u"运行组件清单中的 SHA-256 无效"_s};
}
E E::insecurePackageURL()
{
    return {C::insecurePackageURL, u"运行组件及其清单必须使用 HTTPS"_s};
}
E E::missingRuntimeEntitlements()
{
    return {C::missingRuntimeEntitlements, u"运行组件缺少本地 MLX 所需的 JIT 权限"_s};
}
E E::healthRejected()
{
    return {C::healthRejected, u"本地 MLX 健康检查未通过"_s};
}
E E::packageTooLarge(qint64 limit)
{
    // The limit is printed as a plain byte count: 8 << 30 reads as 8589934592 字节.
    return {C::packageTooLarge, u"运行组件解压内容超过上限："_s + QString::number(limit) + u" 字节"_s};
}

QString E::notInstalledText()
{
    return u"本地 MLX 运行组件尚未安装"_s;
}
QString E::processExistsText()
{
    return u"本地 MLX 已有启动进程；请先停止后再重试"_s;
}
QString E::runningDuringInstallText()
{
    return u"本地 MLX 正在运行；请先停止后再更新运行组件"_s;
}
QString E::installActiveText()
{
    return u"本地 MLX 运行组件正在下载或安装"_s;
}

QString failureDescription(const std::exception_ptr &failure)
{
    try {
        // Rethrowing gives the catch clauses the real type behind the pointer. `failure` must hold
        // an exception, because rethrowing a null one is undefined.
        std::rethrow_exception(failure);
    } catch (const Error &error) {
        return error.description();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
    }
    // Reached through the catch-all, for a thrown object that is neither an Error nor a
    // std::exception.
    return u"unknown error"_s;
}

} // namespace tavik

/*
 * Turns a failed tool, a failed system call or a refusal into the one-line text the installer
 * logs.
 */
#include "updater/UpdaterError.h"

#include <cstring>

using namespace Qt::StringLiterals;

namespace tavik::updater {

UpdaterError UpdaterError::toolFailed(const QString &tool, int status, const QString &said)
{
    const QString exited = tool + u" exited with status "_s + QString::number(status);
    return UpdaterError(said.isEmpty() ? exited : exited + u": "_s + said);
}

UpdaterError UpdaterError::system(const QString &what, const QString &path, int error)
{
    // The error number arrives by value, so building the text cannot change it the way it could
    // errno.
    return UpdaterError(what + u' ' + path + u": "_s + QString::fromLocal8Bit(std::strerror(error)));
}

UpdaterError UpdaterError::refused(const QString &text)
{
    return UpdaterError(text);
}

} // namespace tavik::updater

/*
 * Pairs a failure code with two texts: a fixed Chinese sentence picked by code for the user, and
 * an English detail from pa_strerror or the name of the wait.
 */
#include "platform/pulse/PulseError.h"

#include <pulse/def.h>
#include <pulse/error.h>

using namespace Qt::StringLiterals;

namespace tavik {

QString PulseError::userText(int code)
{
    switch (code) {
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER:
        return u"无法连接到声音服务器。"_s;
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_KILLED:
        return u"与声音服务器的连接已断开。"_s;
    case PA_ERR_TIMEOUT:
        return u"声音服务器没有及时响应。"_s;
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
        return u"声音服务器拒绝了访问。"_s;
    case PA_ERR_NOENTITY:
        return u"声音服务器上找不到所需的设备或程序。"_s;
    // Codes without a case, such as PA_ERR_INTERNAL or 0, get this general text.
    default:
        return u"声音服务器出错。"_s;
    }
}

PulseError PulseError::fromCode(int code)
{
    return PulseError(code, QString::fromUtf8(pa_strerror(code)));
}

PulseError PulseError::timedOut(const QString &what)
{
    return PulseError(PA_ERR_TIMEOUT, what + u" timed out"_s);
}

} // namespace tavik

#include "core/audio/CaptureShutdown.h"

using namespace Qt::StringLiterals;

namespace tavik {

CaptureShutdownError::CaptureShutdownError(Case kind, QString stopMessage, QString cleanupMessage,
                                           QString description)
    : Error(std::move(description))
    , m_kind(kind)
    , m_stopMessage(std::move(stopMessage))
    , m_cleanupMessage(std::move(cleanupMessage))
{
}

CaptureShutdownError CaptureShutdownError::stopFailed(const QString &stopMessage)
{
    return CaptureShutdownError(Case::stopFailed, stopMessage, {},
                                u"capture stop failed: "_s + stopMessage);
}

CaptureShutdownError CaptureShutdownError::cleanupFailed(const QString &cleanupMessage)
{
    return CaptureShutdownError(Case::cleanupFailed, {}, cleanupMessage,
                                u"capture cleanup failed: "_s + cleanupMessage);
}

CaptureShutdownError CaptureShutdownError::stopAndCleanupFailed(const QString &stopMessage,
                                                                const QString &cleanupMessage)
{
    return CaptureShutdownError(Case::stopAndCleanupFailed, stopMessage, cleanupMessage,
                                u"capture stop failed: "_s + stopMessage
                                    + u"; cleanup also failed: "_s + cleanupMessage);
}

namespace CaptureShutdown {

QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.description();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"unknown error"_s;
    }
}

} // namespace CaptureShutdown

} // namespace tavik

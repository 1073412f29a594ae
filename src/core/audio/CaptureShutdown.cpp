/*
 * Builds the errors a capture shutdown can end in, through one factory per case. The factories
 * store the raw messages apart from the readable description, so a caller can tell which step
 * failed without parsing text. The message of a step that did not fail stays empty.
 */
#include "core/audio/CaptureShutdown.h"
#include "core/util/LogText.h"

using namespace Qt::StringLiterals;

namespace tavik {

CaptureShutdownError::CaptureShutdownError(Case kind, QString stopMessage, QString cleanupMessage, QString description)
    : Error(std::move(description)), m_kind(kind), m_stopMessage(std::move(stopMessage)),
      m_cleanupMessage(std::move(cleanupMessage))
{
}

CaptureShutdownError CaptureShutdownError::stopFailed(const QString &stopMessage)
{
    return CaptureShutdownError(Case::stopFailed, stopMessage, {}, u"capture stop failed: "_s + stopMessage);
}

CaptureShutdownError CaptureShutdownError::cleanupFailed(const QString &cleanupMessage)
{
    return CaptureShutdownError(Case::cleanupFailed, {}, cleanupMessage,
                                u"capture cleanup failed: "_s + cleanupMessage);
}

CaptureShutdownError CaptureShutdownError::stopAndCleanupFailed(const QString &stopMessage,
                                                                const QString &cleanupMessage)
{
    // The stop's failure leads, in the order the steps ran, and the cleanup's follows so that
    // neither is lost.
    return CaptureShutdownError(Case::stopAndCleanupFailed, stopMessage, cleanupMessage,
                                u"capture stop failed: "_s + stopMessage + u"; cleanup also failed: "_s
                                    + cleanupMessage);
}

namespace CaptureShutdown {

} // namespace CaptureShutdown

} // namespace tavik

// Stand-in for the capture stop until the upload path lands.
#include "app/model/AppModel.h"

#include "app/model/AppModelError.h"
#include "core/util/LogText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

// Stops the microphone first and the system capture second. A failure of either is collected, so
// the other source is still stopped, and what failed leaves as a single captureFailed error at the
// end.
QCoro::Task<void> AppModel::stopCaptureSources(bool flushPendingAudio)
{
    QPointer<AppModel> self(this);
    QStringList failures;
    try {
        if (const std::optional<AudioChunk> last = m_micCapture->stop(flushPendingAudio))
            m_transport->enqueueAudio(*last);
    } catch (const std::exception &error) {
        failures << describeError(error);
    }
    try {
        auto stopping = m_systemCapture->stop(flushPendingAudio);
        const std::optional<AudioChunk> last = co_await stopping;
        // The model may have been destroyed during the wait, so its transport is reached only
        // while self still holds.
        if (self && last)
            m_transport->enqueueAudio(*last);
    } catch (const std::exception &error) {
        failures << describeError(error);
    }
    if (!failures.isEmpty())
        throw AppModelError::captureFailed(failures.join(u"；"_s));
}

} // namespace tavik

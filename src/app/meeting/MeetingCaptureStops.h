#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace tavik {

// The stop of a meeting's two captures, as the ways out of a live meeting (its finish, its
// discard, a new meeting after the review) need it; the captures' intake answers. Main thread.
class MeetingCaptureStops {
public:
    virtual ~MeetingCaptureStops() = default;

    // Once per meeting: stops both captures, queues and records what they still held, closes the
    // recording and the intake. Throws the captures' failure; what they flushed is queued even then.
    virtual QCoro::Task<void> prepareForReview() = 0;
    // Both captures stopped without queuing, for the ways out that keep no record: the failure's
    // description, none when both stopped.
    virtual QCoro::Task<std::optional<QString>> stopCapturesDescribingFailure() = 0;
};

} // namespace tavik

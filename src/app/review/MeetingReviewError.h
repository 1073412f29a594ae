#pragma once

#include "core/util/Error.h"

namespace tavik {

// What the finish and the review's load throw; the description is the Chinese text the review
// shows after "复盘未完成：".
class MeetingReviewError : public Error {
public:
    enum class Case { missingMeeting, transcriptOnlyFinishReturnedSummary, transcriptOnlySummaryMissing };

    static MeetingReviewError missingMeeting();
    static MeetingReviewError transcriptOnlyFinishReturnedSummary();
    static MeetingReviewError transcriptOnlySummaryMissing();

    Case kind() const { return m_kind; }

private:
    MeetingReviewError(Case kind, QString description);
    Case m_kind;
};

} // namespace tavik

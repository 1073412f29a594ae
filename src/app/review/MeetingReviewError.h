#pragma once

#include "core/util/Error.h"

namespace tavik {

// What the review's operations throw; the description is the Chinese text the review shows after
// its context ("复盘未完成：", "结束失败：", …).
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

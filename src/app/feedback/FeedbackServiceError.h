#pragma once

#include "core/util/Error.h"

namespace tavik {

// Failures of the feedback upload and of collecting its diagnostics.
class FeedbackServiceError : public Error {
public:
    enum class Case { badResponse, diagnosticsFailed, notConfigured, tooManyImages, imageTooLarge };

    // `status` is the HTTP status, or -1 when the answer was not HTTP.
    static FeedbackServiceError badResponse(int status);
    static FeedbackServiceError diagnosticsFailed(const QString &reason);
    // This build carries no feedback credential (or no valid endpoint).
    static FeedbackServiceError notConfigured();
    static FeedbackServiceError tooManyImages();
    static FeedbackServiceError imageTooLarge();

    Case kind() const { return m_kind; }
    int status() const { return m_status; }

private:
    FeedbackServiceError(Case kind, int status, QString description);
    Case m_kind;
    int m_status;
};

} // namespace tavik

#pragma once

#include "app/feedback/FeedbackDiagnosticBundle.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>

namespace tavik {

class Clock;
struct BuildSettings;

// What one feedback may carry; the form refuses more at paste, the service before sending.
namespace FeedbackLimits {
inline constexpr qsizetype maximumImages = 10;
inline constexpr qsizetype maximumImageBytes = 10 * 1024 * 1024;
} // namespace FeedbackLimits

// The seam between the feedback form and the upload, so that the form is tested without a server.
class FeedbackSubmitter {
public:
    virtual ~FeedbackSubmitter() = default;
    virtual QCoro::Task<void> submit(QString description, QList<QByteArray> imagePNGs, bool includeLogs) = 0;
};

struct FeedbackServiceConfiguration {
    QString host; // host[:port] of the https endpoint
    QString user;
    QString password; // never logged or shown
    QString caFile; // extra trusted CA certificates (PEM), for a stand-in
    FeedbackDiagnosticBundle::Sources diagnostics;
    Clock *clock = nullptr; // wall time of the diagnostics; the system clock when null
    std::chrono::milliseconds timeout{60'000};
    std::function<QUuid()> makeUuid = [] { return QUuid::createUuid(); };

    static FeedbackServiceConfiguration standard(const BuildSettings &settings);
};

// Sends one feedback as one multipart POST to https://<host>/tavik/feedback with Basic
// authentication. No queue, no retry: a failure goes back to the caller. Holds no state between
// calls; the diagnostics and the body are made on the thread pool, the request runs on the
// calling thread's event loop.
class FeedbackService final : public FeedbackSubmitter {
public:
    explicit FeedbackService(FeedbackServiceConfiguration configuration);

    // The process's instance, made from this build's settings on first use.
    static FeedbackService &shared();

    // Invalid when the host does not make an https URL.
    QUrl endpoint() const { return m_endpoint; }

    // Throws FeedbackServiceError (not configured, over the limits, diagnostics, a non-2xx answer,
    // a redirect) or the network layer's NetworkError.
    QCoro::Task<void> submit(QString description, QList<QByteArray> imagePNGs, bool includeLogs) override;

private:
    FeedbackServiceConfiguration m_configuration;
    QUrl m_endpoint;
};

} // namespace tavik

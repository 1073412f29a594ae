/*
 * Turns build settings into an endpoint and carries a feedback through one coroutine: check
 * configuration and limits, let a worker collect the logs and build the body, then send it in an
 * authenticated request and wait for the answer. A normal return means a success status came back;
 * failures leave as exceptions. The endpoint is computed once in the constructor and stays empty
 * for an unusable host, which submit() then refuses.
 */
#include "app/feedback/FeedbackService.h"

#include "app/feedback/FeedbackRequestBody.h"
#include "app/feedback/FeedbackServiceError.h"
#include "core/async/Concurrent.h"
#include "core/backend/HttpExchange.h"
#include "core/build/BuildSettings.h"
#include "core/util/Clock.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// The service answers a few words; anything far larger is not its answer.
constexpr qint64 maximumAnswerBytes = 64 * 1024;

// Parses strictly and then checks the parts, so that a host holding more than a name and port
// yields an empty URL. For example, "host:8443" is accepted, while "host/x" makes the path
// "/x/tavik/feedback" and is refused.
QUrl endpointFor(const QString &host)
{
    if (host.isEmpty())
        return {};
    const QUrl url(u"https://"_s + host + u"/tavik/feedback"_s, QUrl::StrictMode);
    const bool plain = url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasQuery()
        && !url.hasFragment() && url.path() == u"/tavik/feedback"_s;
    return plain ? url : QUrl();
}

} // namespace

FeedbackServiceConfiguration FeedbackServiceConfiguration::standard(const BuildSettings &settings)
{
    // Clock, timeout and makeUuid keep their defaults: the system clock, 60 seconds and random
    // UUIDs.
    FeedbackServiceConfiguration configuration;
    configuration.host = settings.feedbackHost;
    configuration.user = settings.feedbackUser;
    configuration.password = settings.feedbackPassword;
    configuration.caFile = settings.feedbackCAFile;
    configuration.diagnostics = FeedbackDiagnosticBundle::Sources::standard(settings);
    return configuration;
}

FeedbackService::FeedbackService(FeedbackServiceConfiguration configuration)
    : m_configuration(std::move(configuration)), m_endpoint(endpointFor(m_configuration.host))
{
}

FeedbackService &FeedbackService::shared()
{
    static FeedbackService instance(FeedbackServiceConfiguration::standard(BuildSettings::compiledIn()));
    return instance;
}

QCoro::Task<void> FeedbackService::submit(QString description, QList<QByteArray> imagePNGs, bool includeLogs)
{
    if (m_configuration.password.isEmpty() || !m_endpoint.isValid())
        throw FeedbackServiceError::notConfigured();
    // Ten images of exactly 10485760 bytes each still pass. These checks come before any log is
    // read.
    if (imagePNGs.size() > FeedbackLimits::maximumImages)
        throw FeedbackServiceError::tooManyImages();
    for (const QByteArray &png : imagePNGs) {
        if (png.size() > FeedbackLimits::maximumImageBytes)
            throw FeedbackServiceError::imageTooLarge();
    }

    // Taken now for the log line at the end, because the list is moved into the worker's lambda
    // below.
    const qsizetype imageCount = imagePNGs.size();
    const QByteArray boundary = FeedbackRequestBody::boundary(m_configuration.makeUuid());
    const Clock &clock = m_configuration.clock ? *m_configuration.clock : Clock::system();
    // The logs are read and the body (images at full size) assembled away from the caller's thread.
    auto building =
        runConcurrently([description = std::move(description), imagePNGs = std::move(imagePNGs), includeLogs, boundary,
                         sources = m_configuration.diagnostics, now = clock.wallNow()] {
            // Left empty, this makes build() write include_logs as "false" and omit the logs part.
            std::optional<QString> logs;
            if (includeLogs)
                logs = FeedbackDiagnosticBundle::collect(sources, now);
            return FeedbackRequestBody::build(boundary, description, logs, imagePNGs);
        });
    const QByteArray body = co_await building;

    QNetworkRequest request(m_endpoint);
    // Basic credentials are the Base64 of "user:password" in UTF-8; "a" and "b" give "YTpi".
    request.setRawHeader("Authorization",
                         "Basic " + (m_configuration.user + u':' + m_configuration.password).toUtf8().toBase64());
    request.setRawHeader("Content-Type", FeedbackRequestBody::contentType(boundary));
    if (!m_configuration.caFile.isEmpty()) {
        // Starting from the default configuration keeps the usual authorities valid; the file's
        // certificates are added to them.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_configuration.caFile);
        request.setSslConfiguration(tls);
    }

    HttpExchange exchange;
    exchange.request = std::move(request);
    exchange.verb = "POST";
    exchange.body = body;
    exchange.idleTimeout = m_configuration.timeout;
    exchange.maximumBytes = maximumAnswerBytes;
    // A request with a credential follows no redirect: a 3xx is the answer.
    exchange.redirects = HttpRedirectRule::none();
    // Lives in the coroutine frame and is declared before the sending task, so it outlives the
    // request while this coroutine is suspended.
    const auto manager = std::make_unique<QNetworkAccessManager>();
    auto sending = HttpExchange::send(*manager, std::move(exchange));
    HttpAnswer answer;
    try {
        answer = co_await sending;
    } catch (const HttpExchangeError &error) {
        throw FeedbackServiceError::badResponse(error.statusCode());
    }
    // Status 0 is reported as -1, the value FeedbackServiceError uses for an answer that was not
    // HTTP.
    if (answer.status == 0)
        throw FeedbackServiceError::badResponse(-1);
    if (!answer.isSuccess())
        throw FeedbackServiceError::badResponse(answer.status);
    qCInfo(lcFeedback).noquote() << u"feedback submitted include_logs=%1 image_count=%2"_s.arg(
        boolText(includeLogs), QString::number(imageCount));
}

} // namespace tavik

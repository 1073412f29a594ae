#include "app/feedback/FeedbackService.h"

#include "app/feedback/FeedbackRequestBody.h"
#include "app/feedback/FeedbackServiceError.h"
#include "core/async/Concurrent.h"
#include "core/backend/NetworkError.h"
#include "core/build/BuildSettings.h"
#include "core/util/Clock.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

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
    if (imagePNGs.size() > FeedbackLimits::maximumImages)
        throw FeedbackServiceError::tooManyImages();
    for (const QByteArray &png : imagePNGs) {
        if (png.size() > FeedbackLimits::maximumImageBytes)
            throw FeedbackServiceError::imageTooLarge();
    }

    const qsizetype imageCount = imagePNGs.size();
    const QByteArray boundary = FeedbackRequestBody::boundary(m_configuration.makeUuid());
    const Clock &clock = m_configuration.clock ? *m_configuration.clock : Clock::system();
    // The logs are read and the body (images at full size) assembled away from the caller's thread.
    auto building = runConcurrently([description = std::move(description), imagePNGs = std::move(imagePNGs),
                                     includeLogs, boundary, sources = m_configuration.diagnostics,
                                     now = clock.wallNow()] {
        std::optional<QString> logs;
        if (includeLogs)
            logs = FeedbackDiagnosticBundle::collect(sources, now);
        return FeedbackRequestBody::build(boundary, description, logs, imagePNGs);
    });
    const QByteArray body = co_await building;

    QNetworkRequest request(m_endpoint);
    request.setRawHeader("Authorization",
                         "Basic " + (m_configuration.user + u':' + m_configuration.password).toUtf8().toBase64());
    request.setRawHeader("Content-Type", FeedbackRequestBody::contentType(boundary));
    // A request with a credential follows no redirect: a 3xx is the answer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!m_configuration.caFile.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_configuration.caFile);
        request.setSslConfiguration(tls);
    }

    const auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setAutoDeleteReplies(false);
    const std::unique_ptr<QNetworkReply> reply(manager->post(request, body));

    // An idle time-out, restarted whenever bytes move, on a precise timer.
    bool timedOut = false;
    QTimer idle;
    idle.setSingleShot(true);
    idle.setTimerType(Qt::PreciseTimer);
    idle.setInterval(m_configuration.timeout);
    QObject::connect(&idle, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        r->abort();
    });
    const auto restart = [&idle] { idle.start(); };
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &idle, restart);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &idle, restart);
    idle.start();
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    idle.stop();

    if (timedOut)
        throw NetworkError::urlError(NetworkError::timedOut);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            throw NetworkError::fromQt(reply->error(), reply->errorString());
        throw FeedbackServiceError::badResponse(-1);
    }
    reply->readAll();
    const int code = status.toInt();
    if (code < 200 || code > 299)
        throw FeedbackServiceError::badResponse(code);
    qCInfo(lcFeedback).noquote() << u"feedback submitted include_logs=%1 image_count=%2"_s.arg(
        boolText(includeLogs), QString::number(imageCount));
}

} // namespace tavik

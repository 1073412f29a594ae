#include "core/backend/TavikClient.h"

#include "core/async/Concurrent.h"
#include "core/audio/AudioCompression.h"
#include "core/audio/AudioMath.h"
#include "core/backend/AudioFrame.h"
#include "core/backend/AudioPayload.h"
#include "core/backend/BackendTransportSession.h"
#include "core/backend/MeetingRequests.h"
#include "core/backend/NetworkError.h"
#include "core/backend/SpeakerRequests.h"
#include "core/backend/TavikClientError.h"
#include "core/backend/WebSocketHandshakeDelegate.h"
#include "core/backend/WebSocketHandshakeError.h"
#include "core/util/Clock.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QCoro/QCoroSignal>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <stop_token>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

constexpr int maximumErrorBodyCharacters = 2048;
constexpr int shortTimeoutSeconds = 8;
constexpr int discardTimeoutSeconds = 15;
constexpr int retryTimeoutSeconds = 60;
constexpr int finishTimeoutSeconds = 300;
constexpr std::chrono::seconds handshakeTimeout{8};
constexpr int maximumRedirects = 16;
constexpr qint64 slowAudioSendMs = 80;
const QString explicitSampleProfile = u"explicit-sample-v1"_s;

struct HttpResult {
    QByteArray data;
    int statusCode = 0;
};

std::optional<QString> strictUtf8(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The first `limit` user-perceived characters (extended grapheme clusters).
QString leadingGraphemes(const QString &text, int limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype end = 0;
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
        ++count;
    }
    return text.left(end);
}

bool isTransientStatus(int status)
{
    return status == 502 || status == 503 || status == 504;
}

// Qt files an answer with a failure status under many error codes (400 and 418 as protocol
// errors, 407 as a proxy's); whenever a status arrived it is an answer, unless the transfer itself
// failed: the network-layer codes and the proxy's own connection failures.
bool isHttpAnswer(QNetworkReply::NetworkError error)
{
    using E = QNetworkReply::NetworkError;
    const int code = int(error);
    if (code >= 1 && code <= 99)
        return false;
    switch (error) {
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyTimeoutError:
    case E::UnknownProxyError:
        return false;
    default:
        return true;
    }
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host()
        && a.port(a.scheme() == u"https"_s ? 443 : 80) == b.port(b.scheme() == u"https"_s ? 443 : 80);
}

QString sequencesText(const std::map<QString, qint64> &sequences)
{
    QStringList parts;
    for (const auto &[source, seq] : sequences)
        parts.append(u"\""_s + source + u"\": "_s + QString::number(seq));
    return u"["_s + parts.join(u", "_s) + u"]"_s;
}

QByteArray encodeBody(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}


JsonDecodingError dataCorrupted(const QString &description)
{
    return JsonDecodingError(JsonDecodingError::Case::dataCorrupted, QString(), description);
}

} // namespace

// What a request needs of its client, copied into the request's frame: a request keeps the
// transport only weakly, so that the client's owner decides when it ends.
struct TavikClient::Request {
    QUrl serverURL;
    std::optional<QString> apiKey;
    std::weak_ptr<BackendTransportSession> transport;

    QCoro::Task<HttpResult> data(QString path, QString method, std::optional<QByteArray> body, int timeoutSeconds,
                                 CancelToken token) const;

    template<typename Response>
    QCoro::Task<Response> decoded(QString path, QString method, std::optional<QByteArray> body, int timeoutSeconds,
                                  CancelToken token, QLatin1StringView responseType) const
    {
        const HttpResult result = co_await data(path, method, std::move(body), timeoutSeconds, token);
        try {
            co_return json::decode<Response>(result.data);
        } catch (const JsonDecodingError &error) {
            qCCritical(lcTransport).noquote()
                << u"http JSON decode failed method=%1 path=%2 status=%3 response_type=%4 bytes=%5 error=%6"_s.arg(
                       method, path, QString::number(result.statusCode), responseType,
                       QString::number(result.data.size()), error.description());
            throw;
        }
    }

    QCoro::Task<SpeakerCorrectionCapability> capability(CancelToken token) const
    {
        co_return co_await decoded<SpeakerCorrectionCapability>(u"/health"_s, u"GET"_s, std::nullopt,
                                                                shortTimeoutSeconds, token,
                                                                QLatin1StringView("SpeakerCorrectionCapability"));
    }
};

QCoro::Task<HttpResult> TavikClient::Request::data(QString path, QString method, std::optional<QByteArray> body,
                                                   int timeoutSeconds, CancelToken token) const
{
    const QUrl reference(path, QUrl::StrictMode);
    if (path.isEmpty() || !reference.isValid())
        throw NetworkError::urlError(NetworkError::badURL, path);
    const QUrl url = serverURL.resolved(reference);
    if (!url.isValid() || url.host().isEmpty())
        throw NetworkError::urlError(NetworkError::badURL, path);
    const QString urlText = url.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded);

    Clock &clock = Clock::system();
    const Clock::MonotonicTime start = clock.monotonicNow();
    qCDebug(lcTransport).noquote() << u"http request method=%1 url=%2"_s.arg(method, urlText);

    const auto transportFailed = [&](const NetworkError &error) {
        qCCritical(lcTransport).noquote()
            << u"http transport failed method=%1 url=%2 elapsed_ms=%3 domain=%4 code=%5 error=%6"_s.arg(
                   method, urlText, QString::number(clock.elapsedMs(start)), error.domain(),
                   QString::number(error.code()), error.description());
        return error;
    };

    // Redirects are followed here, not by Qt (whose 6.4 ends a chain of two hops as an error):
    // a credential never follows a redirect to another origin, nothing goes from https to http,
    // and a chain longer than maximumRedirects (a loop runs into it) ends as too many redirects.
    // A refused redirect reaches the caller as the answer it is.
    QUrl current = url;
    QByteArray verb = method.toLatin1();
    std::optional<QByteArray> payload = std::move(body);
    int hops = 0;
    const bool carriesCredential = apiKey.has_value();
    while (true) {
        QNetworkRequest request(current);
        if (apiKey)
            request.setRawHeader("authorization", "Bearer " + apiKey->toUtf8());
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (payload)
            request.setRawHeader("content-type", "application/json");

        QPointer<QNetworkReply> reply;
        {
            const std::shared_ptr<BackendTransportSession> session = transport.lock();
            if (!session || token.isCancelled())
                throw transportFailed(NetworkError::urlError(NetworkError::cancelled));
            if (payload) {
                reply = session->manager().sendCustomRequest(request, verb, *payload);
            } else {
                reply = session->manager().sendCustomRequest(request, verb, static_cast<QIODevice *>(nullptr));
            }
        }
        // Whatever ends this step, the reply no longer calls into it.
        const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply.data(), [](QNetworkReply *r) {
            r->disconnect();
            qDeleteAll(r->findChildren<QTimer *>(Qt::FindDirectChildrenOnly));
            if (r->isRunning())
                r->abort();
            r->deleteLater();
        });

        // The time-out is an idle time-out: it restarts whenever bytes move. A precise timer,
        // since Qt's default coarse one may fire up to 5 % early.
        bool timedOut = false;
        auto *idle = new QTimer(reply);
        idle->setSingleShot(true);
        idle->setTimerType(Qt::PreciseTimer);
        idle->setInterval(timeoutSeconds * 1000);
        QObject::connect(idle, &QTimer::timeout, reply, [&timedOut, r = reply.data()] {
            timedOut = true;
            r->abort();
        });
        const auto restart = [idle] { idle->start(); };
        QObject::connect(reply, &QNetworkReply::downloadProgress, idle, restart);
        QObject::connect(reply, &QNetworkReply::uploadProgress, idle, restart);
        idle->start();

        // Cancellation may be asked from any thread; the abort runs on the reply's own.
        std::stop_callback onCancel(token.stopToken(), [r = reply] {
            QMetaObject::invokeMethod(r, [r] { if (r) r->abort(); }, Qt::QueuedConnection);
        });

        if (!reply->isFinished())
            co_await qCoro(reply.data(), &QNetworkReply::finished);
        idle->stop();

        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QNetworkReply::NetworkError failure = reply->error();
        if (timedOut)
            throw transportFailed(NetworkError::urlError(NetworkError::timedOut));
        if (!statusAttribute.isValid() || !isHttpAnswer(failure)) {
            if (failure == QNetworkReply::NoError)
                throw TavikClientError::invalidHTTPResponse();
            throw transportFailed(NetworkError::fromQt(failure, reply->errorString()));
        }

        const int status = statusAttribute.toInt();
        const QByteArray data = reply->readAll();
        qCInfo(lcTransport).noquote() << u"http response method=%1 url=%2 status=%3 bytes=%4 elapsed_ms=%5"_s.arg(
            method, current.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded), QString::number(status),
            QString::number(data.size()), QString::number(clock.elapsedMs(start)));
        if (status >= 200 && status <= 299)
            co_return HttpResult{data, status};

        const QByteArray location = reply->rawHeader("location");
        if (isRedirectStatus(status) && !location.isEmpty()) {
            const QUrl target = current.resolved(QUrl::fromEncoded(location));
            const bool downgrade = current.scheme() == u"https"_s && target.scheme() != u"https"_s;
            const bool leavesHome = carriesCredential && !sameOrigin(url, target);
            const bool followable = target.isValid() && (target.scheme() == u"http"_s || target.scheme() == u"https"_s);
            if (followable && !downgrade && !leavesHome) {
                if (++hops > maximumRedirects)
                    throw transportFailed(NetworkError::urlError(NetworkError::httpTooManyRedirects));
                current = target;
                // As browsers do: 303, and 301/302 after a POST, go on as a GET without the body.
                if (status == 303 || ((status == 301 || status == 302) && verb == "POST")) {
                    verb = "GET";
                    payload.reset();
                }
                continue;
            }
        }

        if (const std::optional<QString> text = strictUtf8(data)) {
            const QString cut = leadingGraphemes(*text, maximumErrorBodyCharacters);
            qCCritical(lcTransport).noquote()
                << u"http failed method=%1 url=%2 status=%3 body=%4"_s.arg(method, urlText, QString::number(status), cut);
            throw TavikClientError::httpStatus(status, cut);
        }
        qCCritical(lcTransport).noquote() << u"http error body was not UTF-8 method=%1 url=%2 status=%3 bytes=%4"_s.arg(
            method, urlText, QString::number(status), QString::number(data.size()));
        throw TavikClientError::invalidUTF8Response(status);
    }
}

TavikClient::TavikClient(QUrl serverURL, std::optional<QString> apiKey, BackendNetworkRoute networkRoute)
    : m_serverURL(std::move(serverURL)),
      m_networkRoute(networkRoute),
      m_apiKey(std::move(apiKey)),
      m_transport(std::make_shared<BackendTransportSession>(networkRoute))
{
}

TavikClient::TavikClient(const BackendConnectionConfiguration &configuration)
    : TavikClient(configuration.serverURL, configuration.apiKey, configuration.networkRoute)
{
}

TavikClient::Request TavikClient::request() const
{
    return Request{m_serverURL, m_apiKey, m_transport};
}

QString TavikClient::pathSegment(const QString &identifier)
{
    // URLs treat "." and ".." as steps along the path even when percent-encoded, and an empty
    // identifier would name the whole collection ("/meetings/").
    if (identifier.isEmpty())
        throw NetworkError::urlError(NetworkError::badURL, u"empty identifier"_s);
    if (identifier == u"."_s || identifier == u".."_s)
        throw NetworkError::urlError(NetworkError::badURL, u"identifier is not a path segment"_s);
    return QString::fromLatin1(QUrl::toPercentEncoding(identifier));
}

bool TavikClient::isTransientStartupError(const std::exception &error)
{
    if (const auto *client = dynamic_cast<const TavikClientError *>(&error))
        return client->kind() == TavikClientError::Case::httpStatus && isTransientStatus(client->statusCode());
    if (const auto *handshake = dynamic_cast<const WebSocketHandshakeError *>(&error))
        return handshake->timedOut() || (handshake->statusCode() && isTransientStatus(*handshake->statusCode()));
    if (const auto *network = dynamic_cast<const NetworkError *>(&error)) {
        if (network->domain() != NetworkError::urlDomain)
            return false;
        switch (network->code()) {
        case NetworkError::timedOut:
        case NetworkError::cannotFindHost:
        case NetworkError::cannotConnectToHost:
        case NetworkError::networkConnectionLost:
        case NetworkError::dnsLookupFailed:
        case NetworkError::notConnectedToInternet:
            return true;
        default:
            return false;
        }
    }
    return false;
}

bool TavikClient::isTransientStartupError(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return isTransientStartupError(e);
    } catch (...) {
    }
    return false;
}

QCoro::Task<HealthResponse> TavikClient::health(CancelToken token) const
{
    const Request r = request();
    const HealthResponse health = co_await r.decoded<HealthResponse>(
        u"/health"_s, u"GET"_s, std::nullopt, shortTimeoutSeconds, token, QLatin1StringView("HealthResponse"));
    health.validateContract();
    qCInfo(lcTransport).noquote()
        << u"validated health contract version=%1 revision=%2 revision_source=%3 profile=%4 profile_source=%5 "
           u"mode=%6 utterance_mode=%7 frame_ms=%8"_s.arg(
               QString::number(health.health_contract_version), health.deployment_revision,
               health.deployment_revision_source, health.config_profile, health.config_profile_source,
               health.engine_mode, health.utterance_assembly.mode, QString::number(health.utterance_assembly.frame_ms));
    co_return health;
}

QCoro::Task<QString> TavikClient::createMeeting(QString sourceLang, QString targetLang, CancelToken token) const
{
    const Request r = request();
    const QByteArray body = encodeBody(CreateMeetingRequest{sourceLang, targetLang}.toJson());
    const auto response = co_await r.decoded<CreateMeetingResponse>(
        u"/meetings"_s, u"POST"_s, body,
        shortTimeoutSeconds, token, QLatin1StringView("CreateMeetingResponse"));
    qCInfo(lcTransport).noquote()
        << u"created meeting id=%1 source=%2 target=%3"_s.arg(response.meeting_id, sourceLang, targetLang);
    co_return response.meeting_id;
}

QCoro::Task<MeetingSummary> TavikClient::finishMeeting(QString meetingID, std::map<QString, qint64> lastSequences,
                                                       bool generateSummary, CancelToken token) const
{
    const Request r = request();
    const QString path = u"/meetings/"_s + pathSegment(meetingID) + u"/finish"_s;
    const QByteArray body = encodeBody(FinishMeetingRequest{lastSequences, generateSummary}.toJson());
    const MeetingSummary summary = co_await r.decoded<MeetingSummary>(
        path, u"POST"_s,
        body, finishTimeoutSeconds, token,
        QLatin1StringView("MeetingSummary"));
    qCInfo(lcTransport).noquote()
        << u"finished meeting id=%1 generate_summary=%2 response_contains_summary=%3 last_sequences=%4"_s.arg(
               meetingID, boolText(generateSummary), boolText(summary.containsGeneratedSummary()),
               sequencesText(lastSequences));
    co_return summary;
}

QCoro::Task<FinalizationStatus> TavikClient::finalizationStatus(QString meetingID, CancelToken token) const
{
    const Request r = request();
    const QString path = u"/meetings/"_s + pathSegment(meetingID) + u"/finalization-status"_s;
    const FinalizationStatus status = co_await r.decoded<FinalizationStatus>(
        path, u"GET"_s, std::nullopt,
        shortTimeoutSeconds, token, QLatin1StringView("FinalizationStatus"));
    qCDebug(lcTransport).noquote() << u"loaded finalization status id=%1 stage=%2"_s.arg(meetingID, status.stage);
    co_return status;
}

QCoro::Task<SummaryMetrics> TavikClient::summaryMetrics(QString meetingID, qint64 days, CancelToken token) const
{
    if (days < 1 || days > 90)
        throw TavikClientError::invalidSummaryMetricsWindow(days);
    const Request r = request();
    const QString path = u"/meetings/"_s + pathSegment(meetingID) + u"/summary-metrics?days="_s + QString::number(days);
    const SummaryMetrics metrics = co_await r.decoded<SummaryMetrics>(
        path, u"GET"_s,
        std::nullopt, shortTimeoutSeconds, token, QLatin1StringView("SummaryMetrics"));
    qCInfo(lcTransport).noquote() << u"loaded summary metrics id=%1 window_days=%2 first_attempt_samples=%3"_s.arg(
        meetingID, QString::number(metrics.window_days), QString::number(metrics.first_attempt_sample_count));
    co_return metrics;
}

QCoro::Task<void> TavikClient::discardMeeting(QString meetingID, CancelToken token) const
{
    const Request r = request();
    Clock &clock = Clock::system();
    const Clock::MonotonicTime start = clock.monotonicNow();
    const QString path = u"/meetings/"_s + pathSegment(meetingID);
    co_await r.data(path, u"DELETE"_s, std::nullopt, discardTimeoutSeconds, token);
    qCInfo(lcTransport).noquote()
        << u"discarded meeting id=%1 elapsed_ms=%2"_s.arg(meetingID, QString::number(clock.elapsedMs(start)));
}

QCoro::Task<bool> TavikClient::meetingExists(QString meetingID, CancelToken token) const
{
    try {
        co_await listSegments(meetingID, token);
    } catch (const TavikClientError &error) {
        if (error.kind() == TavikClientError::Case::httpStatus && error.statusCode() == 404)
            co_return false;
        throw;
    }
    co_return true;
}

QCoro::Task<std::vector<Segment>> TavikClient::listSegments(QString meetingID, CancelToken token) const
{
    const Request r = request();
    const QString path = u"/meetings/"_s + pathSegment(meetingID) + u"/segments"_s;
    SegmentsResponse response = co_await r.decoded<SegmentsResponse>(
        path, u"GET"_s, std::nullopt, shortTimeoutSeconds, token,
        QLatin1StringView("SegmentsResponse"));
    qCInfo(lcTransport).noquote()
        << u"loaded final segments meeting=%1 count=%2"_s.arg(meetingID, QString::number(response.segments.size()));
    co_return std::move(response.segments);
}

QCoro::Task<MeetingSummary> TavikClient::getSummary(QString meetingID, CancelToken token) const
{
    const Request r = request();
    const QString path = u"/meetings/"_s + pathSegment(meetingID) + u"/summary"_s;
    const MeetingSummary summary = co_await r.decoded<MeetingSummary>(
        path, u"GET"_s, std::nullopt, shortTimeoutSeconds, token,
        QLatin1StringView("MeetingSummary"));
    qCInfo(lcTransport).noquote()
        << u"loaded meeting summary id=%1 citations=%2"_s.arg(meetingID, QString::number(summary.citations.size()));
    co_return summary;
}

QCoro::Task<QString> TavikClient::exportMarkdown(QString meetingID, CancelToken token) const
{
    const Request r = request();
    const QString path = u"/meetings/"_s + pathSegment(meetingID) + u"/export.md"_s;
    const HttpResult result = co_await r.data(path, u"GET"_s, std::nullopt, shortTimeoutSeconds, token);
    const std::optional<QString> text = strictUtf8(result.data);
    if (!text) {
        qCCritical(lcTransport).noquote() << u"http UTF-8 decode failed method=GET path=%1 status=%2 bytes=%3"_s.arg(
            path, QString::number(result.statusCode), QString::number(result.data.size()));
        throw TavikClientError::invalidUTF8Response(result.statusCode);
    }
    qCInfo(lcTransport).noquote()
        << u"exported meeting markdown id=%1 bytes=%2"_s.arg(meetingID, QString::number(result.data.size()));
    co_return *text;
}

QCoro::Task<Segment> TavikClient::retrySegmentTranslation(qint64 segmentID, CancelToken token) const
{
    const Request r = request();
    const QString path = u"/segments/"_s + QString::number(segmentID) + u"/translation/retry"_s;
    const auto response = co_await r.decoded<TranslationRetryResponse>(
        path, u"POST"_s, std::nullopt,
        retryTimeoutSeconds, token, QLatin1StringView("TranslationRetryResponse"));
    qCInfo(lcTransport).noquote() << u"manual translation retry completed segment=%1 retried=%2"_s.arg(
        QString::number(segmentID), boolText(response.retried));
    co_return response.segment;
}

QCoro::Task<void> TavikClient::renameSpeakers(QString meetingID, std::map<QString, QString> mapping,
                                              CancelToken token) const
{
    const Request r = request();
    const QString path = u"/meetings/"_s + pathSegment(meetingID) + u"/speakers"_s;
    const QByteArray body = encodeBody(SpeakerMappingRequest{mapping}.toJson());
    co_await r.data(path, u"PATCH"_s,
                    body, shortTimeoutSeconds, token);
    qCInfo(lcTransport).noquote()
        << u"renamed meeting speakers id=%1 count=%2"_s.arg(meetingID, QString::number(mapping.size()));
}

QCoro::Task<Segment> TavikClient::updateSpeaker(qint64 segmentID, QString speaker, CancelToken token) const
{
    const Request r = request();
    const SpeakerCorrectionCapability capability = co_await r.capability(token);
    if (capability.manual_speaker_corrections != true) {
        qCCritical(lcTransport).noquote() << u"manual speaker correction rejected: backend capability unavailable"_s;
        throw TavikClientError::speakerCorrectionUnsupported();
    }
    const QString path = u"/segments/"_s + QString::number(segmentID) + u"/speaker"_s;
    const QByteArray body = encodeBody(SpeakerUpdateRequest{speaker}.toJson());
    const auto response = co_await r.decoded<SpeakerUpdateResponse>(
        path, u"PATCH"_s,
        body, shortTimeoutSeconds, token,
        QLatin1StringView("SpeakerUpdateResponse"));
    if (response.segment.id != segmentID)
        throw dataCorrupted(u"Speaker update returned a different segment"_s);
    qCInfo(lcTransport).noquote() << u"corrected segment speaker segment=%1"_s.arg(QString::number(segmentID));
    co_return response.segment;
}

QCoro::Task<SpeakerMemoryLibrary> TavikClient::speakerMemoryLibrary(CancelToken token) const
{
    const Request r = request();
    const SpeakerCorrectionCapability capability = co_await r.capability(token);
    if (!capability.speaker_memory || !capability.speaker_memory->enabled)
        co_return SpeakerMemoryLibrary{false, {}};
    if (capability.speaker_memory->profile != explicitSampleProfile)
        throw TavikClientError::speakerMemoryUnsupported();
    auto response = co_await r.decoded<RememberedPeopleResponse>(u"/speaker-memory/people"_s, u"GET"_s, std::nullopt,
                                                                 shortTimeoutSeconds, token,
                                                                 QLatin1StringView("RememberedPeopleResponse"));
    co_return SpeakerMemoryLibrary{true, std::move(response.people)};
}

QCoro::Task<void> TavikClient::rememberVoice(qint64 segmentID, QString name, std::optional<QString> personID,
                                             CancelToken token) const
{
    const Request r = request();
    const SpeakerCorrectionCapability capability = co_await r.capability(token);
    if (!capability.speaker_memory || !capability.speaker_memory->enabled
        || capability.speaker_memory->profile != explicitSampleProfile)
        throw TavikClientError::speakerMemoryUnsupported();
    const QString path = u"/segments/"_s + QString::number(segmentID) + u"/speaker-memory"_s;
    const QByteArray body = encodeBody(VoiceEnrollmentRequest{name, personID}.toJson());
    const auto response = co_await r.decoded<VoiceEnrollmentResponse>(
        path, u"POST"_s,
        body, shortTimeoutSeconds, token,
        QLatin1StringView("VoiceEnrollmentResponse"));
    const bool sameName = response.display_name.normalized(QString::NormalizationForm_D)
        == name.normalized(QString::NormalizationForm_D);
    if (response.person_id.isEmpty() || response.sample_id.isEmpty() || !sameName
        || (personID && response.person_id != *personID))
        throw dataCorrupted(u"Voice enrollment returned a different identity"_s);
    qCInfo(lcTransport).noquote() << u"voice explicitly enrolled segment=%1"_s.arg(QString::number(segmentID));
}

QCoro::Task<void> TavikClient::forgetPerson(QString personID, CancelToken token) const
{
    const Request r = request();
    const QString path = u"/speaker-memory/people/"_s + pathSegment(personID);
    co_await r.data(path, u"DELETE"_s, std::nullopt,
                    shortTimeoutSeconds, token);
    qCInfo(lcTransport).noquote() << u"voice person deleted id=%1"_s.arg(personID);
}

QCoro::Task<void> TavikClient::renameRememberedPerson(QString personID, QString name, CancelToken token) const
{
    const Request r = request();
    const QString path = u"/speaker-memory/people/"_s + pathSegment(personID);
    const QByteArray body = encodeBody(VoiceEnrollmentRequest{name, std::nullopt}.toJson());
    co_await r.data(path, u"PATCH"_s,
                    body, shortTimeoutSeconds, token);
}

QCoro::Task<SpeakerMemoryDiagnosis> TavikClient::speakerMemoryDiagnosis(qint64 segmentID, CancelToken token) const
{
    const Request r = request();
    co_return co_await r.decoded<SpeakerMemoryDiagnosis>(
        u"/segments/"_s + QString::number(segmentID) + u"/speaker-memory"_s, u"GET"_s, std::nullopt,
        shortTimeoutSeconds, token, QLatin1StringView("SpeakerMemoryDiagnosis"));
}

namespace {

QString secondsText(std::chrono::nanoseconds duration)
{
    return QString::number(std::chrono::duration<double>(duration).count(), 'g', 6) + u" seconds"_s;
}

} // namespace

QCoro::Task<std::unique_ptr<WebSocketChannel>> TavikClient::audioSocket(CancelToken token) const
{
    const QUrl url = AudioMath::webSocketURL(m_serverURL, u"/ws/audio"_s);
    auto task = openWebSocket(url, u"audio"_s, token);
    co_return co_await task;
}

QCoro::Task<std::unique_ptr<WebSocketChannel>> TavikClient::subtitleSocket(QString meetingID, CancelToken token) const
{
    // The identifier is one percent-encoded segment, so that it cannot name another path.
    QUrl url = AudioMath::webSocketURL(m_serverURL, u"/ws/subtitles/"_s);
    url.setPath(u"/ws/subtitles/"_s + pathSegment(meetingID), QUrl::TolerantMode);
    auto task = openWebSocket(url, u"subtitles"_s, token);
    co_return co_await task;
}

QCoro::Task<std::unique_ptr<WebSocketChannel>> TavikClient::openWebSocket(QUrl url, QString channelName,
                                                                          CancelToken token) const
{
    QNetworkRequest request(url);
    if (m_apiKey)
        request.setRawHeader("authorization", "Bearer " + m_apiKey->toUtf8());
    request.setTransferTimeout(int(std::chrono::milliseconds(handshakeTimeout).count()));
    const BackendNetworkRoute route = m_networkRoute;
    const QString routeText = BackendNetworkRoutes::rawValue(route);
    const QString path = url.path(QUrl::FullyEncoded);
    auto channel = std::make_unique<WebSocketChannel>(request, route);
    m_transport->track(*channel);

    Clock &clock = Clock::system();
    const Clock::MonotonicTime start = clock.monotonicNow();
    qCInfo(lcTransport).noquote()
        << u"websocket handshake starting channel=%1 route=%2 path=%3"_s.arg(channelName, routeText, path);
    try {
        auto wait = WebSocketHandshakeDelegate::waitUntilOpen(
            *channel, WebSocketHandshakeDelegate::Context{channelName, route, path}, handshakeTimeout, token);
        const std::optional<QString> protocol = co_await wait;
        qCInfo(lcTransport).noquote()
            << u"websocket handshake ready channel=%1 route=%2 path=%3 protocol=%4 elapsed_ms=%5"_s.arg(
                   channelName, routeText, path, protocol.value_or(u"none"_s), QString::number(clock.elapsedMs(start)));
        co_return std::move(channel);
    } catch (const std::exception &error) {
        std::optional<int> status;
        QString domain = u"tavik"_s;
        long long code = 0;
        QString failedPath = path;
        QString text = QString::fromUtf8(error.what());
        if (const auto *handshake = dynamic_cast<const WebSocketHandshakeError *>(&error)) {
            status = handshake->statusCode();
            domain = handshake->errorDomain();
            code = handshake->errorCode();
            failedPath = handshake->path();
        } else if (const auto *network = dynamic_cast<const NetworkError *>(&error)) {
            domain = network->domain();
            code = network->code();
        }
        if (const auto *described = dynamic_cast<const Error *>(&error))
            text = described->description();
        qCCritical(lcTransport).noquote()
            << u"websocket handshake failed channel=%1 route=%2 path=%3 status=%4 elapsed_ms=%5 domain=%6 code=%7 "
               u"error=%8"_s.arg(channelName, routeText, failedPath, QString::number(status.value_or(-1)),
                                 QString::number(clock.elapsedMs(start)), domain, QString::number(code), text);
        channel->cancel(QWebSocketProtocol::CloseCodeGoingAway);
        throw;
    }
}

QCoro::Task<QByteArray> TavikClient::receiveData(WebSocketChannel &channel)
{
    auto next = channel.receive();
    const WebSocketMessage message = co_await next;
    co_return message.data;
}

QCoro::Task<SubtitleMessage> TavikClient::receiveSubtitle(WebSocketChannel &channel)
{
    auto next = receiveData(channel);
    const QByteArray data = co_await next;
    try {
        co_return decodeSubtitleMessage(data);
    } catch (const JsonDecodingError &error) {
        qCCritical(lcTransport).noquote() << u"subtitle websocket decode failed bytes=%1 error=%2"_s.arg(
            QString::number(data.size()), error.description());
        throw;
    }
}

QCoro::Task<AudioStatusMessage> TavikClient::receiveAudioStatus(WebSocketChannel &channel)
{
    auto next = receiveData(channel);
    const QByteArray data = co_await next;
    try {
        co_return json::decode<AudioStatusMessage>(data);
    } catch (const JsonDecodingError &error) {
        qCCritical(lcTransport).noquote() << u"audio status decode failed bytes=%1 error=%2"_s.arg(
            QString::number(data.size()), error.description());
        throw;
    }
}

QCoro::Task<void> TavikClient::sendAudio(WebSocketChannel &channel, QString meetingID, QString source,
                                         QByteArray pcm16, qint64 sampleRate, qint64 seq, qint64 startMs,
                                         qint64 endMs, qint64 capturedAtMs,
                                         std::shared_ptr<ChunkEncoding> encodedAhead) const
{
    QPointer<WebSocketChannel> target(&channel);
    Clock &clock = Clock::system();
    const Clock::MonotonicTime t0 = clock.monotonicNow();

    struct Prepared {
        QByteArray frame;
        QString encoding;
        qsizetype audioBytes = 0;
    };
    // Compression (Opus above all) and framing stay off the main thread.
    auto prepare = runConcurrently([=, &clock]() -> Prepared {
        const EncodedPCM16 encoded = encodedAhead && encodedAhead->isFor(pcm16, sampleRate)
                                         ? encodedAhead->result()
                                         : AudioCompression::encodePCM16(pcm16, sampleRate);
        AudioPayload header{meetingID, source, sampleRate, seq, startMs, endMs, capturedAtMs, clock.wallNowMs(),
                            encoded.encoding, encoded.uncompressedByteCount, std::nullopt, std::nullopt};
        if (encoded.opusLeadingFrames)
            header.opus_leading_frames = *encoded.opusLeadingFrames;
        if (encoded.opusTrailingFrames)
            header.opus_trailing_frames = *encoded.opusTrailingFrames;
        const QByteArray headerBytes = QJsonDocument(header.toJson()).toJson(QJsonDocument::Compact);
        if (headerBytes.isEmpty())
            throw TavikClientError::cannotEncodePayload();
        return Prepared{AudioFrame::encode(headerBytes, encoded.data), encoded.encoding, encoded.data.size()};
    });
    const Prepared prepared = co_await prepare;
    const Clock::MonotonicTime t1 = clock.monotonicNow();

    qCDebug(lcTransport).noquote()
        << u"sending audio meeting=%1 source=%2 seq=%3 encoding=%4 frame_bytes=%5 audio_bytes=%6 pcm_bytes=%7 "
           u"start_ms=%8 end_ms=%9"_s.arg(meetingID, source, QString::number(seq), prepared.encoding,
                                         QString::number(prepared.frame.size()), QString::number(prepared.audioBytes),
                                         QString::number(pcm16.size()), QString::number(startMs), QString::number(endMs));
    if (!target)
        throw NetworkError::urlError(NetworkError::cancelled);
    auto send = target->sendBinary(prepared.frame);
    co_await send;
    const Clock::MonotonicTime t2 = clock.monotonicNow();

    const auto encodingTime = t1 - t0;
    const auto sendTime = t2 - t1;
    const auto slow = std::chrono::milliseconds(slowAudioSendMs);
    if (encodingTime >= slow || sendTime >= slow) {
        qCCritical(lcTransport).noquote()
            << u"audio send slow meeting=%1 source=%2 seq=%3 frame_bytes=%4 encoding_time=%5 send_time=%6"_s.arg(
                   meetingID, source, QString::number(seq), QString::number(prepared.frame.size()),
                   secondsText(encodingTime), secondsText(sendTime));
    }
}

} // namespace tavik

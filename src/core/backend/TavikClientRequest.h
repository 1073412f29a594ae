#pragma once

// What the client's three parts share: the request of one HTTP call, its answer and its limits.
// Private to TavikClient*.cpp.
#include "core/backend/TavikClient.h"

#include "core/backend/SpeakerRequests.h"
#include "core/backend/TavikClientError.h"
#include "core/util/Clock.h"
#include "core/util/Json.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace tavik {

namespace client_limits {
inline constexpr int shortTimeoutSeconds = 8;
inline constexpr int discardTimeoutSeconds = 15;
inline constexpr int retryTimeoutSeconds = 60;
inline constexpr int finishTimeoutSeconds = 300;
} // namespace client_limits

struct HttpResult {
    QByteArray data;
    int statusCode = 0;
};

// The text of an answer when it is strictly UTF-8.
std::optional<QString> strictUtf8(const QByteArray &data);

// What a request needs of its client, copied into the request's frame: a request keeps the
// transport only weakly, so that the client's owner decides when it ends.
struct TavikClient::Request {
    QUrl serverURL;
    std::optional<QString> apiKey;
    std::weak_ptr<BackendTransportSession> transport;
    Clock *clock = nullptr;

    // An answer over `maximumBytes` fails with TavikClientError::messageTooLarge, unread.
    QCoro::Task<HttpResult> data(QString path, QString method, std::optional<QByteArray> body, int timeoutSeconds,
                                 CancelToken token, qint64 maximumBytes = TavikClientError::maximumMessageBytes) const;

    template<typename Response>
    QCoro::Task<Response> decoded(QString path, QString method, std::optional<QByteArray> body, int timeoutSeconds,
                                  CancelToken token, QLatin1StringView responseType,
                                  qint64 maximumBytes = TavikClientError::maximumMessageBytes) const
    {
        const HttpResult result = co_await data(path, method, std::move(body), timeoutSeconds, token, maximumBytes);
        try {
            co_return json::decode<Response>(result.data);
        } catch (const JsonDecodingError &error) {
            logDecodingFailure(method, path, result, responseType, error);
            throw;
        }
    }
    static void logDecodingFailure(const QString &method, const QString &path, const HttpResult &result,
                                   QLatin1StringView responseType, const JsonDecodingError &error);

    QCoro::Task<SpeakerCorrectionCapability> capability(CancelToken token) const
    {
        co_return co_await decoded<SpeakerCorrectionCapability>(u"/health"_s, u"GET"_s, std::nullopt,
                                                                client_limits::shortTimeoutSeconds, token,
                                                                QLatin1StringView("SpeakerCorrectionCapability"));
    }
};

} // namespace tavik

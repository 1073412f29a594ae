/*
 * Small builders that turn a status, an error text or an empty result into the backend's response,
 * and two readers that check what a request brings in before a route uses it.
 */
#pragma once

#include "StandinBackend.h"

#include "core/util/Json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <optional>

// The stand-in's answers as its routes make them.
namespace tavik::standin {

inline StandinBackend::Response json(int status, const QJsonObject &object)
{
    return {status, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json", {}};
}

inline StandinBackend::Response error(int status, const QString &detail)
{
    return json(status, QJsonObject{{QStringLiteral("detail"), detail}});
}

inline StandinBackend::Response noContent()
{
    return {204, {}, {}, {}};
}

// Decodes a JSON request body as T; a failure becomes the 400 answer in `failure`.
template<typename T>
std::optional<T> decodeBody(const ReceivedRequest &request, StandinBackend::Response &failure)
{
    // The prefix test lets "application/json; charset=utf-8" through; another type is answered
    // with 415, before the body is parsed.
    if (!request.headers.value("content-type").startsWith("application/json")) {
        failure = error(415, QStringLiteral("request body must be application/json"));
        return std::nullopt;
    }
    try {
        return json::decode<T>(request.body);
    } catch (const JsonDecodingError &e) {
        failure = error(400, QStringLiteral("invalid request body: ") + e.description());
        return std::nullopt;
    }
}

// Ids start at 1: "12" gives 12, while "0", "-3", "12x" and a number too large for qint64 give
// nothing.
inline std::optional<qint64> parseId(const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value > 0 ? std::optional(value) : std::nullopt;
}

} // namespace tavik::standin

#pragma once

#include "StandinHttpsServer.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace tavik::standin {

// What the next feedback requests get instead of the normal check and answer.
struct FeedbackMisbehaviour {
    enum class Kind { status, redirect, stall, close };
    Kind kind = Kind::status;
    int status = 500; // for status and redirect
    QByteArray location; // for redirect
    int times = 1;

    static FeedbackMisbehaviour answer(int status) { return {Kind::status, status, {}, 1}; }
    static FeedbackMisbehaviour redirect(QByteArray location, int status = 307)
    {
        return {Kind::redirect, status, std::move(location), 1};
    }
    static FeedbackMisbehaviour stall() { return {Kind::stall, 0, {}, 1}; }
    static FeedbackMisbehaviour close() { return {Kind::close, 0, {}, 1}; }
};

// The feedback service's stand-in: checks every request exactly (method, path, Basic credential,
// multipart form and its parts, the PNGs, the limits), answers 400/401/413 with the reason when
// one fails, and keeps each accepted feedback in a folder of its own under the store. Test-only
// route: POST /_standin/script with one JSON object (see applyScript).
class StandinFeedback {
public:
    static constexpr qsizetype maximumImages = 10;
    static constexpr qsizetype maximumImageBytes = 10 * 1024 * 1024;
    static constexpr qsizetype maximumLogBytes = 2 * 1024 * 1024 + 64 * 1024;

    StandinFeedback(QString user, QString password, QString storeDirectory);

    HttpAnswer handle(const HttpRequest &request);
    void misbehave(FeedbackMisbehaviour misbehaviour) { m_script.append(std::move(misbehaviour)); }
    // {"status": n} | {"redirect": "https://…", "status": 307} | {"stall": true} | {"close": true},
    // each with an optional "times"; an error text, or nothing.
    std::optional<QString> applyScript(const QJsonObject &script);

    // Folders of the accepted feedback, in order.
    const QStringList &accepted() const { return m_accepted; }
    // Every feedback request in order, without its body.
    const QList<HttpRequest> &received() const { return m_received; }

private:
    HttpAnswer check(const HttpRequest &request);
    HttpAnswer keep(const QByteArray &description, const std::optional<QByteArray> &logs,
                    const QList<QByteArray> &images);

    QByteArray m_expectedAuthorization;
    QString m_store;
    QList<FeedbackMisbehaviour> m_script;
    QList<HttpRequest> m_received;
    QStringList m_accepted;
};

} // namespace tavik::standin

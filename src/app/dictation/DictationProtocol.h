#pragma once

#include "core/backend/BackendConnectionConfiguration.h"
#include "core/build/DictationIntegrity.h"
#include "core/util/Json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace tavik {

struct AudioChunk;

// The fixed values of the dictation service's protocol.
namespace DictationProtocol {
inline constexpr std::chrono::milliseconds healthTimeout{8000};
inline constexpr std::chrono::milliseconds openTimeout{60000};
// From the stop to the final result, on the monotonic clock.
inline constexpr std::chrono::milliseconds finalTimeout{30000};
inline constexpr qint64 streamingProtocol = 2;
inline constexpr qint64 healthProtocol = 1;
inline constexpr qint64 sampleRate = 16000;
inline constexpr qint64 frameMs = 200;
inline constexpr qint64 maxAudioMs = 120000;
inline constexpr qsizetype bufferCapacity = 50;
// Larger messages are refused unread: no event of the protocol comes near it.
inline constexpr qsizetype maximumMessageBytes = 1024 * 1024;
// Events received and not yet applied (a paste holds the reading back for a second or so).
inline constexpr qsizetype maximumInboxBytes = 4 * maximumMessageBytes;
// And so many of them, however small: an empty message costs memory too.
inline constexpr qsizetype maximumInboxMessages = 4096;
// A health answer is a few hundred bytes.
inline constexpr qint64 maximumHealthBytes = 64 * 1024;

// "health", or "dictation/health" through the gateway, below the origin. Throws
// DictationError::invalidOrigin.
QUrl healthURL(const DictationServiceConnection &connection);
// ws(s)://…/ws/dictation?protocol=2, or …/dictation/ws/dictation?protocol=2 through the gateway.
// Throws DictationError::invalidOrigin, or NetworkError (badURL) from the address rules.
QUrl streamURL(const DictationServiceConnection &connection);
// A request with the "Authorization" header when the connection has a key and the address is
// https, wss or loopback: a key never crosses the network in the clear.
QNetworkRequest request(const QUrl &url, const DictationServiceConnection &connection,
                        std::chrono::milliseconds timeout);

// Compact JSON of the two client messages.
QByteArray audioMessage(const AudioChunk &chunk);
QByteArray finishMessage();

// Removes C0 controls other than line feed and tab, DEL and the C1 controls: what the service
// says is shown and pasted, never interpreted by a terminal or an application.
QString withoutControlCharacters(const QString &text);
} // namespace DictationProtocol

// The dictation service's health answer: eleven required keys, each of one exact type.
struct DictationHealth {
    QString service;
    qint64 protocolVersion = 0;
    qint64 inlineProtocol = 0;
    QString asrModel;
    QString asrRevision;
    QString polishModel;
    QString polishRevision;
    QString polishSHA256;
    qint64 sampleRate = 0;
    qint64 frameMs = 0;
    qint64 maxAudioMs = 0;

    static DictationHealth fromJson(const JsonObjectReader &reader);
    // Throws DictationError::incompatibleService at the first value that differs from what this
    // client speaks and expects.
    void validate(const DictationIntegrity &expected) const;
};

// One message of the service. Texts arrive without control characters.
struct DictationEvent {
    QString type;
    std::optional<qint64> protocolVersion;
    std::optional<qint64> revision;
    std::optional<QString> raw;
    std::optional<QString> committed;
    std::optional<QString> polished;
    std::optional<QString> message;

    static DictationEvent fromJson(const JsonObjectReader &reader);
    // A message as it came off the socket, text or binary. Throws DictationError::invalidEvent
    // over the size limit, JsonDecodingError when it does not decode.
    static DictationEvent decode(const QByteArray &data);
};

} // namespace tavik

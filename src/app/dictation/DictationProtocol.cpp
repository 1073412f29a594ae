/*
 * Builds the addresses, requests and client messages for talking to the dictation service, and
 * turns the service's answers into checked values. The functions keep no state; each result
 * depends only on its arguments and the protocol constants. An answer passes two stages: parsing
 * settles which keys are there, then for health a separate validate compares the values, so a
 * parsed DictationHealth says nothing yet about compatibility. The four free texts of an event are
 * filtered while it is parsed, so code that reads them later need not filter again.
 */
#include "app/dictation/DictationProtocol.h"

#include "app/dictation/DictationError.h"
#include "core/audio/AudioChunk.h"
#include "core/audio/AudioMath.h"

#include <QJsonDocument>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// An absent text stays absent instead of becoming an empty one, so readers can still tell a
// missing key from an empty value.
std::optional<QString> cleaned(std::optional<QString> text)
{
    if (text)
        *text = DictationProtocol::withoutControlCharacters(*text);
    return text;
}

} // namespace

// Keeps the origin's own path as a prefix: "/a" gives "/a/health", or "/a/dictation/health"
// through the gateway, and an origin without a path gives "/health".
QUrl DictationProtocol::healthURL(const DictationServiceConnection &connection)
{
    QUrl url = connection.origin;
    if (!url.isValid() || url.host().isEmpty())
        throw DictationError::invalidOrigin();
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + (connection.gateway ? u"dictation/health"_s : u"health"_s));
    // A query or fragment left on the configured origin would otherwise travel along with the
    // health request.
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QUrl DictationProtocol::streamURL(const DictationServiceConnection &connection)
{
    QUrl url = AudioMath::webSocketURL(connection.origin,
                                       connection.gateway ? u"/dictation/ws/dictation"_s : u"/ws/dictation"_s);
    QUrlQuery query;
    query.addQueryItem(u"protocol"_s, QString::number(streamingProtocol));
    // Replaces the whole query, so the protocol number is the only parameter sent.
    url.setQuery(query);
    if (!url.isValid() || url.host().isEmpty())
        throw DictationError::invalidOrigin();
    return url;
}

QNetworkRequest DictationProtocol::request(const QUrl &url, const DictationServiceConnection &connection,
                                           std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(int(timeout.count()));
    // A cached answer could describe a service that has since stopped or changed.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    const bool private_ = url.scheme() == u"https"_s || url.scheme() == u"wss"_s
        || BackendConnectionConfiguration::isLoopbackHost(url.host());
    // Over plain http to another host the request is still built, only without the header; the
    // caller is not told.
    if (connection.apiKey && !connection.apiKey->isEmpty() && private_)
        request.setRawHeader("Authorization", "Bearer " + connection.apiKey->toUtf8());
    return request;
}

// JSON cannot carry raw bytes, hence Base64, which grows the audio by a third: 6400 bytes become
// 8536 characters.
QByteArray DictationProtocol::audioMessage(const AudioChunk &chunk)
{
    return QJsonDocument(QJsonObject{{u"type"_s, u"audio"_s},
                                     {u"seq"_s, chunk.seq},
                                     {u"pcm16"_s, QString::fromLatin1(chunk.pcm16.toBase64())}})
        .toJson(QJsonDocument::Compact);
}

QByteArray DictationProtocol::finishMessage()
{
    return QJsonDocument(QJsonObject{{u"type"_s, u"finish"_s}}).toJson(QJsonDocument::Compact);
}

// Works on single UTF-16 units; the removed ranges all lie below the surrogates, so no pair is
// split. Only the control character itself goes: ESC followed by "[0m" leaves "[0m" as plain text,
// and CR LF becomes LF.
QString DictationProtocol::withoutControlCharacters(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // C0 but line feed and tab, DEL and C1 act in terminals; the bidirectional embeddings,
        // overrides and isolates make the pasted text read otherwise than it is.
        const bool control = (unit < 0x20 && unit != u'\n' && unit != u'\t') || (unit >= 0x7f && unit <= 0x9f)
            || (unit >= 0x202a && unit <= 0x202e) || (unit >= 0x2066 && unit <= 0x2069);
        if (!control)
            result.append(c);
    }
    return result;
}

DictationHealth DictationHealth::fromJson(const JsonObjectReader &reader)
{
    DictationHealth health;
    health.service = reader.required<QString>(u"service");
    health.protocolVersion = reader.required<qint64>(u"protocol");
    health.inlineProtocol = reader.required<qint64>(u"inline_protocol");
    health.asrModel = reader.required<QString>(u"asr_model");
    health.asrRevision = reader.required<QString>(u"asr_revision");
    health.polishModel = reader.required<QString>(u"polish_model");
    health.polishRevision = reader.required<QString>(u"polish_revision");
    health.polishSHA256 = reader.required<QString>(u"polish_sha256");
    health.sampleRate = reader.required<qint64>(u"sample_rate");
    health.frameMs = reader.required<qint64>(u"frame_ms");
    health.maxAudioMs = reader.required<qint64>(u"max_audio_ms");
    return health;
}

// The model names are fixed here while revisions and the hash come from `expected`, so changing a
// model means changing both. The error does not say which value differed.
void DictationHealth::validate(const DictationIntegrity &expected) const
{
    const bool compatible = service == u"tavik-dictation"_s && protocolVersion == DictationProtocol::healthProtocol
        && inlineProtocol == DictationProtocol::streamingProtocol && asrModel == u"funasr/paraformer-zh-streaming"_s
        && asrRevision == expected.asrRevision && polishModel == u"Qwen/Qwen3-4B-Instruct-2507"_s
        && polishRevision == expected.polishRevision && polishSHA256 == expected.polishSHA256
        && sampleRate == DictationProtocol::sampleRate && frameMs == DictationProtocol::frameMs
        && maxAudioMs == DictationProtocol::maxAudioMs;
    if (!compatible)
        throw DictationError::incompatibleService();
}

DictationEvent DictationEvent::fromJson(const JsonObjectReader &reader)
{
    DictationEvent event;
    event.type = reader.required<QString>(u"type");
    event.protocolVersion = reader.optional<qint64>(u"protocol");
    event.revision = reader.optional<qint64>(u"revision");
    event.raw = cleaned(reader.optional<QString>(u"raw"));
    event.committed = cleaned(reader.optional<QString>(u"committed"));
    event.polished = cleaned(reader.optional<QString>(u"polished"));
    event.message = cleaned(reader.optional<QString>(u"message"));
    return event;
}

DictationEvent DictationEvent::decode(const QByteArray &data)
{
    // Checked before parsing, so an oversized message costs no decoding; exactly 1048576 bytes
    // still pass.
    if (data.size() > DictationProtocol::maximumMessageBytes)
        throw DictationError::invalidEvent();
    return json::decode<DictationEvent>(data);
}

} // namespace tavik

// The client's realtime side: the two channels' openings, their messages and the audio send.
#include "core/backend/TavikClientRequest.h"

#include "core/async/Concurrent.h"
#include "core/audio/AudioMath.h"
#include "core/backend/AudioFrame.h"
#include "core/backend/AudioPayload.h"
#include "core/backend/BackendTransportSession.h"
#include "core/backend/NetworkError.h"
#include "core/backend/WebSocketHandshakeDelegate.h"
#include "core/backend/WebSocketHandshakeError.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

namespace tavik {

namespace {

// Bounds both the request's transfer timeout and the wait for the handshake.
constexpr std::chrono::seconds handshakeTimeout{8};
// Encoding and sending are held against this separately: 50 ms for each is not slow, 80 ms for
// either one is.
constexpr qint64 slowAudioSendMs = 80;
// Messages the meeting has not taken yet: a few of the largest at most.
constexpr qsizetype realtimeInboxBytes = 4 * TavikClientError::maximumMessageBytes;

// Shared by receiveData's own size check and by throwIfRefused, so that a caller gets the same
// error whichever of them caught the message.
TavikClientError refusedMessage()
{
    return TavikClientError::messageTooLarge(u"a realtime message"_s, TavikClientError::maximumMessageBytes);
}

// A channel that closed itself over its limits ends with that error, not as a dropped connection,
// whichever call saw it first: a message too large, or too many waiting.
void throwIfRefused(const QPointer<WebSocketChannel> &channel)
{
    // Returns when the channel is gone or ended for another reason, and the caller then rethrows
    // the network error it is handling. It has to run before that rethrow, or the refusal would
    // look like a lost connection.
    if (!channel || !channel->closedOverLimits())
        return;
    const WebSocketLimits &limits = channel->limits();
    // Too many waiting bytes and too many waiting messages share one error that names both limits,
    // so only the limit on a single message is told apart.
    if (channel->exceededLimit() != WebSocketLimits::Kind::messageBytes) {
        qCCritical(lcTransport).noquote()
            << u"websocket messages refused over inbox limits limit=%1 inbox_limit=%2 path=%3"_s.arg(
                   QString::number(limits.inboxMessages), QString::number(limits.inboxBytes), channel->path());
        throw TavikClientError::tooManyMessages(limits.inboxMessages, limits.inboxBytes);
    }
    qCCritical(lcTransport).noquote() << u"websocket message refused over limits limit=%1 inbox_limit=%2 path=%3"_s.arg(
        QString::number(TavikClientError::maximumMessageBytes), QString::number(realtimeInboxBytes), channel->path());
    throw refusedMessage();
}

// Gives up to six significant digits without trailing zeros: 93.5 ms becomes "0.0935 seconds".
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
    // The segment arrives already encoded, which TolerantMode keeps. In QUrl's default mode for
    // setPath the percent sign itself would be encoded, and "%2F" would become "%252F".
    url.setPath(u"/ws/subtitles/"_s + pathSegment(meetingID), QUrl::TolerantMode);
    auto task = openWebSocket(url, u"subtitles"_s, token);
    co_return co_await task;
}

// Makes the channel, registers it with the transport session, waits for the handshake and hands
// ownership to the caller. A failure leaves as an exception, and the channel is then destroyed
// with this coroutine. The parameters are taken by value because the coroutine outlives the call
// that started it.
QCoro::Task<std::unique_ptr<WebSocketChannel>> TavikClient::openWebSocket(QUrl url, QString channelName,
                                                                          CancelToken token) const
{
    QNetworkRequest request(url);
    if (m_apiKey)
        request.setRawHeader("authorization", "Bearer " + m_apiKey->toUtf8());
    // Qt takes milliseconds here, so 8 seconds is passed as 8000.
    request.setTransferTimeout(int(std::chrono::milliseconds(handshakeTimeout).count()));
    const BackendNetworkRoute route = m_networkRoute;
    const QString routeText = BackendNetworkRoutes::rawValue(route);
    // The logs get the path alone, without host or query.
    const QString path = url.path(QUrl::FullyEncoded);
    // One message may hold 4 MiB and the waiting ones 16 MiB together, which meets the channel's
    // demand that the inbox hold at least one message of full size.
    auto channel = std::make_unique<WebSocketChannel>(
        request, route, WebSocketLimits{TavikClientError::maximumMessageBytes, realtimeInboxBytes});
    // Tracked before the wait, so that the session already knows a channel that is still
    // connecting.
    m_transport->track(*channel);

    const Clock &clock = *m_clock;
    const Clock::MonotonicTime start = clock.monotonicNow();
    qCInfo(lcTransport).noquote() << u"websocket handshake starting channel=%1 route=%2 path=%3"_s.arg(channelName,
                                                                                                       routeText, path);
    // Every failure is logged once and leaves the channel closed going away.
    const auto failed = [&](std::optional<int> status, const QString &domain, long long code, const QString &failedPath,
                            const QString &text) {
        // A status of -1 stands for a failure that brought no HTTP status.
        qCCritical(lcTransport).noquote()
            << u"websocket handshake failed channel=%1 route=%2 path=%3 status=%4 elapsed_ms=%5 domain=%6 code=%7 "
               u"error=%8"_s.arg(channelName, routeText, failedPath, QString::number(status.value_or(-1)),
                                 QString::number(clock.elapsedMs(start)), domain, QString::number(code), text);
        // On a channel that is not open yet this drops the connection without a close handshake.
        channel->cancel(QWebSocketProtocol::CloseCodeGoingAway);
    };
    try {
        // The handlers below are tried in order, so the one for std::exception comes last. Each
        // logs through failed() and rethrows the same exception, so the caller still sees its real
        // type.
        auto wait = WebSocketHandshakeDelegate::waitUntilOpen(
            *channel, WebSocketHandshakeDelegate::Context{channelName, route, path}, handshakeTimeout, token);
        const std::optional<QString> protocol = co_await wait;
        qCInfo(lcTransport).noquote()
            << u"websocket handshake ready channel=%1 route=%2 path=%3 protocol=%4 elapsed_ms=%5"_s.arg(
                   channelName, routeText, path, protocol.value_or(u"none"_s), QString::number(clock.elapsedMs(start)));
        co_return std::move(channel);
    } catch (const WebSocketHandshakeError &error) {
        failed(error.statusCode(), error.errorDomain(), error.errorCode(), error.path(), error.description());
        throw;
    } catch (const NetworkError &error) {
        failed(std::nullopt, error.domain(), error.code(), path, error.description());
        throw;
    } catch (const std::exception &error) {
        failed(std::nullopt, u"tavik"_s, 0, path, describeError(error));
        throw;
    }
}

QCoro::Task<QByteArray> TavikClient::receiveData(WebSocketChannel &channel)
{
    // The channel may be destroyed during the wait. The guarded pointer then turns null, and the
    // catch block can tell without touching a dead object.
    QPointer<WebSocketChannel> source(&channel);
    auto next = channel.receive();
    WebSocketMessage message;
    try {
        message = co_await next;
    } catch (const NetworkError &) {
        throwIfRefused(source);
        throw;
    }
    // The caller's channel may have been made with other limits, so the size is checked here too.
    // Exactly 4 MiB (4194304 bytes) passes; one byte more is refused.
    if (message.data.size() > TavikClientError::maximumMessageBytes) {
        qCCritical(lcTransport).noquote() << u"websocket message too large bytes=%1 limit=%2"_s.arg(
            QString::number(message.data.size()), QString::number(TavikClientError::maximumMessageBytes));
        throw refusedMessage();
    }
    co_return message.data;
}

// A message that cannot be decoded fails this call only: it has already left the inbox and the
// channel stays as it was, so a further call goes on to the next message.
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

// Takes whatever message comes next on the channel and decodes it as an audio status; as with
// subtitles, a decoding failure does not close the channel.
QCoro::Task<AudioStatusMessage> TavikClient::receiveAudioStatus(WebSocketChannel &channel)
{
    auto next = receiveData(channel);
    const QByteArray data = co_await next;
    try {
        co_return json::decode<AudioStatusMessage>(data);
    } catch (const JsonDecodingError &error) {
        qCCritical(lcTransport).noquote()
            << u"audio status decode failed bytes=%1 error=%2"_s.arg(QString::number(data.size()), error.description());
        throw;
    }
}

// Runs in three steps: get the encoded audio, frame it behind a JSON header, then send it and wait
// until the socket has written it out. The times t0, t1 and t2 mark the borders between them for
// the slow-send log.
QCoro::Task<void> TavikClient::sendAudio(WebSocketChannel &channel, QString meetingID, AudioChunk chunk,
                                         std::shared_ptr<ChunkEncoding> encoding) const
{
    // Encoding may suspend this coroutine, and the channel may be destroyed meanwhile, so it is
    // reached only through this pointer from here on.
    QPointer<WebSocketChannel> target(&channel);
    const Clock &clock = *m_clock;
    const Clock::MonotonicTime t0 = clock.monotonicNow();

    struct Prepared {
        QByteArray frame;
        QString encoding;
        qsizetype audioBytes = 0;
    };
    // Copies the meeting and chunk, so that it can run on a pool thread, but refers to the
    // client's clock. The clock must therefore outlive that work and allow wallNowMs() to be
    // called off the main thread.
    const auto frame = [=, &clock](const EncodedPCM16 &encoded) -> Prepared {
        // The wall clock is read here, once the encoding is done, so the header tells the time of
        // framing apart from the time of capture.
        AudioPayload header{
            meetingID,    chunk.source,       chunk.sampleRate,  chunk.seq,        chunk.startMs,
            chunk.endMs,  chunk.capturedAtMs, clock.wallNowMs(), encoded.encoding, encoded.uncompressedByteCount,
            std::nullopt, std::nullopt};
        // The two Opus counts stay unset unless the encoding reports them, so an absent count is
        // not confused with a count of 0.
        if (encoded.opusLeadingFrames)
            header.opus_leading_frames = *encoded.opusLeadingFrames;
        if (encoded.opusTrailingFrames)
            header.opus_trailing_frames = *encoded.opusTrailingFrames;
        const QByteArray headerBytes = QJsonDocument(header.toJson()).toJson(QJsonDocument::Compact);
        if (headerBytes.isEmpty())
            throw TavikClientError::cannotEncodePayload();
        // The last value is the size of the encoded audio without header or framing, kept for the
        // debug log.
        return Prepared{AudioFrame::encode(headerBytes, encoded.data), encoded.encoding, encoded.data.size()};
    };
    // Waiting for the encoding (compressing it, when nobody did yet) stays off the main thread; a
    // made one is framed here: a few microseconds, where the trip to the pool and back would cost
    // more.
    Prepared prepared;
    if (const std::optional<EncodedPCM16> made = encoding->finished()) {
        prepared = frame(*made);
    } else {
        // The lambda copies the shared pointer, which keeps the encoding alive while the pool
        // works on it.
        auto prepare = runConcurrently([=] { return frame(encoding->result()); });
        prepared = co_await prepare;
    }
    // The first span thus covers encoding, any wait for the pool, and framing.
    const Clock::MonotonicTime t1 = clock.monotonicNow();

    qCDebug(lcTransport).noquote()
        << u"sending audio meeting=%1 source=%2 seq=%3 encoding=%4 frame_bytes=%5 audio_bytes=%6 pcm_bytes=%7 "
           u"start_ms=%8 end_ms=%9"_s.arg(meetingID, chunk.source, QString::number(chunk.seq), prepared.encoding,
                                          QString::number(prepared.frame.size()), QString::number(prepared.audioBytes),
                                          QString::number(chunk.pcm16.size()), QString::number(chunk.startMs),
                                          QString::number(chunk.endMs));
    // A channel that went away during the encoding is reported as a cancellation, not as a lost
    // connection.
    if (!target)
        throw NetworkError::urlError(NetworkError::cancelled);
    // Finishes when the bytes have left the socket's write buffer; it does not mean that the
    // server has read them.
    auto send = target->sendBinary(prepared.frame);
    try {
        co_await send;
    } catch (const NetworkError &) {
        throwIfRefused(target);
        throw;
    }
    const Clock::MonotonicTime t2 = clock.monotonicNow();

    const auto encodingTime = t1 - t0;
    const auto sendTime = t2 - t1;
    const auto slow = std::chrono::milliseconds(slowAudioSendMs);
    // Reached only after a successful send. With 95 ms of encoding and 3 ms of sending it logs
    // both, "0.095 seconds" and "0.003 seconds".
    if (encodingTime >= slow || sendTime >= slow) {
        qCCritical(lcTransport).noquote()
            << u"audio send slow meeting=%1 source=%2 seq=%3 frame_bytes=%4 encoding_time=%5 send_time=%6"_s.arg(
                   meetingID, chunk.source, QString::number(chunk.seq), QString::number(prepared.frame.size()),
                   secondsText(encodingTime), secondsText(sendTime));
    }
}

} // namespace tavik

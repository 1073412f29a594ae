/*
 * Runs one handshake wait as a coroutine. Socket signals, a timer, the channel's destruction and
 * the cancel token all feed one `resolve` closure, which keeps the first outcome and wakes the
 * coroutine. After waking, the coroutine ranks what it finds: cancellation first, then a destroyed
 * channel, then the stored failure, then the accepted subprotocol. All shared state lives in the
 * coroutine frame, so handlers hang on a local guard object that dies with it.
 */
#include "core/backend/WebSocketHandshakeDelegate.h"

#include "core/async/Wake.h"
#include "core/backend/NetworkError.h"
#include "core/backend/WebSocketChannel.h"
#include "core/backend/WebSocketHandshakeError.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <exception>
#include <stop_token>

using namespace Qt::StringLiterals;

namespace tavik {

std::optional<int> WebSocketHandshakeDelegate::statusFromErrorText(const QString &errorText)
{
    // The word boundary demands exactly three digits: "http status code: 503 (" gives 503, while
    // "5030" does not match.
    static const QRegularExpression pattern(u"http status code: (\\d{3})\\b"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(errorText);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

namespace {

// What an underlying failure says about itself: a refused upgrade is the server's bad answer.
NetworkError underlyingError(QAbstractSocket::SocketError error, const QString &text, std::optional<int> status)
{
    // With status 503 and a text ending in "(Service Unavailable).", the detail becomes "HTTP 503
    // Service Unavailable"; without closing parentheses it stays "HTTP 503".
    if (status) {
        static const QRegularExpression reason(u"\\(([^)]*)\\)\\.?\\s*$"_s);
        const QRegularExpressionMatch match = reason.match(text);
        QString detail = u"HTTP "_s + QString::number(*status);
        if (match.hasMatch() && !match.captured(1).isEmpty())
            detail += u' ' + match.captured(1);
        return NetworkError::urlError(NetworkError::badServerResponse, detail);
    }
    return NetworkError::fromSocketError(error, text);
}

} // namespace

QCoro::Task<std::optional<QString>> WebSocketHandshakeDelegate::waitUntilOpen(WebSocketChannel &channel,
                                                                              Context context,
                                                                              std::chrono::milliseconds timeout,
                                                                              CancelToken token)
{
    if (token.isCancelled())
        throw NetworkError::urlError(NetworkError::cancelled);

    // The channel may be destroyed during the wait, so code after the suspension goes through this
    // pointer, which is then null, and not through `channel` or `socket`.
    QPointer<WebSocketChannel> target(&channel);
    QWebSocket &socket = channel.socket();
    std::optional<QString> protocol;
    std::exception_ptr failure;
    bool resolved = false;
    Wake wake;

    // Whoever resolves first decides; the later ones find the wait already resolved.
    const auto resolve = [&](std::optional<QString> accepted, std::exception_ptr error) {
        // The result tells the caller whether it won; the timeout uses it to decide if the channel
        // is its to cancel.
        if (resolved)
            return false;
        resolved = true;
        protocol = std::move(accepted);
        failure = std::move(error);
        wake.wakeLater();
        return true;
    };
    const auto handshakeError = [&](std::optional<int> status, const NetworkError &error, bool timedOut) {
        return std::make_exception_ptr(
            WebSocketHandshakeError({context.channel, context.route, context.path, status, error.domain(), error.code(),
                                     error.description(), timedOut},
                                    error.detail()));
    };

    // Connections end with this frame, so no signal reaches a finished wait.
    QObject guard;
    QObject::connect(&socket, &QWebSocket::connected, &guard, [&] {
        const QString accepted = socket.subprotocol();
        resolve(accepted.isEmpty() ? std::nullopt : std::optional(accepted), nullptr);
    });
    QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &guard,
                     [&](QAbstractSocket::SocketError error) {
                         const QString text = socket.errorString();
                         const std::optional<int> status = statusFromErrorText(text);
                         resolve(std::nullopt, handshakeError(status, underlyingError(error, text, status), false));
                     });
    // Qt may report the end before the error that caused it: the error gets the first word.
    QObject::connect(&socket, &QWebSocket::disconnected, &guard, [&] {
        // Posted to the guard, so the call is dropped if the wait ends before the event loop gets
        // to it.
        QMetaObject::invokeMethod(
            &guard,
            [&] {
                resolve(std::nullopt,
                        handshakeError(statusFromErrorText(socket.errorString()),
                                       NetworkError::urlError(NetworkError::badServerResponse), false));
            },
            Qt::QueuedConnection);
    });
    QObject::connect(&channel, &QObject::destroyed, &guard, [&] {
        resolve(std::nullopt, std::make_exception_ptr(NetworkError::urlError(NetworkError::cancelled)));
    });
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &guard, [&] {
        // Resolving comes before cancelling, so an error raised by the closing socket cannot
        // replace the timeout. If the channel connected first, resolve returns false and the
        // channel stays open.
        if (resolve(std::nullopt, handshakeError(std::nullopt, NetworkError::urlError(NetworkError::timedOut), true))
            && target)
            target->cancel();
    });
    // Cancellation may be asked from any thread; it acts on this one.
    std::stop_callback onCancel(token.stopToken(), [&guard, &resolve, target] {
        // The stop callback runs on the thread that asks for the stop, so it only posts. It is
        // declared after the guard and destroyed before it, and its destructor waits for a
        // callback running on another thread, so the guard still exists when the post is made.
        QMetaObject::invokeMethod(
            &guard,
            [&resolve, target] {
                // Should this cancel raise a socket error that resolves first, the token check
                // after the wait still reports cancellation.
                if (target)
                    target->cancel();
                resolve(std::nullopt, std::make_exception_ptr(NetworkError::urlError(NetworkError::cancelled)));
            },
            Qt::QueuedConnection);
    });

    timer.start(timeout);
    // Resumed only once every handler is connected and the timer runs, so no early signal is
    // missed.
    channel.resume();
    co_await wake.woken();
    timer.stop();

    // A wait that was cancelled reports the cancellation even when the channel opened meanwhile.
    if (token.isCancelled()) {
        if (target)
            target->cancel();
        throw NetworkError::urlError(NetworkError::cancelled);
    }
    if (!target)
        throw NetworkError::urlError(NetworkError::cancelled);
    if (failure) {
        // A failed handshake must not leave a channel that could still open later.
        target->cancel();
        std::rethrow_exception(failure);
    }
    co_return protocol;
}

} // namespace tavik

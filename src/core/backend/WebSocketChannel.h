#pragma once

#include "core/backend/BackendConnectionConfiguration.h"

#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <QObject>
#include <QWebSocket>

#include <deque>
#include <memory>
#include <optional>

namespace tavik {

class Wake;

// One message as it came off a channel: its bytes (a text message's as UTF-8) and its kind.
struct WebSocketMessage {
    QByteArray data;
    bool isText = false;
};

// What one channel takes in: a frame or message over `messageBytes` is refused as soon as its
// header announces it, and the messages waiting to be taken hold at most `inboxBytes` and number
// at most `inboxMessages` (empty ones count too); any of these closes the channel with 1009 (too
// much data).
struct WebSocketLimits {
    // The limit a channel closed on.
    enum class Kind { messageBytes, inboxBytes, inboxMessages };

    qint64 messageBytes = 0;
    qsizetype inboxBytes = 0;
    qsizetype inboxMessages = 4096;
};

// One realtime channel to the backend: a QWebSocket that is made first and opened ("resumed")
// later by the handshake wait, with the messages it receives queued in arrival order, text and
// binary alike. Main thread. The owner destroys it; a coroutine still waiting on it then fails
// with the cancellation error.
class WebSocketChannel : public QObject {
public:
    WebSocketChannel(QNetworkRequest request, BackendNetworkRoute route, WebSocketLimits limits);
    ~WebSocketChannel() override;

    QWebSocket &socket() { return *m_socket; }
    const QNetworkRequest &request() const { return m_request; }
    QString path() const { return m_request.url().path(); }

    // Starts the handshake; only once, and never after cancel().
    void resume();
    bool isResumed() const { return m_resumed; }
    bool isOpen() const { return m_open && !m_closed; }
    bool isCancelled() const { return m_cancelled; }

    // Closes with `code` (1001, going away, unless said otherwise); a channel that was never
    // resumed is only marked, so that it never opens.
    void cancel(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeGoingAway,
                const QString &reason = {});
    // How the channel ended; meaningful once it has closed.
    std::optional<QWebSocketProtocol::CloseCode> closeCode() const { return m_closeCode; }
    // The channel ended on a frame, message or inbox over its limits.
    bool closedOverLimits() const { return m_closeCode == QWebSocketProtocol::CloseCodeTooMuchData; }
    // Which limit it ended on, once closedOverLimits().
    WebSocketLimits::Kind exceededLimit() const
    {
        return m_exceededLimit.value_or(WebSocketLimits::Kind::messageBytes);
    }
    const WebSocketLimits &limits() const { return m_limits; }
    QString closeReason() const { return m_closeReason; }

    // The next message. Fails with NetworkError: networkConnectionLost once the channel has
    // closed and every queued message has been taken, cancelled when the channel goes away.
    QCoro::Task<WebSocketMessage> receive();
    // Sends one binary message and resumes when the socket has written it out; fails with
    // NetworkError when the channel is closed or closes first.
    QCoro::Task<void> sendBinary(QByteArray message);
    // The same for one text message, given as UTF-8.
    QCoro::Task<void> sendText(QByteArray utf8);

private:
    struct PendingSend {
        qint64 target;
        Wake *wake;
    };

    void enqueue(QByteArray data, bool isText);
    // Closes the channel over an inbox limit and drops what waits: a backend that floods the
    // channel has its messages refused, not read one by one.
    void closeOverInboxLimit(WebSocketLimits::Kind kind);
    QCoro::Task<void> awaitWritten(qint64 accepted, qint64 size);
    void onBytesWritten(qint64 bytes);
    void onClosed();
    void wakeReceivers();
    void wakeSenders(bool all);
    [[noreturn]] void throwClosed() const;

    QNetworkRequest m_request;
    std::unique_ptr<QWebSocket> m_socket;
    std::deque<WebSocketMessage> m_inbox;
    qsizetype m_inboxBytes = 0;
    WebSocketLimits m_limits;
    std::deque<Wake *> m_receivers;
    std::deque<PendingSend> m_senders;
    qint64 m_written = 0;
    bool m_resumed = false;
    bool m_open = false;
    bool m_closed = false;
    bool m_cancelled = false;
    bool m_closeHandshake = false;
    std::optional<QWebSocketProtocol::CloseCode> m_closeCode;
    std::optional<WebSocketLimits::Kind> m_exceededLimit;
    QString m_closeReason;
    QString m_errorText;
};

} // namespace tavik

/*
 * Wraps a QWebSocket as a channel with awaitable receive and send and a bounded inbox. Socket
 * signals fill the inbox, count written bytes and record the close; each then wakes the coroutines
 * that wait for it, and these check the shared state again before they go on. The channel connects
 * on resume(), and a cancel() before that keeps it from connecting. A waiter may outlive the
 * channel, so after every wait it checks a guarded pointer before it touches a member.
 */
#include "core/backend/WebSocketChannel.h"

#include "core/util/LogCategories.h"

#include "core/async/Wake.h"
#include "core/backend/NetworkError.h"

#include <QNetworkProxyFactory>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik {

WebSocketChannel::WebSocketChannel(QNetworkRequest request, BackendNetworkRoute route, WebSocketLimits limits)
    : m_request(std::move(request)), m_socket(std::make_unique<QWebSocket>()), m_limits(limits)
{
    // The inbox must have room for one message of full size, or such a message would close the
    // channel even with nothing waiting.
    Q_ASSERT(limits.messageBytes > 0 && limits.inboxBytes >= limits.messageBytes && limits.inboxMessages > 0);
    // Qt refuses a frame right after its header and a message as its frames add up, so that
    // nothing over the limit is ever held whole.
    m_socket->setMaxAllowedIncomingFrameSize(quint64(limits.messageBytes));
    m_socket->setMaxAllowedIncomingMessageSize(quint64(limits.messageBytes));
    if (route == BackendNetworkRoute::direct) {
        m_socket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    } else {
        // Only the first proxy the system offers is used; the others are not tried if it fails.
        const QList<QNetworkProxy> proxies =
            QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(m_request.url()));
        m_socket->setProxy(proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.front());
    }
    QWebSocket *socket = m_socket.get();
    connect(socket, &QWebSocket::connected, this, [this] { m_open = true; });
    // Text is stored as UTF-8, so the byte limits count encoded bytes and not characters.
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &text) { enqueue(text.toUtf8(), true); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &data) { enqueue(data, false); });
    connect(socket, &QWebSocket::bytesWritten, this, &WebSocketChannel::onBytesWritten);
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) { m_errorText = socket->errorString(); });
    // Qt announces every close handshake, the peer's or ours, before the socket goes; a channel
    // that ends without one was dropped.
    connect(socket, &QWebSocket::aboutToClose, this, [this] { m_closeHandshake = true; });
    connect(socket, &QWebSocket::disconnected, this, &WebSocketChannel::onClosed);
}

WebSocketChannel::~WebSocketChannel()
{
    // Comes first, so that abort() below cannot call back into a channel that is being destroyed.
    m_socket->disconnect(this);
    // Waiters resume from the event loop, find the channel gone and fail.
    for (Wake *wake : m_receivers)
        wake->wakeLater();
    for (const PendingSend &send : m_senders)
        send.wake->wakeLater();
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
}

void WebSocketChannel::resume()
{
    // The socket is opened once at most, and not at all after a cancel.
    if (m_resumed || m_cancelled)
        return;
    m_resumed = true;
    m_socket->open(m_request);
}

void WebSocketChannel::cancel(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    // Set even when there is no connection to close: it stops a later resume() and makes receive()
    // fail on a channel that has not opened.
    m_cancelled = true;
    if (!m_resumed || m_closed)
        return;
    if (!m_open) {
        // No close handshake before the upgrade: drop the connection.
        m_closeCode = code;
        m_socket->abort();
        return;
    }
    m_socket->close(code, reason);
}

void WebSocketChannel::enqueue(QByteArray data, bool isText)
{
    // What still arrives while the refusal's close handshake runs is refused as well.
    if (m_exceededLimit)
        return;
    // Filling the inbox exactly is allowed. With 16 MiB as the limit and 14 MiB waiting, a message
    // of 2 MiB fits and one byte more closes the channel.
    if (m_inboxBytes + data.size() > m_limits.inboxBytes) {
        closeOverInboxLimit(WebSocketLimits::Kind::inboxBytes);
        return;
    }
    if (qsizetype(m_inbox.size()) >= m_limits.inboxMessages) {
        closeOverInboxLimit(WebSocketLimits::Kind::inboxMessages);
        return;
    }
    m_inboxBytes += data.size();
    m_inbox.push_back(WebSocketMessage{std::move(data), isText});
    wakeReceivers();
}

void WebSocketChannel::closeOverInboxLimit(WebSocketLimits::Kind kind)
{
    // Not logged when the channel was already cancelled, as the close is then under way.
    if (!m_cancelled) {
        const qsizetype dropped = qsizetype(m_inbox.size());
        if (kind == WebSocketLimits::Kind::inboxBytes)
            qCCritical(lcTransport, "websocket closed: messages waiting over %lld bytes path=%s dropped=%lld",
                       static_cast<long long>(m_limits.inboxBytes), qUtf8Printable(path()),
                       static_cast<long long>(dropped));
        else
            qCCritical(lcTransport, "websocket closed: over %lld messages waiting path=%s dropped=%lld",
                       static_cast<long long>(m_limits.inboxMessages), qUtf8Printable(path()),
                       static_cast<long long>(dropped));
    }
    // Set before the close starts, so that enqueue() refuses what arrives during the handshake.
    // The waiting messages are dropped with their byte count, which must match the inbox.
    m_exceededLimit = kind;
    m_inbox.clear();
    m_inboxBytes = 0;
    cancel(QWebSocketProtocol::CloseCodeTooMuchData, u"messages not taken in time"_s);
    // A receiver waiting now learns of the close, not of a message.
    wakeReceivers();
}

void WebSocketChannel::onBytesWritten(qint64 bytes)
{
    // A running total over the channel's life, against which each sender's target is measured. An
    // empty write buffer releases every sender, whatever its target.
    m_written += bytes;
    wakeSenders(m_socket->bytesToWrite() == 0);
}

void WebSocketChannel::onClosed()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_open && !m_closeHandshake) {
        // Qt reports a dropped connection as a normal close; it is an abnormal one.
        m_closeCode = QWebSocketProtocol::CloseCodeAbnormalDisconnection;
        m_closeReason.clear();
    } else if (m_open || !m_closeCode) {
        // Reached after a close handshake, or when a connection that never opened has no code yet.
        // The code cancel() stored before its abort() is kept.
        m_closeCode = m_socket->closeCode();
        m_closeReason = m_socket->closeReason();
    }
    wakeReceivers();
    wakeSenders(true);
}

void WebSocketChannel::wakeReceivers()
{
    // From the event loop: a receiver may well destroy the channel, which must not happen inside
    // the socket's own signal.
    for (Wake *wake : m_receivers)
        wake->wakeLater();
    m_receivers.clear();
}

void WebSocketChannel::wakeSenders(bool all)
{
    // Moves the senders still short of their target to the front in their old order; the rest are
    // woken and removed. With 1200 bytes written, a target of 1300 stays and one of 1100 goes.
    auto done = std::stable_partition(m_senders.begin(), m_senders.end(),
                                      [&](const PendingSend &send) { return !all && send.target > m_written; });
    for (auto it = done; it != m_senders.end(); ++it)
        it->wake->wakeLater();
    m_senders.erase(done, m_senders.end());
}

void WebSocketChannel::throwClosed() const
{
    // Adds only what is known, for example "WebSocket closed code=1006" after a drop without
    // reason or error text.
    QString detail = u"WebSocket closed"_s;
    if (m_closeCode)
        detail += u" code="_s + QString::number(int(*m_closeCode));
    if (!m_closeReason.isEmpty())
        detail += u" reason="_s + m_closeReason;
    if (!m_errorText.isEmpty())
        detail += u": "_s + m_errorText;
    throw NetworkError::urlError(NetworkError::networkConnectionLost, detail);
}

QCoro::Task<WebSocketMessage> WebSocketChannel::receive()
{
    QPointer<WebSocketChannel> self(this);
    while (true) {
        // Looked at before the closed state, so messages that came before a normal close are still
        // delivered. Of two receivers woken for one message, the first takes it and the second
        // waits again.
        if (!m_inbox.empty()) {
            WebSocketMessage message = std::move(m_inbox.front());
            m_inbox.pop_front();
            m_inboxBytes -= message.data.size();
            co_return message;
        }
        // A cancelled channel that had opened is still waited on, until its close handshake ends
        // in onClosed().
        if (m_closed || (m_cancelled && !m_open))
            throwClosed();
        Wake wake;
        // The list holds a pointer into this coroutine's frame, valid while it is suspended here.
        m_receivers.push_back(&wake);
        co_await wake.woken();
        if (!self)
            throw NetworkError::urlError(NetworkError::cancelled);
        // Usually gone already, as wakeReceivers() empties the list; erasing it again does no
        // harm.
        std::erase(m_receivers, &wake);
    }
}

QCoro::Task<void> WebSocketChannel::sendBinary(QByteArray message)
{
    if (!isOpen())
        throwClosed();
    co_await awaitWritten(m_socket->sendBinaryMessage(message), message.size());
}

QCoro::Task<void> WebSocketChannel::sendText(QByteArray utf8)
{
    if (!isOpen())
        throwClosed();
    // The accepted count is compared with the size of the given bytes, so they must be valid
    // UTF-8: replacing a bad byte can change the length.
    co_await awaitWritten(m_socket->sendTextMessage(QString::fromUtf8(utf8)), utf8.size());
}

QCoro::Task<void> WebSocketChannel::awaitWritten(qint64 accepted, qint64 size)
{
    QPointer<WebSocketChannel> self(this);
    if (accepted != size)
        throwClosed();
    // Everything buffered up to now, this message included, has to go out first. With 1000 bytes
    // written and 300 buffered the target is 1300, and a write of 200 is not enough.
    const qint64 target = m_written + m_socket->bytesToWrite();
    while (m_written < target && m_socket->bytesToWrite() > 0) {
        if (m_closed)
            throwClosed();
        Wake wake;
        m_senders.push_back(PendingSend{target, &wake});
        co_await wake.woken();
        if (!self)
            throw NetworkError::urlError(NetworkError::cancelled);
        std::erase_if(m_senders, [&](const PendingSend &send) { return send.wake == &wake; });
    }
    // A close can also empty the buffer and so end the loop; bytes short of the target were then
    // not sent.
    if (m_closed && m_written < target)
        throwClosed();
}

} // namespace tavik

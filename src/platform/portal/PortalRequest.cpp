/*
 * Carries out one portal call whose real answer comes later as a Response signal on a request
 * object. portalRequest() works out that object's path and subscribes to it, sends the call,
 * awaits the method reply and then the signal. ResponseSink gathers the outcome, either the
 * response or the portal leaving the bus, and lives in the coroutine's frame for as long as the
 * wait lasts.
 */
#include "platform/portal/PortalRequest.h"

#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QObject>

#include <QCoro/QCoroSignal>

#include <atomic>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

constexpr auto requestInterface = "org.freedesktop.portal.Request";

// The one answer of a request, or the portal leaving the bus.
class ResponseSink final : public QObject {
    Q_OBJECT

public:
    bool done = false;
    PortalAnswer answer;

public Q_SLOTS:
    void portalResponse(uint code, const QVariantMap &values)
    {
        answer.response = code;
        answer.results = values;
        finish();
    }
    void portalVanished()
    {
        answer.kind = PortalAnswer::Case::vanished;
        finish();
    }

Q_SIGNALS:
    void finished();

private:
    void finish()
    {
        // The first outcome wakes the waiter; a later one emits nothing.
        if (std::exchange(done, true))
            return;
        Q_EMIT finished();
    }
};

} // namespace

QString portalHandleToken()
{
    static std::atomic<quint64> counter = 0;
    // Process 4711 gets "tavik4711_1", then "tavik4711_2"; the atomic counter keeps tokens
    // distinct across threads too.
    return u"tavik%1_%2"_s.arg(QCoreApplication::applicationPid()).arg(++counter);
}

QCoro::Task<PortalAnswer> portalRequest(QDBusConnection bus, QDBusMessage call, QVariantMap options)
{
    const QString service = call.service();
    const QString token = portalHandleToken();
    options.insert(u"handle_token"_s, token);
    // The portal derives the path from the caller's unique bus name: ":1.42" loses its colon and
    // becomes "1_42", so the path ends in /request/1_42/tavik4711_1.
    QString sender = bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    QString requestPath = u"/org/freedesktop/portal/desktop/request/"_s + sender + u'/' + token;
    ResponseSink sink;
    const auto listen = [&](const QString &path, bool on) {
        if (on)
            bus.connect(service, path, QString::fromLatin1(requestInterface), u"Response"_s, &sink,
                        SLOT(portalResponse(uint, QVariantMap)));
        else
            bus.disconnect(service, path, QString::fromLatin1(requestInterface), u"Response"_s, &sink,
                           SLOT(portalResponse(uint, QVariantMap)));
    };
    // Subscribed before the call is sent, since a quick portal could answer before a later
    // subscription took effect.
    listen(requestPath, true);
    QDBusServiceWatcher watcher(service, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &sink, &ResponseSink::portalVanished);

    QList<QVariant> arguments = call.arguments();
    // The options map, now holding the token, goes last; callers must leave it out of the call's
    // own arguments.
    arguments.append(options);
    call.setArguments(arguments);
    QDBusPendingCallWatcher pending(bus.asyncCall(call));
    // A call that has already finished will not emit again, and awaiting its signal would hang.
    if (!pending.isFinished()) {
        auto calling = qCoro(&pending, &QDBusPendingCallWatcher::finished);
        co_await calling;
    }
    QDBusPendingReply<QDBusObjectPath> reply = pending;
    if (reply.isError()) {
        listen(requestPath, false);
        co_return PortalAnswer{
            .kind = PortalAnswer::Case::callFailed, .error = reply.error().message(), .response = 2, .results = {}};
    }
    // Portals older than the handle token answer on a path of their own.
    if (const QString answered = reply.value().path(); answered != requestPath) {
        listen(requestPath, false);
        requestPath = answered;
        listen(requestPath, true);
    }
    // The answer may have come in while the method reply was awaited; finished() has then been
    // emitted already, and done is the only trace of it.
    if (!sink.done) {
        auto answering = qCoro(&sink, &ResponseSink::finished);
        co_await answering;
    }
    listen(requestPath, false);
    co_return sink.answer;
}

} // namespace tavik

#include "PortalRequest.moc"

#include "platform/portal/GlobalShortcutsPortal.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>

#include <QCoro/QCoroSignal>

#include <atomic>

using namespace Qt::StringLiterals;

namespace tavik {

struct PortalShortcut {
    QString id;
    QVariantMap options;
};

QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.options;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.options;
    argument.endStructure();
    return argument;
}

} // namespace tavik

Q_DECLARE_METATYPE(tavik::PortalShortcut)

namespace tavik {

namespace {

constexpr auto portalPath = "/org/freedesktop/portal/desktop";
constexpr auto shortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr auto requestInterface = "org.freedesktop.portal.Request";
constexpr auto sessionInterface = "org.freedesktop.portal.Session";

// The one answer of a request, or the portal leaving the bus.
class ResponseSink final : public QObject {
    Q_OBJECT

public:
    bool done = false;
    bool vanished = false;
    uint response = 2;
    QVariantMap results;

public Q_SLOTS:
    void portalResponse(uint code, const QVariantMap &values)
    {
        response = code;
        results = values;
        finish();
    }
    void portalVanished()
    {
        vanished = true;
        finish();
    }

Q_SIGNALS:
    void finished();

private:
    void finish()
    {
        if (std::exchange(done, true))
            return;
        Q_EMIT finished();
    }
};

QString token()
{
    static std::atomic<quint64> counter = 0;
    return u"tavik%1_%2"_s.arg(QCoreApplication::applicationPid()).arg(++counter);
}

} // namespace

GlobalShortcutsPortalError::GlobalShortcutsPortalError(Case kind, QString description, uint response)
    : PlatformError(std::move(description)), m_kind(kind), m_response(response)
{
}

GlobalShortcutsPortalError GlobalShortcutsPortalError::unavailable(const QString &reason)
{
    return {Case::unavailable, u"no global shortcuts portal: "_s + reason};
}

GlobalShortcutsPortalError GlobalShortcutsPortalError::refused(uint response)
{
    return {Case::refused, u"the global shortcuts portal answered %1"_s.arg(response), response};
}

GlobalShortcutsPortal::GlobalShortcutsPortal(QDBusConnection bus, QString service, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_service(std::move(service))
{
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

GlobalShortcutsPortal::~GlobalShortcutsPortal()
{
    close();
}

QString GlobalShortcutsPortal::triggerText(bool control, bool alt, bool shift, bool super, const QString &keyName)
{
    QString text;
    if (control)
        text += u"CTRL+"_s;
    if (alt)
        text += u"ALT+"_s;
    if (shift)
        text += u"SHIFT+"_s;
    if (super)
        text += u"LOGO+"_s;
    return text + keyName;
}

QCoro::Task<QVariantMap> GlobalShortcutsPortal::request(QString method, QList<QVariant> arguments, QVariantMap options)
{
    // Copies: the portal object may go while the desktop still asks the user.
    QDBusConnection bus = m_bus;
    const QString service = m_service;
    if (!bus.isConnected())
        throw GlobalShortcutsPortalError::unavailable(u"no session bus"_s);
    // Listen on the request's path before asking, so that a quick answer is not missed.
    const QString handle = token();
    options.insert(u"handle_token"_s, handle);
    QString sender = bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    QString requestPath = u"/org/freedesktop/portal/desktop/request/"_s + sender + u'/' + handle;
    ResponseSink sink;
    const auto listen = [&](const QString &path, bool on) {
        if (on)
            bus.connect(service, path, QString::fromLatin1(requestInterface), u"Response"_s, &sink,
                          SLOT(portalResponse(uint, QVariantMap)));
        else
            bus.disconnect(service, path, QString::fromLatin1(requestInterface), u"Response"_s, &sink,
                             SLOT(portalResponse(uint, QVariantMap)));
    };
    listen(requestPath, true);
    QDBusServiceWatcher watcher(service, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &sink, &ResponseSink::portalVanished);

    QDBusMessage call =
        QDBusMessage::createMethodCall(service, QString::fromLatin1(portalPath), QString::fromLatin1(shortcutsInterface), method);
    arguments.append(options);
    call.setArguments(arguments);
    QDBusPendingCallWatcher pending(bus.asyncCall(call));
    if (!pending.isFinished()) {
        auto calling = qCoro(&pending, &QDBusPendingCallWatcher::finished);
        co_await calling;
    }
    QDBusPendingReply<QDBusObjectPath> reply = pending;
    if (reply.isError()) {
        listen(requestPath, false);
        throw GlobalShortcutsPortalError::unavailable(reply.error().message());
    }
    // Portals older than the handle token answer on a path of their own.
    if (const QString answered = reply.value().path(); answered != requestPath) {
        listen(requestPath, false);
        requestPath = answered;
        listen(requestPath, true);
    }
    if (!sink.done) {
        auto answering = qCoro(&sink, &ResponseSink::finished);
        co_await answering;
    }
    listen(requestPath, false);
    if (sink.vanished)
        throw GlobalShortcutsPortalError::unavailable(u"the portal left the bus"_s);
    if (sink.response != 0)
        throw GlobalShortcutsPortalError::refused(sink.response);
    co_return sink.results;
}

QCoro::Task<QString> GlobalShortcutsPortal::bind(QString id, QString description, QString preferredTrigger)
{
    close();
    QPointer<GlobalShortcutsPortal> self(this);
    auto creating = request(u"CreateSession"_s, {}, {{u"session_handle_token"_s, token()}});
    const QVariantMap created = co_await creating;
    if (!self)
        throw GlobalShortcutsPortalError::unavailable(u"closed while binding"_s);
    const QString session = created.value(u"session_handle"_s).toString();
    if (session.isEmpty())
        throw GlobalShortcutsPortalError::unavailable(u"the portal opened no session"_s);
    m_session = session;
    m_bus.connect(m_service, QString::fromLatin1(portalPath), QString::fromLatin1(shortcutsInterface), u"Activated"_s,
                  this, SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));

    const QList<PortalShortcut> shortcuts{
        {id, {{u"description"_s, description}, {u"preferred_trigger"_s, preferredTrigger}}}};
    QVariantMap bound;
    try {
        auto binding = request(u"BindShortcuts"_s,
                               {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(shortcuts), QString()},
                               {});
        bound = co_await binding;
    } catch (...) {
        if (self)
            close();
        throw;
    }
    if (!self)
        throw GlobalShortcutsPortalError::unavailable(u"closed while binding"_s);
    const auto answered = qdbus_cast<QList<PortalShortcut>>(bound.value(u"shortcuts"_s));
    for (const PortalShortcut &shortcut : answered) {
        if (shortcut.id == id)
            co_return shortcut.options.value(u"trigger_description"_s).toString();
    }
    co_return QString();
}

void GlobalShortcutsPortal::close()
{
    if (m_session.isEmpty())
        return;
    m_bus.disconnect(m_service, QString::fromLatin1(portalPath), QString::fromLatin1(shortcutsInterface), u"Activated"_s,
                     this, SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    m_bus.asyncCall(QDBusMessage::createMethodCall(m_service, std::exchange(m_session, QString()),
                                                   QString::fromLatin1(sessionInterface), u"Close"_s));
}

void GlobalShortcutsPortal::onActivated(const QDBusObjectPath &session, const QString &id, qulonglong, const QVariantMap &)
{
    if (session.path() == m_session)
        Q_EMIT activated(id);
}

} // namespace tavik

#include "GlobalShortcutsPortal.moc"

/*
 * Binds one desktop shortcut over D-Bus and turns its activations into the Qt signal activated().
 * bind() awaits two request() calls in turn, CreateSession and then BindShortcuts; the session in
 * progress sits in m_pendingSession and moves to m_session when granted. During either wait the
 * object may be destroyed or another call may come in, which is why bind() carries copies, a
 * QPointer and its own attempt number. One signal subscription serves both sessions.
 */
#include "platform/portal/GlobalShortcutsPortal.h"

#include "platform/portal/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

struct PortalShortcut {
    QString id;
    QVariantMap options;
};

// The field order is the wire format, a string and then a string-to-variant map; operator>> must
// read in the same order.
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
constexpr auto sessionInterface = "org.freedesktop.portal.Session";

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
    // QtDBus can marshal a custom type inside a QVariant only once it is registered. Both the
    // element and the list are needed, since BindShortcuts is passed a list and its answer is read
    // as one.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

GlobalShortcutsPortal::~GlobalShortcutsPortal()
{
    close();
}

QString GlobalShortcutsPortal::triggerText(bool control, bool alt, bool shift, bool super, const QString &keyName)
{
    // Control, shift and super with F5 give "CTRL+SHIFT+LOGO+F5"; without modifiers the key name
    // stands alone.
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
    if (!bus.isConnected())
        throw GlobalShortcutsPortalError::unavailable(u"no session bus"_s);
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, QString::fromLatin1(portalPath),
                                                       QString::fromLatin1(shortcutsInterface), method);
    call.setArguments(arguments);
    auto asking = portalRequest(bus, std::move(call), std::move(options));
    const PortalAnswer answer = co_await asking;
    switch (answer.kind) {
    case PortalAnswer::Case::callFailed:
        throw GlobalShortcutsPortalError::unavailable(answer.error);
    case PortalAnswer::Case::vanished:
        throw GlobalShortcutsPortalError::unavailable(u"the portal left the bus"_s);
    case PortalAnswer::Case::answered:
        break;
    }
    // An answer may still be a refusal: 0 is the one code taken as success, and only then do the
    // results reach bind().
    if (answer.response != 0)
        throw GlobalShortcutsPortalError::refused(answer.response);
    co_return answer.results;
}

QCoro::Task<QString> GlobalShortcutsPortal::bind(QString id, QString description, QString preferredTrigger)
{
    // The bound session keeps working until the new one is granted: a refusal leaves it as it was.
    QPointer<GlobalShortcutsPortal> self(this);
    // Copies: the portal object may go while the desktop still asks the user.
    const QDBusConnection bus = m_bus;
    const QString service = m_service;
    // Lets this attempt see after its waits whether close() or another bind() came in between: if
    // this is attempt 3 and close() raises the counter to 4, the grant is turned down below.
    const quint64 attempt = ++m_bindAttempt;
    auto creating = request(u"CreateSession"_s, {}, {{u"session_handle_token"_s, portalHandleToken()}});
    const QVariantMap created = co_await creating;
    const QString session = created.value(u"session_handle"_s).toString();
    // The desktop may have opened a session although the object is gone, so it is closed through
    // the copies; touching a member here would read freed memory.
    if (!self) {
        closeSession(bus, service, session);
        throw GlobalShortcutsPortalError::unavailable(u"closed while binding"_s);
    }
    if (session.isEmpty())
        throw GlobalShortcutsPortalError::unavailable(u"the portal opened no session"_s);
    m_pendingSession = session;
    // The subscription is in place before the grant; until m_session names this session,
    // onActivated() drops its signals.
    listen();

    const QList<PortalShortcut> shortcuts{
        {id, {{u"description"_s, description}, {u"preferred_trigger"_s, preferredTrigger}}}};
    QVariantMap bound;
    try {
        auto binding =
            request(u"BindShortcuts"_s,
                    {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(shortcuts), QString()}, {});
        bound = co_await binding;
    } catch (...) {
        if (self) {
            // A later bind() may have put its own session here, and that one must stay.
            if (m_pendingSession == session)
                m_pendingSession.clear();
            // The subscription is shared: dropping it while a session is still bound would silence
            // a shortcut that should survive the refusal.
            if (m_session.isEmpty() && m_pendingSession.isEmpty())
                unlisten();
        }
        closeSession(bus, service, session);
        throw;
    }
    // Closed, or overtaken by a later binding, meanwhile: this session is no longer wanted.
    if (!self || attempt != m_bindAttempt || m_pendingSession != session) {
        closeSession(bus, service, session);
        throw GlobalShortcutsPortalError::unavailable(u"closed while binding"_s);
    }
    m_pendingSession.clear();
    // m_session takes the new handle before the old session is closed, so isBound() stays true
    // during a change. On a first binding the old handle is empty and nothing is closed.
    closeSession(m_bus, m_service, std::exchange(m_session, session));
    // The list is read through operator>> above; a missing entry gives an empty list and so an
    // empty trigger text.
    const auto answered = qdbus_cast<QList<PortalShortcut>>(bound.value(u"shortcuts"_s));
    for (const PortalShortcut &shortcut : answered) {
        if (shortcut.id == id)
            co_return shortcut.options.value(u"trigger_description"_s).toString();
    }
    co_return QString();
}

void GlobalShortcutsPortal::close()
{
    // Raised even when there is nothing to close: a bind() still waiting for CreateSession has no
    // pending session yet, and the changed number is what makes it give up its session later.
    ++m_bindAttempt;
    if (m_session.isEmpty() && m_pendingSession.isEmpty())
        return;
    unlisten();
    closeSession(m_bus, m_service, std::exchange(m_session, QString()));
    closeSession(m_bus, m_service, std::exchange(m_pendingSession, QString()));
}

void GlobalShortcutsPortal::listen()
{
    // Connecting the same slot again keeps one connection.
    m_bus.connect(m_service, QString::fromLatin1(portalPath), QString::fromLatin1(shortcutsInterface), u"Activated"_s,
                  this, SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
}

void GlobalShortcutsPortal::unlisten()
{
    m_bus.disconnect(m_service, QString::fromLatin1(portalPath), QString::fromLatin1(shortcutsInterface),
                     u"Activated"_s, this, SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
}

void GlobalShortcutsPortal::closeSession(QDBusConnection bus, const QString &service, const QString &session)
{
    // An empty handle means no session, so callers need not check. The Close call is sent without
    // waiting for a reply, which lets the destructor use it.
    if (session.isEmpty() || !bus.isConnected())
        return;
    bus.asyncCall(QDBusMessage::createMethodCall(service, session, QString::fromLatin1(sessionInterface), u"Close"_s));
}

void GlobalShortcutsPortal::onActivated(const QDBusObjectPath &session, const QString &id, qulonglong,
                                        const QVariantMap &)
{
    // Signals from a pending or replaced session are ignored.
    if (session.path() == m_session)
        Q_EMIT activated(id);
}

} // namespace tavik

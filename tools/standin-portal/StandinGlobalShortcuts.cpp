/*
 * Plays the desktop's side of the global shortcuts portal on D-Bus. Each portal call returns a
 * request path at once, and its result follows shortly after as a Response signal on that path.
 * The calls share m_sessions, keyed by session path: CreateSession adds a record, BindShortcuts
 * fills in its shortcuts, ListShortcuts reads them back, and activate signals the open sessions
 * that bound a given id. bindResponse and triggerDescription steer what the answers contain.
 */
#include "StandinGlobalShortcuts.h"

#include <QDateTime>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tavik::standin {

// Writes the id and then the options as one D-Bus structure. The reading operator below must keep
// the same order, or the entries no longer decode.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcutEntry &entry)
{
    argument.beginStructure();
    argument << entry.id << entry.options;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcutEntry &entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.options;
    argument.endStructure();
    return argument;
}

namespace {

constexpr auto portalPath = "/org/freedesktop/portal/desktop";
constexpr auto interfaceName = "org.freedesktop.portal.GlobalShortcuts";

// Turns the caller's unique bus name into a path element: ":1.42" loses its colon and becomes
// "1_42". Portal clients work out the same string to know their request path in advance.
QString senderPart(const QDBusMessage &message)
{
    QString sender = message.service().mid(1);
    sender.replace(u'.', u'_');
    return sender;
}

// A session object: Close ends it.
class SessionObject final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")

public:
    // Keeps a reference to the record, not a copy, so that record has to stay in place for as long
    // as this object can be called.
    SessionObject(StandinGlobalShortcuts::Session &session, QObject *parent) : QObject(parent), m_session(session) {}

public Q_SLOTS:
    // Only marks the record. BindShortcuts then refuses the session and activate passes over it.
    void Close() { m_session.closed = true; }

private:
    StandinGlobalShortcuts::Session &m_session;
};

} // namespace

StandinGlobalShortcuts::StandinGlobalShortcuts(QDBusConnection connection, QObject *parent)
    : QObject(parent), m_connection(std::move(connection))
{
    // Both the entry and its list must be known to Qt D-Bus before they can travel as an argument
    // or inside a QVariant.
    qDBusRegisterMetaType<PortalShortcutEntry>();
    qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
}

StandinGlobalShortcuts::~StandinGlobalShortcuts() = default;

bool StandinGlobalShortcuts::publish(const QString &service)
{
    // The object is registered before the name, so a client that sees the name appear finds the
    // object in place. If the first step fails, the name is not requested.
    return m_connection.registerObject(QString::fromLatin1(portalPath), this,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
        && m_connection.registerService(service);
}

// For sender ":1.42" and handle_token "abc" the path ends in request/1_42/abc. Without a token,
// "t" and the current time in milliseconds take its place.
QString StandinGlobalShortcuts::requestPath(const QDBusMessage &message, const QVariantMap &options) const
{
    return u"/org/freedesktop/portal/desktop/request/"_s + senderPart(message) + u'/'
        + options.value(u"handle_token"_s, u"t%1"_s.arg(QDateTime::currentMSecsSinceEpoch())).toString();
}

// The arguments are captured by value because the calling method has returned by the time the
// timer fires. The timer is tied to this object, so nothing is sent once it is destroyed. In the
// portal protocol, response 0 means success.
void StandinGlobalShortcuts::respondLater(const QString &path, uint response, const QVariantMap &results)
{
    // After the method's reply, as a desktop answers once the user confirmed.
    QTimer::singleShot(10, this, [this, path, response, results] {
        QDBusMessage signal = QDBusMessage::createSignal(path, u"org.freedesktop.portal.Request"_s, u"Response"_s);
        signal << response << results;
        m_connection.send(signal);
    });
}

QVariantMap StandinGlobalShortcuts::shortcutsResult(const QList<PortalShortcutEntry> &shortcuts) const
{
    QList<PortalShortcutEntry> answered;
    for (const PortalShortcutEntry &shortcut : shortcuts) {
        // A set triggerDescription overrides every shortcut; otherwise the trigger the client
        // preferred is reported back as if granted, or an empty text if it named none.
        const QString trigger = triggerDescription.value_or(shortcut.options.value(u"preferred_trigger"_s).toString());
        answered.append(
            {shortcut.id,
             {{u"description"_s, shortcut.options.value(u"description"_s)}, {u"trigger_description"_s, trigger}}});
    }
    return {{u"shortcuts"_s, QVariant::fromValue(answered)}};
}

QDBusObjectPath StandinGlobalShortcuts::CreateSession(const QVariantMap &options, const QDBusMessage &message)
{
    // Without a token the name follows the number of sessions, so the first one is s1.
    const QString session = u"/org/freedesktop/portal/desktop/session/"_s + senderPart(message) + u'/'
        + options.value(u"session_handle_token"_s, u"s%1"_s.arg(m_sessions.size() + 1)).toString();
    Session &record = m_sessions[session];
    // Stores the caller's unique name, which BindShortcuts later compares with its own caller.
    record = Session{message.service(), {}, false};
    auto *object = new SessionObject(record, this);
    m_connection.registerObject(session, object, QDBusConnection::ExportAllSlots);
    const QString path = requestPath(message, options);
    // The client learns the session path from this later signal; the return value is only the
    // request path.
    respondLater(path, 0, {{u"session_handle"_s, session}});
    return QDBusObjectPath(path);
}

QDBusObjectPath StandinGlobalShortcuts::BindShortcuts(const QDBusObjectPath &session,
                                                      const QList<PortalShortcutEntry> &shortcuts,
                                                      const QString &parentWindow, const QVariantMap &options,
                                                      const QDBusMessage &message)
{
    Q_UNUSED(parentWindow);
    const QString path = requestPath(message, options);
    auto found = m_sessions.find(session.path());
    // An unknown session, a closed one and one created by another caller all get response 2 with
    // no results.
    if (found == m_sessions.end() || found->closed || found->sender != message.service()) {
        respondLater(path, 2, {});
        return QDBusObjectPath(path);
    }
    // A scripted refusal leaves the shortcuts stored earlier untouched.
    if (bindResponse != 0) {
        respondLater(path, bindResponse, {});
        return QDBusObjectPath(path);
    }
    // Replaces the earlier list instead of adding to it.
    found->shortcuts = shortcuts;
    respondLater(path, 0, shortcutsResult(shortcuts));
    return QDBusObjectPath(path);
}

QDBusObjectPath StandinGlobalShortcuts::ListShortcuts(const QDBusObjectPath &session, const QVariantMap &options,
                                                      const QDBusMessage &message)
{
    const QString path = requestPath(message, options);
    const auto found = m_sessions.constFind(session.path());
    // Reports what the last successful bind stored. A session that has bound nothing yet gives
    // response 0 with an empty list, while an unknown path gives 2.
    respondLater(path, found == m_sessions.cend() ? 2 : 0,
                 found == m_sessions.cend() ? QVariantMap{} : shortcutsResult(found->shortcuts));
    return QDBusObjectPath(path);
}

// Returns the number of sessions reached, not of signals: two open sessions that bound the id
// receive four signals, and the result is 2.
int StandinGlobalShortcuts::activate(const QString &id)
{
    int sent = 0;
    const qulonglong now = static_cast<qulonglong>(QDateTime::currentMSecsSinceEpoch());
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        if (it->closed)
            continue;
        const bool bound = std::any_of(it->shortcuts.cbegin(), it->shortcuts.cend(),
                                       [&id](const PortalShortcutEntry &entry) { return entry.id == id; });
        if (!bound)
            continue;
        // Press and release go out back to back with the same timestamp, so a client sees a key
        // press of no length.
        for (const QString &name : {u"Activated"_s, u"Deactivated"_s}) {
            QDBusMessage signal =
                QDBusMessage::createSignal(QString::fromLatin1(portalPath), QString::fromLatin1(interfaceName), name);
            signal << QVariant::fromValue(QDBusObjectPath(it.key())) << id << now << QVariantMap{};
            m_connection.send(signal);
        }
        ++sent;
    }
    return sent;
}

} // namespace tavik::standin

#include "StandinGlobalShortcuts.moc"

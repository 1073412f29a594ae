/*
 * Keeps two records of the notifications it receives over D-Bus: a map of those still open, keyed
 * by id, and a history that only grows. Notify writes to both; CloseNotification takes the entry
 * out of the map and appends a closed copy to the history. Calls arrive through the exported slots
 * once publish has succeeded, and signals emitted here go out on the same connection.
 */
#include "StandinNotifications.h"

namespace tavik::standin {

namespace {
constexpr char notificationsPath[] = "/org/freedesktop/Notifications";
constexpr char notificationsService[] = "org.freedesktop.Notifications";
constexpr uint closedByCall = 3;
} // namespace

StandinNotifications::StandinNotifications(QDBusConnection connection, QObject *parent)
    : QObject(parent), m_connection(std::move(connection))
{
}

StandinNotifications::~StandinNotifications()
{
    m_connection.unregisterService(QString::fromLatin1(notificationsService));
    m_connection.unregisterObject(QString::fromLatin1(notificationsPath));
}

bool StandinNotifications::publish()
{
    // The object goes up before the name, so a client that sees the name appear already finds the
    // object behind it.
    return m_connection.registerObject(QString::fromLatin1(notificationsPath), this,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        && m_connection.registerService(QString::fromLatin1(notificationsService));
}

QList<StandinNotifications::Notification> StandinNotifications::open() const
{
    return m_open.values();
}

void StandinNotifications::invoke(uint id, const QString &action)
{
    Q_EMIT ActionInvoked(id, action);
}

uint StandinNotifications::Notify(const QString &, uint replacesID, const QString &, const QString &summary,
                                  const QString &body, const QStringList &actions, const QVariantMap &hints,
                                  int expireTimeout)
{
    // An id is reused only while its notification is open. With 1 open and the counter at 2,
    // replacing 1 returns 1, while replacing 9 returns 2. Zero asks for a new notification, which
    // is why the counter starts at 1.
    const uint id = replacesID != 0 && m_open.contains(replacesID) ? replacesID : m_nextID++;
    Notification notification{id, summary, body, actions, hints, expireTimeout, false};
    m_open.insert(id, notification);
    m_history.append(notification);
    return id;
}

void StandinNotifications::CloseNotification(uint id)
{
    // An unknown or already closed id changes nothing and sends no signal.
    if (!m_open.contains(id))
        return;
    Notification notification = m_open.take(id);
    notification.closed = true;
    m_history.append(notification);
    Q_EMIT NotificationClosed(id, closedByCall);
}

QStringList StandinNotifications::GetCapabilities()
{
    return {QStringLiteral("body"), QStringLiteral("actions"), QStringLiteral("persistence")};
}

QString StandinNotifications::GetServerInformation(QString &vendor, QString &version, QString &protocolVersion)
{
    vendor = QStringLiteral("tavik");
    version = QStringLiteral("1");
    protocolVersion = QStringLiteral("1.2");
    return QStringLiteral("tavik-standin-notifications");
}

} // namespace tavik::standin

#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace tavik::standin {

// A stand-in of the desktop's notification server (org.freedesktop.Notifications) on a
// connection of its own: it keeps every notification it was sent, replaces and closes them as a
// server does, and invokes an action on cue, as a user's click would. It shows nothing.
class StandinNotifications final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit StandinNotifications(QDBusConnection connection, QObject *parent = nullptr);
    ~StandinNotifications() override;

    // Serves on the connection under the standard name; false when it is taken.
    bool publish();

    struct Notification {
        uint id = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = -1;
        bool closed = false;
    };
    // Every state each notification went through, in order.
    const QList<Notification> &history() const { return m_history; }
    // The notifications that show now.
    QList<Notification> open() const;

    // Sends ActionInvoked for `action` of notification `id`, as a click on its button does.
    void invoke(uint id, const QString &action);

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesID, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString &vendor, QString &version, QString &protocolVersion);

Q_SIGNALS:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString &actionKey);

private:
    QDBusConnection m_connection;
    QList<Notification> m_history;
    QMap<uint, Notification> m_open;
    uint m_nextID = 1;
};

} // namespace tavik::standin

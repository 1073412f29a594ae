#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QObject>
#include <QVariantMap>

#include <optional>

namespace tavik::standin {

// One shortcut as the portal's calls carry it: a(sa{sv}).
struct PortalShortcutEntry {
    QString id;
    QVariantMap options;
};

} // namespace tavik::standin

Q_DECLARE_METATYPE(tavik::standin::PortalShortcutEntry)

namespace tavik::standin {

// A stand-in of the desktop portal's global shortcuts (org.freedesktop.portal.GlobalShortcuts,
// version 1) on a connection of its own: sessions, bindings answered through Request objects, and
// Activated sent on cue. It never grabs a key: a test or a person activates a shortcut.
class StandinGlobalShortcuts final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    explicit StandinGlobalShortcuts(QDBusConnection connection, QObject *parent = nullptr);
    ~StandinGlobalShortcuts() override;

    // Serves on the connection under `service`; false when the name or the path is taken.
    bool publish(const QString &service);

    uint version() const { return 1; }

    // How it answers BindShortcuts: a response code other than 0 refuses; a trigger text set
    // replaces the preferred trigger in the answer.
    uint bindResponse = 0;
    std::optional<QString> triggerDescription;

    struct Session {
        QString sender;
        QList<PortalShortcutEntry> shortcuts;
        bool closed = false;
    };
    const QMap<QString, Session> &sessions() const { return m_sessions; }

    // Sends Activated (and Deactivated) for `id` to every open session that bound it; how many.
    int activate(const QString &id);

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap &options, const QDBusMessage &message);
    QDBusObjectPath BindShortcuts(const QDBusObjectPath &session,
                                  const QList<tavik::standin::PortalShortcutEntry> &shortcuts,
                                  const QString &parentWindow, const QVariantMap &options, const QDBusMessage &message);
    QDBusObjectPath ListShortcuts(const QDBusObjectPath &session, const QVariantMap &options,
                                  const QDBusMessage &message);

private:
    QString requestPath(const QDBusMessage &message, const QVariantMap &options) const;
    void respondLater(const QString &path, uint response, const QVariantMap &results);
    QVariantMap shortcutsResult(const QList<PortalShortcutEntry> &shortcuts) const;

    QDBusConnection m_connection;
    QMap<QString, Session> m_sessions;
    QList<QObject *> m_sessionObjects;
};

} // namespace tavik::standin

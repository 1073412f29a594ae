#pragma once

#include "platform/PlatformError.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

#include <optional>

namespace tavik {

// Why the desktop's global shortcuts could not be bound. `unavailable`: no portal on the bus, or
// one without global shortcuts; `refused`: the portal answered with a code other than success.
class GlobalShortcutsPortalError : public PlatformError {
public:
    enum class Case { unavailable, refused };
    static GlobalShortcutsPortalError unavailable(const QString &reason);
    static GlobalShortcutsPortalError refused(uint response);
    Case kind() const { return m_kind; }
    // The portal's response code for `refused`.
    uint response() const { return m_response; }

private:
    GlobalShortcutsPortalError(Case kind, QString description, uint response = 0);
    Case m_kind;
    uint m_response;
};

// The desktop portal's global shortcuts, where a Wayland desktop lets no client grab keys itself:
// one session with one bound shortcut at a time. The desktop may ask the user to confirm or
// change the trigger. Main thread.
class GlobalShortcutsPortal final : public QObject {
    Q_OBJECT

public:
    static constexpr QLatin1StringView desktopService{"org.freedesktop.portal.Desktop"};

    explicit GlobalShortcutsPortal(QDBusConnection bus = QDBusConnection::sessionBus(),
                                   QString service = QString(desktopService), QObject *parent = nullptr);
    ~GlobalShortcutsPortal() override;

    // Binds `id` in a new session; the trigger text the desktop shows for it, empty when it names
    // none. The previous session is closed once the desktop granted the new binding, and kept when
    // it refused. `preferredTrigger` is written as portals write triggers ("CTRL+ALT+l"). Throws
    // GlobalShortcutsPortalError.
    QCoro::Task<QString> bind(QString id, QString description, QString preferredTrigger);
    // Ends the session and any binding under way: the shortcut stops reaching tavik.
    void close();
    bool isBound() const { return !m_session.isEmpty(); }

    // The shortcut spec's form of a key combination: modifiers, then the keysym's name.
    static QString triggerText(bool control, bool alt, bool shift, bool super, const QString &keyName);

Q_SIGNALS:
    void activated(const QString &id);

private Q_SLOTS:
    void onActivated(const QDBusObjectPath &session, const QString &id, qulonglong timestamp,
                     const QVariantMap &options);

private:
    // One portal request: the call, then its Response on the request's path.
    QCoro::Task<QVariantMap> request(QString method, QList<QVariant> arguments, QVariantMap options);
    void listen();
    void unlisten();
    static void closeSession(QDBusConnection bus, const QString &service, const QString &session);

    QDBusConnection m_bus;
    QString m_service;
    // The bound session, and the one a binding under way opened.
    QString m_session;
    QString m_pendingSession;
    quint64 m_bindAttempt = 0;
};

} // namespace tavik

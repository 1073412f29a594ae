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
    if (!bus.isConnected())
        throw GlobalShortcutsPortalError::unavailable(u"no session bus"_s);
    QDBusMessage call =
        QDBusMessage::createMethodCall(m_service, QString::fromLatin1(portalPath), QString::fromLatin1(shortcutsInterface), method);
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
    if (answer.response != 0)
        throw GlobalShortcutsPortalError::refused(answer.response);
    co_return answer.results;
}

QCoro::Task<QString> GlobalShortcutsPortal::bind(QString id, QString description, QString preferredTrigger)
{
    close();
    QPointer<GlobalShortcutsPortal> self(this);
    auto creating = request(u"CreateSession"_s, {}, {{u"session_handle_token"_s, portalHandleToken()}});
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

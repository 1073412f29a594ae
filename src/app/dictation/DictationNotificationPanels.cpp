/*
 * Shows the dictation's state in a single desktop notification instead of windows. Phase changes
 * and the status and draft calls turn into a wanted message; want() keeps the latest, and send()
 * puts it on the bus one call at a time, with m_id naming the notification to replace.
 * showStatusPanel() and showPanel() each clear the other's flag, so status and draft do not
 * compete for it. The draft window opens through openDraftWindow(), called directly or by the
 * notification's button.
 */
#include "app/dictation/DictationNotificationPanels.h"

#include "app/dictation/DictationController.h"
#include "core/util/LogCategories.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

const QString notificationsPath = u"/org/freedesktop/Notifications"_s;
const QString notificationsInterface = u"org.freedesktop.Notifications"_s;

} // namespace

DictationNotificationPanels::DictationNotificationPanels(DictationController &controller,
                                                         std::unique_ptr<DictationPanels> windows,
                                                         std::optional<QDBusConnection> bus)
    : m_controller(controller), m_windows(std::move(windows)), m_bus(bus ? *bus : QDBusConnection::sessionBus())
{
    m_bus.connect(QString(service), notificationsPath, notificationsInterface, u"ActionInvoked"_s, this,
                  SLOT(actionInvoked(uint, QString)));
    m_bus.connect(QString(service), notificationsPath, notificationsInterface, u"NotificationClosed"_s, this,
                  SLOT(notificationClosed(uint, uint)));
    // The notification follows the dictation from connecting to the end.
    connect(&controller, &DictationController::phaseChanged, this, &DictationNotificationPanels::statusChanged);
}

DictationNotificationPanels::~DictationNotificationPanels()
{
    if (m_id != 0) {
        m_bus.call(QDBusMessage::createMethodCall(QString(service), notificationsPath, notificationsInterface,
                                                  u"CloseNotification"_s)
                       << m_id,
                   QDBus::NoBlock);
    }
}

void DictationNotificationPanels::showStatusPanel(const QString &phase)
{
    // Ends a waiting draft before the status takes over. With no call under way its notification
    // is closed and the status gets a new one; during a call the status message overwrites the
    // wanted close.
    closePanel();
    m_isStatusShown = true;
    statusChanged();
    qCInfo(lcDictation).noquote() << u"dictation status notified phase=%1"_s.arg(phase);
}

QString DictationNotificationPanels::stateText(const QString &phase)
{
    if (phase == u"connecting"_s)
        return u"正在连接听写服务"_s;
    if (phase == u"recording"_s)
        return u"正在听写，说完后再按一次听写快捷键结束"_s;
    if (phase == u"processing"_s)
        return u"正在整理"_s;
    return {};
}

void DictationNotificationPanels::statusChanged()
{
    if (!m_isStatusShown)
        return;
    // Phases outside the three in stateText() give an empty body and leave the notification as it
    // is, until hideStatusPanel() or showPanel() changes it.
    const QString body = stateText(m_controller.phaseName());
    if (!body.isEmpty())
        want(Message{u"听写"_s, body, {}});
}

void DictationNotificationPanels::hideStatusPanel()
{
    if (!m_isStatusShown)
        return;
    m_isStatusShown = false;
    if (!m_isDraftWaiting)
        want(std::nullopt);
    qCInfo(lcDictation).noquote() << "dictation status notification closed";
}

void DictationNotificationPanels::showPanel()
{
    // Cleared first, so that later phase changes do not overwrite the draft's message.
    m_isStatusShown = false;
    setDraftWaiting(true);
    Message message;
    if (m_controller.phase() == DictationController::Phase::failed) {
        message.summary = u"听写失败"_s;
        message.body = m_controller.errorMessageText();
        if (!m_controller.recoveryText().isEmpty())
            message.body += u"\n未发送的文字在听写窗口中，可以复制。"_s;
    } else {
        message.summary = u"听写"_s;
        // A notice wins over the error message, which is used while the notice is empty.
        message.body = m_controller.notice().isEmpty() ? m_controller.errorMessageText() : m_controller.notice();
    }
    // Actions travel as pairs of key and label; the key comes back in actionInvoked().
    message.actions = {QString(openAction), u"打开听写窗口"_s};
    want(message);
    qCInfo(lcDictation).noquote() << "dictation draft notified";
}

void DictationNotificationPanels::closePanel()
{
    m_windows->closePanel();
    if (!m_isDraftWaiting)
        return;
    setDraftWaiting(false);
    if (!m_isStatusShown)
        want(std::nullopt);
}

void DictationNotificationPanels::setDraftWaiting(bool waiting)
{
    if (m_isDraftWaiting == waiting)
        return;
    m_isDraftWaiting = waiting;
    Q_EMIT draftWaitingChanged();
}

void DictationNotificationPanels::openDraftWindow()
{
    if (!m_isDraftWaiting)
        return;
    qCInfo(lcDictation).noquote() << "dictation draft window opened on request";
    m_windows->showPanel();
}

void DictationNotificationPanels::actionInvoked(uint id, const QString &action)
{
    // The server's signals also tell of other programs' notifications, so the id must match. Zero
    // stands for no notification and matches none.
    if (id != 0 && id == m_id && action == openAction)
        openDraftWindow();
}

void DictationNotificationPanels::notificationClosed(uint id, uint)
{
    // With the id cleared, the next message makes a new notification. A waiting draft stays
    // waiting, so its window can still be opened.
    if (id != 0 && id == m_id)
        m_id = 0;
}

void DictationNotificationPanels::want(std::optional<Message> message)
{
    // The latest message wins: if "recording" and then "processing" come while "connecting" is
    // being sent, "recording" is dropped and "processing" goes out next.
    m_wanted = std::move(message);
    if (!m_isSending)
        send();
}

// One call at a time: each replaces the notification the one before it made.
void DictationNotificationPanels::send()
{
    if (!m_wanted)
        return;
    // An empty m_wanted means there is nothing to do, while a filled one around an empty message
    // asks to close. It is emptied here so that the send() after the reply does not repeat this
    // message.
    const std::optional<Message> message = *std::exchange(m_wanted, std::nullopt);
    // The phase is told again when it stays (the service's "processing" after the user's stop):
    // the notification already says so.
    if (message && m_id != 0 && m_shown == message)
        return;
    if (!message) {
        if (m_id != 0) {
            m_bus.call(QDBusMessage::createMethodCall(QString(service), notificationsPath, notificationsInterface,
                                                      u"CloseNotification"_s)
                           << std::exchange(m_id, 0u),
                       QDBus::NoBlock);
        }
        return;
    }
    QVariantMap hints{{u"desktop-entry"_s, u"tavik"_s}, {u"category"_s, u"im"_s}};
    // Until it is replaced or closed: the draft's text waits for the user.
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString(service), notificationsPath, notificationsInterface, u"Notify"_s);
    call << u"tavik"_s << m_id << u"tavik"_s << message->summary << message->body << message->actions << hints
         << qint32(0);
    // Set before the call goes out: until the reply, want() just records its message, since the id
    // to replace is not known yet.
    m_isSending = true;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // The message is captured by value, because m_wanted may hold a later one when the reply
    // comes. The watcher is a child of this object and goes with it.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, message](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<uint> reply = *finished;
        m_isSending = false;
        // After an error m_id and m_shown keep describing the earlier notification, and the failed
        // message is not sent again by itself.
        if (reply.isError()) {
            qCWarning(lcDictation).noquote()
                << u"dictation notification failed error=%1"_s.arg(reply.error().message());
        } else {
            m_id = reply.value();
            m_shown = message;
        }
        // Sends what was wanted during the call, now with the id just received; if there was
        // nothing, it returns at once.
        send();
    });
}

} // namespace tavik

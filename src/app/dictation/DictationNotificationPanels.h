#pragma once

#include "app/dictation/DictationSeams.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tavik {

class DictationController;

// The dictation's panels where the desktop gives tavik no window traits (Wayland): there a new
// window comes up in front of the user's work and takes the keyboard, whatever tavik asks, and
// what the user types meanwhile is lost. So no window opens by itself: the state goes to a
// desktop notification (org.freedesktop.Notifications) and to tavik's own window, and the draft
// window, with the unsent text and its copy button, opens when the user asks for it (the
// notification's button or the start screen's). Main thread; owned by its controller.
class DictationNotificationPanels final : public QObject, public DictationPanels {
    Q_OBJECT

public:
    static constexpr QLatin1StringView service{"org.freedesktop.Notifications"};
    static constexpr QLatin1StringView openAction{"open-draft"};

    // `windows` opens the draft window when asked; `bus` carries the notifications (the session
    // bus unless a test gives its own).
    DictationNotificationPanels(DictationController &controller, std::unique_ptr<DictationPanels> windows,
                                std::optional<QDBusConnection> bus = std::nullopt);
    ~DictationNotificationPanels() override;

    void showStatusPanel(const QString &phase) override;
    void hideStatusPanel() override;
    void showPanel() override;
    void closePanel() override;
    bool hasStatusPanel() const override { return m_isStatusShown; }
    bool isDraftWaiting() const override { return m_isDraftWaiting; }
    bool isWindowless() const override { return true; }
    // What the notification and tavik's own window say of a dictation in `phase`; empty once it
    // is over.
    static QString stateText(const QString &phase);
    void openDraftWindow() override;

Q_SIGNALS:
    void draftWaitingChanged();

private Q_SLOTS:
    void actionInvoked(uint id, const QString &action);
    void notificationClosed(uint id, uint reason);

private:
    struct Message {
        QString summary;
        QString body;
        QStringList actions;
        bool operator==(const Message &) const = default;
    };
    // What the notification should say; none: no notification.
    void want(std::optional<Message> message);
    void send();
    void statusChanged();
    void setDraftWaiting(bool waiting);

    DictationController &m_controller;
    std::unique_ptr<DictationPanels> m_windows;
    QDBusConnection m_bus;
    bool m_isStatusShown = false;
    bool m_isDraftWaiting = false;
    // The notification on the desktop, once the server has named it.
    uint m_id = 0;
    bool m_isSending = false;
    std::optional<std::optional<Message>> m_wanted;
    // What the notification numbered m_id says.
    std::optional<Message> m_shown;
};

} // namespace tavik

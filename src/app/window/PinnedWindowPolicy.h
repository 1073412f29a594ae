#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QWindow>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QScreen;

namespace tavik {

// Shows the live stage in a floating panel instead of the main window: above other windows, on
// every desktop, out of the task bar and the pager, with a height locked to the stage's. Shown, it
// leaves the keyboard with the window that has it; clicked, it takes the keyboard like any window,
// so that its editors and shortcuts work. Keeps the panel where the user or the stage put it across activation and
// display changes. Main thread only; driven by the window bridge.
class PinnedWindowPolicy : public QObject {
    Q_OBJECT

public:
    // A pinned panel marks its QWindow with these dynamic properties so that the quit rule can see
    // what X11 does not report back: the floating level and the sticky, out-of-cycle behaviour.
    static constexpr char levelProperty[] = "tavikWindowLevel";
    static constexpr char collectionBehaviorProperty[] = "tavikCollectionBehavior";
    // The floating level.
    static constexpr int pinnedLevel = 3;
    // On every desktop, stationary, out of the window cycle, beside full-screen windows, above
    // every application.
    static constexpr quint64 pinnedCollectionBehavior = 0x40151;
    static constexpr std::chrono::milliseconds handOverTimeout{1000};
    static constexpr Qt::WindowFlags panelFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

    // Makes the panel's window, showing the live stage; null when it cannot be made.
    using PanelFactory = std::function<std::unique_ptr<QWindow>()>;
    // Told when a pin ends because the main window or the bridge goes away, so that the view-model
    // can clear its pin flag.
    using PinTeardown = std::function<void(const QString &reason)>;
    // Told when the user asks the window manager to close the live window ("primary") or the
    // panel ("panel"), which stays open.
    using CloseRequest = std::function<void(const QString &windowKind)>;

    explicit PinnedWindowPolicy(QObject *parent = nullptr);
    ~PinnedWindowPolicy() override;

    void setPanelFactory(PanelFactory factory) { m_panelFactory = std::move(factory); }
    // Without one, a teardown is logged as having no view-model to tell.
    void setPinTeardown(PinTeardown teardown) { m_pinTeardown = std::move(teardown); }
    void setCloseRequest(CloseRequest request) { m_closeRequest = std::move(request); }
    // While live, a shown main window's close is a request too.
    void setRoutesPrimaryClose(bool routes) { m_routesPrimaryClose = routes; }

    void attach(QWindow *window);
    void setPinned(bool pinned, bool restoreFrame);
    void updateContentSize(const QSizeF &size, const QSizeF &minimumContentSize, const QString &reason);
    // Returns whether the main window's state was put back.
    bool detach(const QString &reason, bool restorePrimary);

    bool isPinned() const { return m_snapshot.has_value(); }
    QWindow *panel() const { return m_panel.get(); }
    QWindow *primaryWindow() const { return m_primaryWindow; }
    std::optional<QRect> targetFrame() const { return m_targetFrame; }
    std::optional<quint32> targetScreenID() const { return m_targetScreenID; }
    // Whether the desktop let the panel float above others on every desktop; false on Wayland,
    // where the panel is an ordinary window.
    bool hasDesktopTraits() const;

    static std::optional<quint32> screenID(const QScreen *screen);
    static QScreen *screenWithID(quint32 id);
    // The panel holds the pinned invariants: flags, recorded traits and the locked height.
    bool validatePinnedConfiguration(const QWindow &panel) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Snapshot {
        QRect frame;
        QSize contentSize;
        bool wasVisible = false;
        std::optional<quint32> screenID;
    };

    void restore(const QString &reason, bool restoreFrame);
    void installObservers(QWindow &panel);
    void removeObservers();
    void observe(QMetaObject::Connection connection) { m_observerRegistrations.append(connection); }
    void scheduleReassert(const QString &reason);
    void updateTarget(const QString &event);
    void applyPinnedConfiguration(const QString &reason);
    void applySizeLimits(QWindow &panel) const;
    void setPanelFrame(const QRect &frame);
    void closePanel();
    void dropPin();
    // Between two windows the screen never goes empty: the one going away goes once the other
    // one is on screen (or after `handOverTimeout`, should the window system never say so).
    void handOver();
    void closeLeavingPanel();

    QPointer<QWindow> m_primaryWindow;
    std::unique_ptr<QWindow> m_panel;
    std::optional<Snapshot> m_snapshot;
    std::optional<QRect> m_targetFrame;
    std::optional<quint32> m_targetScreenID;
    QList<QMetaObject::Connection> m_observerRegistrations;
    bool m_observesPrimaryClose = false;
    int m_reassertGeneration = 0;
    bool m_isApplyingFrame = false;
    bool m_primaryWindowIsClosing = false;
    bool m_primaryAwaitsPanel = false;
    // The panel of the pin that ended, shown until the main window is back on screen.
    std::unique_ptr<QWindow> m_leavingPanel;
    int m_handOverGeneration = 0;
    int m_lockedHeight = 0;
    int m_minimumContentWidth = 0;
    PanelFactory m_panelFactory;
    PinTeardown m_pinTeardown;
    CloseRequest m_closeRequest;
    bool m_routesPrimaryClose = false;
};

} // namespace tavik

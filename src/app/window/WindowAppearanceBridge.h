#pragma once

#include "app/window/PinnedWindowPolicy.h"

#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlParserStatus>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>
#include <QVariant>
#include <QWindow>

#include <optional>

namespace tavik {

// Applies the presentation the root view asks for to the main window: live chrome (title-less)
// or the window's normal chrome, the stage's content size and limits, the pinned panel, and the
// demo display. Remembers the window's normal chrome so that it can be put back. Requests made in
// one event-loop turn are coalesced into one pass carrying the latest values. Main thread only.
class WindowAppearanceBridge : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The window to drive; the window the bridge is declared in when not set.
    Q_PROPERTY(QWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool hidesTitleBar READ hidesTitleBar WRITE setHidesTitleBar NOTIFY presentationChanged)
    Q_PROPERTY(bool isAlwaysOnTop READ isAlwaysOnTop WRITE setAlwaysOnTop NOTIFY presentationChanged)
    // Live with the meeting experience: the window may grow downwards without limit.
    Q_PROPERTY(bool isLiveMeetingLayout READ isLiveMeetingLayout WRITE setLiveMeetingLayout NOTIFY presentationChanged)
    Q_PROPERTY(
        QSizeF preferredContentSize READ preferredContentSize WRITE setPreferredContentSize NOTIFY presentationChanged)
    Q_PROPERTY(QSizeF minimumContentSize READ minimumContentSize WRITE setMinimumContentSize NOTIFY presentationChanged)
    // The demo display's identifier, or null outside the demo mode.
    Q_PROPERTY(
        QVariant previewDisplayID READ previewDisplayIDVariant WRITE setPreviewDisplayID NOTIFY presentationChanged)
    // A Window showing the live stage, made anew for every pin.
    Q_PROPERTY(QQmlComponent *panel READ panel WRITE setPanel NOTIFY panelChanged)
    Q_PROPERTY(QWindow *pinnedPanel READ pinnedPanel NOTIFY pinnedPanelChanged)
    Q_PROPERTY(bool hasPinnedPanel READ hasPinnedPanel NOTIFY pinnedPanelChanged)
    // Whether the desktop lets the panel float above others on every desktop; when it does not,
    // `desktopRestriction` says so in the user's words.
    Q_PROPERTY(bool hasDesktopTraits READ hasDesktopTraits CONSTANT)
    Q_PROPERTY(QString desktopRestriction READ desktopRestriction CONSTANT)

public:
    explicit WindowAppearanceBridge(QObject *parent = nullptr);
    ~WindowAppearanceBridge() override;

    QWindow *window() const { return m_requestedWindow; }
    void setWindow(QWindow *window);
    bool hidesTitleBar() const { return m_hidesTitleBar; }
    void setHidesTitleBar(bool hides);
    bool isAlwaysOnTop() const { return m_isAlwaysOnTop; }
    void setAlwaysOnTop(bool onTop);
    bool isLiveMeetingLayout() const { return m_isLiveMeetingLayout; }
    void setLiveMeetingLayout(bool meeting);
    QSizeF preferredContentSize() const { return m_preferredContentSize; }
    void setPreferredContentSize(const QSizeF &size);
    QSizeF minimumContentSize() const { return m_minimumContentSize; }
    void setMinimumContentSize(const QSizeF &size);
    std::optional<quint32> previewDisplayID() const { return m_previewDisplayID; }
    QVariant previewDisplayIDVariant() const;
    // A number that is not a 32-bit unsigned integer counts as none.
    void setPreviewDisplayID(const QVariant &id);
    QQmlComponent *panel() const { return m_panel; }
    void setPanel(QQmlComponent *panel);
    QWindow *pinnedPanel() const { return m_pinnedWindowPolicy.panel(); }
    bool hasPinnedPanel() const { return pinnedPanel() != nullptr; }
    bool hasDesktopTraits() const { return m_pinnedWindowPolicy.hasDesktopTraits(); }
    QString desktopRestriction() const;

    // Makes the panel's window without QML (tests, tools); replaces the `panel` component.
    void setPanelFactory(PinnedWindowPolicy::PanelFactory factory);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void windowChanged();
    void presentationChanged();
    void panelChanged();
    void pinnedPanelChanged();
    // The live window's content after a pass with live chrome; the view-model pins the live
    // window once per meeting when it has the default live size.
    void liveWindowGeometryApplied(const QSizeF &actualContentSize);
    // The pin ended because the main window or this bridge went away: the view-model clears its
    // pin flag.
    void liveWindowPinTornDown(const QString &reason);
    // The user asked the window manager to close the live window or its pinned panel; the window
    // stays and the stage asks how to end the meeting.
    void liveWindowCloseRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct NormalChrome {
        Qt::WindowFlags flags;
        QSize minimumSize;
        QSize maximumSize;
    };

    template<typename T>
    void assign(T &member, const T &value);
    void requestConfiguration();
    void configure();
    void reassertLiveWindowChrome(QWindow &window);
    void restoreNormalWindowAppearance(const QString &reason);
    // The bridge leaves its window: on the window's close, and for good when it is destroyed.
    void dismantle(const QString &reason, bool restorePrimary);
    void routeCloseRequest(const QString &windowKind);

    QPointer<QWindow> m_requestedWindow;
    bool m_isDeclaredInWindow = false;
    bool m_hidesTitleBar = false;
    bool m_isAlwaysOnTop = false;
    bool m_isLiveMeetingLayout = false;
    QSizeF m_preferredContentSize;
    QSizeF m_minimumContentSize;
    std::optional<quint32> m_previewDisplayID;
    QPointer<QQmlComponent> m_panel;

    QPointer<QWindow> m_window;
    PinnedWindowPolicy m_pinnedWindowPolicy;
    bool m_isDismantled = false;
    int m_configurationGeneration = 0;
    std::optional<NormalChrome> m_normal;
    std::optional<bool> m_lastAppliedTitleBarHidden;
    std::optional<bool> m_lastAppliedAlwaysOnTop;
    std::optional<QSizeF> m_lastAppliedContentSize;
    std::optional<quint32> m_lastAppliedPreviewDisplayID;
    // Compared only, never used: a guarded pointer would turn null with the closed panel and hide the change.
    const QWindow *m_lastPinnedPanel = nullptr;
};

} // namespace tavik

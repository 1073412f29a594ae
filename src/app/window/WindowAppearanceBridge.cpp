/*
 * Gathers the presentation wishes of the live stage and applies them to one window in a deferred
 * pass: frameless chrome, size limits, content size, preview display and pinning. Setters store a
 * value and queue `configure`, which runs from the event loop and lets only the newest request
 * act. The pass records the window's normal flags and limits before changing them, and hands panel
 * work to the pinned window policy, whose callbacks come back as signals. Closing the window or
 * destroying the bridge runs `dismantle`, which ends the pin before the recorded chrome is put
 * back and forgotten.
 */
#include "app/window/WindowAppearanceBridge.h"

#include "app/window/EnclosingWindow.h"
#include "app/window/WindowPlacement.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QScreen>
#include <QTimer>

#include <limits>

using namespace Qt::StringLiterals;

namespace tavik {

WindowAppearanceBridge::WindowAppearanceBridge(QObject *parent) : QObject(parent)
{
    m_pinnedWindowPolicy.setPinTeardown([this](const QString &reason) { Q_EMIT liveWindowPinTornDown(reason); });
    m_pinnedWindowPolicy.setCloseRequest([this](const QString &windowKind) { routeCloseRequest(windowKind); });
}

WindowAppearanceBridge::~WindowAppearanceBridge()
{
    // Set before `dismantle`, so that a change arriving while the pin is taken down queues no new
    // pass and `pinnedPanelChanged` is not emitted from a bridge being destroyed.
    m_isDismantled = true;
    if (m_requestedWindow)
        m_requestedWindow->removeEventFilter(this);
    // A bridge declared in its window goes away with it: showing that window again from here would
    // bring back a window in the middle of its destruction.
    dismantle(u"bridge-dismantled"_s, !m_isDeclaredInWindow);
}

// Empty means that nothing is restricted; otherwise it is the sentence to show the user.
QString WindowAppearanceBridge::desktopRestriction() const
{
    if (hasDesktopTraits())
        return {};
    return u"当前桌面不允许应用让字幕面板保持在最前、显示在所有桌面并隐藏任务栏按钮，字幕面板将以普通窗口显示。"_s;
}

// Common path of the presentation setters. An equal value ends here, so a binding that evaluates
// again to the same result neither signals nor queues a pass.
template<typename T>
void WindowAppearanceBridge::assign(T &member, const T &value)
{
    if (member == value)
        return;
    member = value;
    Q_EMIT presentationChanged();
    requestConfiguration();
}

void WindowAppearanceBridge::setHidesTitleBar(bool hides)
{
    assign(m_hidesTitleBar, hides);
}
void WindowAppearanceBridge::setAlwaysOnTop(bool onTop)
{
    assign(m_isAlwaysOnTop, onTop);
}
void WindowAppearanceBridge::setLiveMeetingLayout(bool meeting)
{
    assign(m_isLiveMeetingLayout, meeting);
}
void WindowAppearanceBridge::setPreferredContentSize(const QSizeF &size)
{
    assign(m_preferredContentSize, size);
}
void WindowAppearanceBridge::setMinimumContentSize(const QSizeF &size)
{
    assign(m_minimumContentSize, size);
}

QVariant WindowAppearanceBridge::previewDisplayIDVariant() const
{
    return m_previewDisplayID ? QVariant::fromValue(*m_previewDisplayID) : QVariant();
}

// Anything that is not a number within 32 bits clears the choice: "abc" fails the conversion, and
// 4294967296 is one above the largest `quint32`. Zero converts and stays an ID, distinct from no
// choice.
void WindowAppearanceBridge::setPreviewDisplayID(const QVariant &id)
{
    bool isNumber = false;
    const qulonglong value = id.isValid() && !id.isNull() ? id.toULongLong(&isNumber) : 0;
    assign(m_previewDisplayID,
           isNumber && value <= std::numeric_limits<quint32>::max() ? std::optional<quint32>(quint32(value))
                                                                    : std::nullopt);
}

void WindowAppearanceBridge::setWindow(QWindow *window)
{
    if (window == m_requestedWindow)
        return;
    // The old window has to lose both the filter and the connections, or its close and its size
    // changes would still drive the bridge.
    if (m_requestedWindow) {
        m_requestedWindow->removeEventFilter(this);
        disconnect(m_requestedWindow, nullptr, this, nullptr);
    }
    m_requestedWindow = window;
    if (window) {
        window->installEventFilter(this);
        // A window shown again after its close gets its presentation anew.
        connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
            if (visible)
                requestConfiguration();
        });
        // The window system applies a size later than it is asked for: the size it confirms gets a
        // pass of its own, which tells the view-model the live window's actual size.
        connect(window, &QWindow::widthChanged, this, &WindowAppearanceBridge::requestConfiguration);
        connect(window, &QWindow::heightChanged, this, &WindowAppearanceBridge::requestConfiguration);
    }
    Q_EMIT windowChanged();
    requestConfiguration();
}

void WindowAppearanceBridge::setPanel(QQmlComponent *panel)
{
    if (panel == m_panel)
        return;
    m_panel = panel;
    // The factory reads `m_panel` when the policy calls it, not now, so a component that is still
    // loading yields null at first and a window once it is ready.
    m_pinnedWindowPolicy.setPanelFactory([this]() -> std::unique_ptr<QWindow> {
        if (!m_panel || !m_panel->isReady())
            return nullptr;
        QObject *object = m_panel->create(qmlContext(this));
        auto *window = qobject_cast<QWindow *>(object);
        if (!window) {
            qCWarning(lcWindow).noquote() << "pinned panel component made no window";
            // The component did create an object, only not a window; nobody else owns it at this
            // point.
            delete object;
            return nullptr;
        }
        // The returned `unique_ptr` is the sole owner. Without this the QML engine's garbage
        // collector could delete the window as well.
        QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
        return std::unique_ptr<QWindow>(window);
    });
    Q_EMIT panelChanged();
    requestConfiguration();
}

// Takes the same slot in the policy as `setPanel`, so whichever is called last decides how panels
// are made.
void WindowAppearanceBridge::setPanelFactory(PinnedWindowPolicy::PanelFactory factory)
{
    m_pinnedWindowPolicy.setPanelFactory(std::move(factory));
    requestConfiguration();
}

void WindowAppearanceBridge::componentComplete()
{
    // A window assigned explicitly wins over the enclosing one, and `m_isDeclaredInWindow` then
    // stays unset, which the destructor reads.
    if (m_requestedWindow)
        return;
    if (QWindow *window = enclosingWindow(*this)) {
        m_isDeclaredInWindow = true;
        setWindow(window);
    }
}

// Only observes the close: the event goes on to the window. `m_requestedWindow` is kept, so
// showing the window again starts a fresh pass.
bool WindowAppearanceBridge::eventFilter(QObject *watched, QEvent *event)
{
    // A close that the pinned window policy took as a request to end the meeting never gets here.
    if (event->type() == QEvent::Close && watched == m_requestedWindow)
        dismantle(u"bridge-dismantled"_s, true);
    return QObject::eventFilter(watched, event);
}

void WindowAppearanceBridge::routeCloseRequest(const QString &windowKind)
{
    qCInfo(lcWindow).noquote() << u"live window close requested window_kind=%1 action=end-meeting"_s.arg(windowKind);
    Q_EMIT liveWindowCloseRequested();
}

// Lets several changes of one turn end in one pass. Three setters raise the counter to, say, 1, 2
// and 3; all three timers fire, but only the one holding 3 still matches. Raising the counter
// alone therefore cancels whatever is queued.
void WindowAppearanceBridge::requestConfiguration()
{
    if (m_isDismantled)
        return;
    const int generation = ++m_configurationGeneration;
    // Only the latest request of a turn acts.
    QTimer::singleShot(0, this, [this, generation] {
        if (!m_isDismantled && generation == m_configurationGeneration)
            configure();
    });
}

void WindowAppearanceBridge::configure()
{
    QWindow *window = m_requestedWindow;
    if (!window)
        return;
    if (window != m_window) {
        // Must run while `m_window` and `m_normal` still describe the old window.
        if (m_window)
            restoreNormalWindowAppearance(u"window-replaced"_s);
        m_pinnedWindowPolicy.attach(window);
        m_window = window;
        // Taken before any live chrome is applied to this window; later, the frameless flag would
        // be recorded as normal and could not be undone.
        m_normal = NormalChrome{window->flags(), window->minimumSize(), window->maximumSize()};
        // Empty values differ from every wish, `false` included, so each step below treats the new
        // window as not yet configured.
        m_lastAppliedTitleBarHidden.reset();
        m_lastAppliedAlwaysOnTop.reset();
        m_lastAppliedContentSize.reset();
        m_lastAppliedPreviewDisplayID.reset();
    }

    m_pinnedWindowPolicy.setRoutesPrimaryClose(m_hidesTitleBar);
    if (m_hidesTitleBar) {
        reassertLiveWindowChrome(*window);
        window->setMinimumSize(m_minimumContentSize.toSize());
        window->setMaximumSize(WindowPlacement::liveMaximumSize(m_isLiveMeetingLayout, m_normal->maximumSize));
    } else {
        if (window->flags() != m_normal->flags)
            window->setFlags(m_normal->flags);
        // The stage's minimum holds in every phase: the window never gets smaller than the frame
        // its content declares.
        window->setMinimumSize(m_normal->minimumSize.expandedTo(m_minimumContentSize.toSize()));
        window->setMaximumSize(m_normal->maximumSize);
    }

    if (m_lastAppliedTitleBarHidden != m_hidesTitleBar) {
        qCInfo(lcWindow).noquote() << QString::asprintf(
            "window chrome applied titlebar_hidden=%s titled=%s min_content_size=%fx%f",
            qUtf8Printable(boolText(m_hidesTitleBar)),
            qUtf8Printable(boolText(!window->flags().testFlag(Qt::FramelessWindowHint))),
            double(window->minimumWidth()), double(window->minimumHeight()));
        m_lastAppliedTitleBarHidden = m_hidesTitleBar;
    }

    // Set only when the stage asks for another size, so that a size the user chose stays.
    if (m_lastAppliedContentSize != m_preferredContentSize && !m_preferredContentSize.isEmpty()) {
        // If the stage asks for 900x600 and the user then drags to 1000x700, later passes keep
        // 1000x700, because the last applied request still equals the wish.
        window->resize(m_preferredContentSize.toSize());
        qCInfo(lcWindow).noquote() << QString::asprintf(
            "window content size applied requested=%fx%f actual_content=%fx%f actual_frame=%fx%f",
            m_preferredContentSize.width(), m_preferredContentSize.height(), double(window->width()),
            double(window->height()), double(window->frameGeometry().width()),
            double(window->frameGeometry().height()));
        m_lastAppliedContentSize = m_preferredContentSize;
    }

    // Comes before `setPinned`, so the policy already holds the current sizes when a panel is made
    // in this pass.
    m_pinnedWindowPolicy.updateContentSize(m_preferredContentSize, m_minimumContentSize, u"live-geometry"_s);

    if (m_hidesTitleBar)
        Q_EMIT liveWindowGeometryApplied(QSizeF(window->size()));

    // Before pinning, so that a panel made now opens on the demo display.
    if (m_isAlwaysOnTop && m_previewDisplayID && m_lastAppliedPreviewDisplayID != m_previewDisplayID) {
        if (QScreen *screen = PinnedWindowPolicy::screenWithID(*m_previewDisplayID)) {
            window->setFramePosition(WindowPlacement::previewPosition(screen->geometry()));
            // Recorded only once the screen was found, so an ID without a screen is tried again in
            // the next pass.
            m_lastAppliedPreviewDisplayID = m_previewDisplayID;
            qCInfo(lcWindow).noquote() << QString::asprintf(
                "window UI preview display applied display_id=%u screen=%s frame=%s", *m_previewDisplayID,
                qUtf8Printable(screen->name()), qUtf8Printable(WindowPlacement::rectText(window->frameGeometry())));
        }
    }

    // The pre-pin frame comes back only while the live chrome is still wanted.
    m_pinnedWindowPolicy.setPinned(m_isAlwaysOnTop, m_hidesTitleBar);
    // Pinning works on the same window, so its flags are checked once more afterwards.
    if (m_hidesTitleBar)
        reassertLiveWindowChrome(*window);

    if (m_lastPinnedPanel != m_pinnedWindowPolicy.panel()) {
        m_lastPinnedPanel = m_pinnedWindowPolicy.panel();
        Q_EMIT pinnedPanelChanged();
    }

    if (m_lastAppliedAlwaysOnTop != m_isAlwaysOnTop) {
        const QWindow *shown = m_pinnedWindowPolicy.panel() ? m_pinnedWindowPolicy.panel() : window;
        qCInfo(lcWindow).noquote() << QString::asprintf(
            "window presentation applied always_on_top=%s window_kind=%s level=%ld collection_behavior=%lu frame=%s",
            qUtf8Printable(boolText(m_isAlwaysOnTop)), m_pinnedWindowPolicy.panel() ? "panel" : "primary",
            long(shown->property(PinnedWindowPolicy::levelProperty).toInt()),
            static_cast<unsigned long>(shown->property(PinnedWindowPolicy::collectionBehaviorProperty).toULongLong()),
            qUtf8Printable(WindowPlacement::rectText(shown->frameGeometry())));
        m_lastAppliedAlwaysOnTop = m_isAlwaysOnTop;
    }
}

// Builds on the recorded flags, not the current ones, so `m_normal` must be set. It runs twice in
// a live pass; the comparison keeps unchanged flags from being set again.
void WindowAppearanceBridge::reassertLiveWindowChrome(QWindow &window)
{
    // Title-less: the live stage draws its own toolbar and is moved by dragging its background.
    const Qt::WindowFlags live = m_normal->flags | Qt::FramelessWindowHint;
    if (window.flags() != live)
        window.setFlags(live);
}

// Puts back flags and size limits only; position and size stay as they are. Does nothing when no
// window has been configured or the last one was already released.
void WindowAppearanceBridge::restoreNormalWindowAppearance(const QString &reason)
{
    if (!m_window || !m_normal)
        return;
    QWindow &window = *m_window;
    if (window.flags() != m_normal->flags)
        window.setFlags(m_normal->flags);
    window.setMinimumSize(m_normal->minimumSize);
    window.setMaximumSize(m_normal->maximumSize);
    qCInfo(lcWindow).noquote() << QString::asprintf("window chrome restored reason=%s frame=%s visible=%s",
                                                    qUtf8Printable(reason),
                                                    qUtf8Printable(WindowPlacement::rectText(window.frameGeometry())),
                                                    qUtf8Printable(boolText(window.isVisible())));
}

void WindowAppearanceBridge::dismantle(const QString &reason, bool restorePrimary)
{
    // A pass still queued does nothing.
    ++m_configurationGeneration;
    // The policy lets go first, while the window still has its live chrome;
    // `restoreNormalWindowAppearance` then needs `m_window` and `m_normal`, which are cleared only
    // after it.
    const bool restoredPrimary = m_pinnedWindowPolicy.detach(reason, restorePrimary);
    Q_EMIT liveWindowPinTornDown(reason);
    restoreNormalWindowAppearance(reason);
    qCInfo(lcWindow).noquote() << QString::asprintf(
        "window bridge dismantled restored_primary=%s pending_configuration_invalidated=true",
        qUtf8Printable(boolText(restoredPrimary)));
    // With no configured window left, the next pass takes even the same window as new: it attaches
    // the policy again and records the normal chrome afresh.
    m_window = nullptr;
    m_normal.reset();
    m_lastPinnedPanel = nullptr;
    if (!m_isDismantled)
        Q_EMIT pinnedPanelChanged();
}

} // namespace tavik

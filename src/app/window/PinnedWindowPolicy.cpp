/*
 * Puts a floating panel in the place of the main window while pinned, and brings the main window
 * back afterwards. attach() binds the main window, setPinned() takes a snapshot of it and builds
 * the panel, and restore() or detach() ends the pin. m_snapshot marks the pinned state, which the
 * other paths check before they act. While pinned, window and screen signals either record a new
 * target place or queue applyPinnedConfiguration(), which asserts flags, limits, place and traits
 * again. In both directions the window that goes waits for the other's expose, or for a timeout.
 */
#include "app/window/PinnedWindowPolicy.h"

#include "app/window/WindowPlacement.h"
#include "app/window/WindowRetirement.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"
#include "platform/x11/X11WindowTraits.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

QString idText(std::optional<quint32> id)
{
    return id ? QString::number(*id) : u"missing"_s;
}

} // namespace

PinnedWindowPolicy::PinnedWindowPolicy(QObject *parent) : QObject(parent) {}

PinnedWindowPolicy::~PinnedWindowPolicy()
{
    // The observers go first, so that closing the panels calls nothing back into a policy being
    // destroyed. The main window is not shown again here.
    removeObservers();
    closeLeavingPanel();
    closePanel();
}

std::optional<quint32> PinnedWindowPolicy::screenID(const QScreen *screen)
{
    return X11WindowTraits::screenID(screen);
}

// Screens are remembered by identifier and looked up anew, because a QScreen pointer does not
// outlive the screen's removal. A screen without an identifier matches nothing.
QScreen *PinnedWindowPolicy::screenWithID(quint32 id)
{
    const auto screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        if (screenID(screen) == id)
            return screen;
    }
    return nullptr;
}

bool PinnedWindowPolicy::hasDesktopTraits() const
{
    return X11WindowTraits::isAvailable();
}

void PinnedWindowPolicy::attach(QWindow *window)
{
    if (window == m_primaryWindow)
        return;
    // Must run while m_primaryWindow is still the old window: that is the one to get its frame
    // back and to be shown again.
    if (m_snapshot)
        restore(u"window-replaced"_s, true);
    removeObservers();
    if (m_primaryWindow)
        m_primaryWindow->removeEventFilter(this);
    m_primaryWindow = window;
    m_primaryWindowIsClosing = false;
    // The main window's close is watched for as long as it is bound, pinned or not.
    if (window)
        window->installEventFilter(this);
}

// Asking for the state it is already in changes nothing. Pinning also needs a bound window with a
// non-empty size and a factory that delivers a panel; otherwise the main window stays as it was.
// `restoreFrame` matters only when unpinning.
void PinnedWindowPolicy::setPinned(bool pinned, bool restoreFrame)
{
    if (!pinned) {
        if (m_snapshot)
            restore(u"pin-disabled"_s, restoreFrame);
        return;
    }
    if (m_snapshot || !m_primaryWindow || !m_panelFactory)
        return;
    QWindow &primary = *m_primaryWindow;
    const QSize content = primary.size();
    if (content.width() <= 0 || content.height() <= 0)
        return;
    std::unique_ptr<QWindow> panel = m_panelFactory();
    if (!panel)
        return;

    // Taken before anything hides the main window: restore() uses the frame to put it back and
    // wasVisible to decide whether to show it at all.
    m_snapshot = Snapshot{
        .frame = primary.geometry(),
        .contentSize = content,
        .wasVisible = primary.isVisible(),
        .screenID = screenID(primary.screen()),
    };

    // The panel's top-left corner is the main window's.
    m_lockedHeight = content.height();
    m_minimumContentWidth = WindowPlacement::pinnedPanelMinimumWidth;
    panel->setFlags(panelFlags);
    panel->setProperty(levelProperty, pinnedLevel);
    panel->setProperty(collectionBehaviorProperty, QVariant::fromValue(pinnedCollectionBehavior));
    // Shown without a user time, so that the window manager does not hand it the focus on map.
    panel->setProperty("_q_showWithoutActivating", true);
    panel->setScreen(primary.screen());
    // The content's corner: the panel has no frame, and the main window's title bar (if the window
    // manager has not yet taken it away) is no part of the stage.
    panel->setGeometry(QRect(primary.geometry().topLeft(), content));
    applySizeLimits(*panel);
    // The initial traits go on before the first map, where the window manager reads them.
    panel->create();
    const X11TraitsResult traits = X11WindowTraits::setFloatingPanel(*panel, true);
    if (traits == X11TraitsResult::unsupported)
        qCWarning(lcWindow).noquote() << u"pinned panel shown as a normal window reason=%1"_s.arg(
            X11WindowTraits::unsupportedReason());

    m_panel = std::move(panel);
    // The target is the place reassertions return the panel to. From here on updateTarget() and
    // updateContentSize() move it.
    m_targetFrame = m_panel->geometry();
    m_targetScreenID = m_snapshot->screenID;
    // Connected after the set-up above, so that its geometry changes are not taken for moves, and
    // before the panel is shown, so that its first visibleChanged and expose are seen.
    installObservers(*m_panel);
    // Hidden, not closed: the meeting goes on in the panel. Hidden once the panel is on screen.
    m_primaryAwaitsPanel = true;
    // The waiting flag has to be set before the configuration is applied, which hides the main
    // window at once when the flag is clear.
    handOver();
    applyPinnedConfiguration(u"pin-enabled"_s);
}

// Limits the wait for an expose in both directions: when the time is up, a main window still
// waiting is hidden and a leaving panel is closed. A newer call outdates the older timers, so a
// pin followed quickly by an unpin is not cut short by the first one's timer.
void PinnedWindowPolicy::handOver()
{
    const int generation = ++m_handOverGeneration;
    QTimer::singleShot(handOverTimeout, this, [this, generation] {
        if (generation != m_handOverGeneration)
            return;
        if (m_primaryAwaitsPanel && m_primaryWindow) {
            m_primaryAwaitsPanel = false;
            m_primaryWindow->hide();
        }
        closeLeavingPanel();
    });
}

void PinnedWindowPolicy::closeLeavingPanel()
{
    if (!m_leavingPanel)
        return;
    // Moved out first: the expose, the timeout and dropPin() may all come here, and whichever is
    // later finds nothing left to close.
    std::unique_ptr<QWindow> panel = std::move(m_leavingPanel);
    panel->removeEventFilter(this);
    WindowRetirement::retire(std::move(panel), this);
}

void PinnedWindowPolicy::applySizeLimits(QWindow &panel) const
{
    // Free to widen, never to change its height.
    panel.setMinimumSize(QSize(m_minimumContentWidth, m_lockedHeight));
    panel.setMaximumSize(QSize(WindowPlacement::unbounded, m_lockedHeight));
}

// Starts by dropping the earlier connections, so a second call does not double them. Two kinds of
// signal are told apart: those after which the panel must be put right again, and those that say
// it was moved or resized and so give a new target.
void PinnedWindowPolicy::installObservers(QWindow &panel)
{
    removeObservers();
    const auto reassert = [this](const QString &reason) { return [this, reason] { scheduleReassert(reason); }; };
    observe(
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, reassert(u"application-state-changed"_s)));
    const auto screenParameters = reassert(u"screen-parameters-changed"_s);
    const auto watchScreen = [this, screenParameters](QScreen *screen) {
        observe(connect(screen, &QScreen::geometryChanged, this, screenParameters));
    };
    // A screen added while pinned needs a geometry watch of its own, as the loop below covers only
    // the screens present now.
    observe(connect(qGuiApp, &QGuiApplication::screenAdded, this, [watchScreen, screenParameters](QScreen *s) {
        watchScreen(s);
        screenParameters();
    }));
    observe(connect(qGuiApp, &QGuiApplication::screenRemoved, this, screenParameters));
    const auto screens = QGuiApplication::screens();
    for (QScreen *screen : screens)
        watchScreen(screen);
    observe(connect(&panel, &QWindow::screenChanged, this, reassert(u"window-did-change-screen"_s)));
    // Geometry reaches a QWindow when the window system confirms it: read the target a turn later.
    const auto target = [this](const QString &event) {
        return [this, event] { QTimer::singleShot(0, this, [this, event] { updateTarget(event); }); };
    };
    observe(connect(&panel, &QWindow::xChanged, this, target(u"move"_s)));
    observe(connect(&panel, &QWindow::yChanged, this, target(u"move"_s)));
    observe(connect(&panel, &QWindow::widthChanged, this, target(u"resize"_s)));
    observe(connect(&panel, &QWindow::heightChanged, this, target(u"resize"_s)));
    // The panel is the live window: the window manager's close asks to end the meeting.
    panel.installEventFilter(this);
    // Mapping makes the window manager own the state list: assert the traits once it is shown.
    observe(connect(&panel, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible)
            scheduleReassert(u"panel-shown"_s);
    }));
}

void PinnedWindowPolicy::removeObservers()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_observerRegistrations))
        disconnect(connection);
    m_observerRegistrations.clear();
    // The filter can be taken off only while m_panel still holds the window, so this runs before
    // the panel is closed.
    if (m_panel)
        m_panel->removeEventFilter(this);
}

// Watches the main window, the panel and a panel on its way out. An expose completes a hand-over;
// a close is passed to m_closeRequest or, for the main window, ends the binding. It returns true
// only for a close it has turned down.
bool PinnedWindowPolicy::eventFilter(QObject *watched, QEvent *event)
{
    // The window that goes away goes a turn later: the scene graph's render loop is still busy
    // with the expose of the other one.
    if (event->type() == QEvent::Expose) {
        if (m_primaryAwaitsPanel && m_panel && watched == m_panel.get() && m_panel->isExposed()) {
            QTimer::singleShot(0, this, [this] {
                // In the turn since the expose the pin may have ended or the timeout may have
                // hidden the window; hiding it now would then be wrong or needless.
                if (!m_primaryAwaitsPanel)
                    return;
                m_primaryAwaitsPanel = false;
                if (m_primaryWindow)
                    m_primaryWindow->hide();
            });
        } else if (m_leavingPanel && watched == m_primaryWindow && m_primaryWindow->isExposed()) {
            QTimer::singleShot(0, this, &PinnedWindowPolicy::closeLeavingPanel);
        }
        return QObject::eventFilter(watched, event);
    }
    // Only the user closes a shown live window (the window manager's close, Alt+F4), which would
    // end the meeting without a word: the policy hides the panel before it closes it, and a pinned
    // main window is hidden.
    if (event->type() == QEvent::Close && m_closeRequest) {
        const bool panel = m_panel && watched == m_panel.get() && m_panel->isVisible();
        const bool primary = m_routesPrimaryClose && m_primaryWindow && watched == m_primaryWindow
            && m_primaryWindow->isVisible();
        if (panel || primary) {
            // Ignoring the event keeps the window open, and returning true keeps the event from
            // reaching it. What happens next is up to the receiver of the request.
            event->ignore();
            m_closeRequest(panel ? u"panel"_s : u"primary"_s);
            return true;
        }
    }
    if (event->type() == QEvent::Close && watched == m_primaryWindow) {
        // Set before detach(), which reads it and then does not restore or show a window that is
        // about to close.
        m_primaryWindowIsClosing = true;
        detach(u"primary-window-will-close"_s, false);
    }
    return QObject::eventFilter(watched, event);
}

void PinnedWindowPolicy::updateTarget(const QString &event)
{
    // The call comes a turn after the signal, so the pin may have ended meanwhile.
    if (m_isApplyingFrame || !m_snapshot || !m_panel)
        return;
    m_targetFrame = m_panel->geometry();
    // When the panel's screen has no identifier, the earlier target screen stays.
    if (const auto id = screenID(m_panel->screen()))
        m_targetScreenID = id;
    const QRect &frame = *m_targetFrame;
    qCInfo(lcWindow).noquote() << QString::asprintf(
        "pinned panel target updated event=%s screen_id=%s frame_x=%f frame_y=%f frame_width=%f frame_height=%f",
        qUtf8Printable(event), qUtf8Printable(idText(m_targetScreenID)), double(frame.x()), double(frame.y()),
        double(frame.width()), double(frame.height()));
}

void PinnedWindowPolicy::scheduleReassert(const QString &reason)
{
    if (!m_snapshot)
        return;
    // Three signals in one turn might raise the generation from 4 to 7 and queue three calls; only
    // the one that holds 7 goes through. dropPin() raises it as well, which cancels a call still
    // queued.
    const int generation = ++m_reassertGeneration;
    // A burst of notifications ends in one reassertion, the last one.
    QTimer::singleShot(0, this, [this, generation, reason] {
        if (m_reassertGeneration == generation && m_snapshot)
            applyPinnedConfiguration(reason);
    });
}

void PinnedWindowPolicy::setPanelFrame(const QRect &frame)
{
    m_isApplyingFrame = true;
    m_panel->setGeometry(frame);
    m_isApplyingFrame = false;
}

// Shows the panel the first time and puts it right at every reassertion after that. Since it runs
// repeatedly, flags and frame are set only where they differ. Without a target screen the frame is
// left alone.
void PinnedWindowPolicy::applyPinnedConfiguration(const QString &reason)
{
    if (!m_snapshot || !m_panel)
        return;
    QWindow &panel = *m_panel;
    if (panel.flags() != panelFlags)
        panel.setFlags(panelFlags);
    applySizeLimits(panel);

    if (m_targetScreenID) {
        if (QScreen *screen = screenWithID(*m_targetScreenID)) {
            // Measured against the screen as it is now, since its size or position may have
            // changed after the target was recorded.
            const QRect wanted = WindowPlacement::clamped(m_targetFrame.value_or(panel.geometry()), screen->geometry());
            if (wanted != panel.geometry())
                setPanelFrame(wanted);
        } else {
            // The panel stays where it is and the target stays recorded, so a later reassertion,
            // such as the one after a screen is added, looks for the screen again.
            qCCritical(lcWindow).noquote() << QString::asprintf(
                "pinned panel target screen unavailable reason=%s screen_id=%s available_screens=%ld",
                qUtf8Printable(reason), qUtf8Printable(idText(m_targetScreenID)),
                long(QGuiApplication::screens().size()));
        }
    }

    if (!panel.isVisible())
        panel.show();
    // During a hand-over the main window stays until the panel is exposed. After it, each
    // reassertion hides the main window again should something have shown it.
    if (m_primaryWindow && !m_primaryAwaitsPanel)
        m_primaryWindow->hide();
    panel.raise();
    // Once mapped, the state list belongs to the window manager, which may have dropped it when
    // the window was withdrawn: ask again.
    X11WindowTraits::setFloatingPanel(panel, true);

    if (!validatePinnedConfiguration(panel))
        qCWarning(lcWindow).noquote() << u"pinned panel lost its pinned configuration reason=%1"_s.arg(reason);

    const QRect frame = panel.geometry();
    const QRect original = m_snapshot->frame;
    qCInfo(lcWindow).noquote() << QString::asprintf(
        "pinned window asserted reason=%s window_kind=panel screen_id=%s target_screen_id=%s frame_x=%f frame_y=%f "
        "frame_width=%f frame_height=%f source_content_width=%f source_content_height=%f panel_content_width=%s "
        "panel_content_height=%s panel_min_height=%f panel_max_height=%f original_frame_x=%f original_frame_y=%f "
        "original_frame_width=%f original_frame_height=%f level=%ld collection_behavior=%lu visible=%s "
        "primary_visible=%s",
        qUtf8Printable(reason), qUtf8Printable(idText(screenID(panel.screen()))),
        qUtf8Printable(idText(m_targetScreenID)), double(frame.x()), double(frame.y()), double(frame.width()),
        double(frame.height()), double(m_snapshot->contentSize.width()), double(m_snapshot->contentSize.height()),
        qUtf8Printable(QString::number(panel.width())), qUtf8Printable(QString::number(panel.height())),
        double(panel.minimumHeight()), double(panel.maximumHeight()), double(original.x()), double(original.y()),
        double(original.width()), double(original.height()), long(panel.property(levelProperty).toInt()),
        static_cast<unsigned long>(panel.property(collectionBehaviorProperty).toULongLong()),
        qUtf8Printable(boolText(panel.isVisible())),
        qUtf8Printable(boolText(m_primaryWindow && m_primaryWindow->isVisible())));
}

// Compares what the QWindow itself holds, so it tells whether the panel still carries the pinned
// settings, not whether the window manager honours them.
bool PinnedWindowPolicy::validatePinnedConfiguration(const QWindow &panel) const
{
    return panel.flags() == panelFlags && panel.property(levelProperty).toInt() == pinnedLevel
        && panel.property(collectionBehaviorProperty).toULongLong() == pinnedCollectionBehavior
        && panel.minimumHeight() == m_lockedHeight && panel.maximumHeight() == m_lockedHeight;
}

void PinnedWindowPolicy::updateContentSize(const QSizeF &size, const QSizeF &minimumContentSize, const QString &reason)
{
    if (!m_panel || size.width() <= 0 || size.height() <= 0 || minimumContentSize.width() <= 0)
        return;
    // The limits change before the frame, because the old locked height would stand against the
    // new one: going from 600 to 560, minimum and maximum height become 560 first, then the panel
    // is resized. They are renewed even when the size already fits.
    m_lockedHeight = qRound(size.height());
    m_minimumContentWidth = qRound(minimumContentSize.width());
    applySizeLimits(*m_panel);
    if (!WindowPlacement::differsFromContent(size, m_panel->size()))
        return;
    setPanelFrame(WindowPlacement::resizedKeepingTopLeft(m_panel->geometry(), size.toSize()));
    // Recorded at once: a reassertion that runs before the queued updateTarget() would otherwise
    // bring back the old size.
    m_targetFrame = m_panel->geometry();
    if (const auto id = screenID(m_panel->screen()))
        m_targetScreenID = id;
    qCInfo(lcWindow).noquote() << QString::asprintf(
        "pinned panel content geometry updated reason=%s content_size=%fx%f frame=%s", qUtf8Printable(reason),
        size.width(), size.height(), qUtf8Printable(WindowPlacement::rectText(m_panel->geometry())));
}

void PinnedWindowPolicy::closePanel()
{
    if (!m_panel)
        return;
    WindowRetirement::retire(std::move(m_panel), this);
}

// Ends the pin without touching the main window's frame or visibility. Clearing the waiting flag
// matters as much as closing the panel: a late expose or timeout would otherwise hide the main
// window. m_lockedHeight is kept, as restore() still needs it.
void PinnedWindowPolicy::dropPin()
{
    removeObservers();
    ++m_reassertGeneration;
    m_primaryAwaitsPanel = false;
    closeLeavingPanel();
    closePanel();
    m_snapshot.reset();
    m_targetFrame.reset();
    m_targetScreenID.reset();
}

void PinnedWindowPolicy::restore(const QString &reason, bool restoreFrame)
{
    if (!m_snapshot)
        return;
    // Copied because dropPin() below clears the original.
    const Snapshot snapshot = *m_snapshot;
    const bool primaryIsShown = m_primaryWindow && m_primaryWindow->isVisible();
    // The panel stays on screen until the main window is back in its place.
    const bool handsOver = snapshot.wasVisible && m_primaryWindow && m_panel && m_panel->isVisible();
    // Taken out of m_panel so that dropPin() does not close it; from here this function decides
    // when it goes.
    std::unique_ptr<QWindow> panel = handsOver ? std::move(m_panel) : nullptr;
    const QRect panelFrame = panel ? panel->geometry() : QRect();
    dropPin();
    if (!m_primaryWindow)
        return;
    QWindow &primary = *m_primaryWindow;
    m_isApplyingFrame = true;
    // A snapshot of 900×600 at (100, 80) with a locked height of 560 gives 900×560 at (100, 80).
    if (restoreFrame) {
        // Where it was, at the live stage's size now (the captions toolbar may have hidden since).
        primary.setGeometry(QRect(snapshot.frame.topLeft(), QSize(snapshot.frame.width(), m_lockedHeight)));
    } else if (panel && !primaryIsShown) {
        // The meeting left the live stage: the next stage opens where the user last saw it.
        primary.setPosition(panelFrame.topLeft());
    }
    m_isApplyingFrame = false;
    if (snapshot.wasVisible) {
        primary.show();
        primary.raise();
    }
    if (panel) {
        // A main window that never left the screen may get no further expose to wait for, so the
        // panel goes at once. Otherwise it is kept as the leaving panel until that expose or the
        // timeout. dropPin() has already emptied m_leavingPanel, so no other panel is overwritten.
        if (primaryIsShown && primary.isExposed()) {
            WindowRetirement::retire(std::move(panel), this);
        } else {
            panel->installEventFilter(this);
            m_leavingPanel = std::move(panel);
            handOver();
        }
    }
    const QRect frame = primary.geometry();
    qCInfo(lcWindow).noquote() << QString::asprintf(
        "pinned window restored reason=%s window_kind=primary restore_frame=%s screen_id=%s original_screen_id=%s "
        "frame_x=%f frame_y=%f frame_width=%f frame_height=%f visible=%s",
        qUtf8Printable(reason), qUtf8Printable(boolText(restoreFrame)),
        qUtf8Printable(idText(screenID(primary.screen()))), qUtf8Printable(idText(snapshot.screenID)),
        double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height()),
        qUtf8Printable(boolText(primary.isVisible())));
}

// Unbinds the main window and ends the pin if there is one; returns whether the main window was
// restored. With nothing pinned it only unbinds and returns false, without calling m_pinTeardown.
bool PinnedWindowPolicy::detach(const QString &reason, bool restorePrimary)
{
    if (!m_snapshot && !m_panel && m_observerRegistrations.isEmpty()) {
        if (m_primaryWindow)
            m_primaryWindow->removeEventFilter(this);
        m_primaryWindow = nullptr;
        return false;
    }
    // Read now for the log lines below: afterwards the panel is gone and the main window may be on
    // another screen.
    const QString primaryScreen = idText(m_primaryWindow ? screenID(m_primaryWindow->screen()) : std::nullopt);
    const QString panelScreen = idText(m_panel ? screenID(m_panel->screen()) : std::nullopt);
    const bool panelWasVisible = m_panel && m_panel->isVisible();

    bool restored = false;
    if (!restorePrimary || m_primaryWindowIsClosing || !m_snapshot || !m_primaryWindow) {
        dropPin();
    } else {
        restore(reason, true);
        restored = true;
    }

    // Called once the pin is gone, so a receiver that answers with setPinned(false) finds no
    // snapshot and changes nothing.
    if (m_pinTeardown)
        m_pinTeardown(reason);
    else
        qCCritical(lcWindow).noquote() << QString::asprintf(
            "pinned window detached without AppModel reason=%s primary_screen_id=%s panel_screen_id=%s "
            "panel_was_visible=%s",
            qUtf8Printable(reason), qUtf8Printable(primaryScreen), qUtf8Printable(panelScreen),
            qUtf8Printable(boolText(panelWasVisible)));
    qCInfo(lcWindow).noquote() << QString::asprintf(
        "pinned window detached reason=%s restore_primary=%s primary_closing=%s primary_screen_id=%s "
        "panel_screen_id=%s panel_was_visible=%s primary_visible=%s",
        qUtf8Printable(reason), qUtf8Printable(boolText(restored)), qUtf8Printable(boolText(m_primaryWindowIsClosing)),
        qUtf8Printable(primaryScreen), qUtf8Printable(panelScreen), qUtf8Printable(boolText(panelWasVisible)),
        qUtf8Printable(boolText(m_primaryWindow && m_primaryWindow->isVisible())));
    // Unbound last, since restore() and the log line above still need the window.
    if (m_primaryWindow)
        m_primaryWindow->removeEventFilter(this);
    m_primaryWindow = nullptr;
    return restored;
}

} // namespace tavik

#include "app/dictation/DictationPanelWindows.h"

#include "app/window/PinnedWindowPolicy.h"
#include "app/window/WindowRetirement.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"
#include "platform/x11/X11WindowTraits.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace tavik {

namespace DictationPanelPlacement {

QPoint statusOrigin(const QRect &available)
{
    return {available.x() + available.width() / 2 - statusSize.width() / 2,
            available.y() + available.height() - statusSize.height() - 24};
}

QPoint draftOrigin(const QRect &available)
{
    return {available.x() + available.width() - draftSize.width() - 24, available.y() + 24};
}

} // namespace DictationPanelPlacement

namespace {

const QString statusView = u"DictationStatusPanel"_s;
const QString statusRestriction =
    u"当前桌面不允许应用让听写窗口保持在最前、不取走键盘焦点，听写窗口将以普通窗口显示。"_s;
const QString draftRestriction = statusRestriction + u"粘贴前请先点回目标软件。"_s;

QString viewURL(const QString &view)
{
    return u"qrc:/Tavik/Views/"_s + view + u".qml"_s;
}

void recordTraits(QWindow &window, quint64 behavior)
{
    window.setProperty(PinnedWindowPolicy::levelProperty, DictationPanelWindows::level);
    window.setProperty(PinnedWindowPolicy::collectionBehaviorProperty, QVariant::fromValue(behavior));
}

} // namespace

DictationPanelWindows::DictationPanelWindows(QObject &controller, PointerLocation pointer)
    : m_controller(controller), m_pointer(pointer ? std::move(pointer) : PointerLocation([] { return QCursor::pos(); }))
{
}

DictationPanelWindows::~DictationPanelWindows()
{
    // The windows go before the engine that made their content, the retired ones too: the engine
    // takes its singletons down before its children, and their bindings would read them then.
    m_statusPanel.reset();
    m_draftWindow.reset();
    if (m_engine)
        qDeleteAll(m_engine->findChildren<QWindow *>(Qt::FindDirectChildrenOnly));
}

void DictationPanelWindows::dispose(std::unique_ptr<QWindow> window)
{
    // The panels' own buttons close them: the window goes once their click handler has returned,
    // and at the latest with the engine that made its content.
    WindowRetirement::retire(std::move(window), m_engine.get());
}

std::unique_ptr<QWindow> DictationPanelWindows::makeWindow(const QString &view, QSize size)
{
    if (!m_engine) {
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(u"qrc:/"_s);
    }
    QQmlComponent component(m_engine.get(), QUrl(viewURL(view)));
    // A program without the views (a test of the service alone) has no panels to show.
    if (!component.isReady()) {
        qCCritical(lcDictation).noquote()
            << u"dictation panel could not be made view=%1 error=%2"_s.arg(view, component.errorString().trimmed());
        return nullptr;
    }
    const bool hasTraits = X11WindowTraits::isAvailable();
    QString restriction;
    if (!hasTraits)
        restriction = view == statusView ? statusRestriction : draftRestriction;
    QObject *object = component.createWithInitialProperties(
        {{u"controller"_s, QVariant::fromValue(&m_controller)}, {u"desktopRestriction"_s, restriction}});
    auto *window = qobject_cast<QWindow *>(object);
    if (!window) {
        qCCritical(lcDictation).noquote()
            << u"dictation panel could not be made view=%1 error=%2"_s.arg(view, component.errorString().trimmed());
        delete object;
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    // Where no input hint can be set (Wayland), tavik at least never asks for the focus: the text
    // goes to the window the user works in.
    window->setFlags(hasTraits ? PinnedWindowPolicy::panelFlags
                               : PinnedWindowPolicy::panelFlags | Qt::WindowDoesNotAcceptFocus);
    window->resize(size);
    window->setMinimumSize(size);
    window->setMaximumSize(size);
    // Created before it is shown, so that the hints are in place when the window manager maps it.
    window->create();
    X11WindowTraits::setAcceptsInput(*window, false);
    return std::unique_ptr<QWindow>(window);
}

void DictationPanelWindows::applyPin(QWindow &window, bool pinned)
{
    recordTraits(window, pinned ? pinnedBehavior : unpinnedBehavior);
    // Unpinned it stays above and out of the task bar, on the current desktop only.
    X11WindowTraits::setFloatingPanel(window, true);
    if (!pinned)
        X11WindowTraits::setOnAllDesktops(window, false);
}

void DictationPanelWindows::prepare()
{
    // A program without the views (a test of the service alone) has no panel to make ahead.
    if (m_statusPanel || !QFile::exists(u":"_s + QUrl(viewURL(statusView)).path()))
        return;
    QElapsedTimer elapsed;
    elapsed.start();
    m_statusPanel = makeWindow(statusView, DictationPanelPlacement::statusSize);
    if (m_statusPanel)
        qCInfo(lcDictation).noquote() << u"dictation status panel prepared elapsed_ms=%1"_s.arg(elapsed.elapsed());
}

void DictationPanelWindows::showStatusPanel(const QString &phase)
{
    closePanel();
    if (!m_statusPanel) {
        m_statusPanel = makeWindow(statusView, DictationPanelPlacement::statusSize);
        if (!m_statusPanel)
            return;
    }
    if (!m_isStatusPanelOpen) {
        // Each opening is a new panel to the user: pinned, on the pointer's screen, unless the
        // user has moved it to a place of their own.
        m_isStatusPanelOpen = true;
        applyPin(*m_statusPanel, true);
        QScreen *screen = QGuiApplication::screenAt(m_pointer());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (m_statusMovedTo)
            m_statusPanel->setPosition(*m_statusMovedTo);
        else if (screen)
            m_statusPanel->setPosition(DictationPanelPlacement::statusOrigin(screen->availableGeometry()));
        m_statusPlacedAt = m_statusPanel->position();
        qCInfo(lcDictation).noquote() << u"dictation status panel created screen=%1"_s.arg(screen ? screen->name()
                                                                                                  : u"unknown"_s);
    }
    m_statusPanel->show();
    m_statusPanel->raise();
    qCInfo(lcDictation).noquote() << u"dictation status panel presented phase=%1 visible=%2"_s.arg(
        phase, boolText(m_statusPanel->isVisible()));
}

void DictationPanelWindows::hideStatusPanel()
{
    if (!m_isStatusPanelOpen)
        return;
    // Hidden, not destroyed: making the window and its first frame again would hold up the next
    // dictation's start on the main thread.
    m_isStatusPanelOpen = false;
    if (m_statusPanel->position() != m_statusPlacedAt)
        m_statusMovedTo = m_statusPanel->position();
    m_statusPanel->hide();
    qCInfo(lcDictation).noquote() << "dictation status panel closed";
}

void DictationPanelWindows::setStatusPanelPinned(bool pinned)
{
    if (!m_isStatusPanelOpen)
        return;
    applyPin(*m_statusPanel, pinned);
    if (pinned)
        m_statusPanel->raise();
}

void DictationPanelWindows::showPanel()
{
    hideStatusPanel();
    if (!m_draftWindow) {
        m_draftWindow = makeWindow(u"DictationDraftPanel"_s, DictationPanelPlacement::draftSize);
        if (!m_draftWindow)
            return;
        // Above and on every desktop, but not one that keeps tavik running.
        recordTraits(*m_draftWindow, draftBehavior);
        X11WindowTraits::setFloatingPanel(*m_draftWindow, true);
        if (QScreen *screen = QGuiApplication::primaryScreen())
            m_draftWindow->setPosition(DictationPanelPlacement::draftOrigin(screen->availableGeometry()));
    }
    m_draftWindow->show();
    m_draftWindow->raise();
}

void DictationPanelWindows::closePanel()
{
    if (!m_draftWindow)
        return;
    dispose(std::move(m_draftWindow));
}

QString DictationPanelText::tail(const QString &text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype cut = text.size();
    for (int seen = 0; seen < count; ++seen) {
        if (finder.toPreviousBoundary() < 0)
            return text;
        cut = finder.position();
    }
    // Exactly `count` characters: nothing is left before the cut.
    if (finder.toPreviousBoundary() < 0)
        return text;
    return u"…"_s + text.sliced(cut);
}

} // namespace tavik

#include "app/shell/ContentViewTasks.h"

#include "app/dictation/DictationController.h"
#include "app/model/AppModel.h"
#include "app/update/ApplicationUpdateManager.h"
#include "app/window/EnclosingWindow.h"

#include <QEvent>
#include <QTimer>

namespace tavik {

ContentViewTasks::ContentViewTasks(QObject *parent) : QObject(parent) {}

ContentViewTasks::~ContentViewTasks() = default;

void ContentViewTasks::setModel(AppModel *model)
{
    m_model = model;
    Q_EMIT modelChanged();
}

void ContentViewTasks::setUpdates(ApplicationUpdateManager *updates)
{
    m_updates = updates;
    Q_EMIT updatesChanged();
}

void ContentViewTasks::setWindow(QWindow *window)
{
    if (window == m_window)
        return;
    if (m_window) {
        m_window->removeEventFilter(this);
        disconnect(m_window, nullptr, this, nullptr);
    }
    m_window = window;
    m_isClosing = false;
    if (window) {
        window->installEventFilter(this);
        connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
            if (visible)
                appear();
            else
                disappear();
        });
    }
    Q_EMIT windowChanged();
}

void ContentViewTasks::componentComplete()
{
    if (!m_window)
        setWindow(enclosingWindow(*this));
}

bool ContentViewTasks::eventFilter(QObject *watched, QEvent *event)
{
    // The window hides while it handles its close; a close it refuses leaves it shown, and the
    // mark goes with the next event-loop turn.
    if (event->type() == QEvent::Close && watched == m_window && !m_isClosing) {
        m_isClosing = true;
        QTimer::singleShot(0, this, [this] { m_isClosing = false; });
    }
    return QObject::eventFilter(watched, event);
}

void ContentViewTasks::appear()
{
    if (m_isShown || !m_model || !m_updates)
        return;
    m_isShown = true;
    // The tasks start at the event loop's next turn, once the window has gone to the screen: their
    // first steps (device lists, the update check's TLS set-up) run on this thread and would
    // otherwise hold back its first showing. A disappearance before then starts none.
    if (m_isStartQueued)
        return;
    m_isStartQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_isStartQueued = false;
            if (m_isShown && m_model && m_updates)
                startTasks();
        },
        Qt::QueuedConnection);
}

void ContentViewTasks::startTasks()
{
    QPointer<AppModel> model = m_model;

    m_bootstrap.start([model](CancelToken) -> QCoro::Task<void> {
        if (!model)
            co_return;
        auto bootstrapping = model->bootstrap();
        co_await bootstrapping;
    });

    // A demo stage never registers the global hot key.
    if (!model->uiPreviewMode().hasRequest())
        model->dictation()->activateShortcut();

    // Set before the check starts, so that a second appearance during the check starts no other.
    if (!m_updates->hasCheckedOnLaunch()) {
        m_updates->setHasCheckedOnLaunch(true);
        QPointer<ApplicationUpdateManager> updates = m_updates;
        m_updateCheck.start([updates](CancelToken) -> QCoro::Task<void> {
            if (!updates)
                co_return;
            auto checking = updates->check(ApplicationUpdateManager::Trigger::automatic);
            co_await checking;
        });
    }
}

void ContentViewTasks::disappear()
{
    if (!m_isShown || (m_window && !m_isClosing))
        return;
    m_isShown = false;
    m_bootstrap.cancel();
    m_updateCheck.cancel();
    if (m_model)
        m_model->handleContentViewDisappear();
}

} // namespace tavik

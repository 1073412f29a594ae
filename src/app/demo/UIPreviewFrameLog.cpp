// The demo launch's note of each window's picture at rest, which the demo pictures wait for.
#include "app/demo/UIPreviewFrameLog.h"

#include "core/util/LogCategories.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// A frame begun and never swapped was dropped by the render loop (nothing had changed); after
// this long it no longer holds a rest back.
constexpr qint64 droppedFrameMs = 3000;

// How long a rest is confirmed before it is reported.
constexpr int confirmMs = 50;

// A window that moves this long at one size without a rest is reported as moving.
constexpr qint64 movingMs = 2000;

const QString watchName = u"uiPreviewFrameWatch"_s;

// One window's frames and the wait for its rest. Lives as a child of its window.
// The scene graph's window is reached by its signals' names: this library does not link the scene
// graph.
class FrameWatch : public QObject {
    Q_OBJECT

public:
    explicit FrameWatch(QWindow *window, UIPreviewFrameLog *log) : QObject(window), m_window(window), m_log(log)
    {
        setObjectName(watchName);
        m_rest.setSingleShot(true);
        m_rest.setInterval(UIPreviewFrameLog::restInterval);
        connect(&m_rest, &QTimer::timeout, this, [this] {
            // A frame begun and not swapped yet is still on its way to the screen.
            if (m_swapped < m_begun && m_lastBegun.elapsed() < droppedFrameMs) {
                m_rest.start();
                return;
            }
            m_swapped = m_begun;
            // A change made just now may not have begun its frame yet (an update request waits a
            // few milliseconds): the rest holds only if none begins meanwhile.
            m_confirmedBegun = m_begun;
            m_confirmations = 0;
            m_confirm.start();
        });
        m_confirm.setSingleShot(true);
        m_confirm.setInterval(confirmMs);
        connect(&m_confirm, &QTimer::timeout, this, [this] {
            if (m_begun != m_confirmedBegun)
                return;
            // On a busy main thread a change may run just before this check, both late: its frame
            // is only requested yet, on a shorter timer. A second check started now comes after it.
            if (++m_confirmations < 2) {
                m_confirm.start();
                return;
            }
            report(false);
        });
        m_moving.start();
        // Begun on the main thread; synchronised and swapped on the render thread of a threaded
        // loop, or on the main thread itself where the drawing is done there.
        connect(window, SIGNAL(afterAnimating()), this, SLOT(frameBegun()));
        connect(window, SIGNAL(afterSynchronizing()), this, SLOT(frameSynchronizedOnAnyThread()), Qt::DirectConnection);
        connect(window, SIGNAL(frameSwapped()), this, SLOT(frameSwappedOnAnyThread()), Qt::DirectConnection);
    }

private Q_SLOTS:
    void frameBegun()
    {
        ++m_begun;
        m_lastBegun.start();
        m_rest.start();
    }

    // The main thread waits while a render thread synchronises: the frames begun so far are the
    // ones this frame draws, and frames whose synchronisation changed nothing (never swapped).
    void frameSynchronizedOnAnyThread() { m_synchronizedBegun = m_begun.load(); }

    void frameSwappedOnAnyThread()
    {
        const quint64 drawn = m_synchronizedBegun.load();
        if (QThread::currentThread() == thread())
            frameSwapped(drawn);
        else
            QMetaObject::invokeMethod(
                this, [this, drawn] { frameSwapped(drawn); }, Qt::QueuedConnection);
    }

private:
    // A swap ends every frame begun up to its synchronisation; on a render thread the next frame
    // may have begun meanwhile.
    void frameSwapped(quint64 drawn)
    {
        m_swapped = std::max(m_swapped, std::min(drawn, quint64(m_begun)));
        m_rest.start();
        // A window that never rests (a spinner) is reported at its size all the same.
        if (m_window->size() != m_movingSize) {
            m_movingSize = m_window->size();
            m_moving.start();
        } else if (m_moving.elapsed() >= movingMs) {
            report(true);
        }
    }

private:
    void report(bool moving)
    {
        m_moving.start();
        if (!m_window->isExposed())
            return;
        const QString name = m_window->objectName();
        const QSize size = m_window->size();
        qCInfo(lcApp).noquote() << u"UI preview window drawn window=%1 size=%2x%3%4"_s.arg(name)
                                       .arg(size.width())
                                       .arg(size.height())
                                       .arg(moving ? u" moving=true"_s : QString());
        // A moving picture may be a frame older than the last change: only a rest is handed on.
        if (!moving)
            Q_EMIT m_log->windowDrawn(name, size);
    }

    QWindow *m_window;
    UIPreviewFrameLog *m_log;
    QTimer m_rest;
    QTimer m_confirm;
    quint64 m_confirmedBegun = 0;
    int m_confirmations = 0;
    // Frames begun (animated and synchronised) and swapped; a begun frame may be swapped only
    // after the next one has begun.
    std::atomic<quint64> m_begun = 0;
    std::atomic<quint64> m_synchronizedBegun = 0;
    quint64 m_swapped = 0;
    QElapsedTimer m_lastBegun;
    // Since the last report or size change.
    QElapsedTimer m_moving;
    QSize m_movingSize;
};

} // namespace

UIPreviewFrameLog::UIPreviewFrameLog(QObject *parent) : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

UIPreviewFrameLog::~UIPreviewFrameLog()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

bool UIPreviewFrameLog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Expose) {
        auto *window = qobject_cast<QWindow *>(watched);
        if (window && window->inherits("QQuickWindow"))
            watch(window);
    }
    return false;
}

void UIPreviewFrameLog::watch(QWindow *window)
{
    if (window->findChild<QObject *>(watchName, Qt::FindDirectChildrenOnly))
        return;
    new FrameWatch(window, this);
}

} // namespace tavik

#include "UIPreviewFrameLog.moc"

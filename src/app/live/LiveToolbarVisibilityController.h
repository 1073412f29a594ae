#pragma once

#include "core/async/StoredTask.h"
#include "core/util/Clock.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace tavik {

// When the captions display shows its toolbar, main thread only: shown on every activity, hidden
// 3 s after the last one unless the pointer rests in the toolbar.
class LiveToolbarVisibilityController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isVisible READ isVisible NOTIFY isVisibleChanged)
    // Written by the live view while the pointer is over the toolbar.
    Q_PROPERTY(bool isPointerInsideToolbar READ isPointerInsideToolbar WRITE setPointerInsideToolbar NOTIFY
                   isPointerInsideToolbarChanged)

public:
    static constexpr std::chrono::milliseconds hideDelay{3000};

    explicit LiveToolbarVisibilityController(QObject *parent = nullptr);
    explicit LiveToolbarVisibilityController(Clock &clock, QObject *parent = nullptr);

    bool isVisible() const { return m_isVisible; }
    bool isPointerInsideToolbar() const { return m_isPointerInsideToolbar; }
    void setPointerInsideToolbar(bool inside);
    // Whether a hide countdown is armed.
    bool isHideScheduled() const { return m_isHideScheduled; }

    Q_INVOKABLE void noteActivity();
    Q_INVOKABLE void scheduleHideIfNeeded();
    // Stops the countdown and forgets the pointer; the toolbar stays as it is.
    Q_INVOKABLE void cancelHide();

Q_SIGNALS:
    void isVisibleChanged();
    void isPointerInsideToolbarChanged();

private:
    static QCoro::Task<void> hideLoop(QPointer<LiveToolbarVisibilityController> self, Clock &clock, CancelToken token);
    void setVisible(bool visible);

    Clock &m_clock;
    bool m_isVisible = true;
    Clock::MonotonicTime m_lastActivity;
    bool m_isPointerInsideToolbar = false;
    bool m_isHideScheduled = false;
    StoredTask m_hideTask;
};

} // namespace tavik

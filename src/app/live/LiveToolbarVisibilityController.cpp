/*
 * Shows the toolbar on activity and hides it through one sleeping coroutine. Each noteActivity
 * only moves m_lastActivity; the running loop reads it again on waking and sleeps on if the
 * deadline has moved. m_isHideScheduled keeps a second loop from starting and is cleared when a
 * loop finishes or cancelHide stops it.
 */
#include "LiveToolbarVisibilityController.h"

#include "core/util/LogCategories.h"

namespace tavik {

LiveToolbarVisibilityController::LiveToolbarVisibilityController(QObject *parent)
    : LiveToolbarVisibilityController(Clock::system(), parent)
{
}

LiveToolbarVisibilityController::LiveToolbarVisibilityController(Clock &clock, QObject *parent)
    : QObject(parent), m_clock(clock), m_lastActivity(clock.monotonicNow())
{
}

void LiveToolbarVisibilityController::setPointerInsideToolbar(bool inside)
{
    if (m_isPointerInsideToolbar == inside)
        return;
    m_isPointerInsideToolbar = inside;
    qCInfo(lcApp).noquote() << (inside ? "live toolbar pointer inside=true" : "live toolbar pointer inside=false");
    Q_EMIT isPointerInsideToolbarChanged();
}

void LiveToolbarVisibilityController::noteActivity()
{
    // Stored before scheduling, because a new loop computes its deadline from it.
    m_lastActivity = m_clock.monotonicNow();
    setVisible(true);
    scheduleHideIfNeeded();
}

// Does not count as activity: if the last one is over 3 s old, the wait is zero.
void LiveToolbarVisibilityController::scheduleHideIfNeeded()
{
    // A running countdown sees the newer activity when it wakes.
    if (m_isHideScheduled)
        return;
    m_isHideScheduled = true;
    // The loop holds a QPointer, so it can outlive this object; the clock is held by reference and
    // must outlive both.
    m_hideTask.start([self = QPointer(this), &clock = m_clock](CancelToken token) {
        return hideLoop(self, clock, std::move(token));
    });
}

void LiveToolbarVisibilityController::cancelHide()
{
    m_hideTask.cancel();
    // A cancelled loop does not clear the flag, and left set it would block every later countdown.
    m_isHideScheduled = false;
    setPointerInsideToolbar(false);
}

void LiveToolbarVisibilityController::setVisible(bool visible)
{
    if (m_isVisible == visible)
        return;
    m_isVisible = visible;
    Q_EMIT isVisibleChanged();
}

QCoro::Task<void> LiveToolbarVisibilityController::hideLoop(QPointer<LiveToolbarVisibilityController> self,
                                                            Clock &clock, CancelToken token)
{
    for (;;) {
        if (token.isCancelled() || !self)
            co_return;
        const auto deadline = self->m_lastActivity + hideDelay;
        // Rounded up so the sleep does not end a fraction before the deadline.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.monotonicNow());
        // A cancelled sleep ends the loop by CancelledError and leaves the state to the canceller.
        co_await clock.sleep(std::max(wait, std::chrono::milliseconds(0)), token);
        // The controller may have been destroyed during the sleep.
        if (!self)
            co_return;
        if (self->m_isPointerInsideToolbar) {
            // The toolbar stays; the next activity arms a new countdown.
            self->m_isHideScheduled = false;
            co_return;
        }
        // With activity at 0 s and 2 s, the loop wakes at 3 s, finds the deadline at 5 s and
        // sleeps again.
        if (clock.monotonicNow() < self->m_lastActivity + hideDelay)
            continue;
        self->setVisible(false);
        self->m_isHideScheduled = false;
        co_return;
    }
}

} // namespace tavik

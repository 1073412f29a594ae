#pragma once

#include <QMetaObject>
#include <QObject>

#include <coroutine>
#include <utility>

namespace tavik {

// A suspension point that is resumed once: directly by wake(), or from the owning thread's event
// loop by wakeLater() (safe to call from a cancellation callback). Being a QObject, it drops a
// late wake-up once the waiter is gone. `co_await wake.woken();`
class Wake : public QObject {
public:
    struct Awaiter {
        Wake &wake;
        bool await_ready() const noexcept { return wake.m_woken; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { wake.m_waiter = waiter; }
        void await_resume() const noexcept {}
    };

    Awaiter woken() { return Awaiter{*this}; }

    void wake()
    {
        if (m_woken)
            return;
        m_woken = true;
        if (const auto waiter = std::exchange(m_waiter, {}))
            waiter.resume();
    }

    void wakeLater()
    {
        QMetaObject::invokeMethod(
            this, [this] { wake(); }, Qt::QueuedConnection);
    }

private:
    bool m_woken = false;
    std::coroutine_handle<> m_waiter;
};

} // namespace tavik

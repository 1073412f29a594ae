#include "platform/pulse/PulseConnection.h"

#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tavik {

// The library's main loop on a thread of our own, locked as its threaded loop is (a recursive lock
// that the thread gives up only while it sleeps), with one addition: the quiet interval, a pause
// between two wakes that only our own threads cut short (through the kick descriptor), not the
// server's traffic.
class PulseConnection::Loop {
public:
    Loop() : m_loop(pa_mainloop_new())
    {
        if (!m_loop)
            throw std::bad_alloc();
        m_kick = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_kick < 0) {
            pa_mainloop_free(m_loop);
            throw PulseError(PA_ERR_INTERNAL, u"the sound server loop could not be made"_s);
        }
        pa_mainloop_set_poll_func(m_loop, &Loop::poll, this);
    }

    ~Loop()
    {
        stop();
        pa_mainloop_free(m_loop);
        ::close(m_kick);
    }

    Loop(const Loop &) = delete;
    Loop &operator=(const Loop &) = delete;

    pa_mainloop_api *api() const { return pa_mainloop_get_api(m_loop); }

    // Once: a loop shared by several connections is started by the first that connects.
    void start()
    {
        const std::lock_guard once(m_startLock);
        if (m_thread.joinable())
            return;
        m_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "pulse-loop");
            const std::lock_guard hold(m_mutex);
            int result = 0;
            pa_mainloop_run(m_loop, &result);
        });
    }

    void stop()
    {
        if (!m_thread.joinable())
            return;
        lock();
        pa_mainloop_quit(m_loop, 0);
        unlock();
        kick();
        m_thread.join();
    }

    void lock() { m_mutex.lock(); }

    void unlock()
    {
        // Whatever this thread asked of the library is done by the loop now, not after its pause.
        const bool paused = m_paused.load();
        m_mutex.unlock();
        if (paused)
            kick();
    }

    // Lock held, not on the loop thread.
    void wait()
    {
        ++m_waiters;
        if (m_paused.load())
            kick();
        m_condition.wait(m_mutex);
        --m_waiters;
    }

    void signal() { m_condition.notify_all(); }

    void setQuietInterval(std::chrono::milliseconds interval) { m_quietInterval = interval; }

private:
    using Steady = std::chrono::steady_clock;

    void kick()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_kick, &one, sizeof one);
    }

    // Called by the library on the loop thread, lock held, whenever the loop would sleep.
    static int poll(pollfd *fds, unsigned long count, int timeoutMs, void *self)
    {
        auto *loop = static_cast<Loop *>(self);
        const auto now = Steady::now();
        // Work that is due now (timeoutMs 0) and a thread that waits for an answer are never held.
        bool pause = loop->m_quietInterval.count() > 0 && timeoutMs != 0 && loop->m_waiters == 0
            && now < loop->m_lastWake + loop->m_quietInterval;
        if (pause) {
            // The library reads a plain socket (a server that shares no memory with us: PipeWire,
            // or one reached over a socket only) once per wake, a header or a payload at a time:
            // what the last wake left unread is read on now, and only a wake that left nothing
            // begins the pause.
            const int ready = ::poll(fds, count, 0);
            if (ready != 0)
                return ready;
        }
        if (pause)
            loop->m_paused = true;
        loop->m_mutex.unlock();
        if (pause) {
            const auto until = loop->m_lastWake + loop->m_quietInterval;
            int pauseMs = int(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
            if (timeoutMs > 0)
                pauseMs = std::min(pauseMs, timeoutMs);
            pollfd kick{loop->m_kick, POLLIN, 0};
            if (::poll(&kick, 1, pauseMs) > 0) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t read = ::read(loop->m_kick, &count, sizeof count);
            }
            loop->m_paused = false;
            if (timeoutMs > 0) {
                const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - now);
                timeoutMs = std::max(0, timeoutMs - int(slept.count()));
            }
        }
        const int result = ::poll(fds, count, timeoutMs);
        loop->m_mutex.lock();
        if (result > 0)
            loop->m_lastWake = Steady::now();
        return result;
    }

    pa_mainloop *m_loop = nullptr;
    std::thread m_thread;
    std::recursive_mutex m_mutex;
    std::condition_variable_any m_condition;
    int m_kick = -1;
    std::mutex m_startLock;
    // Under the lock.
    int m_waiters = 0;
    std::chrono::milliseconds m_quietInterval{0};
    // The loop thread's own.
    Steady::time_point m_lastWake{};
    // Set under the lock before the pause; read by the threads that end it.
    std::atomic<bool> m_paused = false;
};

std::shared_ptr<PulseConnection::Loop> PulseConnection::makeLoop(LoopThread thread)
{
    if (thread == LoopThread::own)
        return std::make_shared<Loop>();
    // The shared loop lives while any connection made with it does.
    static std::mutex sharedLoopLock;
    static std::weak_ptr<Loop> sharedLoop;
    const std::lock_guard hold(sharedLoopLock);
    if (std::shared_ptr<Loop> loop = sharedLoop.lock())
        return loop;
    auto loop = std::make_shared<Loop>();
    loop->setQuietInterval(captureQuietInterval);
    sharedLoop = loop;
    return loop;
}

PulseConnection::PulseConnection(QString clientName, QString server, LoopThread thread)
    : m_server(std::move(server)), m_loop(makeLoop(thread)), m_sharedLoop(thread == LoopThread::sharedForCapture)
{
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, clientName.toUtf8().constData());
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.tavik.app");
    m_context = pa_context_new_with_proplist(m_loop->api(), clientName.toUtf8().constData(), props);
    pa_proplist_free(props);
    if (!m_context)
        throw std::bad_alloc();
    pa_context_set_state_callback(m_context, &PulseConnection::stateTrampoline, this);
    pa_context_set_subscribe_callback(
        m_context,
        [](pa_context *c, pa_subscription_event_type_t type, uint32_t index, void *self) {
            eventTrampoline(c, static_cast<int>(type), index, self);
        },
        this);
}

PulseConnection::~PulseConnection()
{
    if (m_started) {
        m_loop->lock();
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        m_loop->unlock();
        if (!m_sharedLoop)
            m_loop->stop();
    }
    // A shared loop goes on serving the other connections: the context is let go under its lock,
    // and the loop ends with the last connection that holds it.
    m_loop->lock();
    pa_context_unref(m_context);
    m_loop->unlock();
}

pa_mainloop_api *PulseConnection::api() const
{
    return m_loop->api();
}

void PulseConnection::connect(std::chrono::milliseconds timeout)
{
    const QByteArray server = m_server.toUtf8();
    PulseLock lock(*this);
    if (pa_context_connect(m_context, m_server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr)
        < 0)
        throw PulseError::fromCode(pa_context_errno(m_context));
    try {
        m_loop->start();
    } catch (const std::system_error &) {
        throw PulseError(PA_ERR_INTERNAL, u"the sound server loop did not start"_s);
    }
    m_started = true;

    // A server that accepts the socket and then never answers must not hold the caller.
    waitUntil(
        [this] {
            const pa_context_state_t state = pa_context_get_state(m_context);
            if (!PA_CONTEXT_IS_GOOD(state))
                throw PulseError::fromCode(pa_context_errno(m_context));
            return state == PA_CONTEXT_READY;
        },
        u"connecting to the sound server"_s, timeout);
    m_wasReady = true;
}

bool PulseConnection::isReady() const
{
    return !m_unresponsive && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

PulseError PulseConnection::lastError() const
{
    if (m_unresponsive)
        return PulseError::timedOut(u"the sound server's answer"_s);
    const int code = pa_context_errno(m_context);
    return PulseError::fromCode(code == PA_OK ? PA_ERR_CONNECTIONTERMINATED : code);
}

namespace {

// Wakes the waiters of a connection once, at a deadline. Made and freed with the lock held, so
// that it never fires after it is gone.
class DeadlineEvent {
public:
    DeadlineEvent(PulseConnection &connection, std::chrono::milliseconds timeout) : m_connection(connection)
    {
        m_event = pa_context_rttime_new(connection.context(),
                                        pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC,
                                        &DeadlineEvent::fire, this);
        if (!m_event)
            throw PulseError(PA_ERR_INTERNAL, u"the sound server loop refused a timer"_s);
    }
    ~DeadlineEvent() { m_connection.api()->time_free(m_event); }
    DeadlineEvent(const DeadlineEvent &) = delete;
    DeadlineEvent &operator=(const DeadlineEvent &) = delete;

    bool passed() const { return m_passed; }

private:
    static void fire(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self)
    {
        auto *deadline = static_cast<DeadlineEvent *>(self);
        deadline->m_passed = true;
        deadline->m_connection.signal();
    }

    PulseConnection &m_connection;
    pa_time_event *m_event = nullptr;
    bool m_passed = false;
};

} // namespace

void PulseConnection::waitUntil(const std::function<bool()> &done, const QString &what,
                                std::chrono::milliseconds timeout)
{
    const DeadlineEvent deadline(*this, timeout);
    while (!done()) {
        if (deadline.passed()) {
            m_unresponsive = true;
            throw PulseError::timedOut(what);
        }
        m_loop->wait();
    }
}

void PulseConnection::waitFor(pa_operation *operation, std::chrono::milliseconds timeout)
{
    if (!operation)
        throw lastError();
    const std::unique_ptr<pa_operation, void (*)(pa_operation *)> owned(operation, &pa_operation_unref);
    try {
        waitUntil(
            [this, operation] {
                if (!isReady())
                    throw lastError();
                return pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
            },
            u"a sound server request"_s, timeout);
    } catch (...) {
        // Its answer, should one still come, then finds nobody to call.
        pa_operation_cancel(operation);
        throw;
    }
    if (pa_operation_get_state(operation) != PA_OPERATION_DONE || !isReady())
        throw lastError();
}

void PulseConnection::signal()
{
    m_loop->signal();
}

void PulseConnection::setOnDisconnected(std::function<void(const PulseError &)> callback)
{
    m_onDisconnected = std::move(callback);
}

void PulseConnection::setOnSinkInputEvent(std::function<void(ObjectEvent, quint32)> callback)
{
    m_onSinkInputEvent = std::move(callback);
}

void PulseConnection::subscribeToSinkInputs()
{
    if (pa_operation *op = pa_context_subscribe(m_context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
        pa_operation_unref(op);
}

void PulseConnection::setOnClientEvent(std::function<void(ObjectEvent, quint32)> callback)
{
    m_onClientEvent = std::move(callback);
}

void PulseConnection::subscribeToApplications()
{
    const auto mask =
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_CLIENT);
    if (pa_operation *op = pa_context_subscribe(m_context, mask, nullptr, nullptr))
        pa_operation_unref(op);
}

void PulseConnection::stateTrampoline(pa_context *, void *self)
{
    static_cast<PulseConnection *>(self)->onStateChanged();
}

void PulseConnection::eventTrampoline(pa_context *, int type, quint32 index, void *self)
{
    auto *connection = static_cast<PulseConnection *>(self);
    std::function<void(ObjectEvent, quint32)> *handler = nullptr;
    switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
        handler = &connection->m_onSinkInputEvent;
        break;
    case PA_SUBSCRIPTION_EVENT_CLIENT:
        handler = &connection->m_onClientEvent;
        break;
    default:
        return;
    }
    if (!*handler)
        return;
    switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
    case PA_SUBSCRIPTION_EVENT_NEW:
        (*handler)(ObjectEvent::added, index);
        break;
    case PA_SUBSCRIPTION_EVENT_CHANGE:
        (*handler)(ObjectEvent::changed, index);
        break;
    case PA_SUBSCRIPTION_EVENT_REMOVE:
        (*handler)(ObjectEvent::removed, index);
        break;
    }
}

void PulseConnection::onStateChanged()
{
    const pa_context_state_t state = pa_context_get_state(m_context);
    if (m_wasReady && !PA_CONTEXT_IS_GOOD(state)) {
        m_wasReady = false;
        if (m_onDisconnected) {
            const int code = pa_context_errno(m_context);
            m_onDisconnected(PulseError::fromCode(code == PA_OK ? PA_ERR_CONNECTIONTERMINATED : code));
        }
    }
    signal();
}

PulseTimer::PulseTimer(PulseConnection &connection, std::chrono::microseconds interval, std::function<void()> callback)
    : m_connection(connection), m_interval(interval), m_callback(std::move(callback))
{
    m_dueUsec = pa_rtclock_now() + static_cast<pa_usec_t>(interval.count());
    m_event = pa_context_rttime_new(connection.context(), m_dueUsec, &PulseTimer::fire, this);
    if (!m_event)
        throw connection.lastError();
}

PulseTimer::~PulseTimer()
{
    m_connection.api()->time_free(m_event);
}

void PulseTimer::arm(quint64 nowUsec)
{
    m_dueUsec = nowUsec + static_cast<pa_usec_t>(m_interval.count());
    pa_context_rttime_restart(m_connection.context(), m_event, m_dueUsec);
}

void PulseTimer::postpone()
{
    const pa_usec_t now = pa_rtclock_now();
    if (m_dueUsec >= now + static_cast<pa_usec_t>(m_interval.count()) / 2)
        return;
    arm(now);
}

void PulseTimer::fire(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self)
{
    auto *timer = static_cast<PulseTimer *>(self);
    timer->arm(pa_rtclock_now());
    timer->m_callback();
}

PulseLock::PulseLock(PulseConnection &connection) : m_connection(connection)
{
    m_connection.m_loop->lock();
}

PulseLock::~PulseLock()
{
    m_connection.m_loop->unlock();
}

} // namespace tavik

#include "platform/pulse/PulseConnection.h"

#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/error.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>
#include <pulse/rtclock.h>

#include <QCoreApplication>

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tavik {

PulseConnection::PulseConnection(QString clientName, QString server)
    : m_server(std::move(server))
{
    m_mainloop = pa_threaded_mainloop_new();
    if (!m_mainloop)
        throw std::bad_alloc();
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, clientName.toUtf8().constData());
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.tavik.app");
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_mainloop),
                                             clientName.toUtf8().constData(), props);
    pa_proplist_free(props);
    if (!m_context) {
        pa_threaded_mainloop_free(m_mainloop);
        throw std::bad_alloc();
    }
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
        pa_threaded_mainloop_lock(m_mainloop);
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_threaded_mainloop_unlock(m_mainloop);
        pa_threaded_mainloop_stop(m_mainloop);
    }
    pa_context_unref(m_context);
    pa_threaded_mainloop_free(m_mainloop);
}

void PulseConnection::connect(std::chrono::milliseconds timeout)
{
    const QByteArray server = m_server.toUtf8();
    PulseLock lock(*this);
    if (pa_context_connect(m_context, m_server.isEmpty() ? nullptr : server.constData(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr)
        < 0)
        throw PulseError::fromCode(pa_context_errno(m_context));
    if (pa_threaded_mainloop_start(m_mainloop) < 0)
        throw PulseError(PA_ERR_INTERNAL, u"the sound server loop did not start"_s);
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
    ~DeadlineEvent() { pa_threaded_mainloop_get_api(m_connection.mainloop())->time_free(m_event); }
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
        pa_threaded_mainloop_wait(m_mainloop);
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
    pa_threaded_mainloop_signal(m_mainloop, 0);
}

bool PulseConnection::inLoopThread() const
{
    return pa_threaded_mainloop_in_thread(m_mainloop);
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
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_CLIENT);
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

PulseTimer::PulseTimer(PulseConnection &connection, std::chrono::microseconds interval,
                       std::function<void()> callback)
    : m_connection(connection), m_interval(interval), m_callback(std::move(callback))
{
    m_event = pa_context_rttime_new(connection.context(),
                                    pa_rtclock_now() + static_cast<pa_usec_t>(interval.count()),
                                    &PulseTimer::fire, this);
    if (!m_event)
        throw connection.lastError();
}

PulseTimer::~PulseTimer()
{
    pa_threaded_mainloop_get_api(m_connection.mainloop())->time_free(m_event);
}

void PulseTimer::postpone()
{
    pa_context_rttime_restart(m_connection.context(), m_event,
                              pa_rtclock_now() + static_cast<pa_usec_t>(m_interval.count()));
}

void PulseTimer::fire(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self)
{
    auto *timer = static_cast<PulseTimer *>(self);
    pa_context_rttime_restart(timer->m_connection.context(), timer->m_event,
                              pa_rtclock_now() + static_cast<pa_usec_t>(timer->m_interval.count()));
    timer->m_callback();
}

PulseLock::PulseLock(PulseConnection &connection) : m_connection(connection)
{
    pa_threaded_mainloop_lock(m_connection.mainloop());
}

PulseLock::~PulseLock()
{
    pa_threaded_mainloop_unlock(m_connection.mainloop());
}

} // namespace tavik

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
    pa_threaded_mainloop_lock(m_mainloop);
    if (pa_context_connect(m_context, m_server.isEmpty() ? nullptr : server.constData(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr)
        < 0) {
        const int code = pa_context_errno(m_context);
        pa_threaded_mainloop_unlock(m_mainloop);
        throw PulseError::fromCode(code);
    }
    if (pa_threaded_mainloop_start(m_mainloop) < 0) {
        pa_threaded_mainloop_unlock(m_mainloop);
        throw PulseError(PA_ERR_INTERNAL, u"the sound server loop did not start"_s);
    }
    m_started = true;

    // The state callback signals; a timer wakes us too, so that a server that never answers
    // cannot hold the caller.
    bool timedOut = false;
    struct Deadline {
        PulseConnection *self;
        bool *timedOut;
    } deadline{this, &timedOut};
    pa_time_event *timer = pa_context_rttime_new(
        m_context, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC,
        [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *data) {
            auto *d = static_cast<Deadline *>(data);
            *d->timedOut = true;
            d->self->signal();
        },
        &deadline);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state) || timedOut) {
            const int code = timedOut ? PA_ERR_TIMEOUT : pa_context_errno(m_context);
            if (timer)
                pa_threaded_mainloop_get_api(m_mainloop)->time_free(timer);
            pa_threaded_mainloop_unlock(m_mainloop);
            throw PulseError::fromCode(code);
        }
        pa_threaded_mainloop_wait(m_mainloop);
    }
    if (timer)
        pa_threaded_mainloop_get_api(m_mainloop)->time_free(timer);
    m_wasReady = true;
    pa_threaded_mainloop_unlock(m_mainloop);
}

bool PulseConnection::isReady() const
{
    return pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

PulseError PulseConnection::lastError() const
{
    return PulseError::fromCode(pa_context_errno(m_context));
}

bool PulseConnection::waitFor(pa_operation *operation)
{
    if (!operation)
        return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (!isReady()) {
            pa_operation_cancel(operation);
            break;
        }
        pa_threaded_mainloop_wait(m_mainloop);
    }
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done && isReady();
}

void PulseConnection::wait()
{
    pa_threaded_mainloop_wait(m_mainloop);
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

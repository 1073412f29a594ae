#pragma once

#include "platform/pulse/PulseError.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

struct pa_context;
struct pa_operation;
struct pa_mainloop_api;
struct pa_time_event;
struct timeval;

namespace tavik {

// One connection to the sound server: a main loop on a thread of its own and a context on it.
// Every callback of the context and of its streams runs on the loop thread with the loop lock held.
// Other threads take the lock (PulseLock) before they touch the context or a stream; the blocking
// calls here must never be made on the loop thread itself.
class PulseConnection {
public:
    // Where the connection's callbacks run. The captures share one thread, which batches its wakes
    // (captureQuietInterval), so that the microphone's and the application's audio are read in the
    // same wakes (each costs several system calls); every other connection has a thread of its own.
    enum class LoopThread { own, sharedForCapture };

    // `server` empty: the default server ($PULSE_SERVER, else the user's session socket).
    explicit PulseConnection(QString clientName, QString server = {}, LoopThread thread = LoopThread::own);
    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    // How long a blocking call waits for the server before it gives up on it.
    static constexpr std::chrono::milliseconds defaultTimeout{3000};

    // Starts the loop and connects; throws PulseError when the server refuses or does not answer
    // in time. Call once, without the lock.
    void connect(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    pa_context *context() const { return m_context; }
    pa_mainloop_api *api() const;

    // The capture loop sleeps at least this long between two wakes for the server's traffic, so
    // that a stream whose server hands over many small pieces (a monitor of an application that
    // writes every few milliseconds) is read in batches, twenty a second, as often as a meter
    // needs. The pause begins only once a wake has read everything that was there. Timers still
    // fire on time, and a thread that takes the lock or waits for an answer ends the pause at once.
    static constexpr std::chrono::milliseconds captureQuietInterval{50};

    // Lock held. True while the context is ready and the server has not failed to answer in time
    // (a server that hung once is not trusted again: callers make a new connection).
    bool isReady() const;
    // Lock held. The library's text for the context's last error.
    PulseError lastError() const;

    // Lock held, not on the loop thread: waits until `operation` ends, then releases it. Throws
    // PulseError when the context fails on the way or the server does not answer within
    // `timeout`; the operation is cancelled then.
    void waitFor(pa_operation *operation, std::chrono::milliseconds timeout = defaultTimeout);
    // Lock held, not on the loop thread: sleeps until `done()` holds, checking it whenever a
    // callback signals. Throws PulseError (timed out, naming `what`) when `timeout` passes first;
    // `done` may throw its own error to end the wait.
    void waitUntil(const std::function<bool()> &done, const QString &what,
                   std::chrono::milliseconds timeout = defaultTimeout);
    // Any thread, lock held: wakes every waiter.
    void signal();

    // Called on the loop thread, lock held, once the context fails or terminates after it was
    // ready (the server went away). Set under the lock.
    void setOnDisconnected(std::function<void(const PulseError &)> callback);

    enum class ObjectEvent { added, changed, removed };
    // Playback streams (sink inputs) appearing, changing and going, on the loop thread. Set under
    // the lock; subscribeToSinkInputs() then asks the server for them.
    void setOnSinkInputEvent(std::function<void(ObjectEvent event, quint32 index)> callback);
    void subscribeToSinkInputs();
    // Clients connecting and leaving, likewise. subscribeToApplications() asks for both kinds.
    void setOnClientEvent(std::function<void(ObjectEvent event, quint32 index)> callback);
    void subscribeToApplications();

private:
    static void stateTrampoline(pa_context *context, void *self);
    static void eventTrampoline(pa_context *context, int type, quint32 index, void *self);
    void onStateChanged();

    friend class PulseLock;
    class Loop;
    static std::shared_ptr<Loop> makeLoop(LoopThread thread);

    QString m_server;
    std::shared_ptr<Loop> m_loop;
    bool m_sharedLoop = false;
    pa_context *m_context = nullptr;
    bool m_wasReady = false;
    bool m_started = false;
    bool m_unresponsive = false;
    std::function<void(const PulseError &)> m_onDisconnected;
    std::function<void(ObjectEvent, quint32)> m_onSinkInputEvent;
    std::function<void(ObjectEvent, quint32)> m_onClientEvent;
};

// A repeating timer on a connection's loop thread. Made and destroyed with the lock held (or on
// the loop thread, but not from its own callback).
class PulseTimer {
public:
    PulseTimer(PulseConnection &connection, std::chrono::microseconds interval, std::function<void()> callback);
    ~PulseTimer();
    PulseTimer(const PulseTimer &) = delete;
    PulseTimer &operator=(const PulseTimer &) = delete;

    // Loop thread (or lock held): the next firing is at least half an interval from now, so that a
    // timer that only covers quiet times never wakes the loop while work keeps coming. Moving the
    // timer wakes the loop (a write to its pipe): it is moved at most once per half interval, not
    // for every piece of work.
    void postpone();

private:
    static void fire(pa_mainloop_api *, pa_time_event *, const timeval *, void *self);
    void arm(quint64 nowUsec);

    PulseConnection &m_connection;
    std::chrono::microseconds m_interval;
    std::function<void()> m_callback;
    pa_time_event *m_event = nullptr;
    quint64 m_dueUsec = 0;
};

// Holds the loop lock of a connection for a scope. Not for the loop thread, which holds it already.
class PulseLock {
public:
    explicit PulseLock(PulseConnection &connection);
    ~PulseLock();
    PulseLock(const PulseLock &) = delete;
    PulseLock &operator=(const PulseLock &) = delete;

private:
    PulseConnection &m_connection;
};

} // namespace tavik

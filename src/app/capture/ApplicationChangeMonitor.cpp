/*
 * Keeps a map of playback streams by sink input index and turns the server's events into reports
 * per process. The map is the shared state: install fills it on the main thread under the server's
 * lock, and after subscribing the event handlers change it on the loop thread. A process counts as
 * launched with its first stream and as terminated with its last. A lost connection starts a cycle
 * of timer, pool attempt and result, which ends in install comparing the old map with the new
 * streams.
 */
#include "app/capture/ApplicationChangeMonitor.h"

#include "app/capture/CaptureAppList.h"
#include "core/session/ApplicationRefreshPolicy.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseIntrospection.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <utility>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

using ObjectEvent = PulseConnection::ObjectEvent;
using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 2s;
constexpr auto kFirstRetryDelay = 500ms;
constexpr auto kLongestRetryDelay = 30s;

} // namespace

ApplicationChangeMonitor::ApplicationChangeMonitor(QString server, QObject *parent)
    : QObject(parent), m_server(std::move(server)), m_retryDelay(kFirstRetryDelay)
{
    // Each failed attempt arms the timer again itself, so a new attempt starts only after the
    // previous one has reported.
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &ApplicationChangeMonitor::retry);
    connect(&m_retryWatcher, &QFutureWatcher<Attempt>::finished, this, &ApplicationChangeMonitor::onRetryFinished);
}

ApplicationChangeMonitor::~ApplicationChangeMonitor()
{
    // The connection goes first: its loop thread stops before the state it works on. An attempt
    // still running on the pool ends on its own; its connection has no handlers into this object.
    if (m_connection) {
        PulseLock lock(*m_connection);
        m_connection->setOnDisconnected(nullptr);
        m_connection->setOnSinkInputEvent(nullptr);
        m_connection->setOnClientEvent(nullptr);
    }
    // The lock's block ends before this, because the lock refers to the connection being let go.
    m_connection.reset();
}

// Runs on the caller's thread from start and on a pool thread from retry, so it touches no member.
// Failure shows as a null connection with the reason in error.
ApplicationChangeMonitor::Attempt ApplicationChangeMonitor::connectAndLoad(const QString &server)
{
    Attempt attempt;
    try {
        auto connection = std::make_shared<PulseConnection>(u"tavik application monitor"_s, server);
        connection->connect(kConnectTimeout);
        PulseLock lock(*connection);
        attempt.inputs = PulseIntrospection::sinkInputs(*connection);
        // Set last, so a listing that throws leaves the connection null. Only the pointer moves;
        // the object that the lock refers to stays where it is.
        attempt.connection = std::move(connection);
    } catch (const PulseError &error) {
        attempt.error = describeErrorForLog(error);
    }
    return attempt;
}

// Blocks the caller while connecting. A failure here does not arm the retry timer; only the loss
// of an established connection does. Calling it while connected changes nothing.
bool ApplicationChangeMonitor::start()
{
    if (m_connection)
        return true;
    Attempt attempt = connectAndLoad(m_server);
    if (!attempt.connection) {
        qCCritical(lcSystemCapture).noquote()
            << u"application change monitor unavailable error=%1"_s.arg(attempt.error);
        return false;
    }
    // Streams already playing at the start are the baseline and are not reported as launches.
    const std::size_t streams = install(std::move(attempt), false);
    qCInfo(lcSystemCapture).noquote() << u"application change monitor started streams=%1"_s.arg(streams);
    return true;
}

// Holds the lock from replacing the map to storing the connection, so that no event handler sees a
// state half set up. With processes 42 and 50 before and 50 and 61 now, it reports 42 as
// terminated, 61 as launched and nothing for 50.
std::size_t ApplicationChangeMonitor::install(Attempt attempt, bool reportChanges)
{
    PulseLock lock(*attempt.connection);
    std::map<quint32, Stream> streams;
    for (const PulseSinkInputInfo &input : attempt.inputs)
        streams[input.index] = describe(input);
    std::map<quint32, Stream> previous = std::exchange(m_streams, std::move(streams));
    if (reportChanges) {
        // What started or stopped while the server was away. Indexes start afresh with a new
        // server, so applications are matched by process.
        auto plays = [](const std::map<quint32, Stream> &in, const Stream &stream) {
            // A stream without a known process matches nothing, so it counts as gone on the old
            // side and as new on the other.
            return stream.processID >= 0 && std::any_of(in.begin(), in.end(), [&](const auto &entry) {
                       return entry.second.processID == stream.processID;
                   });
        };
        std::vector<qint32> reported;
        // Lets each known process through once, so three vanished streams of process 42 make one
        // report. Streams without a process all pass, as nothing tells them apart.
        auto once = [&reported](const Stream &stream) {
            if (stream.processID < 0)
                return true;
            if (std::find(reported.begin(), reported.end(), stream.processID) != reported.end())
                return false;
            reported.push_back(stream.processID);
            return true;
        };
        for (const auto &[index, stream] : previous) {
            if (!plays(m_streams, stream) && once(stream))
                report(ApplicationRefreshPolicy::applicationTerminated, stream);
        }
        for (const auto &[index, stream] : m_streams) {
            if (!plays(previous, stream) && once(stream))
                report(ApplicationRefreshPolicy::applicationLaunched, stream);
        }
    }
    PulseConnection &connection = *attempt.connection;
    connection.setOnSinkInputEvent(
        [this](ObjectEvent event, quint32 index) { onSinkInputEvent(static_cast<int>(event), index); });
    connection.setOnClientEvent([this](ObjectEvent event, quint32 index) {
        if (event == ObjectEvent::removed)
            onClientRemoved(index);
    });
    // The loss is passed to the main thread, since handling it drops the connection, which must
    // not happen on that connection's loop thread. With this object as context, a call still
    // queued when the monitor is destroyed is discarded.
    connection.setOnDisconnected([this](const PulseError &error) {
        QMetaObject::invokeMethod(
            this, [this, description = describeErrorForLog(error)] { onConnectionLost(description); },
            Qt::QueuedConnection);
    });
    connection.subscribeToApplications();
    // Stored before the lock is released, because onSinkInputEvent dereferences it.
    m_connection = std::move(attempt.connection);
    return m_streams.size();
}

void ApplicationChangeMonitor::onConnectionLost(const QString &description)
{
    // A further loss notice finds the connection already gone and does not restart the timer.
    if (!m_connection)
        return;
    qCWarning(lcSystemCapture).noquote() << u"application change monitor lost the sound server error=%1"_s.arg(
        description);
    // Not on its own loop thread here, so it may go.
    m_connection.reset();
    // The stream map is left as it was, since install compares it with what the next connection
    // finds.
    m_retryDelay = kFirstRetryDelay;
    m_retryTimer.start(m_retryDelay);
}

void ApplicationChangeMonitor::retry()
{
    if (m_connection || m_retryWatcher.isRunning())
        return;
    // The task captures a copy of the server name and not this object, so it may outlive the
    // monitor.
    m_retryWatcher.setFuture(QtConcurrent::run([server = m_server] { return connectAndLoad(server); }));
}

void ApplicationChangeMonitor::onRetryFinished()
{
    Attempt attempt = m_retryWatcher.result();
    if (!attempt.connection) {
        // Doubles up to the limit: the pauses run 0.5, 1, 2, 4, 8, 16 and then 30 s, as 32 is cut
        // to 30.
        m_retryDelay = std::min<std::chrono::milliseconds>(m_retryDelay * 2, kLongestRetryDelay);
        qCDebug(lcSystemCapture).noquote()
            << u"application change monitor reconnect failed error=%1 retry_ms=%2"_s.arg(attempt.error)
                   .arg(m_retryDelay.count());
        m_retryTimer.start(m_retryDelay);
        return;
    }
    const std::size_t streams = install(std::move(attempt), true);
    qCInfo(lcSystemCapture).noquote() << u"application change monitor reconnected streams=%1"_s.arg(streams);
}

// Uses the stream's own properties only; no client is looked up. The identifier falls back from
// application.id to the binary's name and then to "unknown".
ApplicationChangeMonitor::Stream ApplicationChangeMonitor::describe(const PulseSinkInputInfo &input)
{
    Stream stream;
    stream.client = input.client;
    stream.processID = CaptureAppList::processID(input, nullptr).value_or(-1);
    stream.name = input.properties.value(u"application.name"_s, u"unknown"_s);
    stream.bundleID = input.properties.value(u"application.id"_s);
    if (stream.bundleID.isEmpty())
        stream.bundleID = input.properties.value(u"application.process.binary"_s, u"unknown"_s);
    stream.corked = input.corked;
    return stream;
}

void ApplicationChangeMonitor::onSinkInputEvent(int event, quint32 index)
{
    // A removed stream can no longer be queried, so the report uses what the map remembers of it.
    if (static_cast<ObjectEvent>(event) == ObjectEvent::removed) {
        forget(index);
        return;
    }
    const bool added = static_cast<ObjectEvent>(event) == ObjectEvent::added;
    PulseIntrospection::querySinkInput(
        *m_connection, index, [this, index, added](std::optional<PulseSinkInputInfo> info) {
            // An empty answer means the stream went away before it could be described, which is
            // handled like a removal.
            if (!info) {
                forget(index);
                return;
            }
            const Stream stream = describe(*info);
            const auto known = m_streams.find(index);
            if (known == m_streams.end()) {
                // Asked before the stream is inserted, or the search would find the stream itself
                // and no launch would ever be reported.
                const bool firstOfProcess = stream.processID < 0 || !processStillPlays(stream.processID);
                m_streams[index] = stream;
                if (firstOfProcess)
                    report(ApplicationRefreshPolicy::applicationLaunched, stream);
                return;
            }
            // Read before the entry is overwritten. Only a flip of the paused state is reported;
            // other changes just refresh the entry.
            const bool wasCorked = known->second.corked;
            known->second = stream;
            if (!added && wasCorked != stream.corked)
                report(stream.corked ? ApplicationRefreshPolicy::applicationHidden
                                     : ApplicationRefreshPolicy::applicationUnhidden,
                       stream);
        });
}

void ApplicationChangeMonitor::onClientRemoved(quint32 client)
{
    // Normally each stream's own removal came first; this covers servers that only drop the client.
    std::vector<quint32> owned;
    // Indexes are collected first, because forget erases from the map and would invalidate this
    // iteration.
    for (const auto &[index, stream] : m_streams) {
        if (stream.client == client)
            owned.push_back(index);
    }
    for (quint32 index : owned)
        forget(index);
}

// An unknown index is ignored, so a stream's own removal and its client's removal may both arrive
// and still give one report. The entry is copied and erased before the search, which would
// otherwise find it.
void ApplicationChangeMonitor::forget(quint32 index)
{
    const auto known = m_streams.find(index);
    if (known == m_streams.end())
        return;
    const Stream stream = known->second;
    m_streams.erase(known);
    if (stream.processID < 0 || !processStillPlays(stream.processID))
        report(ApplicationRefreshPolicy::applicationTerminated, stream);
}

// Callers rule out negative ids first, since -1 would match any other stream without a known
// process.
bool ApplicationChangeMonitor::processStillPlays(qint32 processID) const
{
    for (const auto &[index, stream] : m_streams) {
        if (stream.processID == processID)
            return true;
    }
    return false;
}

// Runs on the loop thread for live events and on the main thread from install, there with the
// server's lock held.
void ApplicationChangeMonitor::report(QLatin1StringView name, const Stream &stream)
{
    Q_EMIT applicationChanged(QString(name), stream.name, stream.bundleID, stream.processID);
}

} // namespace tavik

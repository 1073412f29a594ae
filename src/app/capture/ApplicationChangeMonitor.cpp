#include "app/capture/ApplicationChangeMonitor.h"

#include "app/capture/CaptureAppList.h"
#include "core/session/ApplicationRefreshPolicy.h"
#include "core/util/LogCategories.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseIntrospection.h"

#include <chrono>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {
using ObjectEvent = PulseConnection::ObjectEvent;
}

ApplicationChangeMonitor::ApplicationChangeMonitor(QString server, QObject *parent)
    : QObject(parent)
    , m_server(std::move(server))
{
}

// The connection goes first: its loop thread stops before the streams it works on.
ApplicationChangeMonitor::~ApplicationChangeMonitor()
{
    m_connection.reset();
}

bool ApplicationChangeMonitor::start()
{
    if (m_connection)
        return true;
    try {
        auto connection = std::make_unique<PulseConnection>(u"tavik application monitor"_s, m_server);
        connection->connect(std::chrono::seconds(2));
        PulseLock lock(*connection);
        for (const PulseSinkInputInfo &input : PulseIntrospection::sinkInputs(*connection))
            m_streams[input.index] = describe(input);
        connection->setOnSinkInputEvent(
            [this](ObjectEvent event, quint32 index) { onSinkInputEvent(static_cast<int>(event), index); });
        connection->setOnClientEvent([this](ObjectEvent event, quint32 index) {
            if (event == ObjectEvent::removed)
                onClientRemoved(index);
        });
        connection->subscribeToApplications();
        m_connection = std::move(connection);
    } catch (const PulseError &error) {
        qCCritical(lcSystemCapture).noquote()
            << u"application change monitor unavailable error=%1"_s.arg(error.description());
        return false;
    }
    qCInfo(lcSystemCapture).noquote() << u"application change monitor started streams=%1"_s.arg(m_streams.size());
    return true;
}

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
    if (static_cast<ObjectEvent>(event) == ObjectEvent::removed) {
        forget(index);
        return;
    }
    const bool added = static_cast<ObjectEvent>(event) == ObjectEvent::added;
    PulseIntrospection::querySinkInput(*m_connection, index, [this, index, added](std::optional<PulseSinkInputInfo> info) {
        if (!info) {
            forget(index);
            return;
        }
        const Stream stream = describe(*info);
        const auto known = m_streams.find(index);
        if (known == m_streams.end()) {
            const bool firstOfProcess = stream.processID < 0 || !processStillPlays(stream.processID);
            m_streams[index] = stream;
            if (firstOfProcess)
                report(ApplicationRefreshPolicy::applicationLaunched, stream);
            return;
        }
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
    for (const auto &[index, stream] : m_streams) {
        if (stream.client == client)
            owned.push_back(index);
    }
    for (quint32 index : owned)
        forget(index);
}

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

bool ApplicationChangeMonitor::processStillPlays(qint32 processID) const
{
    for (const auto &[index, stream] : m_streams) {
        if (stream.processID == processID)
            return true;
    }
    return false;
}

void ApplicationChangeMonitor::report(QLatin1StringView name, const Stream &stream)
{
    Q_EMIT applicationChanged(QString(name), stream.name, stream.bundleID, stream.processID);
}

} // namespace tavik

#pragma once

#include <QMap>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

struct pa_proplist;

namespace tavik {

class PulseConnection;

// The server's "no such object" index (a stream without a client, for one).
inline constexpr quint32 kPulseInvalidIndex = 0xffffffffu;

// Snapshots of the server's objects, with the properties the capture classes read.
struct PulseSourceInfo {
    quint32 index = 0;
    QString name;
    QString description;
    bool isMonitor = false;
    quint32 sampleRate = 0;
    quint32 channels = 0;
    QMap<QString, QString> properties;
};

struct PulseSinkInputInfo {
    quint32 index = 0;
    quint32 client = 0; // PA_INVALID_INDEX for streams the server made itself
    quint32 sink = 0;
    QString name;
    bool corked = false;
    QMap<QString, QString> properties;
};

struct PulseClientInfo {
    quint32 index = 0;
    QString name;
    QMap<QString, QString> properties;
};

struct PulseServerInfo {
    QString defaultSourceName;
    QString defaultSinkName;
};

// Blocking queries: lock held, never on the loop thread. Each throws PulseError when the
// connection fails on the way or the server does not answer in time.
namespace PulseIntrospection {

QMap<QString, QString> properties(const pa_proplist *list);

std::vector<PulseSourceInfo> sources(PulseConnection &connection);
std::vector<PulseSinkInputInfo> sinkInputs(PulseConnection &connection);
std::vector<PulseClientInfo> clients(PulseConnection &connection);
PulseServerInfo server(PulseConnection &connection);

// Loop thread (or lock held): asks for one sink input and calls `done` on the loop thread with it,
// or with nothing when it is gone.
void querySinkInput(PulseConnection &connection, quint32 index,
                    std::function<void(std::optional<PulseSinkInputInfo>)> done);

} // namespace PulseIntrospection

} // namespace tavik

/*
 * Picks the sound server source that a microphone capture records, from a fresh list of sources on
 * each call. A requested name is looked up as it is; without one, the server's default comes first
 * and the sorted microphone list is the fallback. Both the lookup and the list skip monitors.
 */
#include "app/capture/MicSourceChoice.h"

#include "platform/pulse/PulseConnection.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik::MicSourceChoice {

bool isBuiltIn(const PulseSourceInfo &source)
{
    return source.properties.value(u"device.form_factor"_s) == u"internal"_s
        || source.properties.value(u"device.bus"_s) == u"pci"_s;
}

std::optional<PulseSourceInfo> find(const std::vector<PulseSourceInfo> &sources, const QString &name)
{
    for (const PulseSourceInfo &source : sources) {
        if (!source.isMonitor && source.name == name)
            return source;
    }
    return std::nullopt;
}

std::vector<PulseSourceInfo> microphones(const std::vector<PulseSourceInfo> &sources)
{
    std::vector<PulseSourceInfo> result;
    for (const PulseSourceInfo &source : sources) {
        if (!source.isMonitor && !source.name.isEmpty())
            result.push_back(source);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const PulseSourceInfo &a, const PulseSourceInfo &b) { return isBuiltIn(a) && !isBuiltIn(b); });
    return result;
}

std::optional<PulseSourceInfo> forDevice(PulseConnection &connection, const QString &deviceID)
{
    const std::vector<PulseSourceInfo> sources = PulseIntrospection::sources(connection);
    // A requested device that is not listed yields nullopt; no other microphone takes its place.
    if (!deviceID.isEmpty())
        return find(sources, deviceID);
    if (auto chosen = find(sources, PulseIntrospection::server(connection).defaultSourceName))
        return chosen;
    // With a plugged-in source listed before a pci one, the sort puts the pci one in front, and it
    // is taken.
    const std::vector<PulseSourceInfo> candidates = microphones(sources);
    if (candidates.empty())
        return std::nullopt;
    return candidates.front();
}

} // namespace tavik::MicSourceChoice

/*
 * Turns the sound server's streams into a list of capturable applications, one per process, and
 * puts such a list in display order. Each stream is joined to its client by index, grouped by
 * process id, and classified only once all streams are seen. Nothing is kept between calls.
 */
#include "app/capture/CaptureAppList.h"

#include "platform/pulse/PulseIntrospection.h"

#include <QCollator>

#include <algorithm>
#include <map>

using namespace Qt::StringLiterals;

namespace tavik::CaptureAppList {

namespace {

// The stream's own value wins; an empty one counts as missing and falls back to the client, if
// there is one.
QString property(const PulseSinkInputInfo &input, const PulseClientInfo *client, const QString &key)
{
    QString value = input.properties.value(key);
    if (value.isEmpty() && client)
        value = client->properties.value(key);
    return value;
}

} // namespace

// Gives no value for an id that is missing, not a number, zero or negative. The client may be
// null, and then only the stream's properties count.
std::optional<qint32> processID(const PulseSinkInputInfo &input, const PulseClientInfo *client)
{
    bool ok = false;
    const qint32 pid = property(input, client, u"application.process.id"_s).toInt(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    return pid;
}

std::vector<CaptureApp> fromStreams(const std::vector<PulseSinkInputInfo> &inputs,
                                    const std::vector<PulseClientInfo> &clients, qint32 excludedProcess)
{
    // Holds pointers into the caller's vector, which stays unchanged for the whole call.
    std::map<quint32, const PulseClientInfo *> clientByIndex;
    for (const PulseClientInfo &client : clients)
        clientByIndex[client.index] = &client;

    struct Group {
        CaptureApp app;
        bool hasOrdinaryStream = false;
    };
    std::vector<Group> groups;
    for (const PulseSinkInputInfo &input : inputs) {
        // Loopbacks, combined sinks and the like belong to the server, not to an application.
        if (input.client == kPulseInvalidIndex)
            continue;
        const auto found = clientByIndex.find(input.client);
        // A stream whose client is not in the list can still count, provided its own properties
        // name a process and an application.
        const PulseClientInfo *client = found == clientByIndex.end() ? nullptr : found->second;
        const std::optional<qint32> pid = processID(input, client);
        if (!pid || *pid == excludedProcess)
            continue;
        QString name = property(input, client, u"application.name"_s);
        if (name.isEmpty() && client)
            name = client->name;
        if (name.isEmpty())
            continue;
        QString bundleID = property(input, client, u"application.id"_s);
        if (bundleID.isEmpty())
            bundleID = property(input, client, u"application.process.binary"_s);
        // Event sounds (notifications, clicks) are what the desktop itself plays.
        const bool ordinary = input.properties.value(u"media.role"_s) != u"event"_s;

        // The first usable stream of a process settles its name and identifier; later ones only
        // add to the flag. An event sound followed by music from process 42 gives one entry with
        // the flag set.
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group &g) { return g.app.id == *pid; });
        if (group == groups.end()) {
            groups.push_back(Group{CaptureApp{*pid, name, bundleID, CaptureApplicationCategory::other}, ordinary});
        } else {
            group->hasOrdinaryStream = group->hasOrdinaryStream || ordinary;
        }
    }

    std::vector<CaptureApp> apps;
    apps.reserve(groups.size());
    // The category has to wait until here, as the last stream may still turn the flag on.
    for (Group &group : groups) {
        group.app.category =
            CaptureApplicationClassifier::category(group.app.name, group.app.bundleID, group.hasOrdinaryStream);
        apps.push_back(std::move(group.app));
    }
    return apps;
}

// Orders by category, then by higher preferred score, then by name without regard to case. Full
// ties keep their incoming order.
std::vector<CaptureApp> sorted(std::vector<CaptureApp> apps)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(apps.begin(), apps.end(), [&](const CaptureApp &a, const CaptureApp &b) {
        // The enum's numeric values set the order of the groups, so reordering its members
        // reorders the list.
        if (a.category != b.category)
            return static_cast<int>(a.category) < static_cast<int>(b.category);
        const int scoreA = CaptureApplicationClassifier::preferredScore(a.name, a.bundleID);
        const int scoreB = CaptureApplicationClassifier::preferredScore(b.name, b.bundleID);
        if (scoreA != scoreB)
            return scoreA > scoreB;
        return collator.compare(a.name, b.name) < 0;
    });
    return apps;
}

} // namespace tavik::CaptureAppList

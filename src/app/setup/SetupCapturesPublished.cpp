// The start screen's lists and meters in the form the views read.
#include "app/setup/SetupCaptures.h"

#include "core/session/CaptureApplicationClassifier.h"

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

QList<qreal> levels(const AudioLevelHistory &history)
{
    QList<qreal> values;
    values.reserve(history.values().size());
    for (float level : history.values())
        values.append(level);
    return values;
}

} // namespace

QVariantList SetupCaptures::micDevicesVariant() const
{
    QVariantList list;
    for (const MicDevice &device : m_micDevices)
        list.append(QVariantMap{{u"id"_s, device.id}, {u"name"_s, device.name}, {u"isBuiltIn"_s, device.isBuiltIn}});
    return list;
}

QVariantList SetupCaptures::systemAppsVariant() const
{
    QVariantList list;
    for (const CaptureApp &app : m_systemApps)
        list.append(QVariantMap{{u"id"_s, app.id},
                                {u"name"_s, app.name},
                                {u"bundleID"_s, app.bundleID},
                                {u"category"_s, CaptureApplicationCategories::rawValue(app.category)}});
    return list;
}

QVariant SetupCaptures::selectedSystemAppIDVariant() const
{
    return m_selectedSystemAppID ? QVariant(*m_selectedSystemAppID) : QVariant();
}

QList<qreal> SetupCaptures::micLevelsVariant() const
{
    return levels(m_micLevelHistory);
}

QList<qreal> SetupCaptures::systemLevelsVariant() const
{
    return levels(m_systemLevelHistory);
}

} // namespace tavik

// The published lists and records in the form the views read, and what the controllers watch.
#include "app/model/AppModel.h"

#include "core/session/CaptureApplicationClassifier.h"

#include <QJsonObject>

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

QVariantList AppModel::micDevicesVariant() const
{
    QVariantList list;
    for (const MicDevice &device : micDevices())
        list.append(QVariantMap{{u"id"_s, device.id}, {u"name"_s, device.name}, {u"isBuiltIn"_s, device.isBuiltIn}});
    return list;
}

QVariantList AppModel::systemAppsVariant() const
{
    QVariantList list;
    for (const CaptureApp &app : m_captures->systemApps())
        list.append(QVariantMap{{u"id"_s, app.id},
                                {u"name"_s, app.name},
                                {u"bundleID"_s, app.bundleID},
                                {u"category"_s, CaptureApplicationCategories::rawValue(app.category)}});
    return list;
}

QList<qreal> AppModel::micLevelsVariant() const
{
    return levels(micLevelHistory());
}

QList<qreal> AppModel::systemLevelsVariant() const
{
    return levels(systemLevelHistory());
}

QVariantMap AppModel::segmentNetworkLatencyVariant() const
{
    QVariantMap map;
    const QHash<qint64, quint64> &latencies = m_meeting.segmentNetworkLatencyMilliseconds;
    for (auto it = latencies.cbegin(); it != latencies.cend(); ++it)
        map.insert(QString::number(it.key()), QVariant::fromValue(it.value()));
    return map;
}

QVariant AppModel::reviewSummaryVariant() const
{
    return m_review->summary() ? QVariant(m_review->summary()->toJson().toVariantMap()) : QVariant();
}

QVariant AppModel::summaryMetricsVariant() const
{
    return summaryMetrics() ? QVariant(summaryMetrics()->toJson().toVariantMap()) : QVariant();
}

void AppModel::watchSetupStage(QObject *context, std::function<void()> changed)
{
    for (const auto signal :
         {&AppModel::backendStateChanged, &AppModel::phaseChanged, &AppModel::gatesChanged, &AppModel::noticeChanged,
          &AppModel::setupExperienceChanged, &AppModel::microphonePermissionRequiredChanged,
          &AppModel::screenCapturePermissionRequiredChanged})
        connect(this, signal, context, changed);
}

void AppModel::watchGates(QObject *context, std::function<void()> changed)
{
    connect(this, &AppModel::gatesChanged, context, std::move(changed));
}

void AppModel::watchBackendState(QObject *context, std::function<void()> changed)
{
    connect(this, &AppModel::backendStateChanged, context, std::move(changed));
}

} // namespace tavik

// The published lists and records in the form the views read, and the hosts the screen controllers
// take.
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

namespace {

// The start screen's share of the model, for its controller.
class SetupStageAccess final : public SetupStageHost {
public:
    explicit SetupStageAccess(AppModel &model) : SetupStageHost(&model), m(model)
    {
        for (const auto signal :
             {&AppModel::backendStateChanged, &AppModel::phaseChanged, &AppModel::gatesChanged, &AppModel::noticeChanged,
              &AppModel::setupExperienceChanged, &AppModel::microphonePermissionRequiredChanged,
              &AppModel::screenCapturePermissionRequiredChanged})
            connect(&model, signal, this, &SetupStageHost::setupStageChanged);
    }

    const BackendState &backendState() const override { return m.backendState(); }
    MeetingPhase phase() const override { return m.phase(); }
    bool canStart() const override { return m.canStart(); }
    SetupExperience setupExperience() const override { return m.setupExperience(); }
    const std::optional<UserNotice> &notice() const override { return m.notice(); }
    bool microphonePermissionRequired() const override { return m.microphonePermissionRequired(); }
    bool screenCapturePermissionRequired() const override { return m.screenCapturePermissionRequired(); }
    DictationController *dictation() const override { return m.dictation(); }
    BackendSettings &settings() const override { return m.settings(); }
    BackendHealthMonitor &health() const override { return m.health(); }
    SetupCaptures &captures() const override { return m.captures(); }
    QCoro::Task<void> startMeeting() override { return m.session().start(); }

private:
    AppModel &m;
};

// The settings window's share of the model, for its controller and the live toolbar.
class SettingsWindowAccess final : public SettingsWindowHost {
public:
    explicit SettingsWindowAccess(AppModel &model) : SettingsWindowHost(&model), m(model)
    {
        connect(&model, &AppModel::gatesChanged, this, &SettingsWindowHost::gatesChanged);
        connect(&model, &AppModel::backendStateChanged, this, &SettingsWindowHost::backendStateChanged);
    }

    BackendSettings &settings() const override { return m.settings(); }
    const BackendState &backendState() const override { return m.backendState(); }
    bool canEditConnectionSettings() const override { return m.canEditConnectionSettings(); }
    QCoro::Task<void> connectionSettingsDidChange() override { return m.connectionSettingsDidChange(); }
    void report(const std::exception &error, const QString &context) override { m.report(error, context); }

private:
    AppModel &m;
};

} // namespace

SetupStageHost *AppModel::makeSetupStageHost()
{
    return new SetupStageAccess(*this);
}

SettingsWindowHost *AppModel::makeSettingsWindowHost()
{
    return new SettingsWindowAccess(*this);
}

} // namespace tavik

// The latencies in the form the views read, and the hosts the screen controllers take.
#include "app/model/AppModel.h"

using namespace Qt::StringLiterals;

namespace tavik {

QVariantMap AppModel::segmentNetworkLatencyVariant() const
{
    QVariantMap map;
    const QHash<qint64, quint64> &latencies = m_meeting.segmentNetworkLatencyMilliseconds;
    for (auto it = latencies.cbegin(); it != latencies.cend(); ++it)
        map.insert(QString::number(it.key()), QVariant::fromValue(it.value()));
    return map;
}

namespace {

// The model's own decisions on the start screen, for its controller.
class SetupStageAccess final : public SetupStageHost {
public:
    SetupStageAccess(AppModel &model, const MeetingState &meetingState) : SetupStageHost(meetingState, &model), m(model)
    {
        for (const auto signal : {&AppModel::phaseChanged, &AppModel::gatesChanged, &AppModel::noticeChanged})
            connect(&model, signal, this, &SetupStageHost::setupStageChanged);
        connect(&model.liveControls(), &LiveSessionControls::setupExperienceChanged, this,
                &SetupStageHost::setupStageChanged);
    }

    bool canStart() const override { return m.canStart(); }
    SetupExperience setupExperience() const override { return m.liveControls().setupExperience(); }
    const std::optional<UserNotice> &notice() const override { return m.notice(); }
    QCoro::Task<void> startMeeting() override { return m.session().start(); }

private:
    AppModel &m;
};

// The model's own decisions on the settings window, for its controller and the live toolbar.
class SettingsWindowAccess final : public SettingsWindowHost {
public:
    explicit SettingsWindowAccess(AppModel &model) : SettingsWindowHost(&model), m(model)
    {
        connect(&model, &AppModel::gatesChanged, this, &SettingsWindowHost::gatesChanged);
    }

    bool canEditConnectionSettings() const override { return m.canEditConnectionSettings(); }
    QCoro::Task<void> connectionSettingsDidChange() override { return m.connectionSettingsDidChange(); }
    void report(const std::exception &error, const QString &context) override { m.report(error, context); }

private:
    AppModel &m;
};

} // namespace

SetupStageHost *AppModel::makeSetupStageHost()
{
    return new SetupStageAccess(*this, m_state);
}

SettingsWindowHost *AppModel::makeSettingsWindowHost()
{
    return new SettingsWindowAccess(*this);
}

} // namespace tavik

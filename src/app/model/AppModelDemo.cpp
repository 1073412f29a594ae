// What the demo stages' scenes (UIPreviewDirector) set on the model: the state its collaborators
// hold and its own, as its operations would leave it.
#include "app/model/AppModel.h"

namespace tavik {

// Lets the demo director change private model state without making it public. It refers to the
// model by reference and must not outlive it.
class AppModel::DemoHost final : public UIPreviewDirectorHost {
public:
    explicit DemoHost(AppModel &model) : m(model) {}

    void demoEntered() override { Q_EMIT m.gatesChanged(); }
    void demoStageChanged() override { Q_EMIT m.uiPreviewStageChanged(); }
    void prepareScene() override
    {
        // Without a connection the health object keeps the client it has.
        if (m.m_connection)
            m.m_health->adoptUncheckedClient(m.m_connection->connectionConfiguration());
        // Marks the default live pin as already applied before a scene is set up.
        m.m_meeting.hasAppliedDefaultLivePin = true;
    }
    // This and the setters below go through the model's own setters instead of writing the fields,
    // and the arguments taken by value are moved on, not copied again.
    void setScenePhase(MeetingPhase phase) override { m.setPhase(phase); }
    void setSceneMeetingID(QString meetingID) override { m.setMeetingID(std::move(meetingID)); }
    void setSceneLiveStartedAt(QDateTime at) override { m.setLiveStartedAt(std::move(at)); }
    void setSceneSegments(QList<Segment> segments) override { m.setSegments(std::move(segments)); }

private:
    AppModel &m;
};

std::unique_ptr<UIPreviewDirectorHost> AppModel::makeDemoHost()
{
    return std::make_unique<DemoHost>(*this);
}

namespace {

// Used when no preview factory is given. It answers no to every question and does nothing on
// cancel, so callers need no null check.
class NoUIPreviewMode final : public UIPreviewMode {
public:
    bool hasRequest() const override { return false; }
    bool configureRequested() override { return false; }
    bool isActive() const override { return false; }
    const std::optional<UIPreviewStage> &stage() const override { return m_stage; }
    void cancelAnimation() override {}

private:
    // Stays empty for good. It exists because stage() returns a reference, which needs an object
    // that lives as long as the mode.
    const std::optional<UIPreviewStage> m_stage;
};

} // namespace

// With a factory, the demo host and every collaborator listed must already exist, as each is
// dereferenced to build the parts. Without one, none of them is touched.
std::unique_ptr<UIPreviewMode> AppModel::makeUIPreviewMode(const UIPreviewModeFactory &factory)
{
    if (factory)
        return factory(*m_demoHost,
                       UIPreviewSceneParts{.owner = *this,
                                           .meetingState = m_state,
                                           .controls = *m_liveControls,
                                           .health = *m_health,
                                           .captures = *m_captures,
                                           .review = *m_review,
                                           .caption = *m_liveCaption,
                                           .translationRetry = *m_translationRetry,
                                           .notices = *m_notices,
                                           .dictation = *m_dictation},
                       m_clock);
    return std::make_unique<NoUIPreviewMode>();
}

} // namespace tavik

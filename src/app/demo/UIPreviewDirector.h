#pragma once

#include "app/demo/UIPreviewStage.h"
#include "core/async/StoredTask.h"
#include "core/backend/Segment.h"
#include "core/session/MeetingPhase.h"
#include "core/util/Clock.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace tavik {

class BackendHealthMonitor;
class DictationController;
class LiveCaption;
class LiveSessionControls;
class MeetingReview;
class NoticeBoard;
class SetupCaptures;

// What a demo stage's scene sets on the view-model, which implements it: the state of the
// collaborators it publishes, and its own (the phase, the meeting, the transcript). Main thread.
class UIPreviewDirectorHost {
public:
    virtual ~UIPreviewDirectorHost() = default;

    // The object whose life bounds the animations: the model's.
    virtual QObject *sceneOwner() = 0;
    virtual LiveSessionControls &sceneControls() = 0;
    virtual BackendHealthMonitor &sceneHealth() = 0;
    virtual SetupCaptures &sceneCaptures() = 0;
    virtual MeetingReview &sceneReview() = 0;
    virtual LiveCaption &sceneCaption() = 0;
    virtual NoticeBoard &sceneNotices() = 0;
    virtual DictationController &sceneDictation() = 0;

    virtual MeetingPhase scenePhase() const = 0;
    virtual const QString &sceneMeetingID() const = 0;
    // The demo mode was entered: the gates that lead outside it close.
    virtual void demoEntered() = 0;
    virtual void demoStageChanged() = 0;
    // The demo backend's client is the model's from the start, as after a health check, and the
    // window's geometry pins the live window no more: the stage decides the pin.
    virtual void prepareScene() = 0;
    virtual void setScenePhase(MeetingPhase phase) = 0;
    virtual void setSceneMeetingID(QString meetingID) = 0;
    virtual void setSceneLiveStartedAt(QDateTime at) = 0;
    virtual void setSceneSegments(QList<Segment> segments) = 0;
    // The segment's translation failed: its status line and retry show.
    virtual void markSceneTranslationFailed(qint64 segmentID) = 0;
};

// Sets the scene of one demo stage on the view-model: its fixed state from the compiled-in
// samples and, for five live stages, a small animation (scrolling captions, a warning that comes
// and goes, a pin released, a recurring error). Nothing here reaches a backend, a capture or the
// window system. Owned by the model; main thread only.
class UIPreviewDirector {
public:
    UIPreviewDirector(UIPreviewDirectorHost &host, Clock &clock) : m_host(host), m_clock(clock) {}

    // The stage the bootstrap shows instead of loading lists, checking health and starting previews.
    void request(UIPreviewStage stage, std::optional<double> requestedBackgroundOpacity);
    bool hasRequest() const { return m_request.has_value(); }
    // The bootstrap's part: the requested stage's scene, set once. True in the demo mode, where
    // the bootstrap loads and checks nothing.
    bool configureRequested();
    // Puts the model into the stage's state and starts its animation, if it has one.
    // `requestedBackgroundOpacity` (the launch's) replaces the mode's default backdrop opacity.
    // Once per process, from the bootstrap; nothing it does reaches a backend or a capture.
    void configure(UIPreviewStage stage, std::optional<double> requestedBackgroundOpacity = std::nullopt);
    // Entered once per process when a demo stage is configured; closes the model's gates that
    // lead outside the demo.
    void enter();
    bool isActive() const { return m_isActive; }
    // The stage shown, which the model publishes; none outside the demo mode.
    const std::optional<UIPreviewStage> &stage() const { return m_stage; }
    // One demo step of 3 s: false when cancelled or failed.
    QCoro::Task<bool> waitForStep(CancelToken token);
    bool hasAnimation() const { return m_animation.isRunning(); }
    // A launch with windows counts the animations' time from the stage's first picture on screen
    // (`noteWindowDrawn`), not from `configure`: a loaded machine draws the stage seconds late,
    // and its moments would pass before anyone saw them.
    void holdAnimationsUntilDrawn() { m_holdsUntilDrawn = true; }
    // A window of the process came to rest with `window` (its object name) on screen.
    void noteWindowDrawn(const QString &window);
    // The phase left live, or the process shuts down.
    void cancelAnimation()
    {
        m_heldStart = nullptr;
        m_animation.cancel();
    }

private:
    void configureLiveStage(UIPreviewStage stage);
    void startWhenDrawn(void (UIPreviewDirector::*start)());
    void startLiveScroll();
    void startPersistentWarning();
    void startPinnedCycle();
    void startTransientError();

    UIPreviewDirectorHost &m_host;
    Clock &m_clock;
    struct Request {
        UIPreviewStage stage;
        std::optional<double> backgroundOpacity;
    };
    std::optional<Request> m_request;
    bool m_isActive = false;
    std::optional<UIPreviewStage> m_stage;
    StoredTask m_animation;
    bool m_holdsUntilDrawn = false;
    // The animation that waits for the stage's window.
    void (UIPreviewDirector::*m_heldStart)() = nullptr;
    // Pictures of the stage's window at rest so far (held launches only).
    quint64 m_stageDrawnCount = 0;
};

} // namespace tavik

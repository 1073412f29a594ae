#pragma once

#include "app/preview/UIPreviewMode.h"
#include "core/async/StoredTask.h"
#include "core/util/Clock.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace tavik {

// Sets the scene of one demo stage on the view-model: its fixed state from the compiled-in
// samples, the lists and meters from the demo's capture sources, the controls through their
// operations and, for five live stages, a small animation (scrolling captions, a warning that
// comes and goes, a pin released, a recurring error). Nothing here reaches a backend, a real
// capture or the window system. Owned by the model, which gets it through `factory`; main thread only.
class UIPreviewDirector final : public UIPreviewMode {
public:
    UIPreviewDirector(UIPreviewDirectorHost &host, const UIPreviewSceneParts &parts, Clock &clock)
        : m_host(host), m_parts(parts), m_clock(clock)
    {
    }

    // For `LaunchSeams::uiPreview`; `made`, if given, gets the director the model makes.
    static UIPreviewModeFactory factory(UIPreviewDirector **made = nullptr);

    // The stage the bootstrap shows instead of loading lists, checking health and starting previews.
    void request(UIPreviewStage stage, std::optional<double> requestedBackgroundOpacity);
    bool hasRequest() const override { return m_request.has_value(); }
    bool configureRequested() override;
    // Puts the model into the stage's state and starts its animation, if it has one.
    // `requestedBackgroundOpacity` (the launch's) replaces the mode's default backdrop opacity.
    // Once per process, from the bootstrap, on a model still on its start screen; nothing it does
    // reaches a backend or a real capture.
    void configure(UIPreviewStage stage, std::optional<double> requestedBackgroundOpacity = std::nullopt);
    // Entered once per process when a demo stage is configured; closes the model's gates that
    // lead outside the demo and keeps the review on the stage: neither retried nor left for a new
    // meeting, its renames on the stage's samples.
    void enter();
    bool isActive() const override { return m_isActive; }
    const std::optional<UIPreviewStage> &stage() const override { return m_stage; }
    // One demo step of 3 s: false when cancelled or failed.
    QCoro::Task<bool> waitForStep(CancelToken token);
    bool hasAnimation() const { return m_animation.isRunning(); }
    // A launch with windows counts the animations' time from the stage's first picture on screen
    // (`noteWindowDrawn`), not from `configure`: a loaded machine draws the stage seconds late,
    // and its moments would pass before anyone saw them.
    void holdAnimationsUntilDrawn() { m_holdsUntilDrawn = true; }
    // A window of the process came to rest with `window` (its object name) on screen.
    void noteWindowDrawn(const QString &window);
    void cancelAnimation() override
    {
        m_heldStart = nullptr;
        m_animation.cancel();
    }

private:
    // The stage's phase, meeting and captures, after the lists and the controls' mode.
    void showStage(UIPreviewStage stage);
    void configureLiveStage(UIPreviewStage stage);
    void startMeetingCaptures();
    void startWhenDrawn(void (UIPreviewDirector::*start)());
    void startLiveScroll();
    void startPersistentWarning();
    void startPinnedCycle();
    void startTransientError();

    UIPreviewDirectorHost &m_host;
    const UIPreviewSceneParts m_parts;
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

#pragma once

#include "app/demo/UIPreviewStage.h"
#include "core/async/StoredTask.h"
#include "core/util/Clock.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace tavik {

class AppModel;

// Sets the scene of one demo stage on the view-model: its fixed state from the compiled-in
// samples and, for five live stages, a small animation (scrolling captions, a warning that comes
// and goes, a pin released, a recurring error). Nothing here reaches a backend, a capture or the
// window system. Owned by the model; main thread only.
class UIPreviewDirector {
public:
    UIPreviewDirector(AppModel &model, Clock &clock) : m_model(model), m_clock(clock) {}

    // Puts the model into the stage's state and starts its animation, if it has one.
    // `requestedBackgroundOpacity` (the launch's) replaces the mode's default backdrop opacity.
    void configure(UIPreviewStage stage, std::optional<double> requestedBackgroundOpacity);
    // One demo step of 3 s: false when cancelled or failed.
    QCoro::Task<bool> waitForStep(CancelToken token);
    bool hasAnimation() const { return m_animation.isRunning(); }
    // The phase left live, or the process shuts down.
    void cancelAnimation() { m_animation.cancel(); }

private:
    void configureLiveStage(UIPreviewStage stage);
    void startLiveScroll();
    void startPersistentWarning();
    void startPinnedCycle();
    void startTransientError();

    AppModel &m_model;
    Clock &m_clock;
    StoredTask m_animation;
};

} // namespace tavik

#pragma once

#include "app/preview/UIPreviewStage.h"
#include "core/backend/Segment.h"
#include "core/session/MeetingState.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace tavik {

class BackendHealthMonitor;
class Clock;
class DictationController;
class LiveCaption;
class LiveSessionControls;
class MeetingReview;
class NoticeBoard;
class SetupCaptures;
class TranslationRetry;

// The parts of the view-model whose state a demo stage's scene sets, given to the demo mode when
// the model makes it.
struct UIPreviewSceneParts {
    // The object whose life bounds the animations: the model.
    QObject &owner;
    // The model's phase and meeting, which the scenes set through the host.
    const MeetingState &meetingState;
    LiveSessionControls &controls;
    BackendHealthMonitor &health;
    SetupCaptures &captures;
    MeetingReview &review;
    LiveCaption &caption;
    // The translation issues, which a scene reports as the stream would.
    TranslationRetry &translationRetry;
    NoticeBoard &notices;
    DictationController &dictation;
};

// What a demo stage's scene sets of the view-model's own state, which it implements (the phase,
// the meeting, the transcript). Main thread.
class UIPreviewDirectorHost {
public:
    virtual ~UIPreviewDirectorHost() = default;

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
};

// The demo mode as the model and the root view see it. A demo launch's is the director of its
// stage (app/demo), which main hands the model through `LaunchSeams`; any other
// launch's never has a request and is never active. Main thread.
class UIPreviewMode {
public:
    virtual ~UIPreviewMode() = default;

    // A stage was asked for at launch.
    virtual bool hasRequest() const = 0;
    // The bootstrap's part: the requested stage's scene, set once. True in the demo mode, where
    // the bootstrap loads and checks nothing.
    virtual bool configureRequested() = 0;
    virtual bool isActive() const = 0;
    // The stage shown, which the model publishes; none outside the demo mode.
    virtual const std::optional<UIPreviewStage> &stage() const = 0;
    // The phase left live, or the process shuts down.
    virtual void cancelAnimation() = 0;
};

// Makes a model's demo mode, driving the model through `host` on the model's clock.
using UIPreviewModeFactory = std::function<std::unique_ptr<UIPreviewMode>(
    UIPreviewDirectorHost &host, const UIPreviewSceneParts &parts, Clock &clock)>;

} // namespace tavik

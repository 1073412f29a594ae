// The demo stages' scenes: one fixed state per stage, put together from compiled-in samples, and
// the small animations of five live stages.
#include "app/demo/UIPreviewDirector.h"

#include "app/connection/BackendHealthMonitor.h"
#include "app/demo/UIPreviewDictation.h"
#include "app/demo/UIPreviewFixtures.h"
#include "app/dictation/DictationController.h"
#include "app/live/LiveCaption.h"
#include "app/live/LiveSessionControls.h"
#include "app/meeting/TranslationRetry.h"
#include "app/notice/NoticeBoard.h"
#include "app/review/MeetingReview.h"
#include "app/setup/SetupCaptures.h"
#include "core/async/Detached.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tavik {

namespace {

// The wait before each live scroll step, and both waits of the persistent warning: the one before
// it is raised and the one before it is withdrawn.
constexpr std::chrono::milliseconds previewStep = 3000ms;
constexpr std::chrono::milliseconds pinnedCycleDelay = 1500ms;
// Counted from one raise to the next, so a notice that goes after 3 s leaves 2 s without one
// before the next round.
constexpr std::chrono::milliseconds transientErrorPeriod = 5000ms;
// How often the persistent warning looks for a new picture of its window; its 3 s can therefore
// begin up to about 50 ms after that picture.
constexpr std::chrono::milliseconds drawnPoll = 50ms;
// The elapsed-time readout of a live stage starts at 02:05.
constexpr qint64 liveElapsedSeconds = 125;

using Stage = UIPreviewStage;

// Decides which mode configure selects. A stage missing from this list gets the captions mode, as
// liveScroll, finishing and review do, so a new stage meant for the meeting mode has to be added
// here.
bool isMeetingLayout(Stage stage)
{
    switch (stage) {
    case Stage::setup:
    case Stage::setupUnavailable:
    case Stage::setupPicker:
    case Stage::dictationSetup:
    case Stage::dictationDraft:
    case Stage::dictationOverlay:
    case Stage::starting:
    case Stage::liveMeeting:
    case Stage::liveMeetingWarning:
    case Stage::liveMeetingTranslationError:
    case Stage::liveMeetingLongCaption:
    case Stage::liveSpeakerEditor:
        return true;
    default:
        return false;
    }
}

bool isDictationStage(Stage stage)
{
    return stage == Stage::dictationSetup || stage == Stage::dictationDraft || stage == Stage::dictationOverlay;
}

// A revisable caption, marked by final = false, covering 14000 to 16000 ms. It carries the same
// meeting id that configureLiveStage gives the scene.
SubtitlePreview streamingPreviewSample()
{
    SubtitlePreview preview;
    preview.type = u"preview"_s;
    preview.meeting_id = UIPreviewFixtures::meetingID.toString();
    preview.source = u"system"_s;
    preview.seq = 188;
    preview.revision = 7;
    preview.provider_revision = 3;
    preview.text = u"The streaming preview can revise this sentence before the final segment arrives."_s;
    preview.translation = u"流式预览可以在正式字幕到达前修订这句话。"_s;
    preview.start_ms = 14000;
    preview.end_ms = 16000;
    preview.final = false;
    return preview;
}

// Sleeps on the model's clock: false when cancelled, and, logged with `failureLog`, on any other failure.
QCoro::Task<bool> sleepForPreview(Clock &clock, std::chrono::milliseconds duration, CancelToken token,
                                  const char *failureLog)
{
    // Both failures end as false rather than as an exception, so an animation only has to test the
    // result and return. The failureLog text is used as a printf format and must hold exactly one
    // %s, for the error's description.
    try {
        co_await clock.sleep(duration, token);
    } catch (const CancelledError &) {
        co_return false;
    } catch (const std::exception &error) {
        qCCritical(lcApp).noquote() << QString::asprintf(failureLog, qUtf8Printable(describeError(error)));
        co_return false;
    }
    // The sleep can end normally although the token was cancelled in the meantime; testing it
    // again keeps the caller from changing the scene after a cancel.
    co_return !token.isCancelled();
}

} // namespace

UIPreviewModeFactory UIPreviewDirector::factory(UIPreviewDirector **made)
{
    // The lambda keeps the address in made and writes to it only when the model calls the factory,
    // so that variable must still exist then. The pointer it receives owns nothing and is good
    // only while the returned unique_ptr's owner keeps the director.
    return [made](UIPreviewDirectorHost &host, const UIPreviewSceneParts &parts, Clock &clock) {
        auto director = std::make_unique<UIPreviewDirector>(host, parts, clock);
        if (made)
            *made = director.get();
        return director;
    };
}

void UIPreviewDirector::request(UIPreviewStage stage, std::optional<double> requestedBackgroundOpacity)
{
    // Only remembers the stage; configureRequested applies it. A second request before that
    // replaces the first, and one made after a stage is set changes nothing there, because
    // configureRequested returns early.
    m_request = Request{stage, requestedBackgroundOpacity};
}

bool UIPreviewDirector::configureRequested()
{
    // A scene stays when the window appears again.
    if (m_stage)
        return true;
    // False means that there is neither a scene nor a request for one, so the caller goes on with
    // its ordinary start.
    if (!m_request)
        return false;
    configure(m_request->stage, m_request->backgroundOpacity);
    return true;
}

void UIPreviewDirector::enter()
{
    // Set before demoEntered, so that a host asking isActive() from within that call already gets
    // true.
    m_isActive = true;
    m_parts.review.adoptRefusals(ReviewRefusals{.retry = u"review retry ignored in UI preview mode"_s,
                                                .newMeeting = u"new meeting ignored in UI preview mode"_s,
                                                .keepsSpeakerRenamesLocal = true});
    m_host.demoEntered();
}

void UIPreviewDirector::configure(UIPreviewStage stage, std::optional<double> requestedBackgroundOpacity)
{
    enter();
    // Set before demoStageChanged, so that stage() gives the new stage during the notification.
    // From here on configureRequested also treats the scene as done.
    m_stage = stage;
    m_host.demoStageChanged();
    LiveSessionControls &controls = m_parts.controls;
    const QString rawStage = UIPreviewStages::rawValue(stage);
    qCCritical(lcApp).noquote() << u"UI preview mode active stage=%1"_s.arg(rawStage);

    // The stage's layout and its defaults come from choosing its mode on the start screen; the
    // model starts there, in the meeting mode.
    m_host.setScenePhase(MeetingPhase::setup);
    const MeetingExperienceMode mode = isMeetingLayout(stage) ? MeetingExperienceMode::meeting
                                                              : MeetingExperienceMode::captions;
    // This comes before the opacity, because choosing a mode brings its own default backdrop; in
    // the other order the launch's value would be overwritten.
    controls.selectSessionMode(mode);
    if (requestedBackgroundOpacity)
        controls.setSessionBackgroundOpacity(*requestedBackgroundOpacity);

    // Every stage starts from a healthy backend. setupUnavailable replaces that state further
    // down, so its showUnavailable has to stay after this call.
    m_parts.health.acceptHealth(UIPreviewFixtures::health());
    // A demo launch's backend answers at once, so that the review's and the translation's
    // operations find its client as after a health check.
    m_host.prepareScene();
    // These stages are in the meeting layout too: the mode is chosen above, and the start screen
    // is then turned to dictation, with a service that is shown as ready without being checked.
    if (isDictationStage(stage)) {
        controls.selectSetupExperience(SetupExperience::dictation);
        m_parts.dictation.setServiceState(DictationController::ServiceState::ready);
        m_parts.dictation.setShortcutLabel(u"Ctrl+Alt+L"_s);
    }
    if (stage == Stage::setupUnavailable)
        m_parts.health.showUnavailable(u"无法连接到服务器。"_s);

    // The lists and the selection come from the demo's capture sources, which answer at once.
    SetupCaptures &captures = m_parts.captures;
    captures.loadDevices();
    // The load is not awaited. Selecting the application on the next line relies on the demo's
    // source answering without a delay, since the list must already hold it.
    runDetached(captures.loadSystemApps());
    captures.selectSystemApplication(UIPreviewFixtures::zoomApp().id);
    // This compares the order of the enum: a start screen stage has to be declared before
    // starting, or its meters get no preview.
    if (stage < Stage::starting) {
        // The start screen's meters: the previews replay the sample levels.
        runDetached(captures.startPreview());
    }

    showStage(stage);
    // The controls as the stage shows them.
    qCInfo(lcApp).noquote() << QString::asprintf(
        "UI preview defaults applied stage=%s mode=%s background_opacity=%f shows_speaker=%s "
        "meeting_history_auto_scroll=%s microphone_muted=%s",
        qUtf8Printable(rawStage), qUtf8Printable(controls.sessionModeRawValue()), controls.sessionBackgroundOpacity(),
        qUtf8Printable(boolText(controls.sessionShowsSpeaker())),
        qUtf8Printable(boolText(controls.sessionAutoScrollsMeetingHistory())),
        qUtf8Printable(boolText(controls.isMicrophoneMuted())));
}

// Applies what differs between stages, after configure has set the mode, the health and the lists.
// Stages not named here go to configureLiveStage, so a new stage that is not live needs its own
// case.
void UIPreviewDirector::showStage(UIPreviewStage stage)
{
    switch (stage) {
    case Stage::setup:
    case Stage::setupUnavailable:
    case Stage::setupPicker:
    case Stage::dictationSetup:
        m_host.setScenePhase(MeetingPhase::setup);
        return;
    case Stage::dictationDraft:
        m_host.setScenePhase(MeetingPhase::setup);
        UIPreviewDictation::showDraft(m_parts.dictation);
        return;
    case Stage::dictationOverlay:
        m_host.setScenePhase(MeetingPhase::setup);
        UIPreviewDictation::showStatus(m_parts.dictation);
        return;
    case Stage::starting:
        m_host.setScenePhase(MeetingPhase::starting);
        return;
    // Kept apart from configureLiveStage, whose mute and pin toggles this stage does not take: its
    // microphone stays muted and its window unpinned.
    case Stage::liveScroll:
        m_host.setScenePhase(MeetingPhase::live);
        // The start is set back 125 s from the model's clock: at 12:02:05 the meeting counts as
        // started at 12:00:00.
        m_host.setSceneLiveStartedAt(
            QDateTime::fromMSecsSinceEpoch(m_clock.wallNowMs(), Qt::UTC).addSecs(-liveElapsedSeconds));
        m_host.setSceneMeetingID(UIPreviewFixtures::meetingID.toString());
        m_host.setSceneSegments(UIPreviewFixtures::stageSegments(stage));
        m_parts.caption.refreshFromTranscript();
        startMeetingCaptures();
        startWhenDrawn(&UIPreviewDirector::startLiveScroll);
        return;
    // These three share a transcript scene without running captures. Finishing adds nothing to it,
    // review adds the sample summary with its metrics, and reviewError adds a failure text.
    case Stage::finishing:
    case Stage::review:
    case Stage::reviewError:
        m_host.setScenePhase(stage == Stage::finishing ? MeetingPhase::finishing : MeetingPhase::review);
        m_host.setSceneMeetingID(UIPreviewFixtures::meetingID.toString());
        m_host.setSceneSegments(UIPreviewFixtures::stageSegments(stage));
        if (stage == Stage::review) {
            m_parts.review.showOutcome(UIPreviewFixtures::summary(), UIPreviewFixtures::summaryMetrics());
        } else if (stage == Stage::reviewError) {
            m_parts.review.showFailure(u"复盘未完成："_s + UIPreviewFixtures::reviewFailureReason.toString());
        }
        m_parts.caption.refreshFromTranscript();
        return;
    default:
        configureLiveStage(stage);
        return;
    }
}

void UIPreviewDirector::configureLiveStage(UIPreviewStage stage)
{
    LiveSessionControls &controls = m_parts.controls;
    m_host.setScenePhase(MeetingPhase::live);
    m_host.setSceneLiveStartedAt(
        QDateTime::fromMSecsSinceEpoch(m_clock.wallNowMs(), Qt::UTC).addSecs(-liveElapsedSeconds));
    m_host.setSceneMeetingID(UIPreviewFixtures::meetingID.toString());
    m_host.setSceneSegments(UIPreviewFixtures::stageSegments(stage));
    // The failure is fed in as an event that names one sample segment by its id, so the retry
    // state comes about through noteEvent instead of being set directly.
    if (stage == Stage::liveMeetingTranslationError) {
        m_parts.translationRetry.noteEvent(
            SubtitleEvent{.type = u"translation_error"_s,
                          .meeting_id = UIPreviewFixtures::meetingID.toString(),
                          .segment_id = UIPreviewFixtures::failedMeetingTranslationSegment().id,
                          .code = QString(),
                          .message = QString()});
    }
    // The caption is rebuilt from the last segment, so the segments have to be in place first.
    m_parts.caption.refreshFromTranscript();

    startMeetingCaptures();
    // This is a toggle, not a setter: it unmutes only because the microphone is muted at this
    // point. liveMuted skips it and stays as it started.
    if (stage != Stage::liveMuted)
        controls.toggleMicrophoneMute();
    // Also a toggle, counting on an unpinned start. It comes before the animations because
    // noteWindowDrawn reads the pin to know which window shows the stage.
    if (stage == Stage::livePinned || stage == Stage::livePinnedCycle || stage == Stage::liveMeetingWarning)
        controls.toggleLiveWindowPin();
    // The speaker editor stage shows the first row's editor open: the history stays at its top,
    // where that row is, instead of following the newest caption away from it.
    if (stage == Stage::liveSpeakerEditor)
        controls.toggleLiveMeetingHistoryAutoScroll();

    switch (stage) {
    case Stage::livePinnedCycle:
        startWhenDrawn(&UIPreviewDirector::startPinnedCycle);
        break;
    case Stage::liveTransientError:
        startWhenDrawn(&UIPreviewDirector::startTransientError);
        break;
    case Stage::liveStreamingPreview:
        // Presented after the refresh above, which would otherwise put the last segment's caption
        // in place of the preview.
        m_parts.caption.present(streamingPreviewSample());
        break;
    case Stage::liveMeetingWarning:
        startWhenDrawn(&UIPreviewDirector::startPersistentWarning);
        break;
    default:
        break;
    }
}

void UIPreviewDirector::startMeetingCaptures()
{
    // The captures feed the toolbar's meters as a started meeting's do; the microphone starts
    // muted, as every mode has it, until the stage unmutes it.
    SetupCaptures &captures = m_parts.captures;
    // Stopped before the captures start, so that a preview and a capture do not both drive the
    // same meters.
    captures.cancelPreviews();
    const qint64 chunkMs = m_parts.health.audioChunkDurationMs();
    // Just the meter callback is filled in. The chunk and error callbacks stay empty, which suits
    // the demo's sources because they deliver no audio.
    captures.microphone().start(captures.selectedMicID(), chunkMs, captures.micMeter(), {}, {},
                                m_parts.controls.isMicrophoneMuted());
    runDetached(
        captures.application().start(UIPreviewFixtures::zoomApp().id, chunkMs, captures.systemMeter(), {}, {}, {}));
}

// Holds at most one start, a later one replacing it. Unless holding was asked for, the animation
// starts before this returns; a held one waits for noteWindowDrawn, and cancelAnimation drops it.
void UIPreviewDirector::startWhenDrawn(void (UIPreviewDirector::*start)())
{
    if (m_holdsUntilDrawn)
        m_heldStart = start;
    else
        (this->*start)();
}

void UIPreviewDirector::noteWindowDrawn(const QString &window)
{
    // The live stage is on screen in the pinned panel while pinned, else in the main window.
    const QString stageWindow = m_parts.controls.isLiveWindowPinned() ? u"floatingCaptionPanel"_s : u"main"_s;
    // Pictures of the other window do not count: while pinned, one of "main" is ignored. The pin
    // is read at each call because it can change while the stage runs.
    if (window != stageWindow || m_parts.meetingState.phase() != MeetingPhase::live)
        return;
    // Counted even when no start is held, since the persistent warning compares this number to
    // learn that a new picture has appeared.
    ++m_stageDrawnCount;
    if (!m_heldStart)
        return;
    // Cleared before the call, so that later pictures do not start the animation again.
    const auto start = std::exchange(m_heldStart, nullptr);
    qCInfo(lcApp).noquote() << u"UI preview animation started on screen window=%1"_s.arg(window);
    (this->*start)();
}

QCoro::Task<bool> UIPreviewDirector::waitForStep(CancelToken token)
{
    auto sleeping = sleepForPreview(m_clock, previewStep, token, "UI preview animation wait failed error=%s");
    co_return co_await sleeping;
}

void UIPreviewDirector::startLiveScroll()
{
    // The director lives as long as the model that owns it.
    QPointer<QObject> weakSelf(&m_parts.owner);
    UIPreviewDirector *director = this;
    // The lambda holds a plain pointer to the director, so weakSelf is tested after each wait,
    // before the pointer is used again; the owner may have gone during the wait.
    m_animation.start([weakSelf, director](CancelToken token) -> QCoro::Task<void> {
        const Segment &initial = UIPreviewFixtures::liveScrollInitialSegment();
        const Segment &delayed = UIPreviewFixtures::liveScrollDelayedTranslationSegment();
        const Segment &source = UIPreviewFixtures::liveScrollSourceSegment();
        const Segment &translated = UIPreviewFixtures::liveScrollTranslatedSegment();
        // Each step: the segments it shows, and the segment presented as the live caption (none:
        // rebuilt from the last segment).
        const std::array<std::pair<QList<Segment>, const Segment *>, 4> steps{{
            {{initial, source}, &source},
            {{delayed, source}, &delayed},
            {{delayed, translated}, &translated},
            {{initial}, nullptr},
        }};
        // One round takes four steps of 3 s: source joins initial at 3 s, delayed replaces initial
        // at 6 s, translated replaces source at 9 s, and initial stands alone at 12 s, as at the
        // start. It repeats until a wait fails or is cancelled, or the owner is gone.
        for (;;) {
            int step = 0;
            for (const auto &[segments, presented] : steps) {
                if (!weakSelf)
                    co_return;
                auto waiting = director->waitForStep(token);
                if (!co_await waiting || !weakSelf)
                    co_return;
                qCInfo(lcApp).noquote() << u"UI preview live scroll step=%1"_s.arg(++step);
                // Set before the caption, because the last step's refresh rebuilds it from these
                // segments.
                director->m_host.setSceneSegments(segments);
                if (presented)
                    director->m_parts.caption.present(*presented);
                else
                    director->m_parts.caption.refreshFromTranscript();
            }
        }
    });
}

// Raises a warning 3 s after the start and withdraws it once it has been visible for another 3 s.
// Without holding, that is at 3 s and 6 s.
void UIPreviewDirector::startPersistentWarning()
{
    QPointer<QObject> weakSelf(&m_parts.owner);
    Clock *clock = &m_clock;
    UIPreviewDirector *director = this;
    m_animation.start([weakSelf, clock, director](CancelToken token) -> QCoro::Task<void> {
        auto first = sleepForPreview(*clock, previewStep, token, "persistent warning preview delay failed error=%s");
        if (!co_await first || !weakSelf)
            co_return;
        director->m_parts.notices.raise(UserNotice{UserNotice::Level::warning, u"实时字幕延迟，正在追赶音频"_s,
                                                   UserNotice::Presentation::persistent});
        qCInfo(lcApp).noquote() << u"persistent warning preview activated meeting=%1"_s.arg(
            director->m_parts.meetingState.meetingID());
        // Its 3 s count from its first picture on screen, like the delay before it.
        const quint64 drawnBefore = director->m_stageDrawnCount;
        // Skipped when animations are not held. Otherwise any picture after the raise ends it, for
        // example when the count goes from 1 to 2. If that picture comes 1.2 s after the raise,
        // the warning goes about 4.2 s after it, plus at most one poll.
        while (director->m_holdsUntilDrawn && director->m_stageDrawnCount == drawnBefore) {
            auto polling =
                sleepForPreview(*clock, drawnPoll, token, "persistent warning preview delay failed error=%s");
            if (!co_await polling || !weakSelf)
                co_return;
        }

        auto second =
            sleepForPreview(*clock, previewStep, token, "persistent warning preview clear delay failed error=%s");
        if (!co_await second || !weakSelf)
            co_return;
        director->m_parts.notices.withdraw();
        qCInfo(lcApp).noquote() << u"persistent warning preview cleared meeting=%1"_s.arg(
            director->m_parts.meetingState.meetingID());
    });
}

// Runs once: the stage starts pinned, and after 1.5 s the pin is released.
void UIPreviewDirector::startPinnedCycle()
{
    QPointer<QObject> weakSelf(&m_parts.owner);
    LiveSessionControls *controls = &m_parts.controls;
    Clock *clock = &m_clock;
    m_animation.start([weakSelf, controls, clock](CancelToken token) -> QCoro::Task<void> {
        auto waiting =
            sleepForPreview(*clock, pinnedCycleDelay, token, "pinned window cycle preview delay failed error=%s");
        if (!co_await waiting || !weakSelf)
            co_return;
        // The pin may already have been released during the wait; toggling without this test would
        // then pin the window again.
        if (controls->isLiveWindowPinned())
            controls->toggleLiveWindowPin();
        qCInfo(lcApp).noquote() << u"UI preview pinned cycle released"_s;
    });
}

// Raises its notice at once and then every 5 s, at 0, 5 and 10 s, whereas the other animations
// wait before their first change.
void UIPreviewDirector::startTransientError()
{
    QPointer<QObject> weakSelf(&m_parts.owner);
    NoticeBoard *notices = &m_parts.notices;
    Clock *clock = &m_clock;
    m_animation.start([weakSelf, notices, clock](CancelToken token) -> QCoro::Task<void> {
        for (int round = 1;; ++round) {
            // Tested at the top of each round, which also covers the time spent in the previous
            // wait, so the board is not used after its owner is gone.
            if (!weakSelf || token.isCancelled())
                co_return;
            // Dismissed after 3 s like every transient notice, so it shows for 3 s of every 5.
            notices->raise(UserNotice{UserNotice::Level::error, u"实时翻译失败，原文已保留；结束会议时将重试。"_s,
                                      UserNotice::Presentation::transient});
            qCInfo(lcApp).noquote() << u"UI preview transient notice posted round=%1"_s.arg(round);
            auto waiting =
                sleepForPreview(*clock, transientErrorPeriod, token, "transient notice preview wait failed error=%s");
            if (!co_await waiting)
                co_return;
        }
    });
}

} // namespace tavik

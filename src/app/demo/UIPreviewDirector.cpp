// The demo stages' scenes: one fixed state per stage, put together from compiled-in samples, and
// the small animations of five live stages.
#include "app/demo/UIPreviewDirector.h"

#include "app/demo/UIPreviewFixtures.h"
#include "app/demo/UIPreviewDictation.h"
#include "app/dictation/DictationController.h"
#include "app/model/AppModel.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tavik {

namespace {

constexpr std::chrono::milliseconds previewStep = 3000ms;
constexpr std::chrono::milliseconds pinnedCycleDelay = 1500ms;
constexpr std::chrono::milliseconds transientErrorPeriod = 5000ms;
constexpr std::chrono::milliseconds drawnPoll = 50ms;
// The elapsed-time readout of a live stage starts at 02:05.
constexpr qint64 liveElapsedSeconds = 125;

using Stage = UIPreviewStage;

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
    try {
        co_await clock.sleep(duration, token);
    } catch (const CancelledError &) {
        co_return false;
    } catch (const std::exception &error) {
        qCCritical(lcApp).noquote() << QString::asprintf(failureLog, qUtf8Printable(describeError(error)));
        co_return false;
    }
    co_return !token.isCancelled();
}

} // namespace

void UIPreviewDirector::request(UIPreviewStage stage, std::optional<double> requestedBackgroundOpacity)
{
    m_request = Request{stage, requestedBackgroundOpacity};
}

bool UIPreviewDirector::configureRequested()
{
    // A scene stays when the window appears again.
    if (m_stage)
        return true;
    if (!m_request)
        return false;
    configure(m_request->stage, m_request->backgroundOpacity);
    return true;
}

void UIPreviewDirector::enter()
{
    m_isActive = true;
    Q_EMIT m_model.gatesChanged();
}

void UIPreviewDirector::configure(UIPreviewStage stage, std::optional<double> requestedBackgroundOpacity)
{
    AppModel &model = m_model;
    enter();
    m_stage = stage;
    Q_EMIT model.uiPreviewStageChanged();
    const QString rawStage = UIPreviewStages::rawValue(stage);
    qCCritical(lcApp).noquote() << u"UI preview mode active stage=%1"_s.arg(rawStage);

    const MeetingExperienceMode mode =
        isMeetingLayout(stage) ? MeetingExperienceMode::meeting : MeetingExperienceMode::captions;
    model.liveControls().storeSessionMode(mode);
    model.liveControls().storeSessionShowsSpeaker(MeetingExperienceModes::defaultShowsSpeaker(mode));
    // The speaker editor stage shows the first row's editor open: the history stays at its top,
    // where that row is, instead of following the newest caption away from it.
    model.liveControls().storeSessionAutoScrollsMeetingHistory(
        stage != Stage::liveSpeakerEditor && MeetingExperienceModes::defaultAutoScrollsMeetingHistory(mode));
    model.liveControls().storeMicrophoneMuted(true);
    model.liveControls().storeSessionBackgroundOpacity(
        requestedBackgroundOpacity.value_or(MeetingExperienceModes::defaultBackgroundOpacity(mode)));
    qCInfo(lcApp).noquote() << QString::asprintf(
        "UI preview defaults applied stage=%s mode=%s background_opacity=%f shows_speaker=%s "
        "meeting_history_auto_scroll=%s microphone_muted=%s",
        qUtf8Printable(rawStage), qUtf8Printable(model.sessionModeRawValue()), model.sessionBackgroundOpacity(),
        qUtf8Printable(boolText(model.sessionShowsSpeaker())), qUtf8Printable(boolText(model.sessionAutoScrollsMeetingHistory())),
        qUtf8Printable(boolText(model.isMicrophoneMuted())));

    model.health().storeState(BackendState::ready(UIPreviewFixtures::health()));
    // A demo launch's backend answers at once: its client is the model's from the start, so that
    // the review's and the translation's operations find it as after a health check.
    if (model.m_connection)
        model.m_health->adoptUncheckedClient(model.m_connection());
    // The stage decides the pin; the window's geometry does not pin it again.
    model.m_meeting.hasAppliedDefaultLivePin = true;
    if (isDictationStage(stage)) {
        model.liveControls().storeSetupExperience(SetupExperience::dictation);
        model.m_dictation->setServiceState(DictationController::ServiceState::ready);
        model.m_dictation->setShortcutLabel(u"Ctrl+Alt+L"_s);
    }
    if (stage == Stage::setupUnavailable)
        model.health().storeState(BackendState::unavailable(u"无法连接到服务器。"_s));

    const MicDevice microphone = UIPreviewFixtures::microphone();
    SetupCaptures &captures = model.captures();
    captures.storeMicDevices({microphone});
    captures.storeSelectedMicID(microphone.id);
    captures.storeSystemApps(UIPreviewFixtures::stageCaptureApps(stage));
    captures.storeSelectedSystemAppID(1001);
    captures.storeMicLevelHistory(AudioLevelHistory(AppModel::levelHistoryCapacity, UIPreviewFixtures::micLevelHistory()));
    captures.storeSystemLevelHistory(AudioLevelHistory(AppModel::levelHistoryCapacity, UIPreviewFixtures::systemLevelHistory()));

    switch (stage) {
    case Stage::setup:
    case Stage::setupUnavailable:
    case Stage::setupPicker:
    case Stage::dictationSetup:
        model.setPhase(MeetingPhase::setup);
        return;
    case Stage::dictationDraft:
        model.setPhase(MeetingPhase::setup);
        UIPreviewDictation::showDraft(*model.m_dictation);
        return;
    case Stage::dictationOverlay:
        model.setPhase(MeetingPhase::setup);
        UIPreviewDictation::showStatus(*model.m_dictation);
        return;
    case Stage::starting:
        model.setPhase(MeetingPhase::starting);
        return;
    case Stage::liveScroll:
        model.setPhase(MeetingPhase::live);
        model.setLiveStartedAt(QDateTime::fromMSecsSinceEpoch(m_clock.wallNowMs(), Qt::UTC).addSecs(-liveElapsedSeconds));
        model.setMeetingID(UIPreviewFixtures::meetingID.toString());
        model.setSegments(UIPreviewFixtures::stageSegments(stage));
        model.liveCaption().refreshFromTranscript();
        startWhenDrawn(&UIPreviewDirector::startLiveScroll);
        return;
    case Stage::finishing:
    case Stage::review:
    case Stage::reviewError:
        model.setPhase(stage == Stage::finishing ? MeetingPhase::finishing : MeetingPhase::review);
        model.setMeetingID(UIPreviewFixtures::meetingID.toString());
        model.setSegments(UIPreviewFixtures::stageSegments(stage));
        if (stage == Stage::review) {
            model.review().storeSummary(UIPreviewFixtures::summary());
            model.review().storeSummaryMetrics(UIPreviewFixtures::summaryMetrics());
            model.review().storeReady(true);
        } else if (stage == Stage::reviewError) {
            model.review().storeError(u"复盘未完成：推理服务暂时不可用"_s);
        }
        model.liveCaption().refreshFromTranscript();
        return;
    default:
        configureLiveStage(stage);
        return;
    }
}

void UIPreviewDirector::configureLiveStage(UIPreviewStage stage)
{
    AppModel &model = m_model;
    model.setPhase(MeetingPhase::live);
    model.setLiveStartedAt(QDateTime::fromMSecsSinceEpoch(m_clock.wallNowMs(), Qt::UTC).addSecs(-liveElapsedSeconds));
    model.setMeetingID(UIPreviewFixtures::meetingID.toString());
    model.setSegments(UIPreviewFixtures::stageSegments(stage));
    if (stage == Stage::liveMeetingTranslationError) {
        const qint64 failed = UIPreviewFixtures::failedMeetingTranslationSegment().id;
        model.m_meeting.translationIssueSegmentIDs = {failed};
        model.m_meeting.translationFailureSegmentIDs = {failed};
    }
    model.liveCaption().refreshFromTranscript();

    const bool muted = stage == Stage::liveMuted;
    model.liveControls().storeMicrophoneMuted(muted);
    if (muted)
        model.captures().resetMicLevel();
    model.liveControls().storeLiveWindowPinned(stage == Stage::livePinned || stage == Stage::livePinnedCycle
                                               || stage == Stage::liveMeetingWarning);

    switch (stage) {
    case Stage::livePinnedCycle:
        startWhenDrawn(&UIPreviewDirector::startPinnedCycle);
        break;
    case Stage::liveTransientError:
        startWhenDrawn(&UIPreviewDirector::startTransientError);
        break;
    case Stage::liveStreamingPreview:
        model.liveCaption().present(streamingPreviewSample());
        break;
    case Stage::liveMeetingWarning:
        startWhenDrawn(&UIPreviewDirector::startPersistentWarning);
        break;
    default:
        break;
    }
}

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
    const QString stageWindow = m_model.isLiveWindowPinned() ? u"floatingCaptionPanel"_s : u"main"_s;
    if (window != stageWindow || m_model.phase() != MeetingPhase::live)
        return;
    ++m_stageDrawnCount;
    if (!m_heldStart)
        return;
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
    QPointer<AppModel> weakSelf(&m_model);
    UIPreviewDirector *director = this;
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
        for (;;) {
            int step = 0;
            for (const auto &[segments, presented] : steps) {
                if (!weakSelf)
                    co_return;
                auto waiting = director->waitForStep(token);
                if (!co_await waiting || !weakSelf)
                    co_return;
                qCInfo(lcApp).noquote() << u"UI preview live scroll step=%1"_s.arg(++step);
                AppModel &self = *weakSelf;
                self.setSegments(segments);
                if (presented)
                    self.liveCaption().present(*presented);
                else
                    self.liveCaption().refreshFromTranscript();
            }
        }
    });
}

void UIPreviewDirector::startPersistentWarning()
{
    QPointer<AppModel> weakSelf(&m_model);
    Clock *clock = &m_clock;
    UIPreviewDirector *director = this;
    m_animation.start([weakSelf, clock, director](CancelToken token) -> QCoro::Task<void> {
        auto first = sleepForPreview(*clock, previewStep, token, "persistent warning preview delay failed error=%s");
        if (!co_await first || !weakSelf)
            co_return;
        weakSelf->notices().setOperationNotice(UserNotice{UserNotice::Level::warning, u"实时字幕延迟，正在追赶音频"_s,
                                                          UserNotice::Presentation::persistent});
        qCInfo(lcApp).noquote() << u"persistent warning preview activated meeting=%1"_s.arg(weakSelf->m_meetingID);
        // Its 3 s count from its first picture on screen, like the delay before it.
        const quint64 drawnBefore = director->m_stageDrawnCount;
        while (director->m_holdsUntilDrawn && director->m_stageDrawnCount == drawnBefore) {
            auto polling = sleepForPreview(*clock, drawnPoll, token, "persistent warning preview delay failed error=%s");
            if (!co_await polling || !weakSelf)
                co_return;
        }

        auto second =
            sleepForPreview(*clock, previewStep, token, "persistent warning preview clear delay failed error=%s");
        if (!co_await second || !weakSelf)
            co_return;
        weakSelf->notices().setOperationNotice(std::nullopt);
        qCInfo(lcApp).noquote() << u"persistent warning preview cleared meeting=%1"_s.arg(weakSelf->m_meetingID);
    });
}

void UIPreviewDirector::startPinnedCycle()
{
    QPointer<AppModel> weakSelf(&m_model);
    Clock *clock = &m_clock;
    m_animation.start([weakSelf, clock](CancelToken token) -> QCoro::Task<void> {
        auto waiting =
            sleepForPreview(*clock, pinnedCycleDelay, token, "pinned window cycle preview delay failed error=%s");
        if (!co_await waiting || !weakSelf)
            co_return;
        weakSelf->liveControls().storeLiveWindowPinned(false);
        qCInfo(lcApp).noquote() << u"UI preview pinned cycle released"_s;
    });
}

void UIPreviewDirector::startTransientError()
{
    QPointer<AppModel> weakSelf(&m_model);
    Clock *clock = &m_clock;
    m_animation.start([weakSelf, clock](CancelToken token) -> QCoro::Task<void> {
        for (int round = 1;; ++round) {
            if (!weakSelf || token.isCancelled())
                co_return;
            // Dismissed after 3 s like every transient notice, so it shows for 3 s of every 5.
            weakSelf->notices().setOperationNotice(UserNotice{UserNotice::Level::error,
                                                              u"实时翻译失败，原文已保留；结束会议时将重试。"_s,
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

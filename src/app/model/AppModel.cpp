#include "app/model/AppModel.h"

#include "app/dictation/DictationController.h"
#include "app/export/DesktopSaveFileDialog.h"
#include "core/util/Clock.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QJSEngine>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {
QPointer<AppModel> s_instance;

// The standard parts, with the model's gate: assigned rather than designated, since a designated
// initializer that names one member has GCC warn about every other one left to its default.
DictationControllerParts standardDictationParts(DictationStartGate *gate)
{
    DictationControllerParts parts;
    parts.startGate = gate;
    return parts;
}

} // namespace

AppModel::AppModel(BackendSettings &settings, Clock &clock, DictationFactory dictation,
                   LaunchSeams captures, QObject *parent)
    : QObject(parent)
    , m_sourceLang(u"auto"_s)
    , m_targetLang(u"zh"_s)
    , m_dictation(dictation ? dictation(*m_dictationGate).release()
                            : new DictationController(settings, standardDictationParts(m_dictationGate.get())))
    , m_settings(settings)
    , m_clock(clock)
    , m_review(new MeetingReview(
          *m_reviewHost, clock,
          captures.saveDialog ? std::move(captures.saveDialog) : std::make_unique<DesktopSaveFileDialog>(),
          std::make_unique<MeetingAudioPlayer>(nullptr, clock, QString(), captures.server), this))
    , m_health(new BackendHealthMonitor(
          *m_healthHost, captures.connection ? *captures.connection : static_cast<BackendConnectionSource &>(settings),
          clock,
          captures.backendClients ? std::move(captures.backendClients) : tavikBackendClientFactory(), this))
    , m_uiPreviewMode(makeUIPreviewMode(captures.uiPreview))
    , m_connection(captures.connection)
    , m_captures(makeCaptures(captures))
    , m_transport(std::make_unique<MeetingTransport>(*m_transportHost, clock))
{
    m_dictation->setParent(this);
    connect(m_dictation, &DictationController::isActiveChanged, this, &AppModel::gatesChanged);
    connect(m_health, &BackendHealthMonitor::stateChanged, this, &AppModel::backendStateChanged);
    connect(m_health, &BackendHealthMonitor::stateChanged, this, &AppModel::gatesChanged);
    connect(m_notices, &NoticeBoard::noticeChanged, this, &AppModel::noticeChanged);
    connect(m_liveCaption, &LiveCaption::speakerChanged, this, &AppModel::liveSpeakerChanged);
    connect(m_liveCaption, &LiveCaption::sourceChanged, this, &AppModel::liveSourceChanged);
    connect(m_liveCaption, &LiveCaption::translationChanged, this, &AppModel::liveTranslationChanged);
    connect(m_translationRetry, &TranslationRetry::retrySegmentIDsChanged, this,
            &AppModel::translationRetrySegmentIDsChanged);
    // The review's fields are published as the model's own.
    connect(m_review, &MeetingReview::summaryChanged, this, &AppModel::reviewSummaryChanged);
    connect(m_review, &MeetingReview::readyChanged, this, &AppModel::reviewReadyChanged);
    connect(m_review, &MeetingReview::errorChanged, this, &AppModel::reviewErrorChanged);
    connect(m_review, &MeetingReview::isExportingChanged, this, &AppModel::isExportingChanged);
    connect(m_review, &MeetingReview::isStartingNewMeetingChanged, this, &AppModel::isStartingNewMeetingChanged);
    connect(m_review, &MeetingReview::isDiscardingChanged, this, &AppModel::isDiscardingSessionChanged);
    connect(m_review, &MeetingReview::isEditingSpeakerChanged, this, &AppModel::isEditingSpeakerChanged);
    connect(m_review, &MeetingReview::speakerEditErrorChanged, this, &AppModel::speakerEditErrorChanged);
    connect(m_review, &MeetingReview::selectedPlaybackSegmentIDChanged, this,
            &AppModel::selectedPlaybackSegmentIDChanged);
    connect(m_review, &MeetingReview::playbackErrorChanged, this, &AppModel::playbackErrorChanged);
    connect(m_review, &MeetingReview::gatesChanged, this, &AppModel::gatesChanged);
    connect(m_review, &MeetingReview::summaryMetricsChanged, this, &AppModel::summaryMetricsChanged);
    connect(m_review, &MeetingReview::finalizationStageChanged, this, &AppModel::finalizationStageChanged);
    connect(m_review, &MeetingReview::finishGeneratesSummaryChanged, this, &AppModel::finishGeneratesSummaryChanged);
    // The controls' fields are published as the model's own; the experience is a gate's input.
    connect(m_liveControls, &LiveSessionControls::sessionModeChanged, this, &AppModel::sessionModeChanged);
    connect(m_liveControls, &LiveSessionControls::setupExperienceChanged, this, &AppModel::setupExperienceChanged);
    connect(m_liveControls, &LiveSessionControls::setupExperienceChanged, this, &AppModel::gatesChanged);
    connect(m_liveControls, &LiveSessionControls::sessionShowsSpeakerChanged, this,
            &AppModel::sessionShowsSpeakerChanged);
    connect(m_liveControls, &LiveSessionControls::sessionBackgroundOpacityChanged, this,
            &AppModel::sessionBackgroundOpacityChanged);
    connect(m_liveControls, &LiveSessionControls::sessionAutoScrollsMeetingHistoryChanged, this,
            &AppModel::sessionAutoScrollsMeetingHistoryChanged);
    connect(m_liveControls, &LiveSessionControls::isMicrophoneMutedChanged, this, &AppModel::isMicrophoneMutedChanged);
    connect(m_liveControls, &LiveSessionControls::isLiveWindowPinnedChanged, this, &AppModel::isLiveWindowPinnedChanged);
    connect(m_liveControls, &LiveSessionControls::isLiveToolbarVisibleChanged, this,
            &AppModel::isLiveToolbarVisibleChanged);
    // The finalization's texts follow its stage and the summary choice.
    for (auto input : {&MeetingReview::finalizationStageChanged, &MeetingReview::finishGeneratesSummaryChanged}) {
        connect(m_review, input, this, &AppModel::finalizationTitleChanged);
        connect(m_review, input, this, &AppModel::finalizationSubtitleChanged);
    }

    if (LocalRuntime *local = m_settings.localRuntime())
        local->setHost(m_runtimeHost.get(), this);

    qCInfo(lcApp).noquote()
        << u"app model initialized default_mode=%1 background_opacity=%2 shows_speaker=%3 "
           u"meeting_history_auto_scroll=%4 microphone_muted=%5"_s.arg(
               sessionModeRawValue(), QString::number(sessionBackgroundOpacity(), 'f', 6),
               boolText(sessionShowsSpeaker()), boolText(sessionAutoScrollsMeetingHistory()),
               boolText(isMicrophoneMuted()));
}

// The sound server's threads call into the model until the captures and the monitor are gone.
AppModel::~AppModel()
{
    if (LocalRuntime *local = m_settings.localRuntime())
        local->setHost(nullptr, nullptr);
    m_captures.reset();
}

AppModel *AppModel::create(QQmlEngine *, QJSEngine *)
{
    Q_ASSERT(s_instance);
    QJSEngine::setObjectOwnership(s_instance, QJSEngine::CppOwnership);
    return s_instance;
}

void AppModel::setInstance(AppModel *instance)
{
    s_instance = instance;
}

void AppModel::setPhase(MeetingPhase phase)
{
    m_phase = phase;
    Q_EMIT phaseChanged();
    // The review's gates read it too; the model's gates follow the review's notification.
    m_review->meetingStateChanged();

    if (phase == MeetingPhase::live)
        return;
    m_uiPreviewMode->cancelAnimation();
    if (m_liveControls->releaseLiveWindowPin())
        qCInfo(lcApp).noquote() << u"live window pin cleared after phase transition phase=%1"_s.arg(phaseRawValue());
}

QString AppModel::backendStateRawValue() const
{
    switch (backendState().kind()) {
    case BackendState::Kind::ready: return u"ready"_s;
    case BackendState::Kind::unavailable: return u"unavailable"_s;
    case BackendState::Kind::checking: return u"checking"_s;
    }
    Q_UNREACHABLE();
    return {};
}

void AppModel::setMeetingID(QString id)
{
    assign(m_meetingID, std::move(id), &AppModel::meetingIDChanged);
    // The review's gates read it too; the model's gates follow the review's notification.
    m_review->meetingStateChanged();
}

void AppModel::setSegments(QList<Segment> segments)
{
    m_segmentList->reset(std::move(segments));
    // The review's gates read it too; the model's gates follow the review's notification.
    m_review->meetingStateChanged();
}

QString AppModel::uiPreviewStageRawValue() const
{
    const std::optional<UIPreviewStage> &stage = m_uiPreviewMode->stage();
    return stage ? UIPreviewStages::rawValue(*stage) : QString();
}

QList<Segment> AppModel::liveHistorySegments() const
{
    const QList<Segment> &segments = this->segments();
    if (sessionMode() == MeetingExperienceMode::meeting || segments.isEmpty())
        return segments;
    return {segments.constLast()};
}

bool AppModel::canStart() const
{
    if (m_phase != MeetingPhase::setup || isShuttingDown())
        return false;
    if (setupExperience() == SetupExperience::dictation)
        return !m_dictation->isActive();
    const HealthResponse *health = backendState().health();
    return health && health->ok && selectedSystemAppID().has_value();
}

bool AppModel::canExportMeetingRecord() const
{
    return m_review->canExport();
}

bool AppModel::canEditConnectionSettings() const
{
    return m_phase == MeetingPhase::setup && !m_dictation->isActive() && !isShuttingDown() && !m_uiPreviewMode->isActive();
}

QString AppModel::updateInstallRefusal() const
{
    return canEditConnectionSettings() ? QString() : u"结束当前会议并返回开始页后才能安装更新"_s;
}

} // namespace tavik

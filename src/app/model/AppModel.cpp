/*
 * Builds the view-model's parts, wires their signals to its own, and answers the gates that decide
 * whether a meeting may start or the connection may change. The constructor calls buildParts
 * first, since the connections need the parts; each part is created after the hosts and parts it
 * takes by reference. Phase and meeting id live in one shared state object that the parts read,
 * while the setters here store into it and then notify. Views get the instance registered with
 * setInstance, which has to happen before the engine calls create.
 */
#include "app/model/AppModel.h"

#include "app/dictation/DictationController.h"
#include "app/export/DesktopSaveFileDialog.h"
#include "core/async/Detached.h"
#include "core/util/Clock.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QJSEngine>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {
// Does not own the model, and becomes null by itself when the model is destroyed.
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

AppModel::AppModel(BackendSettings &settings, Clock &clock, DictationFactory dictation, LaunchSeams captures,
                   QObject *parent)
    : QObject(parent), m_sourceLang(u"auto"_s), m_targetLang(u"zh"_s), m_settings(settings), m_clock(clock),
      m_connection(captures.connection)
{
    buildParts(std::move(dictation), std::move(captures));

    // The inputs of the model's gates.
    connect(m_dictation, &DictationController::isActiveChanged, this, &AppModel::gatesChanged);
    // The gates store no result, so bindings learn of a change in these parts only through the
    // forwarded signal.
    connect(m_health, &BackendHealthMonitor::stateChanged, this, &AppModel::gatesChanged);
    connect(m_review, &MeetingReview::gatesChanged, this, &AppModel::gatesChanged);
    connect(m_liveControls, &LiveSessionControls::setupExperienceChanged, this, &AppModel::gatesChanged);
    connect(m_captures.get(), &SetupCaptures::selectedSystemAppIDChanged, this, &AppModel::gatesChanged);
    // The banner's notice is the model's: the views show it on every screen.
    connect(m_notices, &NoticeBoard::noticeChanged, this, &AppModel::noticeChanged);

    // There may be no local runtime. The host lent here is a member of the model, so the
    // destructor takes it back.
    if (LocalRuntime *local = m_settings.localRuntime())
        local->setHost(m_runtimeHost.get(), this);
    // The key store answers after the start; its key may complete the connection.
    connect(&m_settings, &BackendSettings::credentialsLoaded, this, [this] { runDetached(storedKeyDidLoad()); });

    qCInfo(lcApp).noquote() << u"app model initialized default_mode=%1 background_opacity=%2 shows_speaker=%3 "
                               u"meeting_history_auto_scroll=%4 microphone_muted=%5"_s.arg(
                                   m_liveControls->sessionModeRawValue(),
                                   QString::number(m_liveControls->sessionBackgroundOpacity(), 'f', 6),
                                   boolText(m_liveControls->sessionShowsSpeaker()),
                                   boolText(m_liveControls->sessionAutoScrollsMeetingHistory()),
                                   boolText(m_liveControls->isMicrophoneMuted()));
}

void AppModel::buildParts(DictationFactory dictation, LaunchSeams options)
{
    // Comes before the controller, because the factory and the standard parts both refer to the
    // gate.
    m_dictationGate = makeDictationGate();
    m_dictation = dictation ? dictation(*m_dictationGate).release()
                            : new DictationController(m_settings, standardDictationParts(m_dictationGate.get()));
    // Either branch above leaves a bare pointer without an owner; the parent set here is what
    // deletes the controller.
    m_dictation->setParent(this);

    // The same pattern repeats below: the host is made first and kept as a member, because the
    // part refers to it.
    m_noticesHost = makeNoticesHost();
    m_notices = new NoticeBoard(*m_noticesHost, m_state, m_clock, this);
    m_transportHost = makeTransportHost();
    m_transport = std::make_unique<MeetingTransport>(*m_transportHost, m_state, m_clock);
    m_runtimeHost = makeRuntimeHost();
    // A connection given in the options stands in for the settings', and a given client factory
    // for the standard one; with neither, the monitor reads the settings and uses
    // tavikBackendClientFactory.
    m_health = new BackendHealthMonitor(
        m_state, options.connection ? *options.connection : static_cast<BackendConnectionSource &>(m_settings), m_clock,
        options.backendClients ? std::move(options.backendClients) : tavikBackendClientFactory(), this);
    m_capturesHost = makeCapturesHost();
    m_captures = makeCaptures(options);

    // The mute button gates the captures' microphone.
    m_liveControlsHost = makeLiveControlsHost();
    // The controller fills two roles here, and the captures serve as the microphone, so both must
    // already exist.
    m_liveControls = new LiveSessionControls(*m_liveControlsHost, m_state,
                                             LiveSessionControlsParts{.dictation = *m_dictation,
                                                                      .dictationService = *m_dictation,
                                                                      .microphone = *m_captures},
                                             this);
    // The transcript's annotations follow the controls' layout.
    m_segmentList = makeSegmentList();
    // The caption and the translation retry work on the same transcript object, which is why it is
    // made before them.
    m_liveCaption = new LiveCaption(*m_segmentList, this);
    m_translationHost = makeTranslationHost();
    m_translationRetry = new TranslationRetry(*m_translationHost, m_state, *m_segmentList, *m_health, *m_notices, this);

    // Built ahead of the review, which receives it as captureStops, and of the session, which
    // receives it as its intake.
    m_captureIntake = makeCaptureIntake();
    m_reviewHost = makeReviewHost();
    // A save dialog from the options is used if there is one, otherwise the desktop's.
    m_review = new MeetingReview(
        *m_reviewHost, m_state,
        MeetingReviewParts{.controls = *m_liveControls,
                           .caption = *m_liveCaption,
                           .notices = *m_notices,
                           .transport = *m_transport,
                           .clients = *m_health,
                           .segments = *m_segmentList,
                           .captureStops = *m_captureIntake},
        m_clock, options.saveDialog ? std::move(options.saveDialog) : std::make_unique<DesktopSaveFileDialog>(),
        std::make_unique<MeetingAudioPlayer>(nullptr, m_clock, QString(), options.server), this);
    m_sessionHost = makeSessionHost();
    // Its parts are references to objects built above, so moving this earlier would dereference
    // null pointers.
    m_session = new MeetingSession(*m_sessionHost,
                                   MeetingSessionParts{.captures = *m_captures,
                                                       .health = *m_health,
                                                       .intake = *m_captureIntake,
                                                       .transport = *m_transport,
                                                       .controls = *m_liveControls,
                                                       .notices = *m_notices},
                                   m_clock, this);

    // The demo's scenes set every part above.
    m_demoHost = makeDemoHost();
    m_uiPreviewMode = makeUIPreviewMode(options.uiPreview);

    m_setupStage = makeSetupStageHost();
    m_settingsWindow = makeSettingsWindowHost();
}

// The sound server's threads call into the model until the captures and the monitor are gone.
AppModel::~AppModel()
{
    // The settings are not owned by the model, and their runtime would otherwise keep a pointer to
    // a host that is about to go.
    if (LocalRuntime *local = m_settings.localRuntime())
        local->setHost(nullptr, nullptr);
    // Reset by hand so that the captures end while the other parts still exist. The parts that are
    // QObject children are deleted later, by the QObject base, when the hosts and captures are
    // gone; their destructors must not use them.
    m_captures.reset();
}

AppModel *AppModel::create(QQmlEngine *, QJSEngine *)
{
    Q_ASSERT(s_instance);
    // Keeps the QML engine from deleting an object that C++ code owns.
    QJSEngine::setObjectOwnership(s_instance, QJSEngine::CppOwnership);
    return s_instance;
}

void AppModel::setInstance(AppModel *instance)
{
    s_instance = instance;
}

void AppModel::setPhase(MeetingPhase phase)
{
    // Stored before the signal, because listeners read the phase back from the state.
    m_state.setPhase(phase);
    Q_EMIT phaseChanged();

    // The clean-up below runs for every phase except live, also when the phase is set to the value
    // it already had.
    if (phase == MeetingPhase::live)
        return;
    m_uiPreviewMode->cancelAnimation();
    // True only when a pin was released, so repeated phase changes do not repeat the log line.
    if (m_liveControls->releaseLiveWindowPin())
        qCInfo(lcApp).noquote() << u"live window pin cleared after phase transition phase=%1"_s.arg(phaseRawValue());
}

void AppModel::setMeetingID(QString id)
{
    m_state.setMeetingID(std::move(id));
    Q_EMIT meetingIDChanged();
}

void AppModel::setSegments(QList<Segment> segments)
{
    // Replaces the rows inside the same list object; views hold that object through a constant
    // property.
    m_segmentList->reset(std::move(segments));
}

QString AppModel::uiPreviewStageRawValue() const
{
    // No stage means no demo is showing, which QML reads as an empty string.
    const std::optional<UIPreviewStage> &stage = m_uiPreviewMode->stage();
    return stage ? UIPreviewStages::rawValue(*stage) : QString();
}

QList<Segment> AppModel::liveHistorySegments() const
{
    const QList<Segment> &segments = this->segments();
    // The empty case must return here, since constLast needs at least one element. With five
    // segments the meeting layout gets all five, another mode only the fifth.
    if (m_liveControls->sessionMode() == MeetingExperienceMode::meeting || segments.isEmpty())
        return segments;
    return {segments.constLast()};
}

bool AppModel::canStart() const
{
    // These two conditions hold for dictation and meetings alike.
    if (m_state.phase() != MeetingPhase::setup || isShuttingDown())
        return false;
    // Dictation is decided here alone: neither the backend's health nor a chosen application
    // matters to it.
    if (m_liveControls->setupExperience() == SetupExperience::dictation)
        return !m_dictation->isActive();
    // Null while the state carries no health answer, so a backend that has not answered blocks the
    // start just as one that answered without ok does. An application must be selected as well.
    const HealthResponse *health = m_health->state().health();
    return health && health->ok && m_captures->selectedSystemAppID().has_value();
}

bool AppModel::canEditConnectionSettings() const
{
    // A shutdown on the start screen (the main window closed, the settings window still open)
    // ended no meeting: the connection may change there.
    return m_state.phase() == MeetingPhase::setup && !m_dictation->isActive() && !m_uiPreviewMode->isActive();
}

QString AppModel::updateInstallRefusal() const
{
    // Follows the connection gate, so the two cannot disagree: an empty text means the update may
    // be installed, otherwise it is the reason to show.
    return canEditConnectionSettings() ? QString() : u"结束当前会议并返回开始页后才能安装更新"_s;
}

} // namespace tavik

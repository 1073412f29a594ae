/*
 * Runs one dictation at a time, from start() through the session's callbacks to the delivery of
 * the final text, and publishes phase, text, notice and error as signals. Drafts and segments are
 * checked by the delivery before adopt() stores them; the final goes on to deliverFinal(), which
 * ends in ready. cancel() and fail() both wind the session down through endSession(). A coroutine
 * that continues after a wait first checks a QPointer and its session's token, because the
 * controller may be gone or another dictation begun.
 */
#include "app/dictation/DictationController.h"

#include "app/capture/CapturePermissions.h"
#include "app/capture/PulseCaptureSources.h"
#include "app/dictation/ClipboardCopyDelivery.h"
#include "app/dictation/DictationError.h"
#include "app/dictation/DictationNotificationPanels.h"
#include "app/dictation/DictationPanelWindows.h"
#include "app/dictation/PasteDelivery.h"
#include "app/settings/BackendSettings.h"
#include "core/async/Detached.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace tavik {

// Passes empty parts, for which the other constructor supplies the real ones.
DictationController::DictationController(BackendSettings &settings, QObject *parent)
    : DictationController(settings, DictationControllerParts{}, parent)
{
}

// A part that is given is used as it is, and an empty one is replaced by the system's. The
// transport and the integrity value serve only a probe built here, so they have no effect beside a
// given probe.
DictationController::DictationController(BackendSettings &settings, DictationControllerParts parts, QObject *parent)
    : QObject(parent), m_settings(settings),
      m_capture(parts.microphone ? std::move(parts.microphone)
                                 : std::make_unique<PulseMicCaptureSource>(QString(), CapturePermissions::system(),
                                                                           Clock::system())),
      m_clock(parts.clock ? *parts.clock : Clock::system()),
      m_probe(parts.probe ? std::move(parts.probe)
                          : std::make_unique<DictationServiceProbe>(
                              settings, std::move(parts.transport), m_clock,
                              parts.integrity.value_or(DictationIntegrity::compiledIn()))),
      m_delivery(std::move(parts.delivery)), m_panels(std::move(parts.panels)), m_openTimeout(parts.openTimeout),
      m_shortcutLabel(u"未设置"_s),
      m_preferencesPath(parts.preferencesPath.isEmpty() ? BackendSettings::defaultPreferencesPath()
                                                        : parts.preferencesPath),
      m_hotKey(m_preferencesPath), m_startGate(parts.startGate)
{
    // Wayland lets no client send keys to another, nor grab a key for the whole desktop; under
    // XWayland the X server sees only other X clients.
    const bool isWayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    // A given delivery wins over the choice by platform. The key check handed to PasteDelivery
    // holds a QPointer, so it answers "not held" once the controller is gone.
    if (!m_delivery) {
        if (isWayland)
            m_delivery = std::make_unique<ClipboardCopyDelivery>(std::move(parts.clipboardWriter),
                                                                 std::move(parts.clipboardHolds));
        else
            m_delivery = std::make_unique<PasteDelivery>(
                m_clock, [self = QPointer(this)] { return self && self->m_hotKey.isKeyHeld(); });
    }
    if (parts.shortcutPortal)
        m_hotKey.usePortal(std::move(parts.shortcutPortal));
    // Panels are windows: a program without a GUI application has none. Where the desktop gives
    // them no traits (Wayland), a window of tavik's would take the keyboard from the user's work:
    // a notification stands in, and the draft window opens when asked for.
    if (!m_panels) {
        // The panels go by Qt's platform, the delivery above by the environment variable. Under
        // XWayland, with WAYLAND_DISPLAY set and Qt running on xcb, the final is therefore copied
        // to the clipboard while the panels are ordinary windows.
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            m_panels = std::make_unique<NoDictationPanels>();
        } else if (QGuiApplication::platformName().startsWith(u"wayland"_s)) {
            auto notified = std::make_unique<DictationNotificationPanels>(
                *this, std::make_unique<DictationPanelWindows>(*this), std::move(parts.notificationBus));
            // Connected before the move below, which leaves this pointer empty.
            connect(notified.get(), &DictationNotificationPanels::draftWaitingChanged, this,
                    &DictationController::draftWaitingChanged);
            m_panels = std::move(notified);
        } else {
            m_panels = std::make_unique<DictationPanelWindows>(*this);
        }
    }
    connect(m_probe.get(), &DictationServiceProbe::stateChanged, this, &DictationController::serviceStateChanged);
    // The manager names a label only once a hot key is in place (or cleared by the user).
    connect(&m_hotKey, &DictationHotKeyManager::labelChanged, this, [this](const QString &label) {
        setShortcutLabel(label);
        setHotKeyMissingReason({});
    });
    connect(&m_hotKey, &DictationHotKeyManager::failed, this, &DictationController::shortcutActivationFailed);
    connect(&m_hotKey, &DictationHotKeyManager::changeAnswered, this, &DictationController::shortcutChangeDone);
    // Dictation once had an address of its own; it now follows the backend connection.
    QSettings defaults(m_preferencesPath, QSettings::IniFormat);
    if (defaults.contains(obsoleteServerURLKey)) {
        defaults.remove(obsoleteServerURLKey);
        // Writes the removal to the file at once; later launches find no such key and skip this.
        defaults.sync();
        qCInfo(lcDictation).noquote() << "removed obsolete independent dictation origin preference";
    }
}

DictationController::~DictationController() = default;

bool DictationController::isActive() const
{
    // The phases idle, ready and failed count as inactive, and from these start() may begin anew.
    return m_phase == Phase::connecting || m_phase == Phase::recording || m_phase == Phase::processing;
}

void DictationController::setPhase(Phase phase)
{
    // Read before the phase changes, so that isActiveChanged tells only of a real change: idle to
    // connecting sends both signals, connecting to recording sends phaseChanged alone.
    const bool wasActive = isActive();
    m_phase = phase;
    Q_EMIT phaseChanged();
    if (wasActive != isActive())
        Q_EMIT isActiveChanged();
}

void DictationController::resetMicrophoneHistory()
{
    m_microphoneHistory = AudioLevelHistory(microphoneHistoryCapacity);
    Q_EMIT microphoneHistoryChanged();
}

QCoro::Task<void> DictationController::checkServiceHealth()
{
    return m_probe->check();
}

void DictationController::checkService()
{
    runDetached(checkServiceHealth());
}

QCoro::Task<void> DictationController::start(QString deviceID)
{
    // A start during a running dictation is ignored and leaves that one untouched.
    if (isActive())
        co_return;
    QPointer<DictationController> self(this);
    // A session left from a finished or failed dictation is closed before the new one takes its
    // place.
    if (m_session)
        m_session->close();
    DictationSessionDelegate &delegate = *this;
    m_session = std::make_unique<DictationSession>(delegate, *m_capture, *m_probe, m_clock, m_openTimeout);
    DictationSession &session = *m_session;
    // Kept as a local copy, since after the wait m_session may already belong to another
    // dictation.
    const CancelToken token = session.token();

    // Set before the first wait, so a second start() arriving meanwhile finds the dictation active
    // and returns.
    setPhase(Phase::connecting);
    // Empties the text first, because the delivery compares the next polished text with the stored
    // one and must not meet the last dictation's.
    adopt({});
    m_delivery->reset();
    m_lastDraftAt.reset();
    m_errorMessage.reset();
    setNotice({});
    Q_EMIT errorMessageChanged();
    resetMicrophoneHistory();
    m_panels->closePanel();
    try {
        m_delivery->beginTarget();
        m_delivery->verifyTarget();
        // The order of the checks that follow matters: session is a reference into the controller
        // and may be used only once the controller is known to exist and the token not to be
        // cancelled.
        co_await session.open(deviceID);
        // A final or "processing" that came with "ready" has moved the dictation on already.
        if (!self || token.isCancelled() || !session.isRecording())
            co_return;
        setPhase(Phase::recording);
    } catch (const std::exception &error) {
        // An error from a dictation that was cancelled meanwhile is dropped, so it cannot put a
        // newer one into the failed phase.
        if (self && !token.isCancelled())
            fail(error);
    }
}

void DictationController::sessionLevel(float peak)
{
    m_microphoneHistory.append(peak);
    Q_EMIT microphoneHistoryChanged();
}

void DictationController::adopt(const DictationText &text)
{
    // Compared before anything is stored, while the signals wait until all four values are in
    // place. A slot that reads the revision on rawChanged thus sees the new one.
    const bool rawChanged = m_raw != text.raw, polishedChanged = m_polished != text.polished;
    const bool revisionChanged = m_revision != text.revision;
    const bool polishedRevisionChanged = m_polishedRevision != text.polishedRevision;
    m_raw = text.raw;
    m_polished = text.polished;
    m_revision = text.revision;
    m_polishedRevision = text.polishedRevision;
    // The local flag hides the signal of the same name, so the signal has to be called through
    // this.
    if (rawChanged)
        Q_EMIT this->rawChanged();
    if (polishedChanged)
        Q_EMIT this->polishedChanged();
    if (revisionChanged)
        Q_EMIT this->revisionChanged();
    if (polishedRevisionChanged)
        Q_EMIT this->polishedRevisionChanged();
}

// Takes a snapshot of the polished text and revision for the delivery. The two callbacks may run
// long afterwards, so they hold the controller weakly.
DictationCommit DictationController::commit()
{
    QPointer<DictationController> self(this);
    const CancelToken session = m_session ? m_session->token() : CancelToken();
    const auto fail = [self, session](const std::exception &error) {
        // An error reported after its session ended is only logged, since the failed phase would
        // hit whatever dictation runs by then.
        if (self && !session.isCancelled()) {
            self->fail(error);
        } else {
            qCCritical(lcDictationPaste, "dictation prior-session clipboard restoration failed error=%s",
                       qUtf8Printable(describeErrorForLog(error)));
        }
    };
    const auto notice = [self](const QString &notice) {
        if (self) {
            self->setNotice(notice);
            qCInfo(lcDictation).noquote() << u"dictation notice published notice=%1"_s.arg(notice);
        }
    };
    return DictationCommit{session, m_polished, m_revision, fail, notice};
}

void DictationController::sessionDraft(const DictationText &text)
{
    // Compares the old text with the new one, so it has to come before adopt(). If it throws, the
    // stored text and the timer remain as they were.
    m_delivery->validateNext(m_polished, text.polished);
    m_delivery->cancelTimer();
    m_lastDraftAt = m_clock.monotonicNow();
    adopt(text);
}

void DictationController::sessionSegment(const DictationText &text)
{
    m_delivery->validateNext(m_polished, text.polished);
    adopt(text);
    m_errorMessage.reset();
    Q_EMIT errorMessageChanged();
    // Segments that arrive while connecting or processing, or before any draft, are stored without
    // being scheduled. The time passed on is the last draft's: with a draft at 10.0 s and its
    // segment at 10.4 s, the delivery gets 10.0 s.
    if (m_phase == Phase::recording && m_lastDraftAt)
        m_delivery->scheduleDelivery(commit(), *m_lastDraftAt);
}

void DictationController::sessionProcessing()
{
    // What is left is pasted with the final.
    m_delivery->cancelTimer();
    setPhase(Phase::processing);
    resetMicrophoneHistory();
}

void DictationController::sessionFinal(const DictationText &text)
{
    m_delivery->validateNext(m_polished, text.polished);
    m_delivery->cancelTimer();
    adopt(text);
    // Taken now, while m_session is surely the session this final belongs to.
    const CancelToken session = m_session->token();
    // The token that the lambda receives is ignored; the session's own decides whether the
    // delivery still counts.
    m_finalDelivery.start([this, session](CancelToken) { return deliverFinal(session); });
}

// The paste holds the clipboard a second: a cancel, or a cancel and a new start, may come
// meanwhile, and the new dictation is not this one's to end.
QCoro::Task<void> DictationController::deliverFinal(CancelToken session)
{
    QPointer<DictationController> self(this);
    // The failed phase is checked as well, because a delivery may report its error through the
    // commit's fail callback and return normally. Without it, a failed copy would go on to ready.
    const auto ended = [&] { return !self || session.isCancelled() || m_phase == Phase::failed; };
    // Lets a delivery already under way finish first. The commit for the final is made only after
    // that, from the text stored by then.
    co_await m_delivery->awaitRunningCommit();
    if (ended())
        co_return;
    co_await m_delivery->commitAvailable(commit());
    if (ended())
        co_return;
    m_delivery->clearTargets();
    m_errorMessage.reset();
    Q_EMIT errorMessageChanged();
    setPhase(Phase::ready);
    m_panels->hideStatusPanel();
    // A copied final stays in the draft window with the word to paste it.
    if (m_notice.isEmpty())
        m_panels->closePanel();
    else
        m_panels->showPanel();
    // The character count is 0 with the clipboard delivery, which pastes nothing itself.
    qCInfo(lcDictation).noquote() << u"dictation final paste requested revision=%1 sent_characters=%2"_s.arg(
        QString::number(m_revision), QString::number(m_delivery->pastedCharacters()));
}

QCoro::Task<void> DictationController::stop()
{
    // A stop while the stream still opens ends the recording too; the audio waits for the service.
    if ((m_phase != Phase::recording && m_phase != Phase::connecting) || !m_session)
        co_return;
    // The phase is not changed here; it moves on when the session calls sessionProcessing() or
    // sessionFinal().
    co_await m_session->finish();
}

// Closes the session but keeps the object until the next start() replaces it. The phase and the
// texts are left to the callers.
void DictationController::endSession()
{
    if (m_session)
        m_session->close();
    m_delivery->cancelTimer();
    m_delivery->clearTargets();
    resetMicrophoneHistory();
}

void DictationController::cancel()
{
    // Ends the session before the phase turns idle, so a slot that starts a new dictation on that
    // change does not have it closed from here. The dictated text stays readable until the next
    // start() clears it.
    endSession();
    m_panels->hideStatusPanel();
    m_panels->closePanel();
    setNotice({});
    setPhase(Phase::idle);
    qCInfo(lcDictation).noquote() << "dictation session cancelled";
}

void DictationController::fail(const std::exception &error)
{
    const QString description = describeError(error);
    // Logged before the phase changes, so the entry names the phase in which the error occurred.
    qCCritical(lcDictation).noquote() << u"dictation failed phase=%1 error=%2"_s.arg(phaseName(),
                                                                                     describeErrorForLog(error));
    endSession();
    m_errorMessage = description;
    Q_EMIT errorMessageChanged();
    setPhase(Phase::failed);
    m_panels->showPanel();
}

void DictationController::setServiceState(ServiceState state, QString message)
{
    // The cast carries the bare number across, so both enumerations must give their states the
    // same values.
    m_probe->setState(static_cast<DictationServiceProbe::State>(state), std::move(message));
}

QString DictationController::phaseName() const
{
    // Without a default case, a compiler that checks enum switches can point out a phase added
    // without a name.
    switch (m_phase) {
    case Phase::idle:
        return u"idle"_s;
    case Phase::connecting:
        return u"connecting"_s;
    case Phase::recording:
        return u"recording"_s;
    case Phase::processing:
        return u"processing"_s;
    case Phase::ready:
        return u"ready"_s;
    case Phase::failed:
        return u"failed"_s;
    }
    Q_UNREACHABLE();
    return {};
}

QList<qreal> DictationController::microphoneHistoryLevels() const
{
    const QList<float> &values = m_microphoneHistory.values();
    return QList<qreal>(values.begin(), values.end());
}

void DictationController::setNotice(const QString &notice)
{
    // An equal notice sends no signal. A null and an empty string count as equal, so clearing an
    // empty notice is silent.
    if (m_notice == notice)
        return;
    m_notice = notice;
    Q_EMIT noticeChanged();
}

} // namespace tavik

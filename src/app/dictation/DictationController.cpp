#include "app/dictation/DictationController.h"

#include "app/capture/CapturePermissions.h"
#include "app/capture/PulseCaptureSources.h"
#include "app/demo/UIPreviewFixtures.h"
#include "app/dictation/ClipboardCopyDelivery.h"
#include "app/dictation/DictationError.h"
#include "app/dictation/DictationPanelWindows.h"
#include "app/dictation/PasteDelivery.h"
#include "app/settings/BackendSettings.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

bool isUIPreviewLaunch(const QStringList &arguments)
{
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const QString &argument) { return argument.startsWith(u"--ui-preview="_s); });
}

const QString shortcutErrorPrefix = u"听写快捷键不可用："_s;

} // namespace

DictationController::DictationController(BackendSettings &settings, QObject *parent)
    : DictationController(settings, DictationControllerParts{}, parent)
{
}

DictationController::DictationController(BackendSettings &settings, DictationControllerParts parts, QObject *parent)
    : QObject(parent),
      m_settings(settings),
      m_capture(parts.microphone ? std::move(parts.microphone)
                                 : std::make_unique<PulseMicCaptureSource>(QString(), CapturePermissions::system(),
                                                                           Clock::system())),
      m_clock(parts.clock ? *parts.clock : Clock::system()),
      m_probe(std::make_unique<DictationServiceProbe>(settings, std::move(parts.transport), m_clock,
                                                      parts.integrity.value_or(DictationIntegrity::compiledIn()))),
      m_delivery(std::move(parts.delivery)),
      m_panels(std::move(parts.panels)),
      m_isUIPreview(isUIPreviewLaunch(parts.launchArguments.value_or(QCoreApplication::arguments()))),
      m_openTimeout(parts.openTimeout),
      m_shortcutLabel(u"未设置"_s),
      m_preferencesPath(parts.preferencesPath.isEmpty() ? BackendSettings::defaultPreferencesPath() : parts.preferencesPath),
      m_hotKey(m_preferencesPath)
{
    // Wayland lets no client send keys to another, nor grab a key for the whole desktop; under
    // XWayland the X server sees only other X clients.
    const bool isWayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    if (!m_delivery) {
        if (isWayland)
            m_delivery = std::make_unique<ClipboardCopyDelivery>(std::move(parts.clipboardWriter));
        else
            m_delivery = std::make_unique<PasteDelivery>(m_clock);
    }
    if (parts.shortcutPortal)
        m_hotKey.usePortal(std::move(parts.shortcutPortal));
    else if (isWayland && !m_isUIPreview)
        m_hotKey.usePortal(std::make_unique<GlobalShortcutsPortal>());
    // Panels are windows: a program without a GUI application has none.
    if (!m_panels) {
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            m_panels = std::make_unique<DictationPanelWindows>(*this);
        else
            m_panels = std::make_unique<NoDictationPanels>();
    }
    connect(m_probe.get(), &DictationServiceProbe::stateChanged, this, &DictationController::serviceStateChanged);
    connect(&m_hotKey, &DictationHotKeyManager::labelChanged, this, &DictationController::setShortcutLabel);
    connect(&m_hotKey, &DictationHotKeyManager::failed, this, &DictationController::shortcutActivationFailed);
    connect(&m_hotKey, &DictationHotKeyManager::changeGranted, this, [this] {
        if (m_errorMessage && m_errorMessage->startsWith(shortcutErrorPrefix)) {
            m_errorMessage.reset();
            Q_EMIT errorMessageChanged();
        }
    });
    // Dictation once had an address of its own; it now follows the backend connection.
    QSettings defaults(m_preferencesPath, QSettings::IniFormat);
    if (defaults.contains(obsoleteServerURLKey)) {
        defaults.remove(obsoleteServerURLKey);
        defaults.sync();
        qCInfo(lcDictation).noquote() << "removed obsolete independent dictation origin preference";
    }
}

DictationController::~DictationController() = default;

bool DictationController::isActive() const
{
    return m_phase == Phase::connecting || m_phase == Phase::recording || m_phase == Phase::processing;
}

void DictationController::setPhase(Phase phase)
{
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
    if (m_isUIPreview)
        co_return;
    co_await m_probe->check();
}

QCoro::Task<void> DictationController::start(QString deviceID)
{
    if (isActive())
        co_return;
    QPointer<DictationController> self(this);
    if (m_session)
        m_session->close();
    DictationSessionDelegate &delegate = *this;
    m_session = std::make_unique<DictationSession>(delegate, *m_capture, *m_probe, m_clock, m_openTimeout);
    DictationSession &session = *m_session;
    const CancelToken token = session.token();

    setPhase(Phase::connecting);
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
        co_await session.open(deviceID);
        if (!self || token.isCancelled())
            co_return;
        setPhase(Phase::recording);
    } catch (const std::exception &error) {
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
    const bool rawChanged = m_raw != text.raw, polishedChanged = m_polished != text.polished;
    const bool revisionChanged = m_revision != text.revision;
    const bool polishedRevisionChanged = m_polishedRevision != text.polishedRevision;
    m_raw = text.raw;
    m_polished = text.polished;
    m_revision = text.revision;
    m_polishedRevision = text.polishedRevision;
    if (rawChanged)
        Q_EMIT this->rawChanged();
    if (polishedChanged)
        Q_EMIT this->polishedChanged();
    if (revisionChanged)
        Q_EMIT this->revisionChanged();
    if (polishedRevisionChanged)
        Q_EMIT this->polishedRevisionChanged();
}

DictationCommit DictationController::commit()
{
    QPointer<DictationController> self(this);
    const CancelToken session = m_session ? m_session->token() : CancelToken();
    const auto fail = [self, session](const std::exception &error) {
        if (self && !session.isCancelled()) {
            self->fail(error);
        } else {
            qCCritical(lcDictationPaste, "dictation prior-session clipboard restoration failed error=%s",
                       qUtf8Printable(describeError(error)));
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
    const CancelToken session = m_session->token();
    m_finalDelivery.start([this, session](CancelToken) { return deliverFinal(session); });
}

// The paste holds the clipboard a second: a cancel, or a cancel and a new start, may come
// meanwhile, and the new dictation is not this one's to end.
QCoro::Task<void> DictationController::deliverFinal(CancelToken session)
{
    QPointer<DictationController> self(this);
    const auto ended = [&] { return !self || session.isCancelled() || m_phase == Phase::failed; };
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
    qCInfo(lcDictation).noquote() << u"dictation final paste requested revision=%1 sent_characters=%2"_s.arg(
        QString::number(m_revision), QString::number(m_delivery->pastedCharacters()));
}

QCoro::Task<void> DictationController::stop()
{
    if (m_phase != Phase::recording || !m_session)
        co_return;
    co_await m_session->finish();
}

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
    qCCritical(lcDictation).noquote() << u"dictation failed phase=%1 error=%2"_s.arg(phaseName(), description);
    endSession();
    m_errorMessage = description;
    Q_EMIT errorMessageChanged();
    setPhase(Phase::failed);
    m_panels->showPanel();
}

void DictationController::activateShortcut(Availability isAvailable, StartHandler onStart)
{
    if (m_isUIPreview)
        return;
    m_isAvailable = std::move(isAvailable);
    m_onStart = std::move(onStart);
    // Making the status panel (its view, its window and the scene graph's render loop) holds the
    // main thread for about a second: done once the activation's turn of the event loop is over,
    // not at the first press while the start waits behind it.
    QTimer::singleShot(0, this, [this] {
        // Not once the program is shutting down.
        if (m_onStart)
            m_panels->prepare();
    });
    QPointer<DictationController> self(this);
    m_hotKey.onPress = [self] {
        if (self)
            self->m_shortcutPress.start([self](CancelToken) -> QCoro::Task<void> {
                if (self) {
                    auto pressing = self->handleShortcutPress();
                    co_await pressing;
                }
            });
    };
    m_hotKey.activate();
}

void DictationController::shortcutActivationFailed(const QString &description)
{
    setShortcutLabel(u"未启用"_s);
    m_errorMessage = shortcutErrorPrefix + description;
    Q_EMIT errorMessageChanged();
    qCCritical(lcDictation).noquote() << u"dictation hotkey activation failed error=%1"_s.arg(description);
}

QString DictationController::recordShortcut(int key, int modifiers, quint32 nativeScanCode)
{
    try {
        const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), nativeScanCode, 0, 0);
        m_hotKey.change(DictationShortcut::from(event));
        return {};
    } catch (const std::exception &error) {
        return describeError(error);
    }
}

QString DictationController::clearShortcut()
{
    try {
        m_hotKey.change(std::nullopt);
        return {};
    } catch (const std::exception &error) {
        return describeError(error);
    }
}

QCoro::Task<void> DictationController::handleShortcutPress()
{
    if (!m_onStart || !m_isAvailable || !m_isAvailable()) {
        qCInfo(lcDictation).noquote() << "dictation shortcut ignored: not available";
        co_return;
    }
    QPointer<DictationController> self(this);
    switch (m_phase) {
    case Phase::recording: {
        auto stopping = stop();
        co_await stopping;
        co_return;
    }
    case Phase::connecting:
    case Phase::processing:
        co_return;
    case Phase::idle:
    case Phase::ready:
    case Phase::failed:
        break;
    }
    if (m_startPending)
        co_return;
    // The window in front is taken before tavik shows its panel or the start moves anything.
    try {
        m_delivery->capturePressTarget();
    } catch (const std::exception &error) {
        fail(error);
        co_return;
    }
    m_startPending = true;
    // The start shows the status panel once its first request is out.
    // Copied: shutdown() may clear the handler while the start runs.
    auto onStart = m_onStart;
    auto starting = onStart();
    try {
        co_await starting;
    } catch (...) {
        if (self)
            m_startPending = false;
        throw;
    }
    if (!self)
        co_return;
    m_startPending = false;
    if (m_phase == Phase::idle) {
        m_delivery->forgetPressTarget();
        m_panels->hideStatusPanel();
    }
}

void DictationController::shutdown()
{
    cancel();
    m_hotKey.shutdown();
    m_isAvailable = {};
    m_onStart = {};
}

void DictationController::setServiceState(ServiceState state, QString message)
{
    m_probe->setState(static_cast<DictationServiceProbe::State>(state), std::move(message));
}

QString DictationController::phaseName() const
{
    switch (m_phase) {
    case Phase::idle: return u"idle"_s;
    case Phase::connecting: return u"connecting"_s;
    case Phase::recording: return u"recording"_s;
    case Phase::processing: return u"processing"_s;
    case Phase::ready: return u"ready"_s;
    case Phase::failed: return u"failed"_s;
    }
    Q_UNREACHABLE();
    return {};
}

void DictationController::setShortcutLabel(QString label)
{
    m_shortcutLabel = std::move(label);
    Q_EMIT shortcutLabelChanged();
}

QList<qreal> DictationController::microphoneHistoryLevels() const
{
    const QList<float> &values = m_microphoneHistory.values();
    return QList<qreal>(values.begin(), values.end());
}

void DictationController::configurePreview()
{
    m_raw = u"嗯，周三开会……不对，改成周五下午三点；会议名叫 GraphRAG v2，预算是 1,280 元。"_s;
    m_polished = u"周五下午三点开会，会议名叫 GraphRAG v2，预算是 1,280 元。"_s;
    m_revision = 2;
    m_polishedRevision = 2;
    Q_EMIT rawChanged();
    Q_EMIT polishedChanged();
    Q_EMIT revisionChanged();
    Q_EMIT polishedRevisionChanged();
    setPhase(Phase::recording);
    m_panels->showPanel();
}

void DictationController::configureStatusPreview()
{
    setPhase(Phase::recording);
    m_raw = u"周五下午三点开会，会议名叫 GraphRAG v2"_s;
    m_polished = u"周五下午三点开会。"_s;
    // The demo's meter levels, then silence up to the panel's capacity.
    QList<float> levels = UIPreviewFixtures::micLevelHistory();
    levels.resize(microphoneHistoryCapacity, 0.0f);
    m_microphoneHistory = AudioLevelHistory(microphoneHistoryCapacity, levels);
    Q_EMIT rawChanged();
    Q_EMIT polishedChanged();
    Q_EMIT microphoneHistoryChanged();
    showStatusPanel();
}

void DictationController::stopFromPanel()
{
    if (m_phase != Phase::recording)
        return;
    qCInfo(lcDictation).noquote() << "dictation stop requested from panel";
    m_panelStop.start([this](CancelToken) { return stop(); });
}

void DictationController::showStatusPanel()
{
    // A new panel starts pinned; one already shown keeps its pin.
    if (!m_panels->hasStatusPanel() && !m_isStatusPanelPinned) {
        m_isStatusPanelPinned = true;
        Q_EMIT isStatusPanelPinnedChanged();
    }
    m_panels->showStatusPanel(phaseName());
}

void DictationController::toggleStatusPanelPin()
{
    if (!m_panels->hasStatusPanel()) {
        qCCritical(lcDictation).noquote() << "dictation status pin toggle requested without a panel";
        return;
    }
    m_isStatusPanelPinned = !m_isStatusPanelPinned;
    m_panels->setStatusPanelPinned(m_isStatusPanelPinned);
    Q_EMIT isStatusPanelPinnedChanged();
    const quint64 behavior = m_isStatusPanelPinned ? DictationPanelWindows::pinnedBehavior
                                                   : DictationPanelWindows::unpinnedBehavior;
    qCInfo(lcDictation).noquote() << u"dictation status pin changed pinned=%1 level=%2 collection_behavior=%3"_s.arg(
        boolText(m_isStatusPanelPinned), QString::number(DictationPanelWindows::level), QString::number(behavior));
}

QString DictationController::recoveryText() const
{
    const QString prefix = m_delivery->issuedPrefix();
    const QString unsent = m_polished.startsWith(prefix) ? m_polished.sliced(prefix.size()) : m_polished;
    return unsent + m_raw;
}

void DictationController::copyResult()
{
    if (m_phase != Phase::ready && m_phase != Phase::failed && !m_errorMessage)
        throw DictationError::noResult();
    DictationDeliveryLedger ledger;
    ledger.markIssued(m_delivery->issuedPrefix());
    const QString text = ledger.pending(m_polished) + m_raw;
    if (text.isEmpty())
        throw DictationError::noResult();
    copyToClipboard(text);
    qCInfo(lcDictation).noquote() << u"dictation recovery text copied characters=%1"_s.arg(text.size());
}

QString DictationController::copyResultFromPanel()
{
    try {
        copyResult();
        return {};
    } catch (const std::exception &error) {
        return describeError(error);
    }
}

void DictationController::setNotice(const QString &notice)
{
    if (m_notice == notice)
        return;
    m_notice = notice;
    Q_EMIT noticeChanged();
}

} // namespace tavik

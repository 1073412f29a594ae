#include "app/dictation/DictationController.h"

#include "app/capture/CapturePermissions.h"
#include "app/capture/PulseCaptureSources.h"
#include "app/demo/UIPreviewFixtures.h"
#include "app/dictation/ClipboardCopyDelivery.h"
#include "app/dictation/DictationError.h"
#include "app/dictation/DictationPanelWindows.h"
#include "app/dictation/PasteDelivery.h"
#include "app/capture/CaptureLevelHandOff.h"
#include "app/settings/BackendSettings.h"
#include "core/backend/NetworkError.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QSettings>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

bool isUIPreviewLaunch(const QStringList &arguments)
{
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const QString &argument) { return argument.startsWith(u"--ui-preview="_s); });
}

QString originText(const DictationServiceConnection &connection)
{
    return connection.origin.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded);
}

bool extendsText(const QString &next, const QString &current)
{
    return next.toUtf8().startsWith(current.toUtf8());
}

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
      m_transportFactory(parts.transport ? std::move(parts.transport) : &makeNetworkDictationTransport),
      m_delivery(std::move(parts.delivery)),
      m_panels(std::move(parts.panels)),
      m_clock(parts.clock ? *parts.clock : Clock::system()),
      m_integrity(parts.integrity.value_or(DictationIntegrity::compiledIn())),
      m_isUIPreview(isUIPreviewLaunch(parts.launchArguments.value_or(QCoreApplication::arguments()))),
      m_openTimeout(parts.openTimeout),
      m_shortcutLabel(u"未设置"_s),
      m_preferencesPath(parts.preferencesPath.isEmpty() ? BackendSettings::defaultPreferencesPath() : parts.preferencesPath)
{
    // Wayland lets no client send keys to another, nor grab a key for the whole desktop; under
    // XWayland the X server sees only other X clients.
    const bool isWayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    if (!m_delivery) {
        if (isWayland)
            m_delivery = std::make_unique<ClipboardCopyDelivery>(*this, std::move(parts.clipboardWriter));
        else
            m_delivery = std::make_unique<PasteDelivery>(*this, m_clock);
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
    // Dictation once had an address of its own; it now follows the backend connection.
    QSettings defaults(m_preferencesPath, QSettings::IniFormat);
    if (defaults.contains(obsoleteServerURLKey)) {
        defaults.remove(obsoleteServerURLKey);
        defaults.sync();
        qCInfo(lcDictation).noquote() << "removed obsolete independent dictation origin preference";
    }
}

DictationController::~DictationController()
{
    // No capture callback may run once the buffer and this object are gone.
    if (m_capturing) {
        try {
            m_capture->stop(false);
        } catch (const std::exception &) {
        }
    }
    m_receiveTask.cancel();
    m_sendTask.cancel();
    m_finishDeadline.cancel();
}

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

DictationServiceConnection DictationController::resolveService() const
{
    return DictationServiceConnection::make(m_settings.dictationConnectionConfiguration(), localRuntimePort,
                                            localServicePort);
}

QCoro::Task<DictationHealth> DictationController::fetchValidatedHealth(DictationServiceConnection connection,
                                                                       DictationTransport &transport)
{
    const QNetworkRequest request =
        DictationProtocol::request(DictationProtocol::healthURL(connection), connection, DictationProtocol::healthTimeout);
    DictationTransport::HttpAnswer answer;
    try {
        answer = co_await transport.get(request);
    } catch (const NetworkError &error) {
        if (connection.gateway)
            throw;
        throw DictationError::localServiceUnavailable(error.description());
    }
    if (answer.status != 200)
        throw DictationError::healthHTTPStatus(answer.status);
    DictationHealth health = json::decode<DictationHealth>(answer.body);
    health.validate(m_integrity);
    co_return health;
}

QCoro::Task<void> DictationController::checkServiceHealth()
{
    if (m_isUIPreview)
        co_return;
    QPointer<DictationController> self(this);
    const QUuid probe = QUuid::createUuid();
    m_healthCheckID = probe;
    setServiceState(ServiceState::checking);
    const Clock::MonotonicTime started = m_clock.monotonicNow();

    DictationServiceConnection connection;
    try {
        connection = resolveService();
    } catch (const std::exception &error) {
        setServiceState(ServiceState::unavailable, describeError(error));
        qCCritical(lcDictation).noquote() << u"dictation health failed origin=unresolved elapsed_ms=%1 error=%2"_s.arg(
            QString::number(m_clock.elapsedMs(started)), describeError(error));
        co_return;
    }
    const QString route = BackendNetworkRoutes::rawValue(connection.networkRoute);
    qCInfo(lcDictation).noquote() << u"dictation health checking origin=%1 gateway=%2 route=%3"_s.arg(
        originText(connection), boolText(connection.gateway), route);

    const std::unique_ptr<DictationTransport> transport = m_transportFactory(connection.networkRoute);
    std::optional<DictationHealth> health;
    QString failure;
    try {
        health = co_await fetchValidatedHealth(connection, *transport);
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (!self || m_healthCheckID != probe)
        co_return;
    const QString elapsed = QString::number(m_clock.elapsedMs(started));
    if (health) {
        setServiceState(ServiceState::ready);
        qCInfo(lcDictation).noquote() << u"dictation health ok origin=%1 gateway=%2 route=%3 protocol=%4 elapsed_ms=%5"_s.arg(
            originText(connection), boolText(connection.gateway), route, QString::number(health->inlineProtocol), elapsed);
    } else {
        setServiceState(ServiceState::unavailable, failure);
        qCCritical(lcDictation).noquote() << u"dictation health failed origin=%1 elapsed_ms=%2 error=%3"_s.arg(
            originText(connection), elapsed, failure);
    }
}

QCoro::Task<void> DictationController::start(QString deviceID)
{
    if (m_phase != Phase::idle && m_phase != Phase::ready && m_phase != Phase::failed)
        co_return;
    QPointer<DictationController> self(this);
    const QUuid session = QUuid::createUuid();
    m_sessionID = session;

    setPhase(Phase::connecting);
    m_raw.clear();
    m_polished.clear();
    m_revision = 0;
    m_polishedRevision = 0;
    m_delivery->reset();
    m_lastDraftAt.reset();
    m_errorMessage.reset();
    setNotice({});
    Q_EMIT rawChanged();
    Q_EMIT polishedChanged();
    Q_EMIT revisionChanged();
    Q_EMIT polishedRevisionChanged();
    Q_EMIT errorMessageChanged();
    resetMicrophoneHistory();
    m_panels->closePanel();
    teardownConnection();
    m_audioBuffer->reset(session);
    m_nextSequence = 1;

    try {
        m_delivery->beginTarget();
        m_delivery->verifyTarget();
        const bool granted = co_await m_capture->requestAccess();
        if (!self)
            co_return;
        if (!granted)
            throw DictationError::microphoneDenied();
        if (m_sessionID != session)
            co_return;

        const DictationServiceConnection connection = resolveService();
        qCInfo(lcDictation).noquote() << u"dictation service selected origin=%1 gateway=%2 route=%3"_s.arg(
            originText(connection), boolText(connection.gateway), BackendNetworkRoutes::rawValue(connection.networkRoute));
        m_transport = m_transportFactory(connection.networkRoute);
        const QUuid probe = QUuid::createUuid();
        m_healthCheckID = probe;
        setServiceState(ServiceState::checking);

        std::optional<DictationHealth> health;
        try {
            auto fetching = fetchValidatedHealth(connection, *m_transport);
            // Shown once the request is out: a panel's first frame holds the main thread for a
            // while, and the answer is on its way meanwhile.
            showStatusPanel();
            health = co_await fetching;
        } catch (const std::exception &error) {
            if (self && m_healthCheckID == probe)
                setServiceState(ServiceState::unavailable, describeError(error));
            throw;
        }
        if (!self || m_sessionID != session)
            co_return;
        setServiceState(ServiceState::ready);

        const QUrl url = DictationProtocol::streamURL(connection);
        m_socket = m_transport->socket(DictationProtocol::request(url, connection, m_openTimeout));
        const WebSocketMessage first = co_await firstMessage(session);
        if (!self || m_sessionID != session)
            co_return;

        const DictationEvent handshake = DictationEvent::decode(first.data);
        if (handshake.type == u"error"_s)
            throw DictationError::service(handshake.message.value_or(u"听写服务拒绝连接"_s));
        if (handshake.type != u"ready"_s || handshake.protocolVersion != DictationProtocol::streamingProtocol)
            throw DictationError::invalidEvent();

        m_receiveTask.start([this](CancelToken token) { return receiveEvents(token); });
        installCapture(deviceID, health->frameMs, session);
        setPhase(Phase::recording);
        qCInfo(lcDictation).noquote() << u"dictation recording started frame_ms=%1 asr=%2 polish=%3"_s.arg(
            QString::number(health->frameMs), health->asrModel, health->polishModel);
    } catch (const std::exception &error) {
        if (self && m_sessionID == session)
            fail(error);
    }
}

// The opening handshake and the first message, bounded together by the opening time-out.
QCoro::Task<WebSocketMessage> DictationController::firstMessage(QUuid session)
{
    QPointer<DictationController> self(this);
    const Clock::MonotonicTime started = m_clock.monotonicNow();
    const CancelToken token = m_connectionCancel.token();
    co_await m_socket->open(m_openTimeout, token);
    if (!self || m_sessionID != session)
        throw NetworkError::urlError(NetworkError::cancelled);

    bool timedOut = false;
    StoredTask deadline;
    const auto remaining = std::max(std::chrono::milliseconds(0),
                                    m_openTimeout - std::chrono::milliseconds(m_clock.elapsedMs(started)));
    deadline.start([this, self, session, remaining, &timedOut](CancelToken token) -> QCoro::Task<void> {
        co_await m_clock.sleep(remaining, token);
        if (self && m_sessionID == session && m_socket) {
            timedOut = true;
            m_socket->close();
        }
    });
    try {
        WebSocketMessage message = co_await m_socket->receive();
        deadline.cancel();
        co_return message;
    } catch (const NetworkError &) {
        if (timedOut)
            throw NetworkError::urlError(NetworkError::timedOut, u"no message within the opening time-out"_s);
        throw;
    }
}

void DictationController::installCapture(const QString &deviceID, qint64 frameMs, const QUuid &session)
{
    // The callbacks run on the capture's thread: only the buffer is touched there, everything
    // else is posted to this object, which stops the capture before it goes.
    const std::shared_ptr<DictationAudioBuffer> buffer = m_audioBuffer;
    // The sound server may hand over hundreds of small buffers a second: one main-thread wake per
    // buffer starves the socket that carries the audio, so the waveform gets at most one level per
    // meter interval, the loudest since the last.
    const auto meter = std::make_shared<LevelMeterFeed>();
    const auto onLevel = [this, session, meter](float level) {
        if (!meter->offer(level))
            return;
        QMetaObject::invokeMethod(
            this,
            [this, session, meter] {
                const std::optional<float> peak = meter->take();
                if (!peak || m_sessionID != session)
                    return;
                m_microphoneHistory.append(*peak);
                Q_EMIT microphoneHistoryChanged();
            },
            Qt::QueuedConnection);
    };
    const auto onChunk = [this, session, buffer](const AudioChunk &chunk) {
        try {
            if (!buffer->append(chunk, session))
                return;
        } catch (const DictationError &error) {
            QMetaObject::invokeMethod(
                this,
                [this, session, error] {
                    if (m_sessionID == session)
                        fail(error);
                },
                Qt::QueuedConnection);
            return;
        }
        QMetaObject::invokeMethod(
            this,
            [this, session] {
                if (m_sessionID == session)
                    kickDrain();
            },
            Qt::QueuedConnection);
    };
    const auto onError = [this, session](const QString &message) {
        QMetaObject::invokeMethod(
            this,
            [this, session, message] {
                if (m_sessionID == session)
                    fail(DictationError::capture(message));
            },
            Qt::QueuedConnection);
    };
    m_capture->start(deviceID, frameMs, onLevel, onChunk, onError);
    m_capturing = true;
}

void DictationController::kickDrain()
{
    if (m_phase != Phase::recording && m_phase != Phase::processing)
        return;
    try {
        m_delivery->verifyTarget();
    } catch (const std::exception &error) {
        fail(error);
        return;
    }
    if (!m_sendTask.isRunning())
        m_sendTask.start([this](CancelToken token) { return drainAudio(token); });
}

QCoro::Task<void> DictationController::send(QByteArray message)
{
    if (!m_socket)
        throw DictationError::unavailableService();
    co_await m_socket->sendText(std::move(message));
}

// One send at a time, strictly in sequence; a missing chunk ends the drain until it arrives.
QCoro::Task<void> DictationController::drainAudio(CancelToken token)
{
    QPointer<DictationController> self(this);
    while (true) {
        const std::optional<AudioChunk> chunk = m_audioBuffer->take(m_nextSequence);
        if (!chunk)
            co_return;
        if (chunk->sampleRate != DictationProtocol::sampleRate) {
            fail(DictationError::audioFormat());
            co_return;
        }
        try {
            co_await send(DictationProtocol::audioMessage(*chunk));
        } catch (const std::exception &error) {
            if (self && !token.isCancelled() && m_phase != Phase::idle && m_phase != Phase::failed)
                fail(error);
            co_return;
        }
        if (!self || token.isCancelled())
            co_return;
        ++m_nextSequence;
    }
}

QCoro::Task<void> DictationController::receiveEvents(CancelToken token)
{
    QPointer<DictationController> self(this);
    while (true) {
        try {
            if (!m_socket)
                throw DictationError::unavailableService();
            if (token.isCancelled())
                co_return;
            const WebSocketMessage message = co_await m_socket->receive();
            if (!self || token.isCancelled())
                co_return;
            const bool ended = co_await apply(DictationEvent::decode(message.data));
            if (!self || ended || token.isCancelled())
                co_return;
        } catch (const std::exception &error) {
            if (self && !token.isCancelled() && m_phase != Phase::idle && m_phase != Phase::failed)
                fail(error);
            co_return;
        }
    }
}

QCoro::Task<bool> DictationController::apply(DictationEvent event)
{
    QPointer<DictationController> self(this);
    const QString &type = event.type;
    if (type == u"draft"_s) {
        if (!event.revision || *event.revision <= m_revision || !event.raw || !event.committed
            || *event.committed != m_polished)
            throw DictationError::invalidEvent();
        m_delivery->validateNext(m_polished, *event.committed);
        m_delivery->cancelTimer();
        m_raw = *event.raw;
        m_revision = *event.revision;
        m_lastDraftAt = m_clock.monotonicNow();
        Q_EMIT rawChanged();
        Q_EMIT revisionChanged();
        qCDebug(lcDictation).noquote() << u"dictation floating draft revision=%1 committed_chars=%2 active_chars=%3"_s.arg(
            QString::number(m_revision), QString::number(event.committed->size()), QString::number(m_raw.size()));
        co_return false;
    }
    if (type == u"segment"_s) {
        if (!event.revision || *event.revision != m_revision || !event.committed || !event.raw || !event.raw->isEmpty()
            || !extendsText(*event.committed, m_polished))
            throw DictationError::invalidEvent();
        m_delivery->validateNext(m_polished, *event.committed);
        m_raw.clear();
        m_polished = *event.committed;
        m_polishedRevision = *event.revision;
        m_errorMessage.reset();
        Q_EMIT rawChanged();
        Q_EMIT polishedChanged();
        Q_EMIT polishedRevisionChanged();
        Q_EMIT errorMessageChanged();
        qCInfo(lcDictation).noquote() << u"dictation floating segment revision=%1 committed_chars=%2"_s.arg(
            QString::number(m_polishedRevision), QString::number(m_polished.size()));
        m_delivery->scheduleDelivery();
        co_return false;
    }
    if (type == u"processing"_s) {
        // The service stops listening: the microphone stops as after a user's stop, and the
        // tail and "finish" still go out.
        if (m_phase == Phase::recording)
            co_await finishRecording();
        else
            setPhase(Phase::processing);
        co_return false;
    }
    if (type == u"final"_s) {
        if (!event.revision || *event.revision < m_revision || !event.committed || !event.raw || !event.raw->isEmpty()
            || !extendsText(*event.committed, m_polished))
            throw DictationError::invalidEvent();
        m_delivery->validateNext(m_polished, *event.committed);
        m_delivery->cancelTimer();
        m_finishDeadline.cancel();
        m_raw.clear();
        m_polished = *event.committed;
        m_revision = *event.revision;
        m_polishedRevision = *event.revision;
        Q_EMIT rawChanged();
        Q_EMIT polishedChanged();
        Q_EMIT revisionChanged();
        Q_EMIT polishedRevisionChanged();
        // The paste holds the clipboard a second: a cancel, or a cancel and a new start, may come
        // meanwhile, and the new dictation is not this one's to end.
        const QUuid session = m_sessionID;
        co_await m_delivery->awaitRunningCommit();
        if (!self || m_sessionID != session || m_phase == Phase::failed)
            co_return true;
        co_await m_delivery->commitAvailable();
        if (!self || m_sessionID != session || m_phase == Phase::failed)
            co_return true;
        if (m_capturing) {
            // A final that came while recording ends the capture too.
            m_capturing = false;
            try {
                m_capture->stop(false);
            } catch (const std::exception &error) {
                qCCritical(lcDictation).noquote() << u"dictation capture stop after final failed error=%1"_s.arg(describeError(error));
            }
        }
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
        co_return true;
    }
    if (type == u"polish_error"_s) {
        qCCritical(lcDictation).noquote() << u"dictation live polish failed revision=%1 message=%2"_s.arg(
            QString::number(event.revision.value_or(-1)), event.message.value_or(QString()));
        throw DictationError::service(event.message.value_or(u"听写整理失败"_s));
    }
    if (type == u"error"_s)
        throw DictationError::service(event.message.value_or(u"听写服务失败"_s));
    throw DictationError::invalidEvent();
}

QCoro::Task<void> DictationController::stop()
{
    if (m_phase != Phase::recording)
        co_return;
    co_await finishRecording();
}

QCoro::Task<void> DictationController::finishRecording()
{
    QPointer<DictationController> self(this);
    const QUuid session = m_sessionID;
    setPhase(Phase::processing);
    resetMicrophoneHistory();

    std::optional<AudioChunk> tail;
    try {
        m_capturing = false;
        tail = m_capture->stop(true);
        if (tail && !m_audioBuffer->append(*tail, m_sessionID))
            throw DictationError::audioOrder();
    } catch (const std::exception &error) {
        fail(error);
        co_return;
    }
    const qint64 lastSequence = m_audioBuffer->lastSequence();
    kickDrain();
    if (m_sendTask.isRunning())
        co_await m_sendTask.wait();
    if (!self || m_sessionID != session || m_phase != Phase::processing)
        co_return;
    if (m_audioBuffer->count() > 0 || m_nextSequence != lastSequence + 1) {
        fail(DictationError::audioOrder());
        co_return;
    }
    try {
        co_await send(DictationProtocol::finishMessage());
    } catch (const std::exception &error) {
        if (self && m_sessionID == session && m_phase == Phase::processing)
            fail(error);
        co_return;
    }
    if (!self)
        co_return;
    qCInfo(lcDictation).noquote() << u"dictation capture stopped sent_frames=%1"_s.arg(m_nextSequence - 1);
    if (m_sessionID != session || m_phase != Phase::processing)
        co_return;
    m_finishDeadline.start([this, session](CancelToken token) -> QCoro::Task<void> {
        co_await m_clock.sleep(DictationProtocol::finalTimeout, token);
        if (m_sessionID == session && m_phase == Phase::processing)
            fail(DictationError::finalTimeout());
    });
}

void DictationController::teardownConnection()
{
    m_connectionCancel.cancel();
    m_connectionCancel = CancelSource();
    m_receiveTask.cancel();
    m_sendTask.cancel();
    m_finishDeadline.cancel();
    if (m_socket) {
        m_socket->close();
        m_socket.reset();
    }
    m_transport.reset();
}

void DictationController::cancel()
{
    m_sessionID = QUuid::createUuid();
    resetMicrophoneHistory();
    try {
        m_capturing = false;
        m_capture->stop(false);
    } catch (const std::exception &error) {
        qCCritical(lcDictation).noquote() << u"dictation capture cancellation failed error=%1"_s.arg(describeError(error));
    }
    teardownConnection();
    m_audioBuffer->clear();
    m_delivery->cancelTimer();
    m_delivery->clearTargets();
    m_panels->hideStatusPanel();
    m_panels->closePanel();
    setNotice({});
    setPhase(Phase::idle);
    qCInfo(lcDictation).noquote() << "dictation session cancelled";
}

void DictationController::fail(const std::exception &error)
{
    const QString description = describeError(error);
    m_sessionID = QUuid::createUuid();
    qCCritical(lcDictation).noquote() << u"dictation failed phase=%1 error=%2"_s.arg(phaseName(), description);
    try {
        m_capturing = false;
        m_capture->stop(false);
    } catch (const std::exception &stopError) {
        qCCritical(lcDictation).noquote() << u"dictation capture stop after failure failed error=%1"_s.arg(
            describeError(stopError));
    }
    teardownConnection();
    m_audioBuffer->clear();
    m_delivery->cancelTimer();
    m_delivery->clearTargets();
    resetMicrophoneHistory();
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
    if (m_hotKey.usesPortal()) {
        // Bound once: each appearance of the root view comes here again.
        if (!m_hotKey.current() && !m_portalBinding.isRunning())
            bindThroughPortal(std::nullopt, false);
        return;
    }
    try {
        QSettings defaults(m_preferencesPath, QSettings::IniFormat);
        m_hotKey.load(defaults);
        setShortcutLabel(m_hotKey.label());
    } catch (const std::exception &error) {
        shortcutActivationFailed(error);
    }
}

void DictationController::shortcutActivationFailed(const std::exception &error)
{
    setShortcutLabel(u"未启用"_s);
    m_errorMessage = u"听写快捷键不可用："_s + describeError(error);
    Q_EMIT errorMessageChanged();
    qCCritical(lcDictation).noquote() << u"dictation hotkey activation failed error=%1"_s.arg(describeError(error));
}

void DictationController::bindThroughPortal(std::optional<std::optional<DictationShortcut>> choice, bool isUpdate)
{
    QPointer<DictationController> self(this);
    const QString path = m_preferencesPath;
    m_portalBinding.start([self, path, choice, isUpdate](CancelToken token) -> QCoro::Task<void> {
        if (!self)
            co_return;
        try {
            auto binding = self->m_hotKey.bindThroughPortal(choice, path);
            co_await binding;
            if (!self || token.isCancelled())
                co_return;
            self->setShortcutLabel(self->m_hotKey.label());
            if (isUpdate && self->m_errorMessage && self->m_errorMessage->startsWith(u"听写快捷键不可用："_s)) {
                self->m_errorMessage.reset();
                Q_EMIT self->errorMessageChanged();
            }
        } catch (const std::exception &error) {
            if (self && !token.isCancelled())
                self->shortcutActivationFailed(error);
        }
    });
}

void DictationController::setShortcut(const std::optional<DictationShortcut> &shortcut)
{
    if (m_hotKey.usesPortal()) {
        // The desktop confirms the binding in its own time: the label follows its answer.
        bindThroughPortal(shortcut, true);
        qCInfo(lcDictation).noquote() << u"dictation hotkey updated enabled=%1"_s.arg(boolText(shortcut.has_value()));
        return;
    }
    QSettings defaults(m_preferencesPath, QSettings::IniFormat);
    m_hotKey.update(shortcut, defaults);
    setShortcutLabel(m_hotKey.label());
    qCInfo(lcDictation).noquote() << u"dictation hotkey updated enabled=%1"_s.arg(boolText(shortcut.has_value()));
}

QString DictationController::recordShortcut(int key, int modifiers, quint32 nativeScanCode)
{
    try {
        const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), nativeScanCode, 0, 0);
        setShortcut(DictationShortcut::from(event));
        return {};
    } catch (const std::exception &error) {
        return describeError(error);
    }
}

QString DictationController::clearShortcut()
{
    try {
        setShortcut(std::nullopt);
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
    m_portalBinding.cancel();
    m_hotKey.shutdown();
    m_isAvailable = {};
    m_onStart = {};
}

void DictationController::setServiceState(ServiceState state, QString message)
{
    m_serviceState = state;
    m_serviceStateMessage = state == ServiceState::unavailable ? std::move(message) : QString();
    Q_EMIT serviceStateChanged();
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
    m_panels->showStatusPanel();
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

void DictationController::publishNotice(const QString &notice)
{
    setNotice(notice);
    qCInfo(lcDictation).noquote() << u"dictation notice published notice=%1"_s.arg(notice);
}

void DictationController::setNotice(const QString &notice)
{
    if (m_notice == notice)
        return;
    m_notice = notice;
    Q_EMIT noticeChanged();
}

} // namespace tavik

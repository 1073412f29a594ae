// Backend health: the client-side acceptance rules, the validated fetch and its 3 s reuse, the
// user-visible check, the 2 s prewarm loop of the start screen, and connection changes.
#include "app/model/AppModel.h"
#include "app/model/AppModelError.h"

#include "core/async/CancelToken.h"
#include "core/audio/AudioMath.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tavik {

namespace {

constexpr std::chrono::nanoseconds healthReuseWindow = 3s;
constexpr std::chrono::milliseconds prewarmInterval = 2s;

// Whole milliseconds from `start` to `end`; 0 when the clock reads earlier.
quint64 elapsedMilliseconds(Clock::MonotonicTime start, Clock::MonotonicTime end)
{
    if (end < start)
        return 0;
    return quint64(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1'000'000);
}

bool contains(const std::vector<QString> &values, QLatin1StringView value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

QString joined(const std::vector<QString> &values)
{
    QStringList list;
    for (const QString &value : values)
        list << value;
    return list.join(u',');
}

} // namespace

qint64 AppModel::validate(const HealthResponse &health)
{
    if (!health.ok) {
        QStringList lines;
        for (const EngineHealth *engine : {&health.audio_transport, &health.speech_engine, &health.translation_engine,
                                           &health.diarization_engine, &health.summary_engine}) {
            if (!engine->ready)
                lines << engine->name + u": "_s + (engine->reason.isEmpty() ? u"未就绪"_s : engine->reason);
        }
        throw AppModelError::backendNotReady(lines.isEmpty() ? u"健康检查返回 ok=false"_s : lines.join(u"；"_s));
    }
    if (!contains(health.audio_encodings, "lzma-pcm16"_L1) || !contains(health.audio_encodings, "opus-pcm16"_L1))
        throw AppModelError::backendNotReady(u"后端不支持 LZMA/Opus 实时音频传输"_s);
    try {
        health.validateContract();
    } catch (const Error &error) {
        throw AppModelError::backendNotReady(error.description());
    }
    if (health.client_audio_chunk_ms < AudioMath::minimumRealtimeChunkDurationMs
        || health.client_audio_chunk_ms > AudioMath::maximumRealtimeChunkDurationMs)
        throw AppModelError::backendNotReady(
            AudioMathError::unsupportedRealtimeChunkDuration(health.client_audio_chunk_ms).description());
    return health.client_audio_chunk_ms;
}

// The key is read in the background at launch: until then a check could only report the reading
// as a failure. The reading's end checks again (connectionSettingsDidChange).
bool AppModel::isAwaitingCredentials() const
{
    if (!m_settings.isCredentialLoading() || m_settings.usesLocalRuntime())
        return false;
    qCInfo(lcApp).noquote() << u"backend health check waits for the API key"_s;
    return true;
}

// The settings are read here, in serverAddressForLog() and in isAwaitingCredentials() only.
QCoro::Task<BackendConnectionConfiguration> AppModel::loadConnectionConfiguration() const
{
    co_return m_connection ? m_connection() : m_settings.connectionConfiguration();
}

QString AppModel::serverAddressForLog() const
{
    const QUrl url(m_settings.serverURLText());
    if (!url.isValid())
        return u"invalid"_s;
    return url.toString(QUrl::RemoveUserInfo);
}

QCoro::Task<HealthResponse> AppModel::fetchValidatedHealth()
{
    const quint64 generation = m_connectionGeneration;
    QPointer<AppModel> self(this);
    std::optional<BackendConnectionConfiguration> configuration;
    std::shared_ptr<MeetingBackendClient> fresh;
    HealthResponse health;
    qint64 chunkMs = 0;
    std::exception_ptr failure;
    try {
        auto loading = loadConnectionConfiguration();
        configuration = co_await loading;
        if (!self)
            throw CancelledError();
        // An unchanged connection keeps its client (and its open HTTP connection) instead of a new
        // one every prewarm pass; the health answer is asked for and validated all the same.
        if (m_client && m_clientConfiguration == configuration)
            fresh = m_client;
        else
            fresh = m_backendClients(*configuration);
        auto request = fresh->health();
        health = co_await request;
        chunkMs = validate(health);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_connectionGeneration != generation) {
        qCDebug(lcApp).noquote() << u"backend health result dropped after connection change"_s;
        throw CancelledError();
    }
    if (failure) {
        m_validatedHealthFetchedAt.reset();
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            setBackendState(BackendState::unavailable(describeError(error)));
        }
        std::rethrow_exception(failure);
    }
    m_audioChunkDurationMs = chunkMs;
    m_client = std::move(fresh);
    m_clientConfiguration = std::move(configuration);
    m_validatedHealthFetchedAt = m_clock.monotonicNow();
    co_return health;
}

QCoro::Task<HealthResponse> AppModel::fetchFreshValidatedHealth()
{
    const Clock::MonotonicTime now = m_clock.monotonicNow();
    const HealthResponse *cached = m_backendState.health();
    if (m_validatedHealthFetchedAt && m_client && cached && now >= *m_validatedHealthFetchedAt
        && now - *m_validatedHealthFetchedAt <= healthReuseWindow) {
        const HealthResponse health = *cached;
        m_audioChunkDurationMs = validate(health);
        qCInfo(lcApp).noquote() << u"using prewarmed backend health route=%1 age_ms=%2 chunk_ms=%3"_s.arg(
            BackendNetworkRoutes::rawValue(m_client->networkRoute()),
            QString::number(elapsedMilliseconds(*m_validatedHealthFetchedAt, now)),
            QString::number(m_audioChunkDurationMs));
        co_return health;
    }
    auto fetching = fetchValidatedHealth();
    co_return co_await fetching;
}

QCoro::Task<void> AppModel::checkHealth()
{
    if (isShuttingDown())
        co_return;
    setBackendState(BackendState::checking());
    if (isAwaitingCredentials())
        co_return;
    const Clock::MonotonicTime start = m_clock.monotonicNow();
    try {
        auto fetching = fetchValidatedHealth();
        const HealthResponse health = co_await fetching;
        setBackendState(BackendState::ready(health));
        const auto model = [](const EngineHealth &engine) { return engine.model.value_or(u"missing"_s); };
        qCInfo(lcApp).noquote()
            << u"backend health ok contract=%1 revision=%2 profile=%3 mode=%4 degraded=%5 speech=%6 speech_model=%7 "
               u"translation=%8 translation_model=%9 utterance_mode=%10 audio_encodings=%11 chunk_ms=%12 elapsed_ms=%13"_s
                   .arg(QString::number(health.health_contract_version), health.deployment_revision,
                        health.config_profile, health.engine_mode, boolText(health.degraded),
                        health.speech_engine.name, model(health.speech_engine), health.translation_engine.name,
                        model(health.translation_engine))
                   .arg(health.utterance_assembly.mode, joined(health.audio_encodings),
                        QString::number(m_audioChunkDurationMs),
                        QString::number(elapsedMilliseconds(start, m_clock.monotonicNow())));
    } catch (const CancelledError &) {
        co_return;
    } catch (const std::exception &error) {
        const QString description = describeError(error);
        setBackendState(BackendState::unavailable(description));
        qCCritical(lcApp).noquote() << u"backend health failed server=%1 elapsed_ms=%2 error=%3"_s.arg(
            serverAddressForLog(), QString::number(elapsedMilliseconds(start, m_clock.monotonicNow())),
            description);
    }
}

void AppModel::startBackendPrewarmLoop()
{
    if (m_hasBackendPrewarmTask || m_phase != MeetingPhase::setup || isShuttingDown())
        return;
    m_hasBackendPrewarmTask = true;
    QPointer<AppModel> weakSelf(this);
    Clock *clock = &m_clock;
    m_backendPrewarmTask.start([weakSelf, clock](CancelToken token) -> QCoro::Task<void> {
        for (;;) {
            if (token.isCancelled())
                co_return;
            co_await clock->sleep(prewarmInterval, token); // a cancelled sleep ends the task quietly
            AppModel *self = weakSelf.data();
            if (!self || self->m_phase != MeetingPhase::setup || self->isShuttingDown())
                co_return;
            auto pass = self->refreshBackendPrewarm();
            co_await pass;
        }
    });
}

void AppModel::cancelBackendPrewarmLoop()
{
    m_backendPrewarmTask.cancel();
    m_hasBackendPrewarmTask = false;
}

QCoro::Task<void> AppModel::refreshBackendPrewarm()
{
    if (isAwaitingCredentials())
        co_return;
    const Clock::MonotonicTime start = m_clock.monotonicNow();
    try {
        auto fetching = fetchValidatedHealth();
        const HealthResponse health = co_await fetching;
        setBackendState(BackendState::ready(health));
        qCInfo(lcApp).noquote() << u"backend prewarm ok revision=%1 profile=%2 chunk_ms=%3 elapsed_ms=%4"_s.arg(
            health.deployment_revision, health.config_profile, QString::number(m_audioChunkDurationMs),
            QString::number(elapsedMilliseconds(start, m_clock.monotonicNow())));
    } catch (const CancelledError &) {
        co_return;
    } catch (const std::exception &error) {
        const QString description = describeError(error);
        setBackendState(BackendState::unavailable(description));
        qCCritical(lcApp).noquote() << u"backend prewarm failed server=%1 elapsed_ms=%2 error=%3"_s.arg(
            serverAddressForLog(), QString::number(elapsedMilliseconds(start, m_clock.monotonicNow())),
            description);
    }
}

QCoro::Task<void> AppModel::connectionSettingsDidChange()
{
    if (!canEditConnectionSettings()) {
        qCCritical(lcApp).noquote() << u"backend settings refresh rejected phase=%1"_s.arg(phaseRawValue());
        setOperationNotice(UserNotice{UserNotice::Level::error, u"会议进行中不能切换后端连接"_s,
                                      UserNotice::Presentation::persistent});
        co_return;
    }
    ++m_connectionGeneration;
    m_client.reset();
    m_clientConfiguration.reset();
    m_validatedHealthFetchedAt.reset();
    QPointer<AppModel> self(this);
    // Both checks start before either is awaited, so they run side by side.
    auto health = checkHealth();
    auto dictation = m_dictation->checkServiceHealth();
    co_await health;
    co_await dictation;
    if (!self)
        co_return;
    startBackendPrewarmLoop();
}

std::shared_ptr<MeetingBackendClient> AppModel::requireClient() const
{
    if (!m_client)
        throw AppModelError::backendClientNotConfigured();
    return m_client;
}

} // namespace tavik

/*
 * Asks the backend for its health, shows the outcome as a state and keeps the client that answered
 * for a meeting to use. The visible check and the prewarm loop both run through fetchAndShow(),
 * which awaits fetchValidated(); fetchFresh() reuses a recent answer or falls back to that same
 * fetch. The request suspends, and the connection can change meanwhile, so forgetConnection()
 * raises a generation number that each fetch compares before it writes a member.
 */
#include "app/connection/BackendHealthMonitor.h"

#include "app/connection/BackendHealthError.h"
#include "app/connection/BackendHealthPolicy.h"
#include "core/async/CancelToken.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

QString joined(const std::vector<QString> &values)
{
    QStringList list;
    for (const QString &value : values)
        list << value;
    return list.join(u',');
}

} // namespace

QString BackendHealthMonitor::stateRawValue() const
{
    switch (m_state.kind()) {
    case BackendState::Kind::ready:
        return u"ready"_s;
    case BackendState::Kind::unavailable:
        return u"unavailable"_s;
    case BackendState::Kind::checking:
        return u"checking"_s;
    }
    // A kind without a case above would land here, which is undefined behaviour in a release
    // build, so a new kind needs its own case.
    Q_UNREACHABLE();
    return {};
}

// Tests only that a client is held: a later failed check leaves the client in place, so this can
// still return one while the state is unavailable. The returned shared_ptr keeps it alive after
// forgetConnection().
std::shared_ptr<MeetingBackendClient> BackendHealthMonitor::requireClient() const
{
    if (!m_client)
        throw BackendHealthError::backendClientNotConfigured();
    return m_client;
}

BackendHealthMonitor::BackendHealthMonitor(const MeetingState &meetingState, const BackendConnectionSource &connection,
                                           Clock &clock, MeetingBackendClientFactory clients, QObject *parent)
    : BackendStateSource(parent), m_meetingState(meetingState), m_connection(connection), m_clock(clock),
      m_clients(std::move(clients))
{
}

void BackendHealthMonitor::storeState(BackendState state)
{
    m_state = std::move(state);
    // Emitted after the assignment, so that a slot reading state() sees the new value.
    Q_EMIT stateChanged();
}

QCoro::Task<HealthResponse> BackendHealthMonitor::fetchValidated()
{
    // Both are taken before the request suspends: the number tells whether the connection changed
    // in between, the QPointer whether the monitor still exists.
    const quint64 generation = m_connectionGeneration;
    QPointer<BackendHealthMonitor> self(this);
    // Settings that make no connection say nothing of the backend: its state and the answer kept
    // for a start stay as they are (a check shows the failure itself).
    std::optional<BackendConnectionConfiguration> configuration = m_connection.connectionConfiguration();
    // Results stay in locals until the generation check below has passed, so a late answer leaves
    // the members untouched.
    std::shared_ptr<MeetingBackendClient> fresh;
    HealthResponse health;
    qint64 chunkMs = 0;
    std::exception_ptr failure;
    try {
        // An unchanged connection keeps its client (and its open HTTP connection) instead of a new
        // one every prewarm pass; the health answer is asked for and validated all the same.
        if (m_client && m_clientConfiguration == configuration)
            fresh = m_client;
        else
            fresh = m_clients(*configuration);
        auto request = fresh->health();
        health = co_await request;
        // A refused answer throws inside the try and so takes the same path as a failed request.
        chunkMs = BackendHealthPolicy::validate(health);
    } catch (...) {
        // Held back instead of handled here, since a failure of the old connection must not show
        // the new one as unavailable.
        failure = std::current_exception();
    }
    // The null test comes first because the members are gone with the monitor. A fetch begun at
    // generation 4 that resumes at 5 is dropped, whether it succeeded or failed.
    if (!self || self->m_connectionGeneration != generation) {
        qCDebug(lcApp).noquote() << u"backend health result dropped after connection change"_s;
        throw CancelledError();
    }
    if (failure) {
        // Ends the reuse in fetchFresh(). The client and its configuration stay, so the next check
        // of an unchanged connection asks the same client again.
        m_validatedAt.reset();
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            storeState(BackendState::unavailable(describeError(error)));
        }
        std::rethrow_exception(failure);
    }
    // Nothing suspends between the generation check and these writes, so the client, its
    // configuration and the time belong together. The ready state is not stored here:
    // fetchAndShow() or acceptHealth() does that.
    m_audioChunkDurationMs = chunkMs;
    m_client = std::move(fresh);
    m_clientConfiguration = std::move(configuration);
    m_validatedAt = m_clock.monotonicNow();
    co_return health;
}

QCoro::Task<HealthResponse> BackendHealthMonitor::fetchFresh()
{
    const Clock::MonotonicTime now = m_clock.monotonicNow();
    const HealthResponse *cached = m_state.health();
    // Both ends of the window count: an answer validated at 10000 ms is reused at 13000 ms and
    // fetched anew at 13001 ms. The test of now against the stored time comes before the
    // subtraction, so a negative age is never taken for a young one.
    if (m_validatedAt && m_client && cached && now >= *m_validatedAt && now - *m_validatedAt <= reuseWindow) {
        const HealthResponse health = *cached;
        m_audioChunkDurationMs = BackendHealthPolicy::validate(health);
        qCInfo(lcApp).noquote() << u"using prewarmed backend health route=%1 age_ms=%2 chunk_ms=%3"_s.arg(
            BackendNetworkRoutes::rawValue(m_client->networkRoute()),
            QString::number(m_clock.elapsedMs(*m_validatedAt)), QString::number(m_audioChunkDurationMs));
        co_return health;
    }
    auto fetching = fetchValidated();
    co_return co_await fetching;
}

// The end of the reading is a connection change, which checks again.
bool BackendHealthMonitor::waitsForCredentials() const
{
    if (!m_connection.isAwaitingCredentials())
        return false;
    qCInfo(lcApp).noquote() << u"backend health check waits for the API key"_s;
    return true;
}

void BackendHealthMonitor::showFailure(const std::exception &error, const QString &what, Clock::MonotonicTime start)
{
    const QString description = describeError(error);
    storeState(BackendState::unavailable(description));
    qCCritical(lcApp).noquote() << u"%1 failed server=%2 elapsed_ms=%3 error=%4"_s.arg(
        what, m_connection.serverAddressForLog(), QString::number(m_clock.elapsedMs(start)),
        describeErrorForLog(error));
}

QCoro::Task<void> BackendHealthMonitor::check()
{
    // Returns before anything is stored, so the state shown at the shutdown stays.
    if (m_meetingState.isShuttingDown())
        co_return;
    auto checking = checkChangedConnection();
    co_await checking;
}

QCoro::Task<void> BackendHealthMonitor::checkChangedConnection()
{
    // Stored before the wait for credentials is tested, so the screen shows checking for as long
    // as the key is being read.
    storeState(BackendState::checking());
    auto checking = fetchAndShow(u"backend health"_s, [this](const HealthResponse &health, qint64 elapsedMs) {
        const auto model = [](const EngineHealth &engine) { return engine.model.value_or(u"missing"_s); };
        // The first arg() call fills the nine lowest markers, %1 to %9, and the second fills %10
        // to %13. A new field therefore has to go into the call that covers its number.
        return u"backend health ok contract=%1 revision=%2 profile=%3 mode=%4 degraded=%5 speech=%6 speech_model=%7 "
               u"translation=%8 translation_model=%9 utterance_mode=%10 audio_encodings=%11 chunk_ms=%12 elapsed_ms=%13"_s
                   .arg(QString::number(health.health_contract_version), health.deployment_revision,
                        health.config_profile, health.engine_mode, boolText(health.degraded), health.speech_engine.name,
                        model(health.speech_engine), health.translation_engine.name, model(health.translation_engine))
                   .arg(health.utterance_assembly.mode, joined(health.audio_encodings),
                        QString::number(m_audioChunkDurationMs), QString::number(elapsedMs));
    });
    co_await checking;
}

QCoro::Task<void> BackendHealthMonitor::fetchAndShow(QString what,
                                                     std::function<QString(const HealthResponse &, qint64)> okLine)
{
    if (waitsForCredentials())
        co_return;
    const Clock::MonotonicTime start = m_clock.monotonicNow();
    try {
        auto fetching = fetchValidated();
        const HealthResponse health = co_await fetching;
        storeState(BackendState::ready(health));
        qCInfo(lcApp).noquote() << okLine(health, m_clock.elapsedMs(start));
    } catch (const CancelledError &) {
        // Caught ahead of the general handler: the monitor may be gone, so nothing here may touch
        // a member, and a dropped result is no failure to show.
        co_return;
    } catch (const std::exception &error) {
        // A failed request was already stored as unavailable by fetchValidated(). Settings that
        // make no connection throw before its try block, and their error becomes visible only
        // here.
        showFailure(error, what, start);
    }
}

void BackendHealthMonitor::startPrewarmLoop()
{
    if (m_hasPrewarmTask || m_meetingState.phase() != MeetingPhase::setup || m_meetingState.isShuttingDown())
        return;
    m_hasPrewarmTask = true;
    QPointer<BackendHealthMonitor> weakSelf(this);
    // Captured apart from the monitor, since the sleep must not depend on the monitor's lifetime;
    // the clock has to outlive the task.
    Clock *clock = &m_clock;
    m_prewarmTask.start([weakSelf, clock](CancelToken token) -> QCoro::Task<void> {
        for (;;) {
            if (token.isCancelled())
                co_return;
            // The sleep comes first, so the first pass starts 2 s after the loop does. A pass that
            // takes 500 ms puts the starts 2.5 s apart, and passes never overlap.
            co_await clock->sleep(prewarmInterval, token); // a cancelled sleep ends the task quietly
            BackendHealthMonitor *self = weakSelf.data();
            // Tested again after each sleep, because a meeting may have started or the monitor
            // gone in those 2 s.
            if (!self || self->m_meetingState.phase() != MeetingPhase::setup || self->m_meetingState.isShuttingDown())
                co_return;
            auto pass = self->prewarmPass();
            // The monitor can go during this wait too, so self is not used afterwards; the next
            // turn reads weakSelf again.
            co_await pass;
        }
    });
}

void BackendHealthMonitor::cancelPrewarmLoop()
{
    m_prewarmTask.cancel();
    m_hasPrewarmTask = false;
}

QCoro::Task<void> BackendHealthMonitor::prewarmPass()
{
    auto pass = fetchAndShow(u"backend prewarm"_s, [this](const HealthResponse &health, qint64 elapsedMs) {
        return u"backend prewarm ok revision=%1 profile=%2 chunk_ms=%3 elapsed_ms=%4"_s.arg(
            health.deployment_revision, health.config_profile, QString::number(m_audioChunkDurationMs),
            QString::number(elapsedMs));
    });
    co_await pass;
}

// Leaves the shown state and the chunk duration as they are until a new check writes them. Without
// m_validatedAt, fetchFresh() cannot reuse the old answer even while it still shows as ready.
void BackendHealthMonitor::forgetConnection()
{
    ++m_connectionGeneration;
    m_client.reset();
    m_clientConfiguration.reset();
    m_validatedAt.reset();
}

// Keeping the configuration beside the client lets the next check of an equal connection reuse
// this client. No validation time is set here, so this alone never lets fetchFresh() skip the
// request.
void BackendHealthMonitor::adoptUncheckedClient(const BackendConnectionConfiguration &configuration)
{
    m_clientConfiguration = configuration;
    m_client = m_clients(configuration);
}

} // namespace tavik

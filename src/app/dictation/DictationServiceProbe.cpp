/*
 * Asks the dictation service for its health, validates the answer and publishes the outcome as a
 * state with a message. check() finds its own connection and transport, while checkForStart() is
 * handed both by a start; the two share fetchValidatedHealth(), which leaves the state alone. Both
 * call supersede() first and write their outcome only while the token it gave them is live. The
 * probe can be destroyed during an await, so a QPointer is tested before members are used again.
 */
#include "app/dictation/DictationServiceProbe.h"

#include "app/dictation/DictationError.h"
#include "app/settings/BackendSettings.h"
#include "core/backend/NetworkError.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

QString originText(const DictationServiceConnection &connection)
{
    return urlTextWithoutUserInfo(connection.origin);
}

DictationServiceProbe::DictationServiceProbe(BackendSettings &settings, DictationTransportFactory transport,
                                             Clock &clock, DictationIntegrity integrity, QObject *parent)
    : QObject(parent), m_settings(settings),
      m_transport(transport ? std::move(transport) : &makeNetworkDictationTransport), m_clock(clock),
      m_integrity(std::move(integrity))
{
}

// Emits stateChanged() even when the state stays the same. A message passed with a state other
// than unavailable is dropped, which also clears the reason of an earlier failure.
void DictationServiceProbe::setState(State state, QString message)
{
    m_state = state;
    m_message = state == State::unavailable ? std::move(message) : QString();
    Q_EMIT stateChanged();
}

// The old source is cancelled before it is replaced; the other way round the new check would lose
// its own right to write. If check A is waiting when B starts, A finds its token cancelled on
// return and B's outcome stands.
CancelToken DictationServiceProbe::supersede()
{
    m_latest.cancel();
    m_latest = CancelSource();
    return m_latest.token();
}

DictationServiceConnection DictationServiceProbe::resolve() const
{
    return DictationServiceConnection::make(m_settings.dictationConnectionConfiguration(), localRuntimePort,
                                            localServicePort);
}

QCoro::Task<DictationHealth> DictationServiceProbe::fetchValidatedHealth(DictationServiceConnection connection,
                                                                         DictationTransport &transport,
                                                                         CancelToken token)
{
    const QNetworkRequest request = DictationProtocol::request(DictationProtocol::healthURL(connection), connection,
                                                               DictationProtocol::healthTimeout);
    // Copied before the await: the probe may be gone when the answer comes, and from there on no
    // member is read.
    const DictationIntegrity integrity = m_integrity;
    DictationTransport::HttpAnswer answer;
    try {
        auto getting = transport.get(request, token);
        answer = co_await getting;
    } catch (const NetworkError &error) {
        if (connection.gateway)
            throw;
        qCWarning(lcDictation).noquote() << u"dictation local service unreachable error=%1"_s.arg(
            describeErrorForLog(error));
        throw DictationError::localServiceUnavailable(error.description());
    }
    // Tested before decoding, so that an error page is reported by its status and not as broken
    // JSON.
    if (answer.status != 200)
        throw DictationError::healthHTTPStatus(answer.status);
    DictationHealth health = json::decode<DictationHealth>(answer.body);
    health.validate(integrity);
    co_return health;
}

QCoro::Task<void> DictationServiceProbe::check()
{
    QPointer<DictationServiceProbe> self(this);
    const CancelToken latest = supersede();
    setState(State::checking);
    Clock &clock = m_clock;
    const Clock::MonotonicTime started = clock.monotonicNow();

    DictationServiceConnection connection;
    try {
        connection = resolve();
    } catch (const std::exception &error) {
        setState(State::unavailable, describeError(error));
        qCCritical(lcDictation).noquote() << u"dictation health failed origin=unresolved elapsed_ms=%1 error=%2"_s.arg(
            QString::number(clock.elapsedMs(started)), describeErrorForLog(error));
        co_return;
    }
    const QString route = BackendNetworkRoutes::rawValue(connection.networkRoute);
    qCInfo(lcDictation).noquote() << u"dictation health checking origin=%1 gateway=%2 route=%3"_s.arg(
        originText(connection), boolText(connection.gateway), route);

    const std::unique_ptr<DictationTransport> transport = m_transport(connection.networkRoute);
    std::optional<DictationHealth> health;
    QString failure;
    QString failureForLog;
    try {
        // A later check supersedes this one's request too.
        auto fetching = fetchValidatedHealth(connection, *transport, latest);
        health = co_await fetching;
    } catch (const std::exception &error) {
        failure = describeError(error);
        failureForLog = describeErrorForLog(error);
    }
    if (!self || latest.isCancelled())
        co_return;
    const QString elapsed = QString::number(clock.elapsedMs(started));
    if (health) {
        setState(State::ready);
        qCInfo(lcDictation).noquote()
            << u"dictation health ok origin=%1 gateway=%2 route=%3 protocol=%4 elapsed_ms=%5"_s.arg(
                   originText(connection), boolText(connection.gateway), route, QString::number(health->inlineProtocol),
                   elapsed);
    } else {
        setState(State::unavailable, failure);
        qCCritical(lcDictation).noquote() << u"dictation health failed origin=%1 elapsed_ms=%2 error=%3"_s.arg(
            originText(connection), elapsed, failureForLog);
    }
}

// Two tokens are at work: the start's `token` goes with the request, while `latest` only decides
// who may write the state. A later check() therefore silences this one's state, but the start
// still gets its health or its error.
QCoro::Task<DictationHealth> DictationServiceProbe::checkForStart(DictationServiceConnection connection,
                                                                  DictationTransport &transport, CancelToken token,
                                                                  std::function<void()> requestOut)
{
    QPointer<DictationServiceProbe> self(this);
    const CancelToken latest = supersede();
    setState(State::checking);
    std::optional<DictationHealth> health;
    try {
        auto fetching = fetchValidatedHealth(connection, transport, token);
        // A QCoro task runs as soon as it is made, up to its first suspension, so the request is
        // out by now. An error thrown that early waits in the task until co_await, and
        // `requestOut` runs even then.
        if (requestOut)
            requestOut();
        health = co_await fetching;
    } catch (const std::exception &error) {
        if (self && !latest.isCancelled())
            setState(State::unavailable, describeError(error));
        throw;
    }
    if (self && !latest.isCancelled())
        setState(State::ready);
    co_return *health;
}

} // namespace tavik

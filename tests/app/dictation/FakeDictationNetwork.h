/*
 * Plays a dictation service in memory and records what the code under test asks of it. The
 * transports and sockets made by one network share a single State: a test writes answers,
 * failures, holds and messages into it and reads requests, sent texts and counts back. A socket
 * operation that cannot proceed adds a Wake to the waiters and looks at the state again once
 * woken, so a test that changes a hold directly must call wake() afterwards. The fakes for
 * delivery, start gate and panels need no network and keep their records in public fields.
 */
#pragma once

#include "app/dictation/DictationSeams.h"
#include "app/dictation/DictationStartGate.h"
#include "app/dictation/DictationTransport.h"
#include "core/async/Wake.h"
#include "core/backend/NetworkError.h"
#include "core/dictation/DictationDelivery.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace tavik::test {

// A scripted dictation service behind the transport seam: the health answer, the handshake and
// the messages of the one streaming connection. Shared by the transports it makes, so that it
// outlives any of them.
struct FakeDictationNetwork {
    // The closed flag, the inbox and the counters belong to the network and not to one socket, so
    // the script fits one connection at a time. A new socket clears closed, but messages and
    // records of an earlier one stay.
    struct State {
        std::function<DictationTransport::HttpAnswer()> health; // may throw NetworkError
        // Not owned: the test keeps the Wake alive until the waiting request has gone on.
        Wake *healthGate = nullptr; // the next health request waits for it
        QList<QNetworkRequest> requests;
        std::optional<QString> openFailure; // the handshake fails with a transport error
        bool holdOpen = false; // the handshake never ends
        bool holdSends = false; // sends never complete (a service that stops reading)
        std::deque<QByteArray> inbox;
        // Points at Wake objects inside suspended coroutines, so each waiter must take its pointer
        // out before its Wake is destroyed.
        std::vector<Wake *> waiters;
        QList<QByteArray> sent;
        bool closed = false;
        int sockets = 0;
        int closes = 0;

        // Wakes everybody and empties the list; a coroutine whose condition still holds adds
        // itself again on its next round.
        void wake()
        {
            for (Wake *wake : waiters)
                wake->wakeLater();
            waiters.clear();
        }
    };

    std::shared_ptr<State> state = std::make_shared<State>();

    FakeDictationNetwork() { healthBody(QJsonObject()); }

    // The health answer with these values over the good ones (a null value removes the key).
    void healthBody(const QJsonObject &changes, int status = 200)
    {
        // For example, {"protocol": 2} changes that one value, and {"frame_ms": null} leaves the
        // key out. A body that really contains a null has to be set through state->health.
        QJsonObject body = goodHealth();
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it.value().isNull())
                body.remove(it.key());
            else
                body.insert(it.key(), it.value());
        }
        const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
        // The bytes are made now and captured by value, so the answer stays the same until health
        // is replaced.
        state->health = [status, bytes] { return DictationTransport::HttpAnswer{status, bytes}; };
    }

    static QJsonObject goodHealth()
    {
        // Revisions and hash come from testIntegrity(), so the answer fits a controller that was
        // given the same values.
        const DictationIntegrity integrity = testIntegrity();
        return {{QStringLiteral("service"), QStringLiteral("tavik-dictation")},
                {QStringLiteral("protocol"), 1},
                {QStringLiteral("inline_protocol"), 2},
                {QStringLiteral("asr_model"), QStringLiteral("funasr/paraformer-zh-streaming")},
                {QStringLiteral("asr_revision"), integrity.asrRevision},
                {QStringLiteral("polish_model"), QStringLiteral("Qwen/Qwen3-4B-Instruct-2507")},
                {QStringLiteral("polish_revision"), integrity.polishRevision},
                {QStringLiteral("polish_sha256"), integrity.polishSHA256},
                {QStringLiteral("sample_rate"), 16000},
                {QStringLiteral("frame_ms"), 200},
                {QStringLiteral("max_audio_ms"), 120000}};
    }

    // Other values than the build's, so that the tests do not depend on them.
    static DictationIntegrity testIntegrity() { return {QString(40, u'a'), QString(40, u'b'), QString(64, u'c')}; }

    void push(const QByteArray &message)
    {
        state->inbox.push_back(message);
        state->wake();
    }

    DictationTransportFactory factory() const
    {
        // Captures the shared state and not this, so the factory may outlive the network object.
        // The route is ignored.
        return [state = state](BackendNetworkRoute) -> std::unique_ptr<DictationTransport> {
            return std::make_unique<Transport>(state);
        };
    }

private:
    class Socket final : public DictationSocket {
    public:
        explicit Socket(std::shared_ptr<State> state) : m_state(std::move(state))
        {
            ++m_state->sockets;
            m_state->closed = false;
        }
        // close() does nothing the second time, so a socket closed by hand and then destroyed
        // counts once in closes.
        ~Socket() override { close(); }

        // The work is in static coroutines that hold their own shared_ptr to the state. A
        // suspended operation therefore survives the socket's destruction, finds closed set and
        // throws instead of touching a dead object.
        QCoro::Task<void> open(std::chrono::milliseconds, CancelToken token) override { return openOn(m_state, token); }
        QCoro::Task<WebSocketMessage> receive() override { return receiveOn(m_state); }
        QCoro::Task<void> sendText(QByteArray utf8) override { return sendOn(m_state, std::move(utf8)); }
        void close() override
        {
            if (m_state->closed)
                return;
            m_state->closed = true;
            ++m_state->closes;
            m_state->wake();
        }

    private:
        static QCoro::Task<void> openOn(std::shared_ptr<State> state, CancelToken token)
        {
            while (state->holdOpen && !state->closed && !token.isCancelled()) {
                Wake wake;
                state->waiters.push_back(&wake);
                // If the token is cancelled already, the callback runs during construction, so no
                // cancellation is lost after the loop's check. Being declared after wake, it is
                // destroyed first and cannot reach a dead Wake.
                std::stop_callback onCancel(token.stopToken(), [&wake] { wake.wakeLater(); });
                co_await wake.woken();
                // A cancellation wakes this coroutine without going through State::wake(), so the
                // pointer is still listed and would dangle. After a normal wake this finds nothing
                // to erase.
                std::erase(state->waiters, &wake);
            }
            // Checked before openFailure, so a cancelled or closed handshake reports cancellation
            // even when a failure is scripted.
            if (token.isCancelled() || state->closed)
                throw NetworkError::urlError(NetworkError::cancelled);
            if (state->openFailure)
                throw NetworkError::urlError(NetworkError::badServerResponse, *state->openFailure);
        }
        static QCoro::Task<void> sendOn(std::shared_ptr<State> state, QByteArray utf8)
        {
            while (state->holdSends && !state->closed) {
                Wake wake;
                state->waiters.push_back(&wake);
                co_await wake.woken();
                std::erase(state->waiters, &wake);
            }
            // Applies to sends that were never held too: after close() the text is not recorded.
            if (state->closed)
                throw NetworkError::urlError(NetworkError::networkConnectionLost);
            state->sent.append(utf8);
        }
        static QCoro::Task<WebSocketMessage> receiveOn(std::shared_ptr<State> state)
        {
            // The inbox comes before the closed flag, so messages pushed before a close are still
            // delivered and only then does receive() throw.
            while (state->inbox.empty()) {
                if (state->closed)
                    throw NetworkError::urlError(NetworkError::networkConnectionLost);
                Wake wake;
                state->waiters.push_back(&wake);
                co_await wake.woken();
                std::erase(state->waiters, &wake);
            }
            WebSocketMessage message{state->inbox.front(), true};
            state->inbox.pop_front();
            co_return message;
        }

        std::shared_ptr<State> m_state;
    };

    class Transport final : public DictationTransport {
    public:
        explicit Transport(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        QCoro::Task<HttpAnswer> get(QNetworkRequest request, CancelToken) override
        {
            // Recorded before the gate, so a test can see the request while its answer is held
            // back.
            m_state->requests.append(request);
            // The answer of the moment of asking, given when the gate opens.
            const auto answer = m_state->health;
            // Taking the gate out makes it hold one request only; the next one passes unless the
            // test sets a new gate.
            if (Wake *gate = std::exchange(m_state->healthGate, nullptr))
                co_await gate->woken();
            co_return answer();
        }
        std::unique_ptr<DictationSocket> socket(QNetworkRequest request) override
        {
            m_state->requests.append(request);
            return std::make_unique<Socket>(m_state);
        }

    private:
        std::shared_ptr<State> m_state;
    };
};

// Paste delivery that records what the controller asks of it, and keeps the product's ledger: a
// commit "pastes" what the ledger has not issued yet, and each event's text must pass its rule.
class RecordingDelivery final : public DictationDelivery {
public:
    // Clears the ledger but not pasted or calls, so a test can look back over several dictations.
    void reset() override
    {
        calls.append(QStringLiteral("reset"));
        ledger = {};
    }
    void beginTarget() override { calls.append(QStringLiteral("begin")); }
    void verifyTarget() override
    {
        if (targetChanged)
            throw std::runtime_error("the application in front changed");
    }
    void clearTargets() override { calls.append(QStringLiteral("clear")); }
    void validateNext(const QString &current, const QString &next) override { ledger.validateNext(current, next); }
    // No timer runs here. A later segment replaces the one waiting.
    void scheduleDelivery(DictationCommit commit, Clock::MonotonicTime) override
    {
        calls.append(QStringLiteral("schedule"));
        scheduled = std::move(commit);
    }
    void cancelTimer() override { scheduled.reset(); }
    QCoro::Task<void> awaitRunningCommit() override { co_return; }
    QCoro::Task<void> commitAvailable(DictationCommit commit) override
    {
        calls.append(QStringLiteral("commit"));
        // A paste that takes its time, as long as the test says.
        ++holdCommitsHeld;
        // Polls every 10 ms, so clearing holdCommits is enough to let the commit go on.
        while (holdCommits)
            co_await Clock::system().sleep(std::chrono::milliseconds(10));
        --holdCommitsHeld;
        // Looked at after the hold, so a session cancelled during a slow paste pastes nothing,
        // though its "commit" is already in calls.
        if (commit.session.isCancelled())
            co_return;
        QString text;
        try {
            // With "ab" issued and "abcd" committed, "cd" is pasted. An exception from the ledger
            // goes to commit.fail() and does not leave the coroutine.
            text = ledger.pending(commit.committed);
        } catch (const std::exception &error) {
            commit.fail(error);
            co_return;
        }
        if (text.isEmpty())
            co_return;
        pasted.append(text);
        // Marks the whole committed text, not just the new part, so repeating the same commit
        // finds nothing pending.
        ledger.markIssued(commit.committed);
    }
    // Counts UTF-16 units, so a character outside the basic plane counts as two.
    qint64 pastedCharacters() const override { return ledger.issuedPrefix().size(); }
    QString issuedPrefix() const override { return ledger.issuedPrefix(); }

    QStringList calls;
    bool targetChanged = false;
    bool holdCommits = false;
    int holdCommitsHeld = 0; // commits running
    DictationDeliveryLedger ledger;
    QStringList pasted;
    // The segment waiting for its quiet period; the test runs it with commitAvailable().
    std::optional<DictationCommit> scheduled;
};

// A start screen always waiting for a dictation from `microphone`.
class OpenStartGate final : public DictationStartGate {
public:
    // Inside the initializer's brackets the name means the parameter, which hides the member.
    explicit OpenStartGate(QString microphone = QStringLiteral("fake-mic")) : microphone(std::move(microphone)) {}
    bool isOpen() const override { return open; }
    QString closedReason() const override { return reason; }
    // Hands out the microphone whatever open says; callers have to ask isOpen() themselves.
    QCoro::Task<std::optional<QString>> takeMicrophone() override { co_return microphone; }

    QString microphone;
    bool open = true;
    QString reason = QStringLiteral("开始界面选的是会议模式，请先切换到听写模式");
};

// Keeps the order of the calls but not the status texts.
class RecordingPanels final : public DictationPanels {
public:
    void showStatusPanel(const QString &) override
    {
        calls.append(QStringLiteral("status"));
        // Runs after the call is recorded, so a test can step in at the moment a status appears
        // and already find it in calls.
        if (onStatus)
            onStatus();
    }
    void hideStatusPanel() override { calls.append(QStringLiteral("hide status")); }
    void showPanel() override { calls.append(QStringLiteral("draft")); }
    void closePanel() override { calls.append(QStringLiteral("close draft")); }

    QStringList calls;
    std::function<void()> onStatus;
};

} // namespace tavik::test

/*
 * Carries a running capture from a lost server connection to a new one. onServerLost marks the
 * capture as waiting and queues beginReconnecting, which starts reconnect as a stored task; each
 * new connection then goes through resumeOn to moveOnto, which swaps it in and attaches the
 * streams. The generation travels with these steps, so that one meant for an earlier capture
 * leaves a later one alone. The lock guarding m_active belongs to the current m_connection and
 * therefore changes with it.
 */
#include "app/capture/SystemAudioCapture.h"

#include "app/capture/CaptureAppList.h"
#include "app/capture/SoundServerReconnection.h"
#include "app/capture/SystemAudioCaptureState.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QMetaObject>

using namespace Qt::StringLiterals;

// A capture whose sound server went away: it waits for the server, follows the application's
// streams on the one that came back, and the mix stands in silence meanwhile.
namespace tavik {

void SystemAudioCapture::onServerLost(const PulseError &error)
{
    const QString description = error.description();
    if (!m_active) {
        qCDebug(lcSystemCapture).noquote() << u"ignoring stale system audio stop callback"_s;
        return;
    }
    ActiveCapture &capture = *m_active;
    // Either state means a loss or failure was already handled; going on would queue a second
    // reconnection or report the error twice.
    if (capture.terminalError || capture.awaitingServer) {
        qCDebug(lcSystemCapture).noquote() << u"ignoring duplicate system audio stop callback"_s;
        return;
    }
    // Without a server callback, or once samples are no longer accepted, the loss is final and
    // takes the error path below.
    if (capture.onSoundServer && capture.acceptsSamples) {
        capture.awaitingServer = true;
        // What the streams delivered is still mixed; after it the mix stands in silence in real
        // time, as for an application that plays nothing.
        for (auto &[index, source] : capture.sources)
            detach(capture, index);
        qCCritical(lcSystemCapture).noquote() << u"system audio sound server lost, reconnecting %1 error=%2"_s.arg(
            capture.logApp(), describeErrorForLog(error));
        // Copied out because the capture may be gone by the time the queued call runs.
        const quint64 generation = capture.generation;
        // The task is started on the owner's thread, not here on the loop thread. With m_owner as
        // context, Qt drops the queued call when that object is destroyed, so the lambda cannot
        // outlive `this`.
        QMetaObject::invokeMethod(
            m_owner.get(), [this, generation] { beginReconnecting(generation); }, Qt::QueuedConnection);
        capture.onSoundServer(SoundServerEvent::lost);
        return;
    }
    capture.streamDidStop = true;
    // Set before onError runs, so a repeated loss is already taken for a duplicate.
    capture.terminalError = SystemAudioCaptureError::streamStopped(description).description();
    qCCritical(lcSystemCapture).noquote()
        << u"system audio stream stopped %1 error=%2"_s.arg(capture.logApp(), describeErrorForLog(error));
    if (capture.onError)
        capture.onError(u"会议软件音频已停止: "_s + description);
}

void SystemAudioCapture::beginReconnecting(quint64 generation)
{
    {
        PulseLock lock(*m_connection);
        // The capture may have been stopped or replaced while this call sat in the queue.
        if (!m_active || m_active->generation != generation || !m_active->awaitingServer)
            return;
    }
    m_reconnectTask.start([this, generation](CancelToken token) { return reconnect(generation, token); });
}

// Not a coroutine itself: the body runs at once and hands back the task of
// SoundServerLoss::reconnect. The callback is copied under the lock and stays empty if the capture
// has ended.
QCoro::Task<void> SystemAudioCapture::reconnect(quint64 generation, CancelToken token)
{
    SoundServerCallback onSoundServer;
    {
        PulseLock lock(*m_connection);
        if (m_active && m_active->generation == generation)
            onSoundServer = m_active->onSoundServer;
    }
    // Captures a copy of the server name instead of `this`, so making a connection touches nothing
    // of the capture.
    const auto connect = [server = m_server] {
        auto made = std::make_shared<PulseConnection>(u"tavik meeting audio"_s, server,
                                                      PulseConnection::LoopThread::sharedForCapture);
        made->connect();
        return made;
    };
    const auto resume = [this, generation](std::shared_ptr<PulseConnection> connection, int attempt) {
        return resumeOn(std::move(connection), generation, attempt);
    };
    return SoundServerLoss::reconnect(
        m_clock, std::move(token), lcSystemCapture, u"system audio"_s, [] { return true; }, connect, resume,
        std::move(onSoundServer));
}

// Turns the outcome of moveOnto into the next step: false ends the reconnection, a thrown Error
// asks for another attempt.
SoundServerLoss::Resumption SystemAudioCapture::resumeOn(std::shared_ptr<PulseConnection> connection,
                                                         quint64 generation, int attempt)
{
    try {
        if (!moveOnto(std::move(connection), generation))
            return SoundServerLoss::Resumption::ended;
    } catch (const Error &error) {
        qCWarning(lcSystemCapture).noquote()
            << u"system audio reconnect failed attempt=%1 error=%2"_s.arg(attempt).arg(describeErrorForLog(error));
        // Still waiting, also when the new server did not answer rather than go away.
        PulseLock lock(*m_connection);
        // moveOnto clears this flag before it loads the server's content, so a throw from there
        // leaves it false. Unless it is set again, the next attempt's moveOnto would return false
        // and end the reconnection.
        if (m_active && m_active->generation == generation && !m_active->terminalError)
            m_active->awaitingServer = true;
        return SoundServerLoss::Resumption::retry;
    }
    PulseLock lock(*m_connection);
    // The lock was free between moveOnto's return and here. If the new server was lost in that
    // gap, onServerLost has set awaitingServer and queued its own reconnection, so this one ends.
    if (!m_active || m_active->generation != generation || m_active->awaitingServer)
        return SoundServerLoss::Resumption::ended;
    qCInfo(lcSystemCapture).noquote() << u"system audio sound server restored %1 attempt=%2 streams=%3"_s
                                             .arg(m_active->logApp())
                                             .arg(attempt)
                                             .arg(m_active->sources.size());
    return SoundServerLoss::Resumption::restored;
}

bool SystemAudioCapture::moveOnto(std::shared_ptr<PulseConnection> connection, quint64 generation)
{
    std::unique_ptr<ActiveCapture> capture;
    {
        PulseLock lock(*m_connection);
        if (!m_active || m_active->generation != generation || !m_active->awaitingServer || !m_active->acceptsSamples
            || m_active->terminalError)
            return false;
        // The old server's streams are over, and its timer goes with its connection.
        buryStreams(*m_active);
        // Taken out of m_active during the swap, as the lock that guards it is about to change; a
        // callback arriving meanwhile finds no active capture and is ignored.
        capture = std::move(m_active);
    }
    adopt(std::move(connection));
    // This is the new connection's lock, since adopt has replaced m_connection.
    PulseLock lock(*m_connection);
    m_active = std::move(capture);
    ActiveCapture &active = *m_active;
    // Cleared before any stream is attached, so that losing the new server counts as a fresh loss
    // and not as a duplicate.
    active.awaitingServer = false;
    active.reattachments.clear();
    active.timer = std::make_unique<PulseTimer>(*m_connection, ActiveCapture::tickInterval,
                                                [this, generation] { tick(generation); });
    // Streams the application opened before the subscription are found here, later ones by their
    // events.
    const Content content = loadContent(*m_connection);
    for (const PulseSinkInputInfo &input : content.inputs) {
        const auto client = std::find_if(content.clients.begin(), content.clients.end(),
                                         [&](const PulseClientInfo &c) { return c.index == input.client; });
        // An input without a client is skipped; one whose client is not in the list is still
        // checked, with a null client. If app.id is 4200, an input resolving to 4200 is attached
        // and one resolving to 4300 is passed over.
        if (input.client == kPulseInvalidIndex
            || CaptureAppList::processID(input, client == content.clients.end() ? nullptr : &*client) != active.app.id)
            continue;
        // Caught per stream, so one that fails to attach does not cost the others.
        try {
            attach(active, input.index, input.corked);
        } catch (const PulseError &error) {
            qCWarning(lcSystemCapture).noquote()
                << u"system audio stream attach failed %1 sink_input=%2 error=%3"_s.arg(active.logApp())
                       .arg(input.index)
                       .arg(describeErrorForLog(error));
        }
    }
    // Also true when no stream matched: the application may simply be playing nothing yet.
    return true;
}

} // namespace tavik

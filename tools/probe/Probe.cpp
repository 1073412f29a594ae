#include "Probe.h"

#include "ProbeOutput.h"

#include "app/connection/BackendHealthPolicy.h"
#include "app/meeting/MeetingTransportError.h"
#include "core/async/Wake.h"
#include "core/audio/AudioMath.h"
#include "core/backend/AudioStatusMessage.h"
#include "core/backend/NetworkError.h"
#include "core/backend/TavikClientError.h"
#include "core/util/LogText.h"

#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tavik::probe {

namespace {

constexpr qint64 sampleRate = AudioMath::sampleRate;
constexpr qint64 bufferSamples = sampleRate / 50; // 20 ms, as a capture delivers them

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// An answer with a failure status: the server did not do what was asked.
bool isRefusal(const std::exception &error)
{
    const auto *answer = dynamic_cast<const TavikClientError *>(&error);
    return answer
        && (answer->kind() == TavikClientError::Case::httpStatus
            || answer->kind() == TavikClientError::Case::invalidUTF8Response);
}

} // namespace

Probe::Probe(Options options)
    : m_options(std::move(options)), m_backend(std::make_shared<TavikMeetingBackendClient>(
                                         TavikClient(m_options.server, m_options.apiKey, BackendNetworkRoute::direct)))
{
}

Probe::~Probe() = default;

void Probe::poke()
{
    if (Wake *waiter = std::exchange(m_waiter, nullptr))
        waiter->wakeLater();
}

void Probe::noteSentFrame(const QString &source, qint64 seq, const QString &encoding, qint64 audioBytes, qint64)
{
    const auto it = m_records.find({source, seq});
    if (it == m_records.end())
        return;
    it->second.encoding = encoding;
    it->second.compressedBytes = audioBytes;
    it->second.sentAt = Clock::system().monotonicNow();
}

void Probe::onChunk(const AudioChunk &chunk)
{
    m_records[{chunk.source, chunk.seq}] =
        Record{chunk, Clock::system().monotonicNow(), std::nullopt, std::nullopt, {}, {}, 0};
    // What the application's capture callback does, without the local recording.
    if (m_transport.offer(chunk))
        m_transport.scheduleInboxDrain();
    poke();
}

void Probe::feed(qint64 fromSample, qint64 toSample)
{
    for (qint64 at = fromSample; at < toSample; at += bufferSamples) {
        const qint64 end = std::min(toSample, at + bufferSamples);
        const QByteArrayView slice(m_options.pcm16.constData() + at * 2, (end - at) * 2);
        m_micChunker->append(slice, sampleRate);
        m_systemChunker->append(slice, sampleRate);
    }
}

QCoro::Task<bool> Probe::waitFor(std::function<bool()> done)
{
    while (!done()) {
        if (m_deadlinePassed)
            co_return false;
        Wake wake;
        m_waiter = &wake;
        QTimer::singleShot(50ms, &wake, [&wake] { wake.wake(); });
        co_await wake.woken();
        if (m_waiter == &wake)
            m_waiter = nullptr;
    }
    co_return true;
}

QCoro::Task<void> Probe::streamAudio(qint64 chunkMs)
{
    const auto onLevel = [](float) {};
    m_micChunker =
        std::make_unique<PcmChunker>(u"mic"_s, chunkMs, onLevel, [this](const AudioChunk &c) { onChunk(c); });
    m_systemChunker =
        std::make_unique<PcmChunker>(u"system"_s, chunkMs, onLevel, [this](const AudioChunk &c) { onChunk(c); });
    const qint64 total = m_options.pcm16.size() / 2;
    const qint64 step = AudioMath::pcm16ChunkByteCount(sampleRate, chunkMs) / 2;
    m_expectedPerSource = (total + step - 1) / step;
    qint64 fed = 0;
    if (m_options.fast) {
        // As fast as the window allows: the next chunk's worth once the queue is short again, however
        // long that takes. A backend that stops acknowledging for a while holds the input up; only
        // the run's deadline or a stop of the upload cuts it short, and then says so.
        const auto queueShort = [this] {
            return unconfirmedChunks() < 2 * m_transport.uploadWindow().maxInFlight() || uploadStopped();
        };
        while (fed < total && !uploadStopped()) {
            const qint64 to = std::min(total, fed + step);
            feed(fed, to);
            fed = to;
            auto waiting = waitFor(queueShort);
            co_await waiting;
        }
    } else {
        // Real time: each tick hands over what the clock says has been "captured" since the last.
        Clock &clock = Clock::system();
        const auto start = clock.monotonicNow();
        try {
            while (fed < total && !uploadStopped()) {
                auto sleep = clock.sleep(20ms, m_cancel.token());
                co_await sleep;
                const qint64 due =
                    std::min(total, qint64(ms(clock.monotonicNow() - start) * double(sampleRate) / 1000.0));
                feed(fed, due);
                fed = due;
            }
        } catch (const CancelledError &) {
            // The deadline passed: said below, with where the input stopped.
        }
    }
    m_fedSamples = fed;
    if (fed < total)
        feedingStopped(fed, uploadStopReason());
    else
        m_fedAll = true;
    for (PcmChunker *chunker : {m_micChunker.get(), m_systemChunker.get()}) {
        if (const std::optional<AudioChunk> tail = chunker->finalize(sampleRate))
            onChunk(*tail);
    }
    m_feedingDone = true;
    poke();
}

void Probe::feedingStopped(qint64 fedSamples, const QString &why)
{
    ++m_failures;
    const qint64 cut = std::count_if(m_records.begin(), m_records.end(),
                                     [](const auto &entry) { return entry.first.first == u"mic"_s; });
    out(u"streaming: feeding stopped after %1 of %2 s of audio per source (%3 of %4 chunks cut): %5"_s
            .arg(double(fedSamples) / double(sampleRate), 0, 'f', 2)
            .arg(double(m_options.pcm16.size() / 2) / double(sampleRate), 0, 'f', 2)
            .arg(cut)
            .arg(m_expectedPerSource)
            .arg(why));
}

QString Probe::uploadStopReason() const
{
    if (m_deadlinePassed)
        return u"the deadline of %1 s passed"_s.arg(m_options.deadline.count() / 1000.0);
    if (m_forcedFinishMessage)
        return *m_forcedFinishMessage;
    if (m_transport.audioUploadPausedForServerError())
        return u"the server paused the upload: "_s + m_transport.lastAudioFailure().value_or(u"no reason given"_s);
    return u"the upload stopped"_s;
}

QCoro::Task<int> Probe::run()
{
    Clock &clock = Clock::system();
    // A precise timer: Qt's default coarse one may fire up to 5 % early, and a deadline that
    // ends a run before its time says something false about the server.
    m_runStart = clock.monotonicNow();
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, this, [this] { deadlinePassed(); });
    deadline.start(m_options.deadline);
    const CancelToken token = m_cancel.token();
    bool created = false;
    bool finished = false;
    // Once audio goes out and until all of it is archived, the meeting holds the evidence of what
    // went wrong and the audio the backend did get: it is kept.
    bool streamed = false;
    try {
        auto healthTask = m_backend->health(token);
        const HealthResponse health = co_await healthTask;
        // The application's own checks: a backend it would not start a meeting with fails here.
        const qint64 chunkMs = BackendHealthPolicy::validate(health);
        health.validateSourceLanguage(m_options.sourceLang);
        m_transport.configureAudioUploadProtocol(chunkMs);
        out(u"health: accepted revision=%1 profile=%2 engine_mode=%3 chunk_ms=%4 in_flight_limit=%5"_s
                .arg(health.deployment_revision, health.config_profile, health.engine_mode)
                .arg(chunkMs)
                .arg(m_transport.uploadWindow().maxInFlight()));

        auto createTask = m_backend->createMeeting(m_options.sourceLang, m_options.targetLang, token);
        m_meetingState.setMeetingID(co_await createTask);
        created = true;
        out(u"meeting: created id="_s + m_meetingState.meetingID());

        // Both channels and both receive loops, as a meeting's start opens them.
        auto opening = m_transport.openRealtimeConnections(m_backend, m_meetingState.meetingID(), nullptr, token);
        co_await opening;
        out(u"channels: audio and subtitles open"_s);

        const double cpuStart = cpuSeconds();
        const auto streamStart = clock.monotonicNow();
        m_transport.inbox().open();
        m_transport.setAudioUploadEnabled(true);
        streamed = true;
        auto streaming = streamAudio(chunkMs);
        co_await streaming;
        m_meetingState.setPhase(MeetingPhase::finishing);
        auto draining = drain();
        m_archivedAll = co_await draining;
        // What the application finishes with: the capture fence, every chunk of it acknowledged.
        const QMap<QString, qint64> captured = m_transport.capturedAudioFence().sequences();
        const double cpuUsed = cpuSeconds() - cpuStart;
        // What was fed: the input, or what of it went out before feeding stopped.
        const double audioSeconds = double(m_fedSamples) / double(sampleRate);
        out(u"streaming: %1 s of audio per source in %2 s"_s.arg(audioSeconds, 0, 'f', 2)
                .arg(ms(clock.monotonicNow() - streamStart) / 1000.0, 0, 'f', 2));

        m_stopping = true;
        auto closing = m_transport.closeRealtimeConnections(false);
        co_await closing;
        // As the application does: a meeting whose audio did not all arrive is not finished. Nor is
        // it discarded: it is the evidence of what went wrong, with the audio the backend did get.
        if (!m_archivedAll) {
            deadline.stop();
            out(u"meeting: %1 kept for inspection"_s.arg(m_meetingState.meetingID()));
            co_return co_await endRun(false);
        }

        m_transport.assertCaptureFenceAcknowledged(captured);
        auto finishTask = m_backend->finishMeeting(m_meetingState.meetingID(),
                                                   std::map<QString, qint64>(captured.toStdMap()), false, token);
        try {
            co_await finishTask;
        } catch (const std::exception &error) {
            // Unless the server answered with a failure status, it may well have finished the
            // meeting (an answer that does not decode, or none at all), which then must stay.
            if (!isRefusal(error)) {
                finished = true;
                out(u"meeting: finish answer unusable, meeting %1 kept: %2"_s.arg(m_meetingState.meetingID(),
                                                                                  describeError(error)));
            }
            throw;
        }
        finished = true;
        out(u"meeting: finished"_s);
        auto segmentsTask = m_backend->listSegments(m_meetingState.meetingID(), token);
        const std::vector<Segment> segments = co_await segmentsTask;
        out(u"segments: %1"_s.arg(segments.size()));
        for (const Segment &segment : segments)
            out(u"  #%1 %2 %3 %4–%5 ms: %6"_s.arg(segment.id)
                    .arg(segment.source, segment.speaker)
                    .arg(segment.start_ms)
                    .arg(segment.end_ms)
                    .arg(segment.text));
        printFigures(audioSeconds, cpuUsed);
    } catch (const std::exception &error) {
        ++m_failures;
        out(u"probe failed: "_s
            + (m_deadlinePassed ? u"the deadline of %1 s passed"_s.arg(m_options.deadline.count() / 1000.0)
                                : describeError(error)));
    }

    deadline.stop();
    const bool unarchived = streamed && !m_archivedAll;
    if (created && !finished && unarchived)
        out(u"meeting: %1 kept for inspection"_s.arg(m_meetingState.meetingID()));
    co_return co_await endRun(created && !finished && !unarchived);
}

QCoro::Task<bool> Probe::drain()
{
    m_transport.inbox().close();
    for (const AudioChunk &chunk : m_transport.inbox().drain())
        m_transport.enqueueAudio(chunk);
    m_transport.closeIntake();
    std::optional<QString> failure;
    try {
        // The run's deadline ends the wait (it cancels the token), not the application's own limit:
        // a backend that pauses near the end gets the time the run was given.
        auto waiting = m_transport.waitForAudioAcknowledgements(m_cancel.token(), m_options.deadline);
        co_await waiting;
    } catch (const CancelledError &) {
        failure = u"the deadline of %1 s passed"_s.arg(m_options.deadline.count() / 1000.0);
    } catch (const MeetingTransportError &error) {
        failure = describeError(error);
    }
    if (!failure && everyChunkArchived())
        co_return true;
    const qint64 unconfirmed = std::max<qint64>(1, unconfirmedOfInput());
    m_failures += int(unconfirmed);
    out(u"streaming: %1 chunks not archived: %2"_s.arg(unconfirmed)
            .arg(failure.value_or(m_fedAll ? u"not all cut"_s : u"the input was not all fed"_s)));
    out(u"streaming: not archived: %1"_s.arg(describeUnarchived()));
    co_return false;
}

QCoro::Task<int> Probe::endRun(bool discard)
{
    m_stopping = true;
    auto closing = m_transport.closeRealtimeConnections(true);
    co_await closing;
    if (discard) {
        // Bounded as well: a server that never answers gets a few seconds, not the deadline again.
        CancelSource discardCancel;
        QTimer limit;
        limit.setSingleShot(true);
        limit.setTimerType(Qt::PreciseTimer);
        QObject::connect(&limit, &QTimer::timeout, this, [&discardCancel] { discardCancel.cancel(); });
        limit.start(10s);
        try {
            auto discarding = m_backend->discardMeeting(m_meetingState.meetingID(), discardCancel.token());
            co_await discarding;
            out(u"meeting: discarded"_s);
        } catch (const std::exception &error) {
            out(u"meeting: discard failed: "_s + describeError(error));
        }
    }
    const int result = m_failures == 0 && m_archivedAll ? 0 : 1;
    if (result != 0)
        out(reconnectFigures());
    out(result == 0 ? u"probe: OK"_s : u"probe: FAILED (%1 problems)"_s.arg(std::max(1, m_failures)));
    co_return result;
}

void Probe::deadlinePassed()
{
    m_deadlinePassed = true;
    const double ranSeconds = ms(Clock::system().monotonicNow() - m_runStart) / 1000.0;
    out(u"probe: the deadline of %1 s passed after %2 s; %3 chunks unacknowledged"_s
            .arg(m_options.deadline.count() / 1000.0)
            .arg(ranSeconds, 0, 'f', 3)
            .arg(std::max<qint64>(0, unconfirmedOfInput())));
    m_cancel.cancel();
    poke();
}

QString Probe::describeUnarchived() const
{
    // Per source, the queued chunks as runs of sequence numbers ("mic 4-9, 12").
    QMap<QString, QList<qint64>> bySource;
    for (const AudioChunk &chunk : m_transport.pendingAudio())
        bySource[chunk.source].append(chunk.seq);
    QStringList parts;
    for (auto it = bySource.begin(); it != bySource.end(); ++it) {
        QList<qint64> &seqs = it.value();
        std::sort(seqs.begin(), seqs.end());
        QStringList runs;
        for (qsizetype i = 0; i < seqs.size();) {
            qsizetype j = i;
            while (j + 1 < seqs.size() && seqs[j + 1] == seqs[j] + 1)
                ++j;
            runs.append(i == j ? QString::number(seqs[i]) : u"%1-%2"_s.arg(seqs[i]).arg(seqs[j]));
            i = j + 1;
        }
        parts.append(it.key() + u" "_s + runs.join(u", "_s));
    }
    return parts.isEmpty() ? u"none queued (the capture fence says what is missing)"_s : parts.join(u"; "_s);
}

bool Probe::isPending(const QString &source, qint64 seq) const
{
    const std::deque<AudioChunk> &pending = m_transport.pendingAudio();
    return std::any_of(pending.begin(), pending.end(),
                       [&](const AudioChunk &chunk) { return chunk.seq == seq && chunk.source == source; });
}

// Cut and not yet confirmed, wherever they are: in the inbox, its hop or the queue.
qint64 Probe::unconfirmedChunks() const
{
    qint64 confirmed = 0;
    for (const qint64 last : m_transport.lastAcknowledgedSequences())
        confirmed += last;
    return qint64(m_records.size()) - confirmed;
}

qint64 Probe::unconfirmedOfInput() const
{
    qint64 confirmed = 0;
    for (const qint64 last : m_transport.lastAcknowledgedSequences())
        confirmed += last;
    return std::max(2 * m_expectedPerSource, qint64(m_records.size())) - confirmed;
}

bool Probe::everyChunkArchived() const
{
    if (m_expectedPerSource == 0 || !m_fedAll || !m_feedingDone || !m_transport.pendingAudio().empty()
        || qint64(m_records.size()) != 2 * m_expectedPerSource)
        return false;
    const AudioCaptureFence &fence = m_transport.capturedAudioFence();
    const QMap<QString, qint64> expected{{u"mic"_s, m_expectedPerSource}, {u"system"_s, m_expectedPerSource}};
    return fence.sequences() == expected
        && fence.missingAcknowledgements(m_transport.lastAcknowledgedSequences()).isEmpty();
}

// Nothing more will be archived: the backlog ended the meeting, the server paused the upload, or
// the deadline passed. A dropped channel is reconnected and is none of these.
bool Probe::uploadStopped() const
{
    return m_deadlinePassed || m_forcedFinishMessage || m_transport.audioUploadPausedForServerError();
}

} // namespace tavik::probe

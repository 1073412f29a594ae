#include "Probe.h"

#include "app/model/AppModel.h"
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
// As long as the application waits for the last acknowledgements before it finishes a meeting.
constexpr auto archiveWait = 20s;

void out(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ms(Clock::MonotonicTime::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

QString percentiles(std::vector<double> values)
{
    if (values.empty())
        return u"n/a"_s;
    std::sort(values.begin(), values.end());
    // Nearest rank.
    const auto at = [&](double p) {
        const size_t rank = size_t(std::ceil(p * double(values.size())));
        return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
    };
    return u"p50=%1 p95=%2 max=%3 (n=%4)"_s.arg(at(0.5), 0, 'f', 1).arg(at(0.95), 0, 'f', 1).arg(values.back(), 0, 'f', 1)
        .arg(values.size());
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
    : m_options(std::move(options)),
      m_backend(TavikClient(m_options.server, m_options.apiKey, BackendNetworkRoute::direct))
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

QCoro::Task<bool> Probe::waitFor(std::function<bool()> done, std::chrono::milliseconds limit)
{
    Clock &clock = Clock::system();
    const auto deadline = clock.monotonicNow() + limit;
    while (!done()) {
        if (clock.monotonicNow() >= deadline)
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
    m_micChunker = std::make_unique<PcmChunker>(u"mic"_s, chunkMs, onLevel, [this](const AudioChunk &c) { onChunk(c); });
    m_systemChunker = std::make_unique<PcmChunker>(u"system"_s, chunkMs, onLevel, [this](const AudioChunk &c) { onChunk(c); });
    const qint64 total = m_options.pcm16.size() / 2;
    if (m_options.fast) {
        // As fast as the window allows: the next chunk's worth once the queue is short again.
        const qint64 step = sampleRate * chunkMs / 1000;
        const auto queueShort = [this] { return unconfirmedChunks() < 2 * m_transport.uploadWindow().maxInFlight()
                                                || uploadStopped(); };
        for (qint64 at = 0; at < total && !uploadStopped(); at += step) {
            feed(at, std::min(total, at + step));
            auto waiting = waitFor(queueShort, archiveWait);
            if (!co_await waiting)
                break;
        }
    } else {
        // Real time: each tick hands over what the clock says has been "captured" since the last.
        Clock &clock = Clock::system();
        const auto start = clock.monotonicNow();
        qint64 fed = 0;
        while (fed < total) {
            auto sleep = clock.sleep(20ms);
            co_await sleep;
            const qint64 due = std::min(total, qint64(ms(clock.monotonicNow() - start) * double(sampleRate) / 1000.0));
            feed(fed, due);
            fed = due;
        }
    }
    for (PcmChunker *chunker : {m_micChunker.get(), m_systemChunker.get()}) {
        if (const std::optional<AudioChunk> tail = chunker->finalize(sampleRate))
            onChunk(*tail);
    }
    m_feedingDone = true;
    poke();
}

QCoro::Task<void> Probe::subtitleLoop()
{
    while (!m_stopping) {
        SubtitleMessage message;
        try {
            auto next = m_subtitles->receiveSubtitle();
            message = co_await next;
        } catch (const JsonDecodingError &error) {
            out(u"subtitle: undecodable message: "_s + error.description());
            continue;
        } catch (const std::exception &error) {
            if (!m_stopping) {
                ++m_failures;
                out(u"subtitle channel ended: "_s + describeError(error));
            }
            break;
        }
        ++m_subtitleMessages;
        if (m_options.quiet)
            continue;
        if (const auto *segment = std::get_if<Segment>(&message)) {
            out(u"subtitle segment id=%1 source=%2 speaker=%3 %4–%5 ms: %6"_s.arg(segment->id)
                    .arg(segment->source, segment->speaker)
                    .arg(segment->start_ms)
                    .arg(segment->end_ms)
                    .arg(segment->text));
        } else if (const auto *preview = std::get_if<SubtitlePreview>(&message)) {
            out(u"subtitle preview source=%1 seq=%2 revision=%3: %4"_s.arg(preview->source)
                    .arg(preview->seq)
                    .arg(preview->revision)
                    .arg(preview->text));
        } else if (const auto *event = std::get_if<SubtitleEvent>(&message)) {
            out(u"subtitle event type=%1 segment=%2 code=%3: %4"_s.arg(event->type)
                    .arg(event->segment_id)
                    .arg(event->code, event->message));
        } else if (const auto *previewEvent = std::get_if<SubtitlePreviewEvent>(&message)) {
            out(u"subtitle preview error source=%1 code=%2: %3"_s.arg(previewEvent->source, previewEvent->code,
                                                                      previewEvent->message));
        } else {
            out(u"subtitle heartbeat"_s);
        }
    }
    m_subtitleLoopEnded = true;
    poke();
}

QCoro::Task<int> Probe::run()
{
    Clock &clock = Clock::system();
    bool created = false;
    bool finished = false;
    try {
        auto healthTask = m_backend.health({});
        const HealthResponse health = co_await healthTask;
        // The application's own checks: a backend it would not start a meeting with fails here.
        const qint64 chunkMs = AppModel::validate(health);
        health.validateSourceLanguage(m_options.sourceLang);
        m_transport.configureAudioUploadProtocol(chunkMs);
        out(u"health: accepted revision=%1 profile=%2 engine_mode=%3 chunk_ms=%4 in_flight_limit=%5"_s
                .arg(health.deployment_revision, health.config_profile, health.engine_mode)
                .arg(chunkMs)
                .arg(m_transport.uploadWindow().maxInFlight()));

        auto createTask = m_backend.createMeeting(m_options.sourceLang, m_options.targetLang, {});
        m_meetingID = co_await createTask;
        created = true;
        out(u"meeting: created id="_s + m_meetingID);

        auto audioTask = m_backend.openAudioChannel({});
        std::unique_ptr<RealtimeChannel> audio = co_await audioTask;
        auto subtitleTask = m_backend.openSubtitleChannel(m_meetingID, {});
        m_subtitles = co_await subtitleTask;
        out(u"channels: audio and subtitles open"_s);
        m_transport.adoptChannels(std::move(audio), nullptr);
        m_transport.listenForAudioStatus();
        m_subtitleLoop.emplace(subtitleLoop());

        const double audioSeconds = double(m_options.pcm16.size() / 2) / double(sampleRate);
        const double cpuStart = cpuSeconds();
        const auto streamStart = clock.monotonicNow();
        m_transport.inbox().open();
        m_transport.setAudioUploadEnabled(true);
        auto streaming = streamAudio(chunkMs);
        co_await streaming;
        const bool drained = co_await waitFor([this] { return everyChunkArchived() || uploadStopped(); }, archiveWait);
        m_transport.closeIntake();
        const double cpuUsed = cpuSeconds() - cpuStart;
        out(u"streaming: %1 s of audio per source in %2 s"_s.arg(audioSeconds, 0, 'f', 2)
                .arg(ms(clock.monotonicNow() - streamStart) / 1000.0, 0, 'f', 2));
        m_archivedAll = everyChunkArchived();
        if (!m_archivedAll) {
            const qint64 unconfirmed = std::max<qint64>(1, unconfirmedChunks());
            m_failures += int(unconfirmed);
            out(drained ? u"streaming: %1 chunks not archived"_s.arg(unconfirmed)
                        : u"streaming: %1 chunks still unacknowledged after %2 s"_s.arg(unconfirmed).arg(
                              archiveWait.count()));
            if (const std::optional<QString> &failure = m_transport.lastAudioFailure())
                out(u"streaming: upload stopped: "_s + *failure);
        }

        m_stopping = true;
        m_subtitles->close(QWebSocketProtocol::CloseCodeNormal);
        auto closing = m_transport.closeRealtimeConnections(false);
        co_await closing;
        co_await waitFor([this] { return m_subtitleLoopEnded; }, 3s);
        // As the application does: a meeting whose audio did not all arrive is not finished.
        if (!m_archivedAll)
            co_return co_await endRun(created);

        std::map<QString, qint64> lastSequences;
        const QMap<QString, qint64> &acknowledged = m_transport.lastAcknowledgedSequences();
        for (auto it = acknowledged.cbegin(); it != acknowledged.cend(); ++it)
            lastSequences[it.key()] = it.value();
        auto finishTask = m_backend.finishMeeting(m_meetingID, lastSequences, false, {});
        try {
            co_await finishTask;
        } catch (const std::exception &error) {
            // Unless the server answered with a failure status, it may well have finished the
            // meeting (an answer that does not decode, or none at all), which then must stay.
            if (!isRefusal(error)) {
                finished = true;
                out(u"meeting: finish answer unusable, meeting %1 kept: %2"_s.arg(m_meetingID, describeError(error)));
            }
            throw;
        }
        finished = true;
        out(u"meeting: finished"_s);
        auto segmentsTask = m_backend.listSegments(m_meetingID, {});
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
        out(u"probe failed: "_s + describeError(error));
    }

    co_return co_await endRun(created && !finished);
}

QCoro::Task<int> Probe::endRun(bool discard)
{
    m_stopping = true;
    if (m_subtitles)
        m_subtitles->close(QWebSocketProtocol::CloseCodeNormal);
    const bool subtitles = m_subtitleLoop.has_value();
    auto closing = m_transport.closeRealtimeConnections(true);
    co_await closing;
    co_await waitFor([&] { return !subtitles || m_subtitleLoopEnded; }, 3s);
    // A loop still waiting fails with the cancellation error once its channel is gone.
    m_subtitles.reset();
    if (m_subtitleLoop) {
        co_await *m_subtitleLoop;
        m_subtitleLoop.reset();
    }
    if (discard) {
        try {
            auto discarding = m_backend.discardMeeting(m_meetingID, {});
            co_await discarding;
            out(u"meeting: discarded"_s);
        } catch (const std::exception &error) {
            out(u"meeting: discard failed: "_s + describeError(error));
        }
    }
    const int result = m_failures == 0 && m_archivedAll ? 0 : 1;
    out(result == 0 ? u"probe: OK"_s : u"probe: FAILED (%1 problems)"_s.arg(std::max(1, m_failures)));
    co_return result;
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

bool Probe::everyChunkArchived() const
{
    if (m_records.empty() || !m_feedingDone || !m_transport.pendingAudio().empty())
        return false;
    const AudioCaptureFence &fence = m_transport.capturedAudioFence();
    qint64 queued = 0;
    for (const qint64 last : fence.sequences())
        queued += last;
    return queued == qint64(m_records.size())
           && fence.missingAcknowledgements(m_transport.lastAcknowledgedSequences()).isEmpty();
}

// Nothing more will be archived without a reconnect or a retry, which the probe does not make.
bool Probe::uploadStopped() const
{
    return m_channelFailed || m_forcedFinishMessage || m_transport.audioUploadPausedForServerError();
}

void Probe::transportNotice(const UserNotice &notice)
{
    m_notice = notice;
    out(u"notice: "_s + notice.message);
}

void Probe::transportWithdrawNotice(const QString &message)
{
    if (m_notice && m_notice->message == message)
        m_notice.reset();
}

void Probe::transportBacklogFull(const QString &message)
{
    m_forcedFinishMessage = message;
    transportNotice(UserNotice{UserNotice::Level::error, message, UserNotice::Presentation::persistent});
}

void Probe::transportForcedFinish(const QString &message)
{
    ++m_failures;
    out(u"audio backlog: "_s + message);
    poke();
}

void Probe::transportChannelFailed(const QString &channel, const QString &reason)
{
    if (m_stopping)
        return;
    ++m_failures;
    m_channelFailed = true;
    out(u"audio channel ended: %1 (%2)"_s.arg(reason, channel));
    poke();
}

void Probe::transportAcknowledged(const AudioStatusMessage &status)
{
    const QString type = status.type.value_or(QString());
    if (type == u"skip"_s) {
        out(u"audio status: skip meeting=%1 message=%2"_s.arg(status.meeting_id.value_or(QString()),
                                                              status.message.value_or(QString())));
        return;
    }
    if (type != u"archived"_s && type != u"error"_s && type != u"deferred"_s)
        return;
    if (!status.source || !status.seq) {
        if (type == u"error"_s) {
            ++m_failures;
            out(u"audio status: error message="_s + status.message.value_or(QString()));
        }
        poke();
        return;
    }
    const auto it = m_records.find({*status.source, *status.seq});
    if (it == m_records.end() || it->second.status == u"archived"_s) {
        out(u"audio status: %1 for a chunk not in flight source=%2 seq=%3"_s.arg(type, *status.source)
                .arg(*status.seq));
        return;
    }
    Record &record = it->second;
    if (type == u"archived"_s) {
        // The transport takes it only for a chunk in flight.
        if (!isPending(*status.source, *status.seq)) {
            record.status = type;
            record.answeredAt = Clock::system().monotonicNow();
        }
    } else if (type == u"error"_s) {
        ++m_failures;
        record.status = type;
        out(u"audio status: error source=%1 seq=%2 message=%3"_s.arg(*status.source).arg(*status.seq).arg(
            status.message.value_or(QString())));
    } else {
        record.status = type;
        out(u"audio status: deferred source=%1 seq=%2"_s.arg(*status.source).arg(*status.seq));
    }
    poke();
}

void Probe::printFigures(double audioSeconds, double cpuUsed) const
{
    struct EncodingFigures {
        qint64 chunks = 0;
        qint64 pcmBytes = 0;
        qint64 compressedBytes = 0;
    };
    std::map<QString, qint64> sentPerSource;
    std::map<QString, EncodingFigures> perEncoding;
    std::vector<double> cutToSent;
    std::vector<double> sentToArchived;
    qint64 archived = 0, errors = 0, deferred = 0;
    for (const auto &[key, record] : m_records) {
        if (record.sentAt) {
            ++sentPerSource[key.first];
            cutToSent.push_back(ms(*record.sentAt - record.cutAt));
            EncodingFigures &figures = perEncoding[record.encoding.isEmpty() ? u"unknown"_s : record.encoding];
            ++figures.chunks;
            figures.pcmBytes += record.chunk.pcm16.size();
            figures.compressedBytes += record.compressedBytes;
        }
        if (record.status == u"archived"_s) {
            ++archived;
            if (record.sentAt && record.answeredAt)
                sentToArchived.push_back(std::max(0.0, ms(*record.answeredAt - *record.sentAt)));
        } else if (record.status == u"error"_s) {
            ++errors;
        } else if (record.status == u"deferred"_s) {
            ++deferred;
        }
    }
    const qint64 sent = sentPerSource[u"mic"_s] + sentPerSource[u"system"_s];
    out(u"figures:"_s);
    out(u"  chunks sent: mic=%1 system=%2 total=%3; archived=%4 error=%5 deferred=%6 lost=%7"_s.arg(sentPerSource[u"mic"_s])
            .arg(sentPerSource[u"system"_s])
            .arg(sent)
            .arg(archived)
            .arg(errors)
            .arg(deferred)
            .arg(qint64(m_records.size()) - archived - errors - deferred));
    for (const auto &[encoding, figures] : perEncoding) {
        out(u"  %1: chunks=%2 pcm_bytes=%3 compressed_bytes=%4 ratio=%5"_s.arg(encoding)
                .arg(figures.chunks)
                .arg(figures.pcmBytes)
                .arg(figures.compressedBytes)
                .arg(figures.compressedBytes > 0 ? double(figures.pcmBytes) / double(figures.compressedBytes) : 0.0, 0,
                     'f', 2));
    }
    out(u"  latency chunk cut -> sent ms: "_s + percentiles(cutToSent));
    out(u"  latency sent -> archived ms: "_s + percentiles(sentToArchived));
    out(u"  subtitle messages: %1"_s.arg(m_subtitleMessages));
    out(u"  cpu: %1 s for %2 s of audio x 2 sources = %3 ms CPU per second of audio (%4 ms per source-second)"_s
            .arg(cpuUsed, 0, 'f', 3)
            .arg(audioSeconds, 0, 'f', 2)
            .arg(audioSeconds > 0 ? cpuUsed * 1000.0 / audioSeconds : 0.0, 0, 'f', 2)
            .arg(audioSeconds > 0 ? cpuUsed * 1000.0 / (2 * audioSeconds) : 0.0, 0, 'f', 2));
}

} // namespace tavik::probe

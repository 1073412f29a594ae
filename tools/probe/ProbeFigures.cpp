/*
 * Turns the per-chunk records of a run into report lines, changing no state of the probe. Chunk
 * records give the counts, byte totals and latencies, while the channel counters give the
 * reconnect line. run() prints the whole set once the meeting has finished and its segments are
 * listed; endRun() prints the reconnect line alone for a failed run.
 */
#include "Probe.h"

#include "ProbeOutput.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

// The figures a run ends with: what was sent and archived, the latencies, the reconnects and the
// processor time.
namespace tavik::probe {

namespace {

QString percentiles(std::vector<double> values)
{
    // Needed before the rest: back() and a clamp with an upper bound of 0 are undefined for an
    // empty list.
    if (values.empty())
        return u"n/a"_s;
    std::sort(values.begin(), values.end());
    // Nearest rank.
    const auto at = [&](double p) {
        // With 10 values, p=0.5 gives rank 5 and index 4, and p=0.95 gives ceil(9.5)=10, the
        // largest value.
        const size_t rank = size_t(std::ceil(p * double(values.size())));
        return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
    };
    return u"p50=%1 p95=%2 max=%3 (n=%4)"_s.arg(at(0.5), 0, 'f', 1)
        .arg(at(0.95), 0, 'f', 1)
        .arg(values.back(), 0, 'f', 1)
        .arg(values.size());
}

} // namespace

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
    // A chunk counts once however often it was sent: noteSentFrame() overwrites the send time and
    // size, so the latencies run to and from the latest send.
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
    // operator[] adds a zero for a source that sent nothing, so both names can be read here and
    // below.
    const qint64 sent = sentPerSource[u"mic"_s] + sentPerSource[u"system"_s];
    out(u"figures:"_s);
    // Lost counts against what the input makes, not against what was cut of it.
    const qint64 expected = 2 * m_expectedPerSource;
    // With 50 chunks expected per source, 97 archived, 1 error and 1 deferred leave 100-99=1 lost.
    out(u"  chunks sent: mic=%1 system=%2 total=%3; expected=%4 archived=%5 error=%6 deferred=%7 lost=%8"_s
            .arg(sentPerSource[u"mic"_s])
            .arg(sentPerSource[u"system"_s])
            .arg(sent)
            .arg(expected)
            .arg(archived)
            .arg(errors)
            .arg(deferred)
            .arg(std::max<qint64>(0, expected - archived - errors - deferred)));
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
    out(reconnectFigures());
    // audioSeconds is per source: 0.6 s of CPU for 60 s of audio gives 10 ms per second and 5 ms
    // per source-second.
    out(u"  cpu: %1 s for %2 s of audio x 2 sources = %3 ms CPU per second of audio (%4 ms per source-second)"_s
            .arg(cpuUsed, 0, 'f', 3)
            .arg(audioSeconds, 0, 'f', 2)
            .arg(audioSeconds > 0 ? cpuUsed * 1000.0 / audioSeconds : 0.0, 0, 'f', 2)
            .arg(audioSeconds > 0 ? cpuUsed * 1000.0 / (2 * audioSeconds) : 0.0, 0, 'f', 2));
}

QString Probe::reconnectFigures() const
{
    QString longest = u"n/a"_s;
    if (m_droppedAt) {
        // Still cut off: the wait so far counts, and says so.
        const auto waiting =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::system().monotonicNow() - *m_droppedAt);
        // An open outage can outdo the finished ones: 800 ms before and 3000 ms waiting so far
        // prints 3000.
        longest = u"%1 (none since the last drop)"_s.arg(std::max(m_longestDropToAck, waiting).count());
    } else if (m_channelFailures > 0) {
        // Every drop has been followed by an archived chunk; without any channel failure the text
        // stays "n/a".
        longest = QString::number(m_longestDropToAck.count());
    }
    return u"  reconnects: %1 after %2 channel failures (%3 attempts failed); longest drop -> next acknowledgement ms: %4"_s
        .arg(m_reconnects)
        .arg(m_channelFailures)
        .arg(m_failedReconnects)
        .arg(longest);
}

} // namespace tavik::probe

/*
 * Runs a child server process and plays timed faults on it, measuring how long the client's
 * acknowledgements take to resume. start() has to come before run(), since the steps need the
 * process and its port. Single-shot timers then fire the steps: most go through post(), which
 * counts a fault only when its reply arrives, while restart() replaces the process itself. Drops
 * and the acknowledgement poll meet in m_dropAtMs, which noteDrop() sets and
 * watchAcknowledgements() clears, both timed on m_clock.
 */
#include "StandinFaultDriver.h"

#include "WaitUntil.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QTcpServer>

using namespace Qt::StringLiterals;

namespace tavik::test {

namespace {

constexpr qint64 audioDropPeriodMs = 10000;
constexpr qint64 subtitleDropAtMs = 15000;
constexpr qint64 ackHoldAtMs = 22000;
// From 22000 the hold lasts until about 37000, so the audio drop at 30000 falls inside it.
constexpr int ackHoldMs = 15000;
// Just before an audio drop, so that the reconnect after it meets the refusals.
constexpr qint64 refusalAtMs = 39500;
constexpr int refusalMs = 5000;
// A step is skipped within quietTailMs of the end, so the restart needs a meeting of at least
// 55000 ms.
constexpr qint64 restartAtMs = 52000;
// No fault this close to the end: the meeting finishes on channels that have come back.
constexpr qint64 quietTailMs = 3000;

// Binding to port 0 lets the system choose. The probe closes on return, which leaves the number
// free for the process to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

StandinFaultDriver::StandinFaultDriver(QString program, QString stateDirectory)
    : m_program(std::move(program)), m_stateDirectory(std::move(stateDirectory))
{
    m_ackWatch.setInterval(10);
    connect(&m_ackWatch, &QTimer::timeout, this, [this] { watchAcknowledgements(); });
    m_clock.start();
}

StandinFaultDriver::~StandinFaultDriver()
{
    stop();
    if (m_process) {
        m_process->kill();
        m_process->waitForFinished();
    }
}

bool StandinFaultDriver::start()
{
    m_port = freePort();
    if (!launch())
        return false;
    return waitUntil([&] { return m_process->property("listening").toBool(); }, 20000);
}

QUrl StandinFaultDriver::origin() const
{
    return QUrl(u"http://127.0.0.1:%1"_s.arg(m_port));
}

// Starts the process without waiting: a restart during the meeting must not stall the client's
// event loop. It is up once it says it listens.
bool StandinFaultDriver::launch()
{
    // Replaces the previous QProcess. The "listening" property lives on the process object, so a
    // new process starts without it.
    m_process = std::make_unique<QProcess>();
    QProcess *process = m_process.get();
    connect(process, &QProcess::readyReadStandardOutput, this, [process] {
        const QByteArray output = process->readAllStandardOutput();
        if (output.contains("listening on"))
            process->setProperty("listening", true);
    });
    connect(process, &QProcess::readyReadStandardError, this,
            [this, process] { m_errorOutput += process->readAllStandardError(); });
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
        // A kill() ends as CrashExit and is not recorded here; a process that exits by itself is,
        // even with code 0.
        if (process == m_process.get() && status == QProcess::NormalExit)
            m_failures << u"the stand-in exited with %1: %2"_s.arg(code).arg(
                QString::fromUtf8(m_errorOutput.right(500)));
    });
    process->start(m_program, {u"--port"_s, QString::number(m_port), u"--state-dir"_s, m_stateDirectory});
    if (!process->waitForStarted()) {
        m_failures << u"the stand-in did not start: "_s + process->errorString();
        return false;
    }
    return true;
}

void StandinFaultDriver::run(qint64 durationMs, AcknowledgedSequences acknowledged)
{
    m_acknowledged = std::move(acknowledged);
    // The baseline: sequences acknowledged before the run must not pass for an answer to the first
    // drop.
    m_lastAcknowledged = m_acknowledged();
    m_clock.restart();
    m_ackWatch.start();

    QList<Step> steps;
    // For 50000 ms this gives drops at 10000, 20000, 30000 and 40000. The restart at 52000 is then
    // left out by the tail check below, so `planned` ends at 7.
    for (qint64 at = audioDropPeriodMs; at < durationMs; at += audioDropPeriodMs)
        steps.append({at, [this] { dropAudio(); }});
    steps.append(
        {subtitleDropAtMs, [this] {
             post(QJsonObject{{u"drop_now"_s, QJsonObject{{u"channel"_s, u"subtitles"_s}, {u"style"_s, u"abort"_s}}}},
                  [this] {
                      ++m_figures.subtitleDrops;
                      noteDrop(); // the client reopens both channels
                  });
         }});
    steps.append({ackHoldAtMs, [this] {
                      post(QJsonObject{{u"hold_acks"_s, QJsonObject{{u"for_ms"_s, ackHoldMs}}}},
                           [this] { ++m_figures.ackHolds; });
                  }});
    steps.append(
        {refusalAtMs, [this] {
             post(QJsonObject{{u"refuse_upgrades"_s,
                               QJsonObject{{u"channel"_s, u"both"_s}, {u"status"_s, 503}, {u"for_ms"_s, refusalMs}}}},
                  [this] { ++m_figures.refusals; });
         }});
    steps.append({restartAtMs, [this] { restart(); }});

    for (const Step &step : std::as_const(steps)) {
        if (step.atMs > durationMs - quietTailMs)
            continue;
        ++m_figures.planned;
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, step.apply);
        timer->start(int(step.atMs));
        m_timers.append(timer);
    }
}

void StandinFaultDriver::stop()
{
    // Deleting the timers cancels steps that have not fired. Replies still under way are counted
    // when they finish, and a drop left open keeps ageing in figures().
    qDeleteAll(m_timers);
    m_timers.clear();
    m_ackWatch.stop();
}

void StandinFaultDriver::dropAudio()
{
    const QString style = m_nextDropCloses ? u"close"_s : u"abort"_s;
    // Switches when the script is sent, not when it succeeds, so a refused drop still uses up its
    // turn. The first drop is an abort, the second a close.
    m_nextDropCloses = !m_nextDropCloses;
    post(QJsonObject{{u"drop_now"_s, QJsonObject{{u"channel"_s, u"audio"_s}, {u"style"_s, style}}}}, [this] {
        ++m_figures.audioDrops;
        noteDrop();
    });
}

// Killed without warning, as a crash would end it; the new process reads the archive the old one
// left in the state folder.
void StandinFaultDriver::restart()
{
    m_process->kill();
    m_process->waitForFinished();
    // Noted before the launch, so the measured outage includes the time the new process takes to
    // come up.
    noteDrop();
    if (launch()) {
        ++m_figures.restarts;
        // No script is posted for a restart, so it adds to `applied` itself.
        ++m_figures.applied;
    }
}

void StandinFaultDriver::post(const QJsonObject &script, std::function<void()> applied)
{
    QNetworkRequest request(origin().resolved(QUrl(u"/_standin/script"_s)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    QNetworkReply *reply = m_network.post(request, QJsonDocument(script).toJson(QJsonDocument::Compact));
    connect(reply, &QNetworkReply::finished, this, [this, reply, script, applied = std::move(applied)] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Without an HTTP answer the attribute is empty and the status reads 0, so a lost
        // connection lands in the failures too.
        if (status == 200) {
            ++m_figures.applied;
            applied();
        } else
            m_failures << u"script %1 answered %2: %3"_s.arg(
                QString::fromUtf8(QJsonDocument(script).toJson(QJsonDocument::Compact)), QString::number(status),
                reply->errorString());
    });
}

// The oldest drop that no acknowledgement has followed yet is the one an outage is timed from.
void StandinFaultDriver::noteDrop()
{
    // Later drops leave the time alone: with drops at 10000 and 20000 and the next acknowledgement
    // at 23000, the outage is 13000, not 3000.
    if (!m_dropAtMs)
        m_dropAtMs = m_clock.elapsed();
}

void StandinFaultDriver::watchAcknowledgements()
{
    const QMap<QString, qint64> acknowledged = m_acknowledged();
    // A change for one source is enough to end the outage, even if the others stand still. The
    // poll runs every 10 ms, which limits how finely it is timed.
    if (acknowledged == m_lastAcknowledged)
        return;
    m_lastAcknowledged = acknowledged;
    if (m_dropAtMs) {
        m_figures.longestDropToAckMs = std::max(m_figures.longestDropToAckMs, m_clock.elapsed() - *m_dropAtMs);
        m_dropAtMs.reset();
    }
}

StandinFaultDriver::Figures StandinFaultDriver::figures() const
{
    Figures figures = m_figures;
    // An outage still open is reported apart, as longestDropToAckMs only takes in those that an
    // acknowledgement has ended.
    if (m_dropAtMs)
        figures.unansweredDropAgeMs = m_clock.elapsed() - *m_dropAtMs;
    return figures;
}

QJsonObject StandinFaultDriver::archive(const QString &meetingID)
{
    QNetworkRequest request(origin().resolved(QUrl(u"/_standin/meetings/"_s + meetingID + u"/archive"_s)));
    // Owned here rather than by deleteLater(), so the reply is also destroyed when the wait gives
    // up.
    std::unique_ptr<QNetworkReply> reply(m_network.get(request));
    if (!waitUntil([&] { return reply->isFinished(); }, 30000)) {
        m_failures << u"the archive did not come within 30 s"_s;
        return {};
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonDocument body = QJsonDocument::fromJson(reply->readAll());
    // A body that is not valid JSON parses to a null document, so it fails here even with status
    // 200.
    if (status != 200 || !body.isObject()) {
        m_failures << u"the archive answered %1: %2"_s.arg(QString::number(status), reply->errorString());
        return {};
    }
    return body.object();
}

} // namespace tavik::test

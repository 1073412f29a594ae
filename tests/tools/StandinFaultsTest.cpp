#include "AwaitTask.h"
#include "SendChunk.h"
#include "StandinBackend.h"
#include "StandinRealtime.h"
#include "SyntheticAudio.h"
#include "WaitUntil.h"

#include "core/backend/TavikClient.h"
#include "core/backend/WebSocketHandshakeError.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using standin::AudioChannelBehaviour;
using standin::DropStyle;
using standin::StandinBackend;
using standin::StandinRealtime;
using test::awaitTask;
using test::errorOf;
using test::waitUntil;

namespace {

struct HttpAnswer {
    int status = 0;
    QJsonObject body;
};

// One request to a test-only route, outside the client (which has no such operation).
HttpAnswer http(const QByteArray &method, const QUrl &url, const QByteArray &body = {})
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    waitUntil([&] { return reply->isFinished(); });
    // With no answer, or with a body that is not a JSON object, this gives status 0 or an empty
    // object, so a check of the status tells a failed request from an empty archive.
    HttpAnswer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      QJsonDocument::fromJson(reply->readAll()).object()};
    delete reply;
    return answer;
}

QUrl archiveUrl(const QUrl &origin, const QString &meetingID)
{
    return origin.resolved(QUrl(u"/_standin/meetings/"_s + meetingID + u"/archive"_s));
}

// Sends one 80 ms chunk of `source` with sequence `seq` (the first chunk is 1).
void sendChunk(const TavikClient &client, WebSocketChannel &channel, const QString &meeting, const QString &source,
               qint64 seq)
{
    // The times follow from seq: chunk 3 runs from (3 - 1) * 80 = 160 to 240 ms, so consecutive
    // numbers leave no gap between chunks.
    awaitTask(test::sendChunk(client, channel, meeting, source, test::speechLikePcm16(80), 16000, seq, (seq - 1) * 80,
                              seq * 80, 0));
}

// Returns exactly count messages in the order they arrive, or an empty list at once when count is
// 0. It goes on waiting while fewer have come, so count must match the chunks that were sent. The
// channel is held by reference and has to outlive the task.
QCoro::Task<std::vector<AudioStatusMessage>> statuses(WebSocketChannel &channel, int count)
{
    std::vector<AudioStatusMessage> received;
    while (int(received.size()) < count) {
        auto next = TavikClient::receiveAudioStatus(channel);
        received.push_back(co_await next);
    }
    co_return received;
}

// Members are built in declaration order and destroyed in reverse, so the client and the realtime
// object are gone before the backend they work with. Reordering the fields would change both
// orders.
class StandinFaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on against a
        // backend that has no port.
        ASSERT_TRUE(listening);
        meeting = backend.addMeeting();
    }

    StandinBackend backend;
    const bool listening = backend.listen(0); // before the client takes the origin
    StandinRealtime realtime{backend};
    TavikClient client{backend.origin(), std::nullopt, BackendNetworkRoute::direct};
    QString meeting;
};

} // namespace

TEST_F(StandinFaultsTest, DropsAChannelAfterFramesOrTimeWithAndWithoutACloseFrame)
{
    // A case uses one of the two triggers, and -1 marks the one it leaves unused.
    struct Case {
        const char *name;
        QString channel;
        int afterMessages;
        int afterMs;
        DropStyle style;
    };
    const Case cases[] = {
        {"audio aborted after 2 frames", u"audio"_s, 2, -1, DropStyle::abort},
        {"audio closed after 2 frames", u"audio"_s, 2, -1, DropStyle::closeFrame},
        {"audio aborted after 300 ms", u"audio"_s, -1, 300, DropStyle::abort},
        {"subtitles closed after 300 ms", u"subtitles"_s, -1, 300, DropStyle::closeFrame},
        {"subtitles aborted after 1 message", u"subtitles"_s, 1, -1, DropStyle::abort},
    };
    int drops = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<WebSocketChannel> channel;
        QElapsedTimer opened;
        if (c.channel == u"audio"_s) {
            AudioChannelBehaviour behaviour;
            behaviour.dropAfterMessages = c.afterMessages;
            behaviour.dropAfterMs = c.afterMs;
            behaviour.dropStyle = c.style;
            realtime.setAudioBehaviour(behaviour);
            // Timed from before the handshake: the stand-in's clock starts when its side is open,
            // which a loaded client may notice well after.
            opened.start();
            channel = awaitTask(client.audioSocket());
            // In the timed cases afterMessages is -1, so the loop does not run and the drop comes
            // without a single chunk. Both cases that count frames send chunks 1 and 2 again.
            for (int seq = 1; seq <= c.afterMessages; ++seq)
                sendChunk(client, *channel, meeting, u"mic"_s, seq);
        } else {
            standin::SubtitleChannelBehaviour behaviour;
            behaviour.dropAfterMessages = c.afterMessages;
            behaviour.dropAfterMs = c.afterMs;
            behaviour.dropStyle = c.style;
            realtime.setSubtitleBehaviour(behaviour);
            opened.start();
            channel = awaitTask(client.subtitleSocket(meeting));
            ASSERT_TRUE(waitUntil([&] { return realtime.openSubtitleChannels() == 1; }));
            if (c.afterMessages > 0)
                realtime.sendHeartbeat(meeting);
        }
        ASSERT_TRUE(waitUntil([&] { return !channel->isOpen(); }));
        if (c.afterMs > 0) {
            // The 20 ms of slack let a 300 ms drop pass from 280 ms on, so a timer that fires a
            // little early does not fail the case.
            EXPECT_GE(opened.elapsed(), c.afterMs - 20);
        }
        EXPECT_EQ(realtime.droppedChannels(), ++drops);
        // What was answered before the drop still arrives.
        if (c.channel == u"audio"_s && c.afterMessages > 0) {
            EXPECT_EQ(awaitTask(statuses(*channel, c.afterMessages)).back().type, u"archived"_s);
        }
        if (c.style == DropStyle::closeFrame) {
            EXPECT_EQ(channel->closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
        } else {
            EXPECT_NE(channel->closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
        }
        // A new channel gets the same behaviour: a fault that repeats while the client reconnects.
        realtime.setAudioBehaviour({});
        realtime.setSubtitleBehaviour({});
    }
    // The first of the two frame-counting audio cases archives chunks 1 and 2, and the second
    // sends the same numbers, which gives 2 entries and 2 duplicates. The other three cases send
    // no audio.
    EXPECT_EQ(backend.meeting(meeting)->archive.size(), 2u) << "chunks 1 and 2 of mic, kept once each";
    EXPECT_EQ(backend.meeting(meeting)->duplicates, 2);
}

TEST_F(StandinFaultsTest, RefusesUpgradesWith503ForAWhileThenAccepts)
{
    // Long enough for two handshakes on a loaded machine.
    constexpr int refusingMs = 3000;
    // This one call refuses audio and subtitle upgrades alike; the loop below tries one of each
    // while the refusal lasts.
    realtime.refuseUpgradesFor(QString(), 503, refusingMs);
    QElapsedTimer timer;
    timer.start();
    for (const bool audio : {true, false}) {
        const auto refused =
            errorOf<WebSocketHandshakeError>(audio ? client.audioSocket() : client.subtitleSocket(meeting));
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->statusCode(), 503);
    }
    // Shows that both refusals came inside the window. Without this check a slow run could pass
    // the end of the window before the wait below even begins.
    ASSERT_LT(timer.elapsed(), refusingMs);
    // The timer started after the refusal did, so 3050 ms on it lie past the end of the window,
    // with 50 ms to spare.
    waitUntil([&] { return timer.elapsed() > refusingMs + 50; });
    EXPECT_TRUE(awaitTask(client.audioSocket())->isOpen());
    EXPECT_TRUE(awaitTask(client.subtitleSocket(meeting))->isOpen());
}

TEST_F(StandinFaultsTest, WithholdsAndDelaysAcknowledgementsAndCountsDuplicates)
{
    std::unique_ptr<WebSocketChannel> audio = awaitTask(client.audioSocket());
    int acks = 0;
    // Counts text frames at the socket, so the test can observe that no acknowledgement has come,
    // which a pending receiveAudioStatus could not tell it. The connection ends with the channel
    // object, so the channel opened later in this test is not counted.
    const auto count = [&](WebSocketChannel &channel) {
        QObject::connect(&channel.socket(), &QWebSocket::textMessageReceived, &channel, [&acks] { ++acks; });
    };
    count(*audio);

    // Until released: the chunk is archived at once, its acknowledgement waits.
    realtime.holdAcknowledgements();
    sendChunk(client, *audio, meeting, u"mic"_s, 1);
    ASSERT_TRUE(waitUntil([&] { return backend.meeting(meeting)->archive.size() == 1; }));
    // A timeout is the expected result here: 300 ms pass without an acknowledgement although the
    // chunk is already archived.
    EXPECT_FALSE(waitUntil([&] { return acks > 0; }, 300));
    realtime.releaseAcknowledgements();
    ASSERT_TRUE(waitUntil([&] { return acks == 1; }));

    // For a while.
    QElapsedTimer timer;
    timer.start();
    // This hold ends by itself after 400 ms. The timer starts before the hold, so the measured
    // time covers all of it, and the limit of 390 leaves a little slack.
    realtime.holdAcknowledgements(400);
    sendChunk(client, *audio, meeting, u"mic"_s, 2);
    ASSERT_TRUE(waitUntil([&] { return acks == 2; }));
    EXPECT_GE(timer.elapsed(), 390);

    // Held acknowledgements of a dropped channel are lost; the resent chunk is a duplicate.
    realtime.holdAcknowledgements();
    sendChunk(client, *audio, meeting, u"mic"_s, 3);
    // The drop must come after the chunk is archived. Otherwise the resend of number 3 could be
    // its first arrival and would not count as a duplicate.
    ASSERT_TRUE(waitUntil([&] { return backend.meeting(meeting)->archive.size() == 3; }));
    realtime.dropChannels(u"audio"_s, DropStyle::abort);
    ASSERT_TRUE(waitUntil([&] { return !audio->isOpen(); }));
    // Lifts the hold once the old channel has closed. Left in place, it would also hold the
    // acknowledgements that the next channel waits for.
    realtime.releaseAcknowledgements();

    AudioChannelBehaviour delayed;
    delayed.ackDelayMs = 300;
    realtime.setAudioBehaviour(delayed);
    audio = awaitTask(client.audioSocket());
    // Restarted after the handshake, so the measured time holds just the sending and the 300 ms
    // acknowledgement delay.
    timer.restart();
    sendChunk(client, *audio, meeting, u"mic"_s, 3);
    sendChunk(client, *audio, meeting, u"system"_s, 1);
    const std::vector<AudioStatusMessage> acked = awaitTask(statuses(*audio, 2));
    EXPECT_GE(timer.elapsed(), 290);
    EXPECT_EQ(acked[0].type, u"archived"_s);
    // Chunk 3 was archived before the drop, and its resend is still answered as archived, so a
    // client that lost the first answer gets one after all.
    EXPECT_EQ(acked[0].seq, 3);

    const HttpAnswer archive = http("GET", archiveUrl(backend.origin(), meeting));
    ASSERT_EQ(archive.status, 200);
    // Only mic 3 was sent twice, so the meeting and the mic source both report 1 duplicate while
    // the mic keeps 3 chunks.
    EXPECT_EQ(archive.body.value(u"duplicates"_s).toInteger(), 1);
    const QJsonObject mic = archive.body.value(u"sources"_s).toObject().value(u"mic"_s).toObject();
    EXPECT_EQ(mic.value(u"chunks"_s).toInteger(), 3);
    EXPECT_EQ(mic.value(u"last_seq"_s).toInteger(), 3);
    EXPECT_EQ(mic.value(u"duplicates"_s).toInteger(), 1);
    EXPECT_TRUE(mic.value(u"missing"_s).toArray().isEmpty());
    EXPECT_EQ(archive.body.value(u"sources"_s).toObject().value(u"system"_s).toObject().value(u"chunks"_s).toInteger(),
              1);
    const QJsonArray chunks = archive.body.value(u"chunks"_s).toArray();
    // The four entries are mic 1, 2 and 3 and system 1. Index 2 is mic 3, which carries the
    // duplicate and ends at 3 * 80 = 240 ms.
    ASSERT_EQ(chunks.size(), 4);
    EXPECT_EQ(chunks[2].toObject().value(u"duplicates"_s).toInteger(), 1);
    EXPECT_EQ(chunks[2].toObject().value(u"end_ms"_s).toInteger(), 240);
    EXPECT_EQ(chunks[2].toObject().value(u"seq"_s).toInteger(), 3);
    EXPECT_EQ(http("GET", archiveUrl(backend.origin(), u"meeting-404"_s)).status, 404);
}

namespace {

// The stand-in as its own process, so that it can be killed and started again.
class StandinProcess {
public:
    // Returns true once the process has printed that it is listening, so the caller can connect
    // right away. The output is collected over several reads because the line may arrive in
    // pieces. Returns false when 10 seconds pass without new output or when the process ends
    // first.
    bool start(const QStringList &arguments)
    {
        // Forwarding the error channel shows the process's messages in the test's own output and
        // leaves standard output for the search below.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(TAVIK_STANDIN_PATH), arguments);
        while (m_process.waitForReadyRead(10000)) {
            m_output += m_process.readAllStandardOutput();
            if (m_output.contains("listening on"))
                return true;
        }
        return false;
    }
    // Ends the process without giving it a chance to save anything, so only what it has already
    // stored can survive. Waiting for the exit matters because the next process needs the same
    // port. The destructor may call this again on a process that has already ended, which has no
    // effect.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    ~StandinProcess() { kill(); }

private:
    QProcess m_process;
    QByteArray m_output;
};

// Lets the system pick a port by binding port 0, and gives it up when probe is destroyed on
// return. The number has to be known in advance because both processes and the client use the same
// one.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

TEST(StandinRestartTest, AKilledStandinStartedAgainOnItsPortKeepsItsArchive)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString scriptPath = dir.filePath(u"script.json"_s);
    {
        // The inner scope closes the file, which flushes the script before the first process reads
        // it.
        QFile script(scriptPath);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // With times at 1 the first audio upgrade is refused and the second one succeeds.
        script.write(R"({"refuse_upgrades": {"channel": "audio", "status": 503, "times": 1}})");
    }
    const quint16 port = freePort();
    // Both processes get these arguments, and the shared state directory is what carries the
    // archive across. The script is added for the first process only, so the second starts without
    // a refusal.
    const QStringList arguments{u"--port"_s, QString::number(port), u"--state-dir"_s, dir.filePath(u"state"_s)};
    const QUrl origin(u"http://127.0.0.1:%1"_s.arg(port));
    const TavikClient client(origin, std::nullopt, BackendNetworkRoute::direct);

    auto first = std::make_unique<StandinProcess>();
    ASSERT_TRUE(first->start(QStringList(arguments) << u"--script"_s << scriptPath));
    const QString meeting = awaitTask(client.createMeeting(u"auto"_s, u"zh"_s));
    const auto refused = errorOf<WebSocketHandshakeError>(client.audioSocket());
    ASSERT_TRUE(refused) << "the start-up script refuses the first upgrade";
    EXPECT_EQ(refused->statusCode(), 503);
    {
        const std::unique_ptr<WebSocketChannel> audio = awaitTask(client.audioSocket());
        for (int seq = 1; seq <= 3; ++seq)
            sendChunk(client, *audio, meeting, u"mic"_s, seq);
        sendChunk(client, *audio, meeting, u"system"_s, 1);
        awaitTask(statuses(*audio, 4));
        first->kill();
    }

    StandinProcess second;
    ASSERT_TRUE(second.start(arguments));
    HttpAnswer archive = http("GET", archiveUrl(origin, meeting));
    ASSERT_EQ(archive.status, 200);
    EXPECT_EQ(archive.body.value(u"sources"_s).toObject().value(u"mic"_s).toObject().value(u"chunks"_s).toInteger(), 3);
    EXPECT_EQ(archive.body.value(u"sources"_s).toObject().value(u"system"_s).toObject().value(u"chunks"_s).toInteger(),
              1);
    // The client from before the restart is used again, which works because the origin has not
    // changed.
    EXPECT_TRUE(awaitTask(client.meetingExists(meeting)));

    // The client resends what it was not sure of and goes on; nothing is lost or counted twice
    // silently.
    {
        const std::unique_ptr<WebSocketChannel> audio = awaitTask(client.audioSocket());
        // Number 3 survived the kill, so this resend is a duplicate, while number 4 is new. The
        // archive then holds 4 mic chunks and 1 duplicate.
        sendChunk(client, *audio, meeting, u"mic"_s, 3);
        sendChunk(client, *audio, meeting, u"mic"_s, 4);
        awaitTask(statuses(*audio, 2));
    }
    awaitTask(client.finishMeeting(meeting, {{u"mic"_s, 4}, {u"system"_s, 1}}, false));
    archive = http("GET", archiveUrl(origin, meeting));
    EXPECT_EQ(archive.body.value(u"duplicates"_s).toInteger(), 1);
    EXPECT_EQ(archive.body.value(u"sources"_s).toObject().value(u"mic"_s).toObject().value(u"chunks"_s).toInteger(), 4);
    EXPECT_TRUE(archive.body.value(u"finished"_s).toBool());
    EXPECT_EQ(archive.body.value(u"last_sequences"_s).toObject().value(u"mic"_s).toInteger(), 4);
    EXPECT_NE(awaitTask(client.createMeeting(u"auto"_s, u"zh"_s)), meeting) << "identifiers are never reused";

    // Scripts reach the running process too; a faulty one is refused whole.
    EXPECT_EQ(http("POST", origin.resolved(QUrl(u"/_standin/script"_s)),
                   R"({"refuse_upgrades": {"channel": "subtitles"}, "bogus": 1})")
                  .status,
              400);
    // The refused script also held a valid refusal of subtitle upgrades. That this upgrade
    // succeeds shows that no part of the script took effect.
    EXPECT_TRUE(awaitTask(client.subtitleSocket(meeting))->isOpen());
    EXPECT_EQ(http("POST", origin.resolved(QUrl(u"/_standin/script"_s)),
                   R"({"refuse_upgrades": {"channel": "subtitles", "status": 502}})")
                  .status,
              200);
    const auto scripted = errorOf<WebSocketHandshakeError>(client.subtitleSocket(meeting));
    ASSERT_TRUE(scripted);
    EXPECT_EQ(scripted->statusCode(), 502);
}

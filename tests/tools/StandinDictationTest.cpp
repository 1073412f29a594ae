#include "StandinDictation.h"
#include "AwaitTask.h"
#include "StandinBackend.h"
#include "StandinDictationGateway.h"
#include "WaitUntil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebSocket>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik::standin;
using namespace tavik::test;

namespace {

// Builds one audio frame as compact JSON with the PCM bytes in padded base64. Neither seq nor the
// length is checked, so the rows below can use it for frames that break the rules.
QByteArray audio(qint64 seq, const QByteArray &pcm)
{
    return QJsonDocument(
               QJsonObject{{u"type"_s, u"audio"_s}, {u"seq"_s, seq}, {u"pcm16"_s, QString::fromLatin1(pcm.toBase64())}})
        .toJson(QJsonDocument::Compact);
}

// A WebSocket client that keeps what the service says.
struct Client {
    // The handler is connected before the socket opens, so the first event cannot be missed. It
    // captures this, so the client must stay where it was built.
    explicit Client(const QUrl &url, const QByteArray &key = {})
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [this](const QString &text) {
            events.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        QNetworkRequest request(url);
        // Without a key no Authorization header is sent at all, which the refusal case in the
        // gateway test relies on.
        if (!key.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + key);
        socket.open(request);
    }
    // Counts all events since the connection opened, not just new ones: after the ready event,
    // waiting for one reply means passing 2.
    bool waitForEvents(qsizetype count)
    {
        return waitUntil([&] { return events.size() >= count; }, 30000);
    }

    QWebSocket socket;
    QList<QJsonObject> events;
};

// The violation text is a fragment, matched with contains() against both the error message and the
// recorded entry.
struct ViolationRow {
    const char *name;
    std::function<void(QWebSocket &)> send;
    QString violation;
};

class StandinDictationViolationTest : public ::testing::TestWithParam<ViolationRow> {};

TEST_P(StandinDictationViolationTest, RecordsAndAnswersEachViolation)
{
    // Each row gets its own service, so the stream and violation counts below start from zero.
    StandinDictation dictation;
    ASSERT_TRUE(dictation.listen());
    Client client(QUrl(u"ws://127.0.0.1:%1/ws/dictation?protocol=2"_s.arg(dictation.port())));
    ASSERT_TRUE(client.waitForEvents(1));
    // Compares the whole object, so an extra field in the ready event would fail here too.
    EXPECT_EQ(client.events.front(), (QJsonObject{{u"type"_s, u"ready"_s}, {u"protocol"_s, 2}}));
    GetParam().send(client.socket);
    ASSERT_TRUE(client.waitForEvents(2));
    EXPECT_EQ(client.events.back().value(u"type"_s).toString(), u"error"_s);
    EXPECT_TRUE(client.events.back().value(u"message"_s).toString().contains(GetParam().violation));
    ASSERT_EQ(dictation.streams().size(), 1u);
    const QStringList violations = dictation.streams().front()->violations;
    // Exactly one entry is expected: a bad frame must not be recorded twice or set off a second
    // complaint.
    ASSERT_EQ(violations.size(), 1);
    EXPECT_TRUE(violations.front().contains(GetParam().violation)) << violations.front().toStdString();
}

// Each row is correct apart from the rule it breaks. The binary row, for example, carries a due
// seq and an accepted length, so only the frame type can be at fault.
INSTANTIATE_TEST_SUITE_P(
    Frames, StandinDictationViolationTest,
    ::testing::Values(
        ViolationRow{"binary", [](QWebSocket &s) { s.sendBinaryMessage(audio(1, QByteArray(6400, '\0'))); },
                     u"binary frame"_s},
        ViolationRow{"notAnObject", [](QWebSocket &s) { s.sendTextMessage(u"[1]"_s); }, u"not a JSON object"_s},
        ViolationRow{"seqGap",
                     [](QWebSocket &s) { s.sendTextMessage(QString::fromUtf8(audio(2, QByteArray(64, '\0')))); },
                     u"seq 2 where 1 was due"_s},
        ViolationRow{"seqNotInteger",
                     [](QWebSocket &s) { s.sendTextMessage(uR"({"type":"audio","seq":1.5,"pcm16":"AAA="})"_s); },
                     u"seq is not an integer"_s},
        ViolationRow{"unpadded",
                     [](QWebSocket &s) {
                         // AAE is three characters, where padded base64 needs a multiple of four.
                         // With its padding, AAE= would decode to two bytes, an even count, so the
                         // missing sign is the one thing wrong.
                         s.sendTextMessage(
                             uR"({"type":"audio","seq":1,"pcm16":"AAAA"})"_s.replace(u"AAAA"_s, u"AAE"_s));
                     },
                     u"padded base64"_s},
        ViolationRow{"oddBytes",
                     [](QWebSocket &s) { s.sendTextMessage(QString::fromUtf8(audio(1, QByteArray(3, '\0')))); },
                     u"3 bytes"_s},
        ViolationRow{"tooLong",
                     [](QWebSocket &s) { s.sendTextMessage(QString::fromUtf8(audio(1, QByteArray(6402, '\0')))); },
                     u"6402 bytes"_s},
        ViolationRow{"afterFinish",
                     [](QWebSocket &s) {
                         // The audio frame carries seq 1, which would be due on a fresh stream, so
                         // its place after finish is what gets refused.
                         s.sendTextMessage(uR"({"type":"finish"})"_s);
                         s.sendTextMessage(QString::fromUtf8(audio(1, QByteArray(64, '\0'))));
                     },
                     u"after finish"_s}),
    [](const ::testing::TestParamInfo<ViolationRow> &info) { return std::string(info.param.name); });

TEST(StandinDictationTest, TheGatewayListsStreamsBehindTheBackendsKey)
{
    StandinBackend backend(u"tk-standin"_s);
    StandinDictation dictation;
    // The gateway is mounted before the backend listens, so the dictation routes exist when the
    // first client connects.
    mountDictationGateway(backend, dictation);
    ASSERT_TRUE(backend.listen());
    const QString ws = u"ws://127.0.0.1:%1/dictation/ws/dictation?protocol=2"_s.arg(backend.port());

    // No key is given, so the connection must end without even a ready event.
    Client refused(QUrl{ws});
    EXPECT_TRUE(waitUntil([&] { return refused.socket.state() == QAbstractSocket::UnconnectedState; }, 30000));
    EXPECT_TRUE(refused.events.isEmpty());

    Client client(QUrl{ws}, "tk-standin");
    ASSERT_TRUE(client.waitForEvents(1));
    for (qint64 seq = 1; seq <= 5; ++seq)
        client.socket.sendTextMessage(QString::fromUtf8(audio(seq, QByteArray(6400, '\x10'))));
    client.socket.sendTextMessage(uR"({"type":"finish"})"_s);
    // A second heard: draft and segment; then processing and the final.
    ASSERT_TRUE(client.waitForEvents(5));
    EXPECT_EQ(client.events[1].value(u"type"_s).toString(), u"draft"_s);
    // Five frames of 6400 bytes make 32000 bytes, reported as one second. Bytes of 0x10 give
    // 16-bit samples of 0x1010, or 4112; against a full scale of 32768 that is about 0.125, hence
    // -18 dBFS.
    EXPECT_EQ(client.events[2].value(u"committed"_s).toString(), u"听写替身：0.0–1.0 秒，-18 dBFS。"_s);
    EXPECT_EQ(client.events[3].value(u"type"_s).toString(), u"processing"_s);
    EXPECT_EQ(client.events[4].value(u"type"_s).toString(), u"final"_s);
    client.socket.close(QWebSocketProtocol::CloseCodeGoingAway);
    // The close reaches the service asynchronously, so the listing is requested only once the code
    // has been recorded.
    ASSERT_TRUE(waitUntil([&] { return dictation.streams().front()->closeCode.has_value(); }, 30000));

    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(u"http://127.0.0.1:%1/_standin/dictation/streams"_s.arg(backend.port())));
    request.setRawHeader("Authorization", "Bearer tk-standin");
    QNetworkReply *reply = manager.get(request);
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }, 30000));
    const QJsonObject stream =
        QJsonDocument::fromJson(reply->readAll()).object().value(u"streams"_s).toArray().at(0).toObject();
    reply->deleteLater();
    // The finish message is not counted as a frame.
    EXPECT_EQ(stream.value(u"frames"_s).toInteger(), 5);
    EXPECT_DOUBLE_EQ(stream.value(u"seconds"_s).toDouble(), 1.0);
    EXPECT_TRUE(stream.value(u"finished"_s).toBool());
    // 1001 is the number behind CloseCodeGoingAway, so the client's own code must come through the
    // gateway unchanged.
    EXPECT_EQ(stream.value(u"close_code"_s).toInt(), 1001);
    EXPECT_TRUE(stream.value(u"violations"_s).toArray().isEmpty());
}

} // namespace

#include "AwaitTask.h"
#include "LogCapture.h"
#include "Segments.h"
#include "StandinBackend.h"

#include "core/backend/TavikClient.h"
#include "core/backend/TavikClientError.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using tavik::standin::ScriptedAnswer;
using tavik::standin::StandinBackend;
using tavik::test::awaitTask;

namespace {

class SpeakerEndpointsTest : public ::testing::Test {
protected:
    // The order matters: the client needs the origin of a listening backend, and the segment needs
    // its meeting's id.
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen(0));
        // Assigns through the reference, replacing the placeholder client held in clientHolder.
        client = TavikClient(backend.origin(), std::nullopt, BackendNetworkRoute::direct);
        meetingID = backend.addMeeting();
        segmentID = backend.addSegment(meetingID, test::segment({.source = u"system"_s}));
    }

    // Sets what the server claims to support. Both members are removed from the default body
    // first, so an undefined value means the member is missing altogether, which differs from
    // false or null.
    void setCapability(const QJsonValue &corrections, const QJsonValue &memory)
    {
        QJsonObject body = StandinBackend::defaultHealthBody();
        body.remove(u"manual_speaker_corrections"_s);
        body.remove(u"speaker_memory"_s);
        if (!corrections.isUndefined())
            body.insert(u"manual_speaker_corrections"_s, corrections);
        if (!memory.isUndefined())
            body.insert(u"speaker_memory"_s, memory);
        backend.setHealthBody(body);
    }

    void answer(const QByteArray &method, const QString &path, const QByteArray &body)
    {
        ScriptedAnswer scripted;
        scripted.status = 200;
        scripted.body = body;
        backend.script(method, path, scripted);
    }

    // The received requests as method and target, in order, for example "GET /health".
    QStringList paths() const
    {
        QStringList list;
        for (const auto &request : backend.received())
            list.append(QString::fromLatin1(request.method + ' ' + request.target));
        return list;
    }

    StandinBackend backend;
    // The client has to exist before SetUp knows the backend's address, so a placeholder with an
    // empty URL is built here. clientHolder owns it and must stay declared before client, whose
    // initialiser fills it.
    std::optional<TavikClient> clientHolder;
    TavikClient &client = clientHolder.emplace(QUrl(), std::nullopt, BackendNetworkRoute::direct);
    QString meetingID;
    qint64 segmentID = 0;
};

// Runs the task to its end and returns the exception's text, or "<no error>" on success, so
// success cannot be mistaken for an error with an empty text. The task's result is dropped.
template<typename Task>
QString failureText(Task task)
{
    try {
        awaitTask(std::move(task));
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return u"<no error>"_s;
}

// Undefined and not null: setCapability would insert a null as a real member.
const QJsonValue absent(QJsonValue::Undefined);
// The one combination in the probe table that turns voice memory on: enabled together with this
// exact profile.
const QJsonObject explicitMemory{{u"enabled"_s, true}, {u"profile"_s, u"explicit-sample-v1"_s}};

} // namespace

// Takes one remembered person from enrolment to deletion. The steps build on each other, since the
// id the server assigns in the first is used by all that follow.
TEST_F(SpeakerEndpointsTest, VoiceLibraryRoundTrip)
{
    test::LogCapture logs;
    awaitTask(client.rememberVoice(segmentID, u"李雷"_s, std::nullopt));
    EXPECT_EQ(backend.received().back().body, R"({"display_name":"李雷"})") << "no person_id member at all";
    EXPECT_TRUE(logs.contains(u"voice explicitly enrolled segment="_s + QString::number(segmentID)));

    SpeakerMemoryLibrary library = awaitTask(client.speakerMemoryLibrary());
    ASSERT_EQ(library.people.size(), 1u);
    EXPECT_TRUE(library.enabled);
    // Copied out, because library is overwritten further down.
    const QString personID = library.people[0].id;

    // Passing the id adds a sample to the existing person instead of creating a second one, which
    // is why the library later shows one person with a count of 2.
    awaitTask(client.rememberVoice(segmentID, u"李雷"_s, personID));
    awaitTask(client.renameRememberedPerson(personID, u"Li Lei"_s));
    EXPECT_EQ(backend.received().back().body, R"({"display_name":"Li Lei"})");
    library = awaitTask(client.speakerMemoryLibrary());
    EXPECT_EQ(library.people, (std::vector<RememberedPerson>{{personID, u"Li Lei"_s, 2}}));

    const SpeakerMemoryDiagnosis diagnosis = awaitTask(client.speakerMemoryDiagnosis(segmentID));
    // The diagnosis gives the segment's label, still A, and not the remembered name Li Lei.
    EXPECT_EQ(diagnosis.current_speaker, u"A"_s);
    ASSERT_EQ(diagnosis.decisions.size(), 1u);

    awaitTask(client.forgetPerson(personID));
    EXPECT_TRUE(logs.contains(u"voice person deleted id="_s + personID));
    EXPECT_TRUE(awaitTask(client.speakerMemoryLibrary()).people.empty());
}

TEST_F(SpeakerEndpointsTest, SpeakersAndTranslation)
{
    test::LogCapture logs;
    const Segment retried = awaitTask(client.retrySegmentTranslation(segmentID));
    EXPECT_EQ(retried.id, segmentID);
    EXPECT_TRUE(logs.contains(u"manual translation retry completed segment="_s + QString::number(segmentID)
                              + u" retried=true"_s));

    awaitTask(client.renameSpeakers(meetingID, {{u"A"_s, u"Alice"_s}}));
    EXPECT_EQ(backend.received().back().body, R"({"mapping":{"A":"Alice"}})");
    EXPECT_TRUE(logs.contains(u"renamed meeting speakers id="_s + meetingID + u" count=1"_s));

    const Segment corrected = awaitTask(client.updateSpeaker(segmentID, u"Bob"_s));
    EXPECT_EQ(corrected.speaker, u"Bob"_s);
    // Read directly from the server's data, so the change is shown to be stored and not just
    // echoed in the answer.
    EXPECT_EQ(backend.meeting(meetingID)->segments[0].speaker, u"Bob"_s);

    // The scripted answer is a valid segment with the wrong id. The client has to compare ids, or
    // the caller would apply another sentence's speaker to this one.
    answer("PATCH", u"/segments/*/speaker"_s,
           QJsonDocument(
               QJsonObject{{u"segment"_s,
                            test::segment({.id = segmentID + 1, .meeting_id = meetingID, .speaker = u"B"_s}).toJson()}})
               .toJson());
    EXPECT_TRUE(failureText(client.updateSpeaker(segmentID, u"Bob"_s))
                    .endsWith(u"Speaker update returned a different segment"_s));
}

// Runs three calls against different health answers. Corrections and voice memory are judged
// separately: a server may allow one and lack the other, and each failure has its own text.
TEST_F(SpeakerEndpointsTest, CapabilityProbe)
{
    const QString correctionText = u"当前服务端尚未支持单句说话人更正，请先更新服务端"_s;
    const QString memoryText = u"当前服务端未启用声纹记忆，需要密钥认证和 CampPlus 实时归属"_s;
    struct Row {
        const char *name;
        QJsonValue corrections;
        QJsonValue memory;
        QString update; // failure text of updateSpeaker, empty when it passes the probe
        QString library; // "enabled", "disabled" or a failure text
        QString remember; // failure text of rememberVoice, empty when it passes the probe
    };
    // Memory that is missing or switched off gives a disabled library without an error, while
    // memory that is enabled with no profile or an unknown one is an error. rememberVoice fails in
    // both situations.
    const Row rows[] = {
        {"nothing", absent, absent, correctionText, u"disabled"_s, memoryText},
        {"corrections false", false, QJsonObject{{u"enabled"_s, false}}, correctionText, u"disabled"_s, memoryText},
        {"memory without profile", true, QJsonObject{{u"enabled"_s, true}}, {}, memoryText, memoryText},
        {"other profile", true, QJsonObject{{u"enabled"_s, true}, {u"profile"_s, u"v0"_s}}, {}, memoryText, memoryText},
        {"explicit samples", true, explicitMemory, {}, u"enabled"_s, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        setCapability(row.corrections, row.memory);

        // Cleared before each call, so that paths() lists the requests of that call alone.
        backend.clearReceived();
        const QString update = failureText(client.updateSpeaker(segmentID, u"C"_s));
        EXPECT_EQ(row.update.isEmpty() ? u"<no error>"_s : row.update, update);
        if (!row.update.isEmpty()) {
            EXPECT_EQ(paths(), QStringList{u"GET /health"_s}) << "nothing after the probe";
        }

        backend.clearReceived();
        if (row.library == u"enabled"_s || row.library == u"disabled"_s) {
            EXPECT_EQ(awaitTask(client.speakerMemoryLibrary()).enabled, row.library == u"enabled"_s);
            // A disabled library is answered from the probe, with no request for the library
            // itself.
            if (row.library == u"disabled"_s) {
                EXPECT_EQ(paths(), QStringList{u"GET /health"_s});
            }
        } else {
            EXPECT_EQ(failureText(client.speakerMemoryLibrary()), row.library);
        }

        backend.clearReceived();
        const QString remember = failureText(client.rememberVoice(segmentID, u"Z"_s, std::nullopt));
        EXPECT_EQ(row.remember.isEmpty() ? u"<no error>"_s : row.remember, remember);
    }

    // A memory object without enabled is malformed, not disabled. It must fail to decode, and the
    // error's path must name the missing member.
    setCapability(true, QJsonObject{{u"profile"_s, u"explicit-sample-v1"_s}});
    try {
        awaitTask(client.speakerMemoryLibrary());
        ADD_FAILURE() << "a memory without enabled must not decode";
    } catch (const JsonDecodingError &error) {
        EXPECT_EQ(error.path(), u"speaker_memory.enabled"_s);
    }
}

// After an enrolment the client compares the answer with what it asked for, so that a voice is not
// filed under the wrong person unnoticed.
TEST_F(SpeakerEndpointsTest, EnrollmentAnswerMustMatch)
{
    const auto enrolled = [](const QString &person, const QString &sample, const QString &name) {
        return QJsonDocument(QJsonObject{{u"person_id"_s, person}, {u"sample_id"_s, sample}, {u"display_name"_s, name}})
            .toJson();
    };
    const QString mismatch = u"Voice enrollment returned a different identity"_s;
    struct Row {
        const char *name;
        // Empty when enrolling a new person. The server then chooses the id, and any non-empty one
        // is accepted, such as p9 in the last row.
        std::optional<QString> personID;
        QByteArray answer;
        bool accepted;
    };
    // Names are compared by Unicode equivalence: ë as one character equals e followed by U+0308,
    // so that row passes, while the plain Zoe is a different name and fails.
    const Row rows[] = {
        {"same person", u"p1"_s, enrolled(u"p1"_s, u"s1"_s, u"Zoë"_s), true},
        {"other person", u"p1"_s, enrolled(u"p2"_s, u"s1"_s, u"Zoë"_s), false},
        {"empty sample", u"p1"_s, enrolled(u"p1"_s, u""_s, u"Zoë"_s), false},
        {"empty person", std::nullopt, enrolled(u""_s, u"s1"_s, u"Zoë"_s), false},
        {"other name", std::nullopt, enrolled(u"p9"_s, u"s1"_s, u"Zoe"_s), false},
        {"canonically equal name", std::nullopt, enrolled(u"p9"_s, u"s1"_s, u"Zoe\u0308"_s), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        answer("POST", u"/segments/*/speaker-memory"_s, row.answer);
        const QString text = failureText(client.rememberVoice(segmentID, u"Zoë"_s, row.personID));
        if (row.accepted)
            EXPECT_EQ(text, u"<no error>"_s);
        else
            EXPECT_TRUE(text.endsWith(mismatch)) << text.toStdString();
    }
}

/*
 * Pins down the JSON form of the records exchanged with the backend, without any network. Bodies
 * are decoded from literal bytes, and the tests check the resulting values or, through failureOf,
 * the kind of error and the path of the member at fault. Several records are also encoded and
 * decoded again, or compared byte for byte, so that both directions agree. Some tests edit the
 * shared segment text or pick table rows by index, so the exact text and the row order matter.
 */
#include "core/backend/AudioStatusMessage.h"
#include "core/backend/FinalizationStatus.h"
#include "core/backend/MeetingRequests.h"
#include "core/backend/MeetingSummary.h"
#include "core/backend/SpeakerMemoryDiagnosis.h"
#include "core/backend/SpeakerRequests.h"
#include "core/backend/SubtitleMessage.h"
#include "core/backend/SummaryMetrics.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

using C = JsonDecodingError::Case;

// The members of a valid segment without the braces, so that tests can add to them. Later tests
// replace exact pieces such as "id":7 or "start_ms":0 in this text; if it changes, those
// replacements silently do nothing.
const QByteArray segmentFields =
    R"("id":7,"meeting_id":"m1","source":"mic","speaker":"A","text":"hi","translation":"","start_ms":0,)"
    R"("end_ms":900,"confidence":0.9)";

// Puts the braces around the shared members, with `extra` at the end. For example, "type":null
// gives a body that ends in ,"type":null}.
QByteArray segmentWith(const QByteArray &extra)
{
    QByteArray body = "{" + segmentFields;
    if (!extra.isEmpty())
        body += "," + extra;
    return body + "}";
}

// Runs `decode` and returns the failure's case and path, or nothing when it decoded.
template<typename F>
std::optional<std::pair<C, QString>> failureOf(F decode)
{
    // Only JsonDecodingError is caught. Another exception passes through and fails the test, so it
    // cannot be mistaken for a decoding failure.
    try {
        decode();
    } catch (const JsonDecodingError &error) {
        return std::pair{error.kind(), error.path()};
    }
    // An empty result never equals an expected pair, so a body that decodes by mistake fails the
    // comparison.
    return std::nullopt;
}

} // namespace

// The type member alone picks the alternative. A missing, null or non-string type means a segment,
// the known names have their own records, and every other string is an event, even "segment".
TEST(SubtitleMessage, SortsByTypeMember)
{
    struct Row {
        const char *name;
        QByteArray bytes;
        std::size_t alternative; // index in SubtitleMessage
    };
    const Row rows[] = {
        {"heartbeat ignores the rest", R"({"type":"heartbeat","id":"not a number"})", 4},
        {"segment with type null", segmentWith(R"("type":null)"), 0},
        {"segment with numeric type", segmentWith(R"("type":5)"), 0},
        {"event", R"({"type":"translation_delayed","meeting_id":"m","segment_id":3,"code":"c","message":"late"})", 1},
        {"unknown type is an event", R"({"type":"segment","meeting_id":"m","segment_id":3,"code":"c","message":"x"})",
         1},
        {"preview",
         R"({"type":"preview","meeting_id":"m","source":"system","seq":1,"revision":2,"provider_revision":3,)"
         R"("text":"t","translation":"","start_ms":0,"end_ms":5,"final":false})",
         2},
        {"preview error without seq",
         R"({"type":"preview_error","meeting_id":"m","source":"mic","code":"c","message":"m"})", 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decodeSubtitleMessage(row.bytes).index(), row.alternative);
    }

    // Row 6 is the preview error at the end of the table, so a row added before it would shift the
    // index. It leaves out seq and revision, which must come back as nullopt rather than 0.
    const auto preview = std::get<SubtitlePreviewEvent>(decodeSubtitleMessage(rows[6].bytes));
    EXPECT_EQ(preview.seq, std::nullopt);
    EXPECT_EQ(preview.revision, std::nullopt);
}

// Once the type has picked a record, a body that does not fit it is an error; no other alternative
// is tried.
TEST(SubtitleMessage, FailuresDoNotFallBack)
{
    struct Row {
        const char *name;
        QByteArray bytes;
        C kind;
        QString path;
    };
    // An empty object has no type, is taken as a segment and so lacks id first. "Preview" with a
    // capital is an unknown name, hence an event that lacks message. The row with a null
    // translation first removes the valid one, so the key does not appear twice. A negative timing
    // value is reported under timing.speech_to_text_ms even when another member holds it, and
    // types are checked before signs.
    const Row rows[] = {
        {"not JSON", "{", C::invalidJson, {}},
        {"top-level string", R"("heartbeat")", C::invalidJson, {}},
        {"empty object", "{}", C::keyNotFound, u"id"_s},
        {"empty array", "[]", C::typeMismatch, {}},
        {"event without code", R"({"type":"segment","meeting_id":"m","segment_id":3,"message":"x"})", C::keyNotFound,
         u"code"_s},
        {"Preview in another case", R"({"type":"Preview","meeting_id":"m","segment_id":1,"code":"c"})", C::keyNotFound,
         u"message"_s},
        {"preview without final",
         R"({"type":"preview","meeting_id":"m","source":"mic","seq":1,"revision":2,"provider_revision":3,)"
         R"("text":"t","translation":"","start_ms":0,"end_ms":5})",
         C::keyNotFound, u"final"_s},
        {"segment without confidence",
         R"({"id":1,"meeting_id":"m","source":"mic","speaker":"A","text":"t","translation":"","start_ms":0,"end_ms":1})",
         C::keyNotFound, u"confidence"_s},
        {"translation null", segmentWith(R"("translation":null)").replace(R"("translation":"",)", ""), C::valueNotFound,
         u"translation"_s},
        {"id as text", segmentWith({}).replace(R"("id":7)", R"("id":"7")"), C::typeMismatch, u"id"_s},
        {"fractional start", segmentWith({}).replace(R"("start_ms":0)", R"("start_ms":0.5)"), C::dataCorrupted,
         u"start_ms"_s},
        {"negative timing", segmentWith(R"("timing":{"speech_to_text_ms":0,"server_receive_to_event_ms":-1})"),
         C::dataCorrupted, u"timing.speech_to_text_ms"_s},
        {"timing type checked before sign", segmentWith(R"("timing":{"speech_to_text_ms":-1,"translation_ms":"1"})"),
         C::typeMismatch, u"timing.translation_ms"_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failureOf([&] { decodeSubtitleMessage(row.bytes); }), std::pair(row.kind, row.path));
    }
    // Row 11 is the negative timing. The loop above has already shown that it throws, so the check
    // in the handler is reached.
    try {
        decodeSubtitleMessage(rows[11].bytes);
    } catch (const JsonDecodingError &error) {
        EXPECT_TRUE(error.description().endsWith(u"segment timing values must not be negative"_s));
    }
}

TEST(Segment, OptionalTimingAndWideIntegers)
{
    // A null timing equals a missing one, and the unknown member "extra" is ignored.
    const auto plain = std::get<Segment>(decodeSubtitleMessage(segmentWith(R"("timing":null,"extra":[1])")));
    EXPECT_EQ(plain.timing, std::nullopt);
    EXPECT_EQ(plain.translation, u""_s);

    // client_sent_at_ms does not fit in 32 bits. The zeros must stay zeros, while the null
    // translation_ms becomes nullopt.
    const Segment timed = json::decode<Segment>(segmentWith(
        R"("timing":{"speech_to_text_ms":0,"translation_ms":null,"client_sent_at_ms":1734150785123,"server_receive_to_event_ms":0})"));
    ASSERT_TRUE(timed.timing);
    EXPECT_EQ(timed.timing->client_sent_at_ms, 1734150785123);
    EXPECT_EQ(timed.timing->translation_ms, std::nullopt);
    EXPECT_EQ(json::decode<Segment>(QJsonDocument(timed.toJson()).toJson()), timed) << "encodes what it decodes";

    // The largest 64-bit value must survive exactly. A detour through double, with its 53 bits of
    // precision, would change it.
    EXPECT_EQ(json::decode<Segment>(segmentWith({}).replace(R"("id":7)", R"("id":9223372036854775807)")).id,
              std::numeric_limits<qint64>::max());
}

TEST(AudioStatusMessage, EveryFieldIsOptional)
{
    // An empty object decodes to a default record, so a reader must expect every field to be
    // missing.
    EXPECT_EQ(json::decode<AudioStatusMessage>("{}"), AudioStatusMessage{});
    const auto archived = json::decode<AudioStatusMessage>(R"({"type":"archived","source":"mic","seq":null,"x":1})");
    EXPECT_EQ(archived.type, u"archived"_s);
    EXPECT_EQ(archived.seq, std::nullopt);
    // Optional does not mean untyped: a sequence number sent as text is still an error.
    EXPECT_EQ(failureOf([] { json::decode<AudioStatusMessage>(R"({"seq":"3"})"); }),
              std::pair(C::typeMismatch, u"seq"_s));
}

TEST(MeetingSummary, DecodingAndGeneratedContent)
{
    // The summary text is only white space. The duration of -1 is accepted as it is, unlike the
    // negative timing values of a segment.
    const QByteArray empty =
        R"({"summary":" \n ","decisions":[],"action_items":[],"risks":[],"citations":[],"review_warning":"w","duration_ms":-1})";
    const auto summary = json::decode<MeetingSummary>(empty);
    EXPECT_FALSE(summary.containsGeneratedSummary()) << "blank text and a warning are no summary";
    EXPECT_EQ(summary.duration_ms, -1);

    // Each variant starts from a copy of the empty summary, so just the one added entry can make
    // the result true.
    auto cited = summary;
    cited.citations.push_back({u"A"_s, u"t"_s, u"x"_s});
    EXPECT_TRUE(cited.containsGeneratedSummary());
    auto listed = summary;
    listed.risks.push_back(u""_s);
    EXPECT_TRUE(listed.containsGeneratedSummary()) << "list elements are not inspected";

    // A missing list and a null list are both refused, but with different kinds: keyNotFound for
    // the first and valueNotFound for the second.
    EXPECT_EQ(failureOf([] {
                  json::decode<MeetingSummary>(R"({"summary":"","decisions":[],"action_items":[],"risks":[]})");
              }),
              std::pair(C::keyNotFound, u"citations"_s));
    EXPECT_EQ(failureOf([] {
                  json::decode<MeetingSummary>(
                      R"({"summary":"","decisions":[],"action_items":[],"risks":[],"citations":null})");
              }),
              std::pair(C::valueNotFound, u"citations"_s));
    // For an error inside a list the path includes the index of the element, here citations[0].
    EXPECT_EQ(
        failureOf([] {
            json::decode<MeetingSummary>(
                R"({"summary":"","decisions":[],"action_items":[],"risks":[],"citations":[{"speaker":"A","text":"t"}]})");
        }),
        std::pair(C::keyNotFound, u"citations[0].translation"_s));

    // An empty stage is a valid value; only a missing one is an error.
    EXPECT_EQ(json::decode<FinalizationStatus>(R"({"stage":""})").stage, u""_s);
    EXPECT_EQ(failureOf([] { json::decode<FinalizationStatus>("{}"); }), std::pair(C::keyNotFound, u"stage"_s));
}

TEST(SummaryMetrics, OptionalAndRequiredMembers)
{
    // Left without its closing brace, so that each case can add its own members and then close the
    // object.
    const QByteArray base =
        R"({"window_days":7,"requested_meetings":2,"successful_meetings":1,"first_attempt_sample_count":0,)"
        R"("first_attempt_success_rate":null,"attempt_sample_count":0,"eventual_sample_count":0,"active_attempts":0)";
    // A rate that is null and a latest meeting that is absent both become nullopt. The sample
    // counts are required and stay 0.
    const auto metrics = json::decode<SummaryMetrics>(base + R"(,"interrupted_attempts":0})");
    EXPECT_EQ(metrics.first_attempt_success_rate, std::nullopt);
    EXPECT_EQ(metrics.latest_meeting, std::nullopt);
    EXPECT_EQ(failureOf([&] { json::decode<SummaryMetrics>(base + "}"); }),
              std::pair(C::keyNotFound, u"interrupted_attempts"_s));

    const auto latest = json::decode<SummaryMetrics>(
        base
        + R"(,"interrupted_attempts":0,"latest_meeting":{"id":1,"meeting_id":"m","attempt_number":1,)"
          R"("status":"failed","started_at":"t","summary_ms":1200}})");
    ASSERT_TRUE(latest.latest_meeting);
    EXPECT_EQ(latest.latest_meeting->summary_ms, 1200);
    // The round trip covers the nested meeting too, with its optional members that were never set.
    EXPECT_EQ(json::decode<SummaryMetrics>(QJsonDocument(latest.toJson()).toJson()), latest);
}

TEST(SpeakerRecords, DecodingAndReasonTexts)
{
    // The first reason is a known code with a text of its own. The second is unknown and must
    // still give a readable text that includes the raw code.
    const auto diagnosis = json::decode<SpeakerMemoryDiagnosis>(
        R"({"current_speaker":"A","manual":true,"decisions":[{"reason":"below_threshold","library_revision":3,)"
        R"("candidates":[{"display_name":"Li","score":0.42}]},{"reason":"new_code","library_revision":4,"candidates":[]}]})");
    ASSERT_EQ(diagnosis.decisions.size(), 2u);
    EXPECT_EQ(diagnosis.decisions[0].reasonText(), u"相似度不足"_s);
    EXPECT_EQ(diagnosis.decisions[1].reasonText(), u"未知匹配状态：new_code"_s);
    EXPECT_EQ(diagnosis.decisions[0].candidates[0].score, 0.42);
    // An empty list of decisions is valid, while leaving the member out is an error, as the next
    // check shows.
    EXPECT_TRUE(json::decode<SpeakerMemoryDiagnosis>(R"({"current_speaker":"A","manual":false,"decisions":[]})")
                    .decisions.empty());
    EXPECT_EQ(failureOf([] { json::decode<SpeakerMemoryDiagnosis>(R"({"current_speaker":"A","manual":false})"); }),
              std::pair(C::keyNotFound, u"decisions"_s));

    EXPECT_EQ(
        failureOf([] { json::decode<RememberedPeopleResponse>(R"({"people":[{"id":"p","display_name":"x"}]})"); }),
        std::pair(C::keyNotFound, u"people[0].sample_count"_s));

    // Both members of the capability may be missing, but once speaker_memory is present its
    // enabled flag is required. The unknown "ok" is ignored.
    const auto capability =
        json::decode<SpeakerCorrectionCapability>(R"({"ok":true,"speaker_memory":{"enabled":true}})");
    EXPECT_EQ(capability.manual_speaker_corrections, std::nullopt);
    ASSERT_TRUE(capability.speaker_memory);
    EXPECT_EQ(capability.speaker_memory->profile, std::nullopt);
    EXPECT_EQ(failureOf([] { json::decode<SpeakerCorrectionCapability>(R"({"speaker_memory":{"profile":"p"}})"); }),
              std::pair(C::keyNotFound, u"speaker_memory.enabled"_s));
}

TEST(RequestBodies, EncodeExactly)
{
    // The compact form has no spaces and QJsonObject sorts its keys, so the expected bytes do not
    // depend on the order in which toJson() adds members.
    const auto encode = [](const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); };
    EXPECT_EQ(encode(FinishMeetingRequest{{}, false}.toJson()), R"({"generate_summary":false,"last_sequences":{}})");
    // 9007199254740993 is 2 to the power of 53 plus 1, which a double would round to
    // 9007199254740992. The sequence must therefore be written as an integer.
    EXPECT_EQ(encode(FinishMeetingRequest{{{u"mic"_s, 4}, {u"system"_s, 9007199254740993}}, true}.toJson()),
              R"({"generate_summary":true,"last_sequences":{"mic":4,"system":9007199254740993}})");
    // Without a person id the member is left out, not sent as null, and the Chinese name is
    // written as plain UTF-8 instead of escapes.
    EXPECT_EQ(encode(VoiceEnrollmentRequest{u"李雷"_s, std::nullopt}.toJson()), R"({"display_name":"李雷"})");
    EXPECT_EQ(encode(VoiceEnrollmentRequest{u"x"_s, u"p1"_s}.toJson()), R"({"display_name":"x","person_id":"p1"})");
    EXPECT_EQ(encode(SpeakerMappingRequest{{{u"A"_s, u"Li"_s}}}.toJson()), R"({"mapping":{"A":"Li"}})");

    // For a map the path ends in the key of the bad entry, while an array in place of the map is
    // reported at the member itself.
    EXPECT_EQ(failureOf([] {
                  json::decode<FinishMeetingRequest>(R"({"last_sequences":{"mic":"1"},"generate_summary":true})");
              }),
              std::pair(C::typeMismatch, u"last_sequences.mic"_s));
    EXPECT_EQ(failureOf([] { json::decode<FinishMeetingRequest>(R"({"last_sequences":[],"generate_summary":true})"); }),
              std::pair(C::typeMismatch, u"last_sequences"_s));
}

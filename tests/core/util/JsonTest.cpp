#include "core/util/Json.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

struct Timing {
    std::optional<qint64> clientSentAtMs;
    bool operator==(const Timing &) const = default;

    static Timing fromJson(const JsonObjectReader &reader)
    {
        return Timing{reader.optional<qint64>(u"client_sent_at_ms")};
    }
    QJsonObject toJson() const { return JsonObjectWriter().set(u"client_sent_at_ms"_s, clientSentAtMs).object(); }
};

struct Segment {
    QString id;
    qint64 startMs = 0;
    double confidence = 0;
    bool final = false;
    std::optional<QString> speaker;
    Timing timing;
    std::vector<QString> tags;
    bool operator==(const Segment &) const = default;

    static Segment fromJson(const JsonObjectReader &reader)
    {
        return Segment{reader.required<QString>(u"id"),
                       reader.required<qint64>(u"start_ms"),
                       reader.required<double>(u"confidence"),
                       reader.required<bool>(u"final"),
                       reader.optional<QString>(u"speaker"),
                       reader.required<Timing>(u"timing"),
                       reader.required<std::vector<QString>>(u"tags")};
    }
    QJsonObject toJson() const
    {
        return JsonObjectWriter()
            .set(u"id"_s, id)
            .set(u"start_ms"_s, startMs)
            .set(u"confidence"_s, confidence)
            .set(u"final"_s, final)
            .set(u"speaker"_s, speaker)
            .set(u"timing"_s, timing)
            .set(u"tags"_s, tags)
            .object();
    }
};

QByteArray segmentJson(const QString &overrides)
{
    QString body = uR"({"id":"s1","start_ms":9007199254740993,"confidence":0.5,"final":true,)"
                   uR"("timing":{"client_sent_at_ms":null},"tags":["a"],"unknown":{"x":1})"_s;
    if (!overrides.isEmpty())
        body += u',' + overrides;
    return (body + u'}').toUtf8();
}

} // namespace

TEST(Json, DecodesRecordsStrictly)
{
    const Segment segment = json::decode<Segment>(segmentJson({}));
    EXPECT_EQ(segment.id, u"s1"_s);
    EXPECT_EQ(segment.startMs, 9007199254740993) << "64-bit integers stay exact";
    EXPECT_EQ(segment.speaker, std::nullopt);
    EXPECT_EQ(segment.timing.clientSentAtMs, std::nullopt) << "null is absent for an optional";
    EXPECT_EQ(segment.tags, std::vector<QString>{u"a"_s});

    const auto list = json::decode<std::vector<Timing>>(R"([{"client_sent_at_ms":1.0e3},{}])");
    EXPECT_EQ(list, (std::vector<Timing>{{1000}, {std::nullopt}}));
}

TEST(Json, FailuresNameTheKeyPath)
{
    using C = JsonDecodingError::Case;
    struct Row {
        QByteArray body;
        C kind;
        const char16_t *path;
    };
    const Row rows[] = {
        {R"({"start_ms":1})", C::keyNotFound, u"id"},
        {R"({"id":null,"start_ms":1})", C::valueNotFound, u"id"},
        {R"({"id":7})", C::typeMismatch, u"id"},
        {segmentJson(uR"("speaker":3)"_s), C::typeMismatch, u"speaker"},
        {R"({"id":"s","start_ms":"5"})", C::typeMismatch, u"start_ms"},
        {R"({"id":"s","start_ms":1.5})", C::dataCorrupted, u"start_ms"},
        {R"({"id":"s","start_ms":1e300})", C::dataCorrupted, u"start_ms"},
        {R"({"id":"s","start_ms":9223372036854775808})", C::dataCorrupted, u"start_ms"},
        {R"({"id":"s","start_ms":1,"confidence":1,"final":1})", C::typeMismatch, u"final"},
        {R"({"id":"s","start_ms":1,"confidence":1,"final":true,"timing":{"client_sent_at_ms":"x"}})", C::typeMismatch,
         u"timing.client_sent_at_ms"},
        {R"({"id":"s","start_ms":1,"confidence":1,"final":true,"timing":{},"tags":["a",2]})", C::typeMismatch,
         u"tags[1]"},
        {R"([1])", C::typeMismatch, u""},
        {R"({"id":)", C::invalidJson, u""},
        {"\xff", C::invalidJson, u""},
    };
    for (const Row &row : rows) {
        try {
            json::decode<Segment>(row.body);
            ADD_FAILURE() << "decoded: " << row.body.toStdString();
        } catch (const JsonDecodingError &error) {
            EXPECT_EQ(error.kind(), row.kind) << error.what();
            EXPECT_EQ(error.path(), QString::fromUtf16(row.path)) << error.what();
        }
    }
}

TEST(Json, IntegerRangesAreExact)
{
    struct Limits {
        qint64 big;
        int small;
        static Limits fromJson(const JsonObjectReader &r)
        {
            return {r.required<qint64>(u"big"), r.required<int>(u"small")};
        }
    };
    const auto limits = json::decode<Limits>(R"({"big":-9223372036854775808,"small":-2147483648})");
    EXPECT_EQ(limits.big, std::numeric_limits<qint64>::min());
    EXPECT_EQ(limits.small, std::numeric_limits<int>::min());
    EXPECT_THROW(json::decode<Limits>(R"({"big":0,"small":2147483648})"), JsonDecodingError);
}

TEST(Json, WriterOmitsAbsentOptionalsAndRoundTrips)
{
    Segment segment{u"s2"_s, std::numeric_limits<qint64>::max(), 0.25, false, std::nullopt, Timing{}, {}};
    const QJsonObject object = segment.toJson();
    EXPECT_FALSE(object.contains(u"speaker"_s));
    EXPECT_FALSE(object.value(u"timing"_s).toObject().contains(u"client_sent_at_ms"_s));
    const QByteArray text = JsonObjectWriter().set(u"segment"_s, segment).toJson();
    EXPECT_FALSE(text.contains("null"));
    EXPECT_TRUE(text.contains("9223372036854775807"));

    segment.speaker = u"Speaker 1"_s;
    segment.timing.clientSentAtMs = 1'800'000'000'123;
    segment.tags = {u"x"_s, u"y"_s};
    EXPECT_EQ(json::decode<Segment>(QJsonDocument(segment.toJson()).toJson()), segment);
}

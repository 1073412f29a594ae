#include "StandinBackend.h"

#include "app/connection/BackendHealthPolicy.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// Decoding sits inside the try as well, so an Error from either step comes back as its
// description; an exception of another type would escape and fail the test.
QString validationFailure(const QJsonObject &body)
{
    try {
        BackendHealthPolicy::validate(json::decode<HealthResponse>(QJsonDocument(body).toJson()));
    } catch (const Error &error) {
        return error.description();
    }
    return u"accepted"_s;
}

QJsonObject engine(const QString &name, bool ready, const QString &reason)
{
    return QJsonObject{{u"name"_s, name}, {u"ready"_s, ready}, {u"reason"_s, reason}};
}

struct ValidationCase {
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char *name;
    std::function<void(QJsonObject &)> edit;
    QString expected;
};

class HealthValidationTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(HealthValidationTest, AcceptsOrNamesTheFirstBrokenRule)
{
    QJsonObject body = standin::StandinBackend::defaultHealthBody();
    GetParam().edit(body);
    EXPECT_EQ(validationFailure(body), GetParam().expected) << validationFailure(body).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HealthValidationTest,
    ::testing::Values(
        ValidationCase{"Valid", [](QJsonObject &) {}, u"accepted"_s},
        ValidationCase{"NotOkWithEveryEngineReady", [](QJsonObject &b) { b[u"ok"_s] = false; },
                       u"后端未就绪：健康检查返回 ok=false"_s},
        ValidationCase{"NotOkListsUnreadyEnginesInFixedOrder",
                       [](QJsonObject &b) {
                           b[u"ok"_s] = false;
                           // The summary engine is broken first but expected last: the order is
                           // the policy's, not that of the edits. The speech engine's empty reason
                           // is replaced by 未就绪.
                           b[u"summary_engine"_s] = engine(u"sum"_s, false, u"no model"_s);
                           b[u"speech_engine"_s] = engine(u"asr"_s, false, u""_s);
                       },
                       u"后端未就绪：asr: 未就绪；sum: no model"_s},
        ValidationCase{"NotOkIsDecidedBeforeTheEncodings",
                       [](QJsonObject &b) {
                           b[u"ok"_s] = false;
                           // An empty list would be refused by itself; the expected text names
                           // only the transport, so ok=false was decided first.
                           b[u"audio_encodings"_s] = QJsonArray();
                           b[u"audio_transport"_s] = engine(u"ws"_s, false, u"down"_s);
                       },
                       u"后端未就绪：ws: down"_s},
        ValidationCase{"OnlyOneEncoding", [](QJsonObject &b) { b[u"audio_encodings"_s] = QJsonArray{u"lzma-pcm16"_s}; },
                       u"后端未就绪：后端不支持 LZMA/Opus 实时音频传输"_s},
        // The contract pins the chunk to 80 ms (VAD) or 1000 ms (fixed); the range check guards the rest.
        ValidationCase{"FixedChunkOf1000",
                       [](QJsonObject &b) {
                           b[u"client_audio_chunk_ms"_s] = 1000;
                           QJsonObject assembly = b[u"utterance_assembly"_s].toObject();
                           assembly[u"mode"_s] = u"fixed"_s;
                           // toObject() gave a copy, so the changed mode counts only once it is
                           // written back.
                           b[u"utterance_assembly"_s] = assembly;
                       },
                       u"accepted"_s},
        ValidationCase{"ChunkOf19", [](QJsonObject &b) { b[u"client_audio_chunk_ms"_s] = 19; },
                       u"后端未就绪：realtime audio chunk duration must be between 20 and 1000 ms; received 19 ms"_s},
        ValidationCase{
            "ChunkOf1001", [](QJsonObject &b) { b[u"client_audio_chunk_ms"_s] = 1001; },
            u"后端未就绪：realtime audio chunk duration must be between 20 and 1000 ms; received 1001 ms"_s}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

#include "FeedbackStandin.h"
#include "SolidPng.h"
#include "WaitUntil.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tavik {
namespace {

// The constants are built from one another at start-up, from top to bottom, so this one has to
// stay above closing and minimal. Its upper-case letters matter, since a boundary in lower case is
// refused.
const QByteArray boundary = "tavik-0F8FAD5B-D9CB-469F-A165-70867728950E";
const QByteArray logs = "tavik feedback diagnostics\nversion=1.0 build=1 generated_at=2026-12-14T05:13:05Z\n\nlines\n";

QByteArray png()
{
    return test::solidPng(Qt::green);
}

// The CRLF after the value belongs to the delimiter that follows and not to the value, so the
// stored text has no line break added. No Content-Type is written because a text part that has one
// is refused.
QByteArray text(const QByteArray &name, const QByteArray &value)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// The type argument is a whole header line with its CRLF, so an empty one drops the header and
// still leaves the blank line before the data. The number n goes into the file name, and the first
// image has to be number 1.
QByteArray image(int n, const QByteArray &data, const QByteArray &type = "Content-Type: image/png\r\n")
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"clipboard-"
        + QByteArray::number(n) + ".png\"\r\n" + type + "\r\n" + data + "\r\n";
}

const QByteArray closing = "--" + boundary + "--\r\n";

struct Exchange {
    int status = 0;
    QByteArray body;
};

class StandinFeedbackTest : public ::testing::Test {
public:
    Exchange post(const QByteArray &body, const QByteArray &path = "/tavik/feedback",
                  std::optional<QByteArray> authorization = std::nullopt,
                  const QByteArray &contentType = "multipart/form-data; boundary=" + boundary,
                  const QByteArray &verb = "POST")
    {
        QNetworkRequest request(QUrl(u"https://"_s + m_standin.host() + QString::fromLatin1(path)));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_standin.caFile());
        request.setSslConfiguration(tls);
        request.setRawHeader(
            "Authorization",
            authorization.value_or("Basic " + QByteArray("tavik-client:Pa55word0fNineteen1").toBase64()));
        request.setRawHeader("Content-Type", contentType);
        QNetworkAccessManager manager;
        // Declared after the manager, so the reply is deleted first and detaches itself. In the
        // other order the manager would delete its child reply and the pointer would delete it a
        // second time.
        std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, verb, body));
        // The 30 seconds also have to cover the case that uploads more than 10 MiB.
        EXPECT_TRUE(test::waitUntil([&] { return reply->isFinished(); }, 30000));
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    }

protected:
    test::FeedbackStandin m_standin;
};

TEST_F(StandinFeedbackTest, KeepsAnAcceptedFeedbackInAFolderOfItsOwn)
{
    const QByteArray picture = png();
    // The description holds a line break, quotation marks and Chinese characters, and has to come
    // back from the file byte for byte.
    const Exchange answer = post(text("description", "屏幕\n\"闪\"") + text("include_logs", "true") + text("logs", logs)
                                 + image(1, picture) + image(2, picture) + closing);
    EXPECT_EQ(answer.status, 201) << answer.body.toStdString();
    ASSERT_EQ(m_standin.feedback().accepted().size(), 1);
    const QDir kept(m_standin.feedback().accepted().front());
    EXPECT_EQ(kept.entryList(QDir::Files, QDir::Name),
              (QStringList{u"clipboard-1.png"_s, u"clipboard-2.png"_s, u"description.txt"_s, u"logs.txt"_s}));
    QFile description(kept.filePath(u"description.txt"_s));
    ASSERT_TRUE(description.open(QIODevice::ReadOnly));
    EXPECT_EQ(description.readAll(), "屏幕\n\"闪\"");

    // A form without logs and images is accepted too, and it adds a second folder.
    EXPECT_EQ(post(text("description", "x") + text("include_logs", "false") + closing).status, 201);
    EXPECT_EQ(m_standin.feedback().accepted().size(), 2);
}

// The request is kept as a function because it can only be sent once the fixture exists. The
// reason is a fragment that the answer has to contain, so the words around it may change.
struct Refused {
    const char *name;
    std::function<Exchange(StandinFeedbackTest &)> send;
    int status;
    const char *reason;
};

class StandinFeedbackRefusals : public StandinFeedbackTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(StandinFeedbackRefusals, AnswerWithTheStatusAndTheReason)
{
    const Exchange answer = GetParam().send(*this);
    EXPECT_EQ(answer.status, GetParam().status);
    EXPECT_TRUE(answer.body.contains(GetParam().reason)) << answer.body.toStdString();
    EXPECT_TRUE(m_standin.feedback().accepted().isEmpty());
}

// The smallest form that is accepted. It leaves out the closing delimiter so that a case can
// append further parts first.
const QByteArray minimal = text("description", "d") + text("include_logs", "false");

INSTANTIATE_TEST_SUITE_P(
    Cases, StandinFeedbackRefusals,
    ::testing::Values(
        Refused{"NotPost",
                [](auto &t) {
                    return t.post(minimal + closing, "/tavik/feedback", std::nullopt,
                                  "multipart/form-data; boundary=" + boundary, "PUT");
                },
                405, "POST only"},
        Refused{"Query", [](auto &t) { return t.post(minimal + closing, "/tavik/feedback?x=1"); }, 404,
                "without a query"},
        Refused{"WrongCredential", [](auto &t) { return t.post(minimal + closing, "/tavik/feedback", "Basic eDp5"); },
                401, "credential"},
        Refused{"LowerCaseBoundary",
                [](auto &t) {
                    // Only the header is put in lower case; the body keeps the original boundary.
                    return t.post(minimal + closing, "/tavik/feedback", std::nullopt,
                                  "multipart/form-data; boundary=" + boundary.toLower());
                },
                400, "Content-Type"},
        Refused{"Preamble", [](auto &t) { return t.post("hello\r\n" + minimal + closing); }, 400, "begin with"},
        Refused{"AfterTheEnd", [](auto &t) { return t.post(minimal + closing + "x"); }, 400, "after"},
        Refused{"PartsOutOfOrder",
                [](auto &t) { return t.post(text("include_logs", "false") + text("description", "d") + closing); }, 400,
                "expected the part \"description\""},
        Refused{"LogsMissing",
                [](auto &t) { return t.post(text("description", "d") + text("include_logs", "true") + closing); }, 400,
                "no logs part"},
        Refused{"LogsWhileOff", [](auto &t) { return t.post(minimal + text("logs", logs) + closing); }, 400,
                "logs part"},
        Refused{"LogsWithoutHeader",
                [](auto &t) {
                    return t.post(text("description", "d") + text("include_logs", "true") + text("logs", "plain")
                                  + closing);
                },
                400, "header lines"},
        Refused{"TextPartWithType",
                [](auto &t) {
                    // Written out by hand because text() never adds the Content-Type line that
                    // this case is about.
                    return t.post("--" + boundary
                                  + "\r\nContent-Disposition: form-data; name=\"description\"\r\n"
                                    "Content-Type: text/plain\r\n\r\nd\r\n"
                                  + text("include_logs", "false") + closing);
                },
                400, "content type"},
        Refused{"ImageWithoutType", [](auto &t) { return t.post(minimal + image(1, png(), "") + closing); }, 400,
                "image/png"},
        Refused{"ImageNumberedWrong", [](auto &t) { return t.post(minimal + image(2, png()) + closing); }, 400,
                "clipboard-1.png"},
        Refused{"NotAPng", [](auto &t) { return t.post(minimal + image(1, "\x89PNG\r\n\x1a\nbroken") + closing); }, 400,
                "not a PNG"},
        Refused{"ElevenImages",
                [](auto &t) {
                    QByteArray body = minimal;
                    // The images are numbered from 1 without a gap, so their count is the only
                    // thing wrong with the form.
                    for (int n = 1; n <= 11; ++n)
                        body += image(n, png());
                    return t.post(body + closing);
                },
                413, "more than 10 images"},
        Refused{"ImageOverTenMiB",
                [](auto &t) {
                    // The 8 signature bytes come on top of 10 * 1024 * 1024 bytes of filler, which
                    // puts the image 8 bytes over the limit. The filler is no real picture, yet
                    // the answer is about the size.
                    return t.post(minimal + image(1, "\x89PNG\r\n\x1a\n" + QByteArray(10 * 1024 * 1024, 'p'))
                                  + closing);
                },
                413, "larger than 10 MiB"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StandinFeedbackTest, ScriptedAnswersComeFirstThenTheChecksAgain)
{
    // An empty result means that the script was accepted. With times at 2 the first two posts get
    // 503, and the third is checked as usual and accepted.
    ASSERT_FALSE(m_standin.feedback().applyScript({{u"status"_s, 503}, {u"times"_s, 2}}));
    EXPECT_EQ(post(minimal + closing).status, 503);
    EXPECT_EQ(post(minimal + closing).status, 503);
    EXPECT_EQ(post(minimal + closing).status, 201);
    EXPECT_TRUE(m_standin.feedback().applyScript({{u"nothing"_s, true}}).has_value());
}

} // namespace
} // namespace tavik

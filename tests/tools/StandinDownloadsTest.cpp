/*
 * Runs an HTTPS file server over a temporary folder and checks its answers: scripted failures come
 * first, then the file's bytes, while a client without the test authority fails the handshake. All
 * requests go to one server object in order, so its failure count and its request log carry over
 * from one request to the next.
 */
#include "StandinDownloads.h"

#include "WaitUntil.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik::standin;
using tavik::test::waitUntil;

namespace {

struct Answer {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// Without caFile the request keeps Qt's default TLS configuration, which does not know the test
// authority.
Answer get(QNetworkAccessManager &network, const QUrl &url, const QString &caFile = {})
{
    QNetworkRequest request(url);
    if (!caFile.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(QSslCertificate::fromPath(caFile));
        request.setSslConfiguration(ssl);
    }
    QNetworkReply *reply = network.get(request);
    EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
    // When no HTTP answer arrived the attribute is invalid and toInt gives 0, so a failed
    // handshake shows in error and not in status.
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(), reply->error()};
    reply->deleteLater();
    return answer;
}

} // namespace

TEST(StandinDownloads, ServesTheFolderScriptsFailuresAndRecords)
{
    QTemporaryDir served;
    QFile file(served.path() + u"/a.bin"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("payload");
    // Closing flushes the buffered bytes, so the server finds the whole file.
    file.close();
    const TestCertificates certificates = TestCertificates::make(served.path());
    StandinDownloads https(served.path());
    ASSERT_TRUE(https.listen(0, certificates));
    EXPECT_EQ(https.origin().scheme(), u"https"_s);

    const QJsonObject script = QJsonDocument::fromJson(R"({"/a.bin": {"fail_status": 500, "fail_times": 2}})").object();
    ASSERT_EQ(https.applyScript(script), std::nullopt);
    // The unknown key makes this second script fail, and the two failures scripted before it still
    // apply to the requests below.
    EXPECT_TRUE(https.applyScript(QJsonDocument::fromJson(R"({"/a.bin": {"no_such": 1}})").object()).has_value());

    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    EXPECT_EQ(get(network, https.url(u"/a.bin"_s), certificates.caFile).status, 500);
    EXPECT_EQ(get(network, https.url(u"/a.bin"_s), certificates.caFile).status, 500);
    const Answer good = get(network, https.url(u"/a.bin"_s), certificates.caFile);
    EXPECT_EQ(good.status, 200);
    EXPECT_EQ(good.body, "payload");
    EXPECT_EQ(get(network, https.url(u"/../etc/passwd"_s), certificates.caFile).status, 404);
    QNetworkAccessManager fresh; // no TLS session to resume
    fresh.setProxy(QNetworkProxy::NoProxy);
    EXPECT_EQ(get(fresh, https.url(u"/a.bin"_s)).error, QNetworkReply::SslHandshakeFailedError)
        << "trusted through the test authority only";
    // Two scripted 500s and one 200 make 3; the failed handshake never became a request.
    EXPECT_EQ(https.requestCount(u"/a.bin"_s), 3);
    EXPECT_EQ(https.requests().front().method, "GET");
}

#include "app/feedback/FeedbackService.h"
#include "app/feedback/FeedbackServiceError.h"
#include "core/backend/NetworkError.h"

#include "AwaitTask.h"
#include "FeedbackStandin.h"
#include "LogCapture.h"
#include "SolidPng.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tavik {
namespace {

// A file that can't be opened gives "<missing>" instead of an empty array, so a failed comparison
// tells an absent file from an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class FeedbackServiceTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the directory exists by now. EXPECT is used
    // because the ASSERT macros return from the function, which a constructor does not allow.
    FeedbackServiceTest()
    {
        QDir(m_state.path()).mkpath(u"logs"_s);
        const QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1()
            + " info com.tavik.app.app: application started version=1.0\n";
        // The file is flushed and closed when it goes out of scope at the end of the constructor,
        // before a test lets the service read it.
        QFile log(m_state.filePath(u"logs/tavik.log"_s));
        EXPECT_TRUE(log.open(QIODevice::WriteOnly));
        log.write(line);
    }

    // Returns a new value on each call, so a test can change the password or the timeout without
    // touching another service's settings.
    FeedbackServiceConfiguration configuration() const
    {
        FeedbackServiceConfiguration configuration;
        configuration.host = m_standin.host();
        configuration.user = u"tavik-client"_s;
        configuration.password = u"Pa55word0fNineteen1"_s;
        configuration.caFile = m_standin.caFile();
        configuration.diagnostics = {.logsDirectory = m_state.filePath(u"logs"_s),
                                     .updaterLogPath = m_state.filePath(u"tavik-updater.log"_s),
                                     .crashDirectory = m_state.filePath(u"crash"_s),
                                     .version = u"1.0"_s,
                                     .build = u"7"_s};
        return configuration;
    }

    // The error a submit ends with, as its description.
    QString failureOf(FeedbackService &service, QList<QByteArray> images = {}, bool includeLogs = false)
    {
        try {
            // A failed submit throws out of awaitTask. Only Error is caught here; an exception of
            // another type leaves the function and fails the test.
            test::awaitTask(service.submit(u"坏了"_s, std::move(images), includeLogs));
        } catch (const Error &error) {
            return error.description();
        }
        // A text that no expected error equals, so a submit that wrongly succeeds fails the
        // comparison.
        return u"<success>"_s;
    }

    QTemporaryDir m_state;
    test::FeedbackStandin m_standin;
};

TEST_F(FeedbackServiceTest, AcceptedFeedbackReachesTheStandinWithTextLogsAndImages)
{
    FeedbackService service(configuration());
    const QList<QByteArray> images{test::solidPng(Qt::red), test::solidPng(Qt::blue)};
    test::LogCapture log;
    test::awaitTask(service.submit(u"  第一行\n第二行 "_s, images, true));

    // ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(m_standin.feedback().accepted().size(), 1);
    const QString kept = m_standin.feedback().accepted().front();
    // The outer spaces and the line break must arrive as typed; the service does not trim the
    // text.
    EXPECT_EQ(readFile(kept + u"/description.txt"_s), u"  第一行\n第二行 "_s.toUtf8());
    const QByteArray logs = readFile(kept + u"/logs.txt"_s);
    EXPECT_TRUE(logs.startsWith("tavik feedback diagnostics\nversion=1.0 build=7 generated_at=")) << logs.toStdString();
    // The logs end with the line the fixture wrote, which shows that the file in the state
    // directory was really read.
    EXPECT_TRUE(logs.endsWith("info com.tavik.app.app: application started version=1.0\n"));
    EXPECT_EQ(readFile(kept + u"/clipboard-1.png"_s), images[0]);
    EXPECT_EQ(readFile(kept + u"/clipboard-2.png"_s), images[1]);
    EXPECT_TRUE(log.contains(u"feedback submitted include_logs=true image_count=2"_s));
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(u"Pa55word"_s) || line.contains(u"UGE1NXdvcmQ"_s)) << line.toStdString();

    // Only the two headers of the service are set; each call has a boundary of its own.
    test::awaitTask(service.submit(u"again"_s, {}, false));
    const auto &received = m_standin.feedback().received();
    ASSERT_EQ(received.size(), 2);
    // The content type carries the boundary, so two different headers mean two different
    // boundaries.
    EXPECT_NE(received[0].headers.value("content-type"), received[1].headers.value("content-type"));
    EXPECT_TRUE(received[1].headers.value("authorization").startsWith("Basic "));
    EXPECT_FALSE(received[1].headers.contains("cookie"));
}

TEST_F(FeedbackServiceTest, AnswersOtherThan2xxGiveTheirStatus)
{
    m_standin.feedback().misbehave(standin::FeedbackMisbehaviour::answer(500));
    FeedbackService service(configuration());
    EXPECT_EQ(failureOf(service), u"服务端返回 HTTP 500"_s);

    FeedbackServiceConfiguration wrong = configuration();
    wrong.password = u"wrong"_s;
    FeedbackService refused(wrong);
    EXPECT_EQ(failureOf(refused), u"服务端返回 HTTP 401"_s);
    EXPECT_TRUE(m_standin.feedback().accepted().isEmpty());
}

TEST_F(FeedbackServiceTest, ARedirectToAnotherOriginIsNotFollowed)
{
    m_standin.feedback().misbehave(
        standin::FeedbackMisbehaviour::redirect(m_standin.otherOrigin().origin().toEncoded() + "/tavik/feedback"));
    FeedbackService service(configuration());
    EXPECT_EQ(failureOf(service), u"服务端返回 HTTP 307"_s);
    EXPECT_EQ(m_standin.otherOrigin().connectionCount(), 0);
}

TEST_F(FeedbackServiceTest, AStalledAnswerEndsAtTheDeadlineWithTheNetworkText)
{
    m_standin.feedback().misbehave(standin::FeedbackMisbehaviour::stall());
    FeedbackServiceConfiguration shortDeadline = configuration();
    // Shortened so that the test ends soon: the stalled answer never comes, and only the deadline
    // can finish the submit.
    shortDeadline.timeout = 300ms;
    FeedbackService impatient(shortDeadline);
    EXPECT_EQ(failureOf(impatient), NetworkError::urlError(NetworkError::timedOut).description());
}

TEST_F(FeedbackServiceTest, ACloseWithoutAnswer)
{
    standin::FeedbackMisbehaviour close = standin::FeedbackMisbehaviour::close();
    close.times = 10;
    m_standin.feedback().misbehave(close);
    FeedbackServiceConfiguration shortDeadline = configuration();
    shortDeadline.timeout = 5s;
    FeedbackService service(shortDeadline);
    // Only the start of the text is fixed, since more may follow it.
    const QString closed = failureOf(service);
    EXPECT_TRUE(closed.startsWith(u"网络连接已中断。"_s)) << closed.toStdString();
}

TEST_F(FeedbackServiceTest, NothingIsSentWithoutPasswordOverTheLimitsOrWhenDiagnosticsFail)
{
    FeedbackServiceConfiguration unconfigured = configuration();
    unconfigured.password.clear();
    FeedbackService withoutPassword(unconfigured);
    EXPECT_EQ(failureOf(withoutPassword), u"此版本未配置反馈服务"_s);

    FeedbackService service(configuration());
    // Eleven images are one more than the limit of ten, and the next case is one byte more than
    // the largest image allowed.
    EXPECT_EQ(failureOf(service, QList<QByteArray>(11, test::solidPng(Qt::red))), u"最多附加 10 张图片"_s);
    EXPECT_EQ(failureOf(service, {QByteArray(FeedbackLimits::maximumImageBytes + 1, 'x')}), u"图片超过 10 MB"_s);

    // A link to a file that does not exist: the name is there in the logs directory but opening it
    // fails. Reading the logs is tried only when they are included, hence the true in the next
    // call.
    ASSERT_TRUE(QFile::link(m_state.filePath(u"gone"_s), m_state.filePath(u"logs/tavik.log.1"_s)));
    const QString diagnostics = failureOf(service, {}, true);
    EXPECT_TRUE(
        diagnostics.startsWith(u"收集诊断日志失败：cannot read "_s + m_state.filePath(u"logs/tavik.log.1"_s) + u": "_s))
        << diagnostics.toStdString();

    // Checked once at the end for all four submits, so each of them must have failed before
    // opening a connection.
    EXPECT_EQ(m_standin.server().connectionCount(), 0);
}

} // namespace
} // namespace tavik

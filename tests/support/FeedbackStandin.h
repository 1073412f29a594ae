#pragma once

#include "StandinFeedback.h"
#include "StandinHttpsServer.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tavik::test {

// The feedback stand-in served from the test process over HTTPS on 127.0.0.1, with a certificate
// from a CA made for this test alone (by tools/standin-feedback/make-test-ca.sh, with openssl).
// Needs TAVIK_MAKE_TEST_CA, the script's path, defined by the test program.
class FeedbackStandin {
public:
    explicit FeedbackStandin(const QString &user = QStringLiteral("tavik-client"),
                             const QString &password = QStringLiteral("Pa55word0fNineteen1"))
        : m_feedback(user, password, m_folder.filePath(QStringLiteral("store")))
    {
        QProcess ca;
        ca.start(QStringLiteral("bash"),
                 {QStringLiteral(TAVIK_MAKE_TEST_CA), m_folder.filePath(QStringLiteral("tls"))});
        if (!ca.waitForFinished(30000) || ca.exitCode() != 0) {
            ADD_FAILURE() << "make-test-ca.sh failed: " << ca.readAllStandardError().toStdString();
            return;
        }
        QString error;
        const auto tls = standin::StandinHttpsServer::loadTls(m_folder.filePath(QStringLiteral("tls/server.pem")),
                                                              m_folder.filePath(QStringLiteral("tls/server.key")),
                                                              &error);
        if (!tls) {
            ADD_FAILURE() << error.toStdString();
            return;
        }
        m_server = std::make_unique<standin::StandinHttpsServer>(
            *tls, [this](const standin::HttpRequest &request) { return m_feedback.handle(request); },
            200 * 1024 * 1024);
        EXPECT_TRUE(m_server->listen());
        // A second origin on the same certificate, where a redirect may point.
        m_other = std::make_unique<standin::StandinHttpsServer>(
            *tls, [](const standin::HttpRequest &) { return standin::HttpAnswer::respond(201); }, 1024);
        EXPECT_TRUE(m_other->listen());
    }

    QString caFile() const { return m_folder.filePath(QStringLiteral("tls/ca.pem")); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_server ? m_server->port() : 0); }
    QString folder() const { return m_folder.path(); }
    standin::StandinFeedback &feedback() { return m_feedback; }
    standin::StandinHttpsServer &server() { return *m_server; }
    standin::StandinHttpsServer &otherOrigin() { return *m_other; }

private:
    QTemporaryDir m_folder;
    standin::StandinFeedback m_feedback;
    std::unique_ptr<standin::StandinHttpsServer> m_server;
    std::unique_ptr<standin::StandinHttpsServer> m_other;
};

} // namespace tavik::test

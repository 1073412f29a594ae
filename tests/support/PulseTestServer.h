#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace tavik::test {

// The sound server that the test command starts (scripts/services.sh): empty when it runs,
// otherwise why it does not.
inline QString pulseUnavailableReason()
{
    const QString error = qEnvironmentVariable("TAVIK_TEST_PULSE_ERROR");
    if (!error.isEmpty())
        return error;
    if (qEnvironmentVariable("PULSE_SERVER").isEmpty())
        return QStringLiteral("no test sound server: run the tests through scripts/test.sh");
    return {};
}

// Fails the test (it is not skipped) when the test sound server is missing.
#define TAVIK_REQUIRE_PULSE()                                                                      \
    do {                                                                                           \
        const QString reason = ::tavik::test::pulseUnavailableReason();                           \
        if (!reason.isEmpty())                                                                     \
            FAIL() << "the PulseAudio test server is unavailable: " << reason.toStdString();       \
    } while (false)

inline QString audioFixture(const QString &name)
{
    return qEnvironmentVariable("TAVIK_TEST_FIXTURES") + u'/' + name;
}

// A real client of the sound server in its own process: paplay playing a fixture into a sink.
class PaplayClient {
public:
    PaplayClient(const QString &fixture, const QString &sink, const QString &clientName)
    {
        m_process.setProgram(QStringLiteral("paplay"));
        m_process.setArguments({QStringLiteral("--device=") + sink, QStringLiteral("--client-name=") + clientName,
                                audioFixture(fixture)});
        m_process.start();
        m_process.waitForStarted();
    }
    ~PaplayClient()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

} // namespace tavik::test

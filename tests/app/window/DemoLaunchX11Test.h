#pragma once

#include "X11TestSupport.h"

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tavik::test {

// The program in a demo stage on the test display, in a home of its own; ended with the test.
class DemoLaunchX11Test : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    void start(const QString &stage, const QStringList &arguments = {})
    {
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            environment.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Ended by the test when it does not quit itself: leaks are not looked for.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:strict_string_checks=0"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(TAVIK_PROGRAM), QStringList{QStringLiteral("--ui-preview=") + stage} + arguments);
        ASSERT_TRUE(program.waitForStarted());
    }

    QString log()
    {
        output += QString::fromLocal8Bit(program.readAll());
        return output;
    }

    // The program's shown windows whose title the regular expression matches.
    QList<WId> shownWindows(const QString &title)
    {
        const QString found =
            runX11Tool(QStringLiteral("xdotool"),
                       {QStringLiteral("search"), QStringLiteral("--pid"), QString::number(program.processId()),
                        QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title});
        QList<WId> ids;
        for (const QString &line : found.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            ids.append(line.trimmed().toULongLong());
        return ids;
    }

    QTemporaryDir home;
    QProcess program;
    QString output;
};

} // namespace tavik::test

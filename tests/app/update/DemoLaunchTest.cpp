#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A demo launch of the real program, with an update service it could reach and preferences it
// would rewrite (dictation drops an obsolete key on start), touches neither and writes nothing
// beside the preferences nor in the data and cache folders: its launch check is skipped for want
// of an update service.
TEST(DemoLaunch, TouchesNoPreferenceAndNoUpdateService)
{
#ifndef TAVIK_DEVELOPER_OVERRIDES
    GTEST_SKIP() << "points the update check at a local service through developer overrides";
#endif
    QTcpServer service;
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString preferences = home.filePath(u"config/tavik/tavik.conf"_s);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(preferences).absolutePath()));
    const QByteArray stored = "[General]\ndictation.serverURL=https://dictation.example.com\nmodels.selected.asr=x\n";
    QFile file(preferences);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(stored);
    file.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home.path());
    for (const auto &[name, folder] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
                                       std::pair{"XDG_STATE_HOME", "state"}, std::pair{"XDG_CACHE_HOME", "cache"}})
        environment.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(folder)));
    environment.insert(u"TAVIK_DEV_UPDATE_HOST"_s, u"127.0.0.1:"_s + QString::number(service.serverPort()));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // Ended by the test: leaks are not looked for.
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(TAVIK_PROGRAM), {u"--ui-preview=setup"_s});
    ASSERT_TRUE(program.waitForStarted());

    QString output;
    const QString skipped = u"update check skipped source=automatic reason=no-update-service"_s;
    const bool settled = tavik::test::waitUntil(
        [&] {
            output += QString::fromLocal8Bit(program.readAll());
            return service.hasPendingConnections() || output.contains(skipped)
                || program.state() == QProcess::NotRunning;
        },
        60'000);
    program.kill();
    program.waitForFinished(10'000);
    EXPECT_TRUE(settled) << output.toStdString();
    EXPECT_FALSE(service.hasPendingConnections()) << "the demo asked the update service";
    EXPECT_TRUE(output.contains(skipped)) << output.toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), stored);
    EXPECT_EQ(QDir(QFileInfo(preferences).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{u"tavik.conf"_s})
        << "a demo keeps its own preferences (the caption colour, dictation's shortcut) in a throwaway folder";
    for (const char *folder : {"data", "cache"})
        EXPECT_FALSE(QFileInfo::exists(home.filePath(QString::fromLatin1(folder))))
            << folder << ": a demo keeps its data (its meeting's recording) in its throwaway folder too";
}

} // namespace

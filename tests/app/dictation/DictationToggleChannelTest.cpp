// The toggle command's way to the running tavik: a real local socket in a private folder.
#include "app/dictation/DictationToggleChannel.h"
#include "WaitUntil.h"

#include <QFile>
#include <QTemporaryDir>

#include <future>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;

namespace {

// The command as it runs: blocking on its socket, while this thread answers.
int runCommand(const QString &path)
{
    auto asking = std::async(std::launch::async, [path] { return DictationToggleChannel::request(path); });
    EXPECT_TRUE(
        waitUntil([&] { return asking.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000));
    return asking.get();
}

TEST(DictationToggleChannelTest, ARequestReachesTheChannelThatServesAndNoneWithoutOne)
{
    QTemporaryDir runtime;
    const QString path = runtime.filePath(u"tavik-dictation"_s);
    EXPECT_EQ(runCommand(path), 1) << "nobody serves yet";

    DictationToggleChannel channel(path);
    ASSERT_TRUE(channel.listen());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u) << "the socket is the owner's alone";
    int requests = 0;
    QObject::connect(&channel, &DictationToggleChannel::toggleRequested, [&requests] { ++requests; });
    EXPECT_EQ(runCommand(path), 0);
    EXPECT_EQ(runCommand(path), 0);
    EXPECT_EQ(requests, 2);

    // A second tavik leaves the channel to the first.
    DictationToggleChannel second(path);
    EXPECT_FALSE(second.listen());
    EXPECT_EQ(runCommand(path), 0);
    EXPECT_EQ(requests, 3);
}

TEST(DictationToggleChannelTest, ASocketLeftByATavikThatEndedIsReplaced)
{
    QTemporaryDir runtime;
    const QString path = runtime.filePath(u"tavik-dictation"_s);
    // What a tavik that crashed leaves: a name nobody answers on.
    QFile leftover(path);
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    DictationToggleChannel channel(path);
    ASSERT_TRUE(channel.listen());
    int requests = 0;
    QObject::connect(&channel, &DictationToggleChannel::toggleRequested, [&requests] { ++requests; });
    EXPECT_EQ(runCommand(path), 0);
    EXPECT_EQ(requests, 1);
}

TEST(DictationToggleChannelTest, OnlyTheExactArgumentIsTheCommand)
{
    const char *command[] = {"tavik", "--toggle-dictation"};
    const char *launch[] = {"tavik", "--toggle-dictation=1", "--ui-preview=setup"};
    EXPECT_TRUE(DictationToggleChannel::isRequested(2, command));
    EXPECT_FALSE(DictationToggleChannel::isRequested(3, launch));
    EXPECT_FALSE(DictationToggleChannel::isRequested(1, command));
}

} // namespace

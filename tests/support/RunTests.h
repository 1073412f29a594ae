#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace tavik::test {

// Whether a thread that Qt ends on its own still runs: the pool's, the session bus's, the network
// access manager's, the X connection's reader, or an unnamed one left to delete itself. Their
// owners wait for their work, but each OS thread then still ends on its own and releases its
// thread data last. Read with plain system calls, since Qt's own statics may be gone by then.
inline bool qtThreadsStillEnding()
{
    static constexpr std::string_view endingOnTheirOwn[] = {
        "Thread (pooled)", "QDBusConnection", "QNetworkAccessM", "QXcbEventQueue", "QThread"};
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    const pid_t mainThread = getpid();
    bool found = false;
    while (const dirent *task = readdir(tasks)) {
        if (task->d_name[0] == '.' || std::atoi(task->d_name) == mainThread)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", task->d_name);
        const int file = open(path, O_RDONLY | O_CLOEXEC);
        if (file < 0)
            continue;
        char name[32] = {};
        const ssize_t length = read(file, name, sizeof name - 1);
        close(file);
        std::string_view text(name, length > 0 ? std::size_t(length) : 0);
        if (!text.empty() && text.back() == '\n')
            text.remove_suffix(1);
        for (const std::string_view known : endingOnTheirOwn)
            found = found || text == known;
    }
    closedir(tasks);
    return found;
}

// Runs at exit after the statics made during the tests are gone (the session bus's thread ends
// only then) and before the leak check, which would otherwise take the data of a thread still
// ending for a leak (seen under load).
inline void waitForQtThreadsToEnd()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (qtThreadsStillEnding() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Runs the tests under an application object of type App.
template<typename App>
int runTests(int &argc, char **argv)
{
    std::atexit(waitForQtThreadsToEnd);
    App application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace tavik::test

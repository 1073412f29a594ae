#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace tavik::test {

// Reads a small /proc file of this process with plain system calls, since Qt's own statics may be
// gone by then.
inline std::string_view readProcFile(const char *path, char (&buffer)[256])
{
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    const ssize_t length = file < 0 ? 0 : std::max<ssize_t>(read(file, buffer, sizeof buffer - 1), 0);
    if (file >= 0)
        close(file);
    buffer[length] = '\0';
    std::string_view text(buffer, std::size_t(length));
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    return text;
}

// Whether a thread Qt started is still ending: the pool's ("Thread (pooled)") or one named after
// its Qt class or object (the session bus's, the network access manager's, the system proxy
// lookup's, the X connection's reader...). Their owners wait until such a thread says it finished;
// the OS thread then still ends on its own and releases its thread data last. One asleep waiting
// for work (its event loop's poll, a wait condition) is not ending: its owner is still there, and
// the leak check sees what a living thread holds.
inline bool qtThreadsStillEnding()
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    const pid_t mainThread = getpid();
    bool found = false;
    while (const dirent *task = readdir(tasks)) {
        if (found || task->d_name[0] == '.' || std::atoi(task->d_name) == mainThread)
            continue;
        char path[64], buffer[256];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", task->d_name);
        const std::string_view name = readProcFile(path, buffer);
        if (name != "Thread (pooled)" && !name.starts_with('Q'))
            continue;
        std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", task->d_name);
        const std::string_view stat = readProcFile(path, buffer);
        const std::size_t state = stat.rfind(") ");
        const bool asleep = state != std::string_view::npos && stat.substr(state + 2, 1) == "S";
        std::snprintf(path, sizeof path, "/proc/self/task/%s/syscall", task->d_name);
        const long call = std::atol(readProcFile(path, buffer).data());
        found = !(asleep
                  && (call == SYS_ppoll || call == SYS_futex
#ifdef SYS_poll
                      || call == SYS_poll
#endif
                      ));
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

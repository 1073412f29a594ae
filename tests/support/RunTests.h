#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <chrono>
#include <thread>

namespace tavik::test {

// Whether a thread of Qt's global pool still runs: the application object's end waits for their
// work, but each thread then still ends on its own, releasing its thread data last.
inline bool pooledThreadsRemain()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "Thread (pooled)")
            return true;
    }
    return false;
}

// Runs the tests under an application object of type App and returns once no pooled thread is
// left, so that the leak check at exit does not take the data of a thread still ending for a leak
// (seen under load).
template<typename App>
int runTests(int &argc, char **argv)
{
    int result = 0;
    {
        App application(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pooledThreadsRemain() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return result;
}

} // namespace tavik::test

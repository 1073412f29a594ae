#include "core/crash/CrashReports.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// How far below the alternate stack the handler's frames reach.
constexpr std::uintptr_t overrun = 2048;
std::uintptr_t s_stackBottom = 0;

// Recurses until its frames lie `overrun` bytes below the alternate stack, then returns.
__attribute__((noinline, no_sanitize("address"))) int descend(int depth)
{
    volatile char frame[512];
    frame[0] = char(depth);
    if (reinterpret_cast<std::uintptr_t>(&frame[0]) + overrun > s_stackBottom)
        return descend(depth + 1) + frame[0];
    return frame[0];
}

void overflowingHandler(int)
{
    descend(0);
}

// Runs a signal handler that overflows this thread's alternate stack. Where nothing is mapped
// right below the stack, writable memory is put there first: an overflow that no guard stops then
// carries on and returns, as it would over any neighbour, instead of faulting by luck.
void overflowAlternateStack()
{
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE))
        ::_exit(3);
    s_stackBottom = reinterpret_cast<std::uintptr_t>(current.ss_sp);
    const std::uintptr_t below = std::uintptr_t(::sysconf(_SC_PAGESIZE)) * 4;
    ::mmap(reinterpret_cast<void *>(s_stackBottom - below), below, PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    struct sigaction action {};
    action.sa_handler = overflowingHandler;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, nullptr);
    ::raise(SIGUSR1);
}

} // namespace

// A handler that runs out of its alternate stack, on the main thread or on one started later,
// faults on the page below it, and the crash handler still leaves the report of that fault.
TEST(CrashStackGuard, AHandlerOverflowingItsAlternateStackFaultsOnTheGuard)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray path = QFile::encodeName(folder.path());
    const struct {
        const char *name;
        bool ownThread;
    } rows[] = {{"main thread", false}, {"started thread", true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QStringList before = QDir(folder.path()).entryList({u"*.crash"_s}, QDir::Files);
        EXPECT_EXIT(
            {
                tavik::CrashReports::install(QString::fromLocal8Bit(path), "crash-test", "1", "test");
                if (row.ownThread)
                    std::thread(overflowAlternateStack).join();
                else
                    overflowAlternateStack();
            },
            testing::KilledBySignal(SIGSEGV), "");
        QStringList added = QDir(folder.path()).entryList({u"*.crash"_s}, QDir::Files);
        added.removeIf([&](const QString &name) { return before.contains(name); });
        EXPECT_EQ(added.size(), 1);
        QFile report(folder.filePath(added.value(0)));
        EXPECT_TRUE(report.open(QIODevice::ReadOnly)
                    && report.readAll().startsWith("crash-test crashed\nsignal: 11 (SIGSEGV)\n"));
    }
}

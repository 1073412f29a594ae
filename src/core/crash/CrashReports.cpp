#include "core/crash/CrashReports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tavik::CrashReports {

namespace {

constexpr std::array fatalSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Everything the handler needs, prepared before any signal: it allocates nothing.
struct Prepared {
    char folder[1024] = {};
    char program[64] = {};
    char version[64] = {};
    char build[64] = {};
};
Prepared s_prepared;
struct sigaction s_previous[fatalSignals.size()];
bool s_installed = false;

void copyText(char *target, size_t size, const char *text)
{
    std::strncpy(target, text ? text : "", size - 1);
    target[size - 1] = '\0';
}

// Appends `text` at `at` within `size`; returns the new end.
size_t append(char *buffer, size_t at, size_t size, const char *text)
{
    while (*text && at + 1 < size)
        buffer[at++] = *text++;
    buffer[at] = '\0';
    return at;
}

size_t appendNumber(char *buffer, size_t at, size_t size, long long value)
{
    char digits[24];
    size_t count = 0;
    const bool negative = value < 0;
    unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(value)
                                       : static_cast<unsigned long long>(value);
    do {
        digits[count++] = char('0' + rest % 10);
        rest /= 10;
    } while (rest && count < sizeof digits);
    if (negative)
        at = append(buffer, at, size, "-");
    while (count && at + 1 < size)
        buffer[at++] = digits[--count];
    buffer[at] = '\0';
    return at;
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

void writeAll(int fd, const char *text, size_t length)
{
    while (length > 0) {
        const ssize_t put = ::write(fd, text, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        text += put;
        length -= size_t(put);
    }
}

void handleFatalSignal(int signal)
{
    const int savedErrno = errno;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char path[1200];
    size_t at = append(path, 0, sizeof path, s_prepared.folder);
    at = append(path, at, sizeof path, "/");
    at = append(path, at, sizeof path, s_prepared.program);
    at = append(path, at, sizeof path, "-");
    at = appendNumber(path, at, sizeof path, now.tv_sec);
    at = append(path, at, sizeof path, "-");
    at = appendNumber(path, at, sizeof path, ::getpid());
    // Threads that fault in the same second each leave their own.
    at = append(path, at, sizeof path, "-");
    at = appendNumber(path, at, sizeof path, ::syscall(SYS_gettid));
    append(path, at, sizeof path, ".crash");
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char head[512];
        size_t length = append(head, 0, sizeof head, s_prepared.program);
        length = append(head, length, sizeof head, " crashed\nsignal: ");
        length = appendNumber(head, length, sizeof head, signal);
        length = append(head, length, sizeof head, " (");
        length = append(head, length, sizeof head, signalName(signal));
        length = append(head, length, sizeof head, ")\ntime: ");
        length = appendNumber(head, length, sizeof head, now.tv_sec);
        length = append(head, length, sizeof head, " (seconds since 1970, UTC)\nversion: ");
        length = append(head, length, sizeof head, s_prepared.version);
        length = append(head, length, sizeof head, "\nbuild: ");
        length = append(head, length, sizeof head, s_prepared.build);
        length = append(head, length, sizeof head, "\nthread: ");
        length = appendNumber(head, length, sizeof head, ::syscall(SYS_gettid));
        length = append(head, length, sizeof head, "\npid: ");
        length = appendNumber(head, length, sizeof head, ::getpid());
        length = append(head, length, sizeof head, "\nbacktrace:\n");
        writeAll(fd, head, length);
        void *frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::fsync(fd);
        ::close(fd);
    }
    // The process ends as the signal would have ended it (or as the handler before ours ends it).
    for (size_t i = 0; i < fatalSignals.size(); ++i) {
        if (fatalSignals[i] == signal)
            ::sigaction(signal, &s_previous[i], nullptr);
    }
    errno = savedErrno;
    ::raise(signal);
}

// An alternate signal stack is per thread: every thread gets one as it starts, so that a stack
// overflow anywhere still has room for its report. A thread that has one already (given by a
// sanitizer's runtime) keeps it.
constexpr size_t alternateStackSize = 64 * 1024;

// An alternate stack with an inaccessible page below it: a handler that runs out of it faults on
// that page instead of writing over whatever happens to be mapped there.
struct GuardedStack {
    void *mapping = nullptr; // the guard page, then the stack
    size_t mappingSize = 0;

    static GuardedStack map()
    {
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        const size_t size = page + alternateStackSize;
        void *memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED)
            return {};
        if (::mprotect(memory, page, PROT_NONE) != 0) {
            ::munmap(memory, size);
            return {};
        }
        return {memory, size};
    }
    // Makes it this thread's alternate stack; false, leaving the mapping alone, when it cannot.
    bool use() const
    {
        if (!mapping)
            return false;
        stack_t stack{};
        stack.ss_sp = static_cast<char *>(mapping) + (mappingSize - alternateStackSize);
        stack.ss_size = alternateStackSize;
        return ::sigaltstack(&stack, nullptr) == 0;
    }
    void unmap()
    {
        if (mapping)
            ::munmap(mapping, mappingSize);
        mapping = nullptr;
    }
};

class ThreadAlternateStack {
public:
    ThreadAlternateStack()
    {
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
            return;
        m_stack = GuardedStack::map();
        if (!m_stack.use())
            m_stack.unmap();
    }
    ~ThreadAlternateStack()
    {
        if (!m_stack.mapping)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        m_stack.unmap();
    }
    ThreadAlternateStack(const ThreadAlternateStack &) = delete;
    ThreadAlternateStack &operator=(const ThreadAlternateStack &) = delete;

private:
    GuardedStack m_stack;
};

struct ThreadLaunch {
    void *(*start)(void *);
    void *argument;
};

void *startWithAlternateStack(void *raw)
{
    const ThreadLaunch launch = *static_cast<ThreadLaunch *>(raw);
    delete static_cast<ThreadLaunch *>(raw);
    // Given back when the thread ends, however it ends.
    static thread_local ThreadAlternateStack stack;
    return launch.start(launch.argument);
}

void keepNewest(const QString &folder)
{
    QFileInfoList reports = QDir(folder).entryInfoList({u"*.crash"_s}, QDir::Files | QDir::Hidden, QDir::Time);
    // Room for the report of this run.
    for (qsizetype i = keptReports - 1; i < reports.size(); ++i)
        QFile::remove(reports[i].filePath());
}

} // namespace

void install(const QString &folder, const char *program, const char *version, const char *build)
{
    if (s_installed || !QDir().mkpath(folder))
        return;
    const QByteArray native = QFile::encodeName(QFileInfo(folder).absoluteFilePath());
    if (size_t(native.size()) >= sizeof s_prepared.folder)
        return;
    keepNewest(folder);
    copyText(s_prepared.folder, sizeof s_prepared.folder, native.constData());
    copyText(s_prepared.program, sizeof s_prepared.program, program);
    copyText(s_prepared.version, sizeof s_prepared.version, version);
    copyText(s_prepared.build, sizeof s_prepared.build, build);
    // The first backtrace loads the unwinder, which a signal handler must not be the one to do.
    void *frame[1];
    ::backtrace(frame, 1);
    // A stack of its own, so that a stack overflow still gets its report; the threads started
    // later get theirs as they start.
    // Kept for the life of the process.
    GuardedStack mainStack = GuardedStack::map();
    if (!mainStack.use())
        mainStack.unmap();
    struct sigaction action {};
    action.sa_handler = handleFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_NODEFER;
    for (size_t i = 0; i < fatalSignals.size(); ++i)
        ::sigaction(fatalSignals[i], &action, &s_previous[i]);
    s_installed = true;
}

} // namespace tavik::CrashReports

using ThreadCreate = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
// A sanitizer's runtime has its own pthread_create, which must still see every thread.
extern "C" int __interceptor_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)
    __attribute__((weak));

// Every thread of the process starts here, whoever starts it (Qt, the standard library, the sound
// server's client library), and so gets its alternate signal stack.
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                              void *argument)
{
    static const ThreadCreate next = [] {
        if (__interceptor_pthread_create)
            return &__interceptor_pthread_create;
        return reinterpret_cast<ThreadCreate>(::dlsym(RTLD_NEXT, "pthread_create"));
    }();
    auto *launch = new (std::nothrow) tavik::CrashReports::ThreadLaunch{start, argument};
    if (!launch)
        return next(thread, attributes, start, argument);
    const int result = next(thread, attributes, tavik::CrashReports::startWithAlternateStack, launch);
    if (result != 0)
        delete launch;
    return result;
}

// The Qt Wayland platform's calls reach the program's own exported symbols first: this one stands
// before the client library's, and holds a frame's answer when asked to.
#include "FrameAnswerGate.h"

#include "WaitFor.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

struct wl_proxy;

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_armed = false;
bool g_held = false;

// The client library comes with the platform plugin, loaded after the program and out of its
// reach by name alone.
template<typename Function>
Function fromTheClientLibrary(const char *name)
{
    static void *const library = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
    return library ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
}

void holdIfArmed()
{
    std::unique_lock lock(g_mutex);
    if (!g_armed)
        return;
    g_armed = false;
    g_held = true;
    // Bounded, so that a test that failed before its release does not hang the thread for good.
    g_changed.wait_for(lock, std::chrono::milliseconds(tavik::test::waitLimitMs), [] { return !g_held; });
    g_held = false;
}

} // namespace

namespace tavik::test {

void holdNextFrameAnswer()
{
    const std::lock_guard lock(g_mutex);
    g_armed = true;
}

bool isFrameAnswerHeld()
{
    const std::lock_guard lock(g_mutex);
    return g_held;
}

void releaseFrameAnswer()
{
    {
        const std::lock_guard lock(g_mutex);
        g_armed = false;
        g_held = false;
    }
    g_changed.notify_all();
}

} // namespace tavik::test

extern "C" void wl_proxy_destroy(wl_proxy *proxy)
{
    using Destroy = void (*)(wl_proxy *);
    using ClassOf = const char *(*)(wl_proxy *);
    static const Destroy destroy = fromTheClientLibrary<Destroy>("wl_proxy_destroy");
    static const ClassOf classOf = fromTheClientLibrary<ClassOf>("wl_proxy_get_class");
    // Frame answers are the only callbacks Qt frees off the main thread.
    if (gettid() != getpid() && std::strcmp(classOf(proxy), "wl_callback") == 0)
        holdIfArmed();
    destroy(proxy);
}

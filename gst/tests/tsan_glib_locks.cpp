// ThreadSanitizer sees only the locks it intercepts, and GLib's GMutex is a
// futex of GLib's own: without these wrappers every value the element keeps
// under its object lock would show as a race. Linked into the element's
// tests in ThreadSanitizer builds only, they stand in for GLib's GMutex
// functions (the program's definitions come first for every library) and
// tell the sanitizer that an unlock happens before the next lock.
#include <dlfcn.h>
#include <glib.h>
#include <sanitizer/tsan_interface.h>

namespace {

template <typename Function>
Function glib_function(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void g_mutex_lock(GMutex* mutex) {
    static const auto lock = glib_function<void (*)(GMutex*)>("g_mutex_lock");
    lock(mutex);
    __tsan_acquire(mutex);
}

gboolean g_mutex_trylock(GMutex* mutex) {
    static const auto trylock = glib_function<gboolean (*)(GMutex*)>("g_mutex_trylock");
    const gboolean locked = trylock(mutex);
    if (locked) __tsan_acquire(mutex);
    return locked;
}

void g_mutex_unlock(GMutex* mutex) {
    static const auto unlock = glib_function<void (*)(GMutex*)>("g_mutex_unlock");
    __tsan_release(mutex);
    unlock(mutex);
}

// A wait unlocks the mutex and locks it again before it returns.
void g_cond_wait(GCond* cond, GMutex* mutex) {
    static const auto wait = glib_function<void (*)(GCond*, GMutex*)>("g_cond_wait");
    __tsan_release(mutex);
    wait(cond, mutex);
    __tsan_acquire(mutex);
}

gboolean g_cond_wait_until(GCond* cond, GMutex* mutex, gint64 end_time) {
    static const auto wait_until =
        glib_function<gboolean (*)(GCond*, GMutex*, gint64)>("g_cond_wait_until");
    __tsan_release(mutex);
    const gboolean signalled = wait_until(cond, mutex, end_time);
    __tsan_acquire(mutex);
    return signalled;
}

}  // extern "C"

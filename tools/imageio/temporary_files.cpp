// The registry of temporary files and the signal handler that removes them.
#include "temporary_files.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace unwarp_tools {
namespace {

// Enough for the outputs of a batch's workers (at most 32 frames at once,
// one output each) and a single image's two.
constexpr int kSlots = 64;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The registered names, read by the signal handler; a slot holds a copy
// of the name made with strdup, or null.
std::atomic<char*> registered[kSlots];
std::atomic<bool> handlers_installed{false};
std::mutex unregister_mutex;

// The signal masks are per thread: a signal held off in a thread that is
// creating or forgetting a file lands on another one. The handler then
// waits for those threads to finish (a file created is registered, a name
// forgotten is no longer read), and once `ending` is set no file is created
// or freed any more. Sequentially consistent, so that a thread entering sees
// `ending` or the handler sees the thread.
std::atomic<int> in_registry{0};
std::atomic<bool> ending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads them");

// A thread's stay in the registry: entered() is false once the process is
// ending, and the thread then leaves the registry alone.
class RegistryVisit {
public:
    RegistryVisit() {
        in_registry.fetch_add(1);
        entered_ = !ending.load();
    }
    ~RegistryVisit() { in_registry.fetch_sub(1); }
    RegistryVisit(const RegistryVisit&) = delete;
    RegistryVisit& operator=(const RegistryVisit&) = delete;
    bool entered() const { return entered_; }

private:
    bool entered_;
};

extern "C" void remove_temporaries_and_exit(int signal_number) {
    ending.store(true);
    while (in_registry.load() != 0) {
    }
    for (std::atomic<char*>& slot : registered) {
        char* name = slot.load();
        if (name != nullptr) unlink(name);
    }
    // End the way the signal would have ended the process.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void install_handlers() {
    if (handlers_installed.exchange(true)) return;
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_exit;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) sigaddset(&action.sa_mask, s);
    for (int s : kSignals) {
        struct sigaction previous {};
        // A signal the caller chose to ignore stays ignored.
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

// Holds off the handled signals for the life of the object.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int s : kSignals) sigaddset(&held, s);
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

}  // namespace

int create_registered_temporary(std::string* name_template) {
    install_handlers();
    const SignalsHeld held;
    const RegistryVisit visit;
    if (!visit.entered()) {
        errno = EINTR;
        return -1;
    }
    const int descriptor = mkstemp(name_template->data());
    if (descriptor < 0) return -1;
    char* copy = strdup(name_template->c_str());
    // Claimed with a compare-and-swap: threads staging outputs at once each
    // get a slot of their own.
    bool claimed = false;
    for (std::atomic<char*>& slot : registered) {
        char* expected = nullptr;
        if (copy != nullptr && slot.compare_exchange_strong(expected, copy)) {
            claimed = true;
            break;
        }
    }
    if (!claimed) {
        const int saved = copy == nullptr ? errno : EMFILE;
        std::free(copy);
        unlink(name_template->c_str());
        close(descriptor);
        errno = saved;
        return -1;
    }
    return descriptor;
}

void unregister_temporary(const std::string& name) {
    const SignalsHeld held;
    const RegistryVisit visit;
    if (!visit.entered()) return;
    // Names are compared and freed under the lock, so that no thread reads
    // a name another thread frees.
    const std::lock_guard<std::mutex> lock(unregister_mutex);
    for (std::atomic<char*>& slot : registered) {
        char* registered_name = slot.load();
        if (registered_name != nullptr && name == registered_name) {
            slot.store(nullptr);
            std::free(registered_name);
            return;
        }
    }
}

}  // namespace unwarp_tools

// What the process does about faults: no core dump of its memory, no end by a broken pipe, and a last word on a
// fatal signal.
#include "core/src/winsys.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <iterator>

namespace pos::winsys {

Status forbid_core_dumps() {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) return fail(CoreError::io_errno(errno));
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return fail(CoreError::io_errno(errno));
    return {};
}

void ignore_broken_pipe() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
}

namespace {
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previous[std::size(kFatalSignals)];
void (*g_on_signal)(int, const char*) noexcept = nullptr;

const char* signal_name(int signo) {
    switch (signo) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
    }
    return "signal";
}

void on_fatal_signal(int signo) {
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (kFatalSignals[i] != signo) continue;
        // Restore first, so a second fault in the callback cannot loop.
        sigaction(signo, &g_previous[i], nullptr);
    }
    if (g_on_signal) g_on_signal(signo, signal_name(signo));
    raise(signo);
}
}  // namespace

void install_fatal_signal_handler(void (*on_signal)(int signo, const char* name) noexcept) {
    g_on_signal = on_signal;
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        sigaction(kFatalSignals[i], &sa, &g_previous[i]);
    }
}

}  // namespace pos::winsys

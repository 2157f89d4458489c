// Threads: one run with a stack of a chosen size, and the name the system shows for the calling thread.
#include "core/src/winsys.h"

#include <pthread.h>

namespace pos::winsys {

bool run_on_thread_with_stack(size_t stack_bytes, void (*task)(void*), void* arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, stack_bytes);
    struct Job { void (*task)(void*); void* arg; } job{task, arg};
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            j->task(j->arg);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    pthread_join(thread, nullptr);
    return true;
}

void name_current_thread(const std::string& name) {
    (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace pos::winsys

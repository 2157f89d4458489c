#pragma once
// What every benchmark program needs: a millisecond stopwatch and an exit on the first core error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/src/error.h"

namespace pos::bench {

inline double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] inline void die(const CoreError& e) {
    std::fprintf(stderr, "%s %s\n", std::string(e.code()).c_str(), e.message().c_str());
    std::exit(1);
}

template <typename T>
T must(Result<T> r) {
    if (!r) die(r.error());
    return std::move(*r);
}

inline void must(Status s) {
    if (!s) die(s.error());
}

}  // namespace pos::bench

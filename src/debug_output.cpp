#include "debug_output.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

bool from_environment() {
    const char* v = std::getenv("KORVEL_VERBOSE");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

std::atomic<bool>& verbose_flag() {
    static std::atomic<bool> flag{from_environment()};
    return flag;
}

}  // namespace

bool verbose_output() { return verbose_flag().load(std::memory_order_relaxed); }

void set_verbose_output(bool on) { verbose_flag().store(on, std::memory_order_relaxed); }

std::ostream& debug_out() {
    // A stream without a buffer is in a failed state: every write to it is dropped. One per
    // thread: each write sets the stream's state, and the walks write from many threads.
    static thread_local std::ostream discard(nullptr);
    return verbose_output() ? std::cout : discard;
}

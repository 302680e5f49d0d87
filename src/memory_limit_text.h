// How a program says it ran out of memory under its address-space limit. Header only: the
// converter programs use it without the core library.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <string>

// "4 GiB", "512 MiB": a size in bytes as a person reads it.
inline std::string describe_bytes(std::uint64_t bytes) {
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    while (u < 4 && bytes >= 1024 && bytes % 1024 == 0) bytes /= 1024, ++u;
    return std::to_string(bytes) + " " + units[u];
}

// "out of memory (address-space limit 4 GiB)", or "out of memory" when no limit is set.
inline std::string out_of_memory_text() {
    rlimit r{};
    if (::getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        return "out of memory (address-space limit " + describe_bytes(static_cast<std::uint64_t>(r.rlim_cur)) + ")";
    return "out of memory";
}

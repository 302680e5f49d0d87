// A writer harness's rule for what the written file must be: a broken rule names its line on
// standard error (whose stream the harness silences, not its descriptor) and aborts, which the
// fuzzer reports as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void require_rule(bool ok, const char* file, int line) {
    if (ok) return;
    std::fprintf(stderr, "%s:%d: the written file breaks its rule\n", file, line);
    std::abort();
}
#define REQUIRE(condition) require_rule(condition, __FILE__, __LINE__)

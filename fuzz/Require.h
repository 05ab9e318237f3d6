#pragma once

#include <cstdio>
#include <cstdlib>

// An invariant of a fuzz driver: when it breaks the run ends at once, so the
// fuzzer keeps the input and CI fails.
inline void Require(bool holds, const char* what) {
    if (holds)
        return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

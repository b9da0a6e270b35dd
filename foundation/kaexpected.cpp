// What a debug build does when a KaExpected result is misused: says so on
// the standard error and aborts, so that a test run stops at the misuse.
#include "foundation/kaexpected.h"

#include <cstdio>
#include <cstdlib>

void kaexpected::misused(const char* what) noexcept
{
    std::fprintf(stderr, "%s\n", what);
    std::fflush(stderr);
    std::abort();
}

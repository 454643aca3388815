#include "base/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace base {

void assertionFailed(char const* expr, char const* file, int line, char const* function) noexcept {
    std::fprintf(stderr, "Assertion failed: (%s), file %s, line %d, function %s.\n", expr, file,
                 line, function);
    std::fflush(stderr);
    std::abort();
}

} // namespace base

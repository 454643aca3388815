#include "base/Assert.h"

#include "base/QueuedWriter.h"

#include <cstdio>
#include <cstdlib>

namespace base {

void assertionFailed(char const* expr, char const* file, int line, char const* function) noexcept {
    // The records that led here come first.
    QueuedWriter::drainAll();
    std::fprintf(stderr, "Assertion failed: (%s), file %s, line %d, function %s.\n", expr, file,
                 line, function);
    std::fflush(stderr);
    std::abort();
}

} // namespace base

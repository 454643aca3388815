#pragma once

// Checks for programming errors. Unlike <cassert> they stay on in every build
// type: a failed check prints the expression, source file, line and function
// on standard error and aborts the process.

#define BASE_ASSERT(expr)                                                                          \
    ((expr) ? static_cast<void>(0) : ::base::assertionFailed(#expr, __FILE__, __LINE__, __func__))

namespace base {

/// Prints "Assertion failed: (expr), file F, line L, function FN." and aborts.
/// Never returns.
[[noreturn]] void assertionFailed(char const* expr, char const* file, int line,
                                  char const* function) noexcept;

} // namespace base

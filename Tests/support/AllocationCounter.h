#pragma once

// Linking this file's library into a program replaces the global operator
// new and delete with versions that count allocations. Only for test and
// benchmark programs that measure allocations.

namespace hidtest {

/// The number of operator new calls in this process so far. Thread-safe.
long allocationCount();

} // namespace hidtest

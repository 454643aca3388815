#pragma once

namespace base {

/// Verbosity of a log record; a larger value means more detail. A statement at
/// level L is written when L <= the reporting level.
enum TLogLevel : int {
    logERROR = 0,
    logWARNING = 1,
    logINFO = 2,
    logDEBUG = 3,
    logDEBUG1 = 4,
    logDEBUG2 = 5,
    logDEBUG3 = 6,
    logDEBUG4 = 7,
};

} // namespace base

#pragma once

#include "base/LogLevel.h"

#include <cstddef>
#include <string>

namespace base {

/// The per-statement log switches ("LogMan"). Every LOG statement owns a switch
/// that is registered on its first run under the statement's source file and
/// line; setEnabler() forces statements on or off by file and line, also before
/// they have run. All functions are thread-safe.
///
/// The spelling LogMananager is established and kept on purpose: the LOG macro
/// and every user of the switches name it so. Do not "fix" it to LogManager.
class LogMananager {
public:
    enum TEnabler : int {
        NOT_INIT = -2, ///< the statement has not run yet
        DEFAULT = -1,  ///< write when the level is within the reporting level
        DISABLED = 0,  ///< never write
        ENABLED = 1,   ///< always write
    };

    LogMananager() = delete;

    /// The per-site check of a LOG statement: true when its record is to be
    /// written. Registers `enabler` on its first call. After that it takes no
    /// lock: one read of the switch and one comparison.
    static bool isEnabled(TEnabler& enabler, TLogLevel const& level, char const* file, int line);

    /// Registers a switch under (file, line) and gives it the key's value
    /// (DEFAULT for a new key). Called by isEnabled() only.
    static void registerEnabler(TEnabler& enabler, char const* file, int line);

    /// Sets the value of (file, line) and of every switch registered under it.
    /// `value` is DEFAULT, DISABLED or ENABLED. At reporting level DEBUG4 each
    /// change is logged.
    static void setEnabler(char const* file, int line, TEnabler value);

    /// "NOT_INIT", "DEFAULT", "DISABLED" or "ENABLED"; throws std::logic_error
    /// "Invalid value" for anything else.
    static std::string toString(TEnabler value);

    /// How many switches are registered under (file, line), and the key's value
    /// (NOT_INIT when the key is absent). For diagnostics and tests.
    static std::size_t switchCount(char const* file, int line);
    static TEnabler value(char const* file, int line);
};

} // namespace base

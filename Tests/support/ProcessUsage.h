#pragma once

#include <sys/types.h>

namespace e2e {

/// What /proc says about another process's use of descriptors, memory and
/// CPU. Read with of(); each figure is -1 when the process is gone.
struct ProcessUsage {
    int descriptors = -1;   ///< entries of /proc/PID/fd
    long residentKiB = -1;  ///< VmRSS of /proc/PID/status
    double cpuSeconds = -1; ///< utime + stime of /proc/PID/stat, all threads

    /// Reads the three figures of process `pid`.
    static ProcessUsage of(pid_t pid);
    /// CPU seconds that `pid` uses while the caller sleeps `seconds`.
    static double cpuOver(pid_t pid, double seconds);
};

} // namespace e2e

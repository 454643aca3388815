#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace e2ebench {

/// What /proc tells about a running process, summed over its threads.
struct ProcessSample {
    double seconds = 0;         ///< CLOCK_MONOTONIC when sampled
    double cpuTicksSeconds = 0; ///< utime + stime of /proc/PID/stat, in s (tick resolution)
    double cpuSeconds = 0;      ///< run time of /proc/PID/task/*/schedstat, in s (ns resolution)
    double mainCpuSeconds = 0;  ///< the same, of the main thread alone (task PID)
    std::uint64_t contextSwitches = 0;   ///< voluntary + nonvoluntary, over /proc/PID/task/*
    std::uint64_t voluntarySwitches = 0; ///< the blocking ones: wake-ups
    int threads = 0;
    long rssKiB = 0;     ///< VmRSS
    long anonKiB = 0;    ///< RssAnon
    long fileKiB = 0;    ///< RssFile
    long shmemKiB = 0;   ///< RssShmem
    long pssKiB = 0;     ///< Pss of smaps_rollup: shared pages divided among their users
    long privateKiB = 0; ///< Private_Clean + Private_Dirty: what only this process holds
    /// Per thread: name and its context switches.
    std::vector<std::pair<std::string, std::uint64_t>> threadSwitches;
};

/// Reads the counters of process `pid`; throws std::runtime_error when it is gone.
ProcessSample sampleProcess(pid_t pid);

/// Resident KiB by mapping (file name, or [heap], [stack], [anon] ...), from
/// /proc/PID/smaps, largest first.
std::vector<std::pair<std::string, long>> residentByMapping(pid_t pid);

} // namespace e2ebench

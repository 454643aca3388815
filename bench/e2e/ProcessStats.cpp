/*
 * Turns the text files under /proc into numbers, either one sample of a process's counters or its
 * resident memory grouped by mapping. Both public functions read whole files through one helper
 * and parse the text in memory. The CPU and switch counters are running totals, so a rate or cost
 * comes from subtracting two samples. A process whose files cannot be opened surfaces as
 * std::runtime_error, while a vanished thread or a missing smaps_rollup is tolerated.
 */
#include "ProcessStats.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace e2ebench {

namespace {

std::string readFile(std::string const& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The number after "`key`:" in a /proc status text, or 0.
long statusField(std::string const& status, std::string const& key) {
    // Matching from the newline keeps "voluntary_ctxt_switches" from being found inside
    // "nonvoluntary_ctxt_switches". Callers put a newline before the text so that its first line
    // can match too.
    std::size_t at = status.find("\n" + key + ":");
    if (at == std::string::npos)
        return 0;
    // The 2 covers the newline and the colon. In "\nVmRSS:\t 1234 kB" the offset is 5 + 2 = 7, the
    // tab, which strtol skips before it reads 1234 and stops at the unit.
    return std::strtol(status.c_str() + at + key.size() + 2, nullptr, 10);
}

std::vector<std::string> tasksOf(pid_t pid) {
    std::vector<std::string> tasks;
    std::string const dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        throw std::runtime_error("process " + std::to_string(pid) + " is gone");
    while (dirent* entry = readdir(d))
        if (entry->d_name[0] != '.')
            tasks.push_back(dir + "/" + entry->d_name);
    closedir(d);
    return tasks;
}

} // namespace

ProcessSample sampleProcess(pid_t pid) {
    ProcessSample s;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    s.seconds = double(now.tv_sec) + double(now.tv_nsec) * 1e-9;

    // Fields 14 and 15 of stat, after the parenthesised name (which may hold spaces).
    std::string const stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The last ')' is taken because the name may itself contain one. Two characters on, past the
    // space, field 3 begins.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    // Counting starts at 3 to match the numbering of the stat fields. Field 3 is a letter, so only
    // fields 14 and 15 go through stod.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stod(field);
    // With 100 ticks per second, 250 ticks become 2.5 s.
    s.cpuTicksSeconds = ticks / double(sysconf(_SC_CLK_TCK));

    // Only threads listed at this moment are summed, so the run time of a thread that ends between
    // two samples is absent from the later cpuSeconds.
    for (std::string const& task : tasksOf(pid)) {
        try {
            std::istringstream schedstat(readFile(task + "/schedstat"));
            double runNs = 0;
            schedstat >> runNs;
            s.cpuSeconds += runNs * 1e-9;
            // On Linux the main thread's task ID equals the process ID.
            if (task.substr(task.rfind('/') + 1) == std::to_string(pid))
                s.mainCpuSeconds = runNs * 1e-9;
            std::string const status = "\n" + readFile(task + "/status");
            std::uint64_t const voluntary =
                std::uint64_t(statusField(status, "voluntary_ctxt_switches"));
            std::uint64_t const switches =
                voluntary + std::uint64_t(statusField(status, "nonvoluntary_ctxt_switches"));
            s.contextSwitches += switches;
            s.voluntarySwitches += voluntary;
            std::string name = readFile(task + "/comm");
            // Drops the newline that ends comm. A name of nothing but newlines becomes empty, as
            // npos + 1 wraps to 0.
            name.erase(name.find_last_not_of('\n') + 1);
            s.threadSwitches.emplace_back(name, switches);
            ++s.threads;
        } catch (std::runtime_error const&) {
            // a thread that ended meanwhile
        }
    }

    std::string const status = "\n" + readFile("/proc/" + std::to_string(pid) + "/status");
    s.rssKiB = statusField(status, "VmRSS");
    s.anonKiB = statusField(status, "RssAnon");
    s.fileKiB = statusField(status, "RssFile");
    s.shmemKiB = statusField(status, "RssShmem");
    // Has its own try so that a failure here leaves pssKiB and privateKiB at 0 and keeps the rest
    // of the sample.
    try {
        std::string const rollup =
            "\n" + readFile("/proc/" + std::to_string(pid) + "/smaps_rollup");
        s.pssKiB = statusField(rollup, "Pss");
        s.privateKiB = statusField(rollup, "Private_Clean") + statusField(rollup, "Private_Dirty");
    } catch (std::runtime_error const&) {
        // a kernel without smaps_rollup
    }
    return s;
}

std::vector<std::pair<std::string, long>> residentByMapping(pid_t pid) {
    std::istringstream smaps(readFile("/proc/" + std::to_string(pid) + "/smaps"));
    // Adds up the several mappings of one file. Paths are cut to their last component, so files of
    // the same name in different directories share an entry.
    std::map<std::string, long> byName;
    std::string line;
    // Carries the name from a header to the Rss line that follows it, so it must outlive one pass
    // of the loop.
    std::string current;
    while (std::getline(smaps, line)) {
        if (line.empty())
            continue;
        // A mapping's header: "start-end perms offset dev inode [name]".
        if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
            // A field line such as "Anonymous:" also starts with a hex digit, but has no '-'
            // before its first space and so does not get here.
            std::istringstream header(line);
            std::string range, perms, offset, dev, inode;
            header >> range >> perms >> offset >> dev >> inode;
            std::getline(header, current);
            current.erase(0, current.find_first_not_of(' '));
            if (current.empty())
                current = "[anon]";
            else if (current[0] == '/')
                current = current.substr(current.rfind('/') + 1);
        } else if (line.rfind("Rss:", 0) == 0) {
            byName[current] += std::strtol(line.c_str() + 4, nullptr, 10);
        }
    }
    std::vector<std::pair<std::string, long>> result(byName.begin(), byName.end());
    // Mappings of equal size come in no particular order, as std::sort is not stable.
    std::sort(result.begin(), result.end(),
              [](auto const& a, auto const& b) { return a.second > b.second; });
    return result;
}

} // namespace e2ebench

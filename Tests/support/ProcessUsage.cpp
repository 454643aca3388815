/*
 * Reads a process's figures from its entries in /proc, with one helper for each figure. of() calls
 * the helpers one after the other, so the figures are close in time but no single snapshot;
 * cpuOver() takes the CPU time before and after a sleep.
 */
#include "support/ProcessUsage.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace e2e {

namespace {

std::string procPath(pid_t pid, char const* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

int countDescriptors(pid_t pid) {
    DIR* dir = opendir(procPath(pid, "fd").c_str());
    if (!dir)
        return -1;
    int count = 0;
    // Leaves out "." and "..". When a process counts its own descriptors, the one opendir holds is
    // among them.
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count;
}

long readResidentKiB(pid_t pid) {
    std::ifstream status(procPath(pid, "status"));
    // stol skips the blanks after the colon and stops before the unit. A process without this
    // line, such as a zombie, gives -1.
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Fields 14 and 15 (utime, stime) come after the command name, which is in
// parentheses and may itself hold spaces and parentheses.
double readCpuSeconds(pid_t pid) {
    std::ifstream file(procPath(pid, "stat"));
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The last parenthesis ends the name: "7 (a) b) S 1" is cut at the second ")", and end + 2
    // then starts at "S", which is field 3.
    std::size_t const end = stat.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string skip;
    // Skips fields 3 to 13, eleven words, so that the next two read are 14 and 15.
    for (int field = 3; field < 14; ++field)
        fields >> skip;
    unsigned long long user = 0, system = 0;
    if (!(fields >> user >> system))
        return -1;
    // Both are in clock ticks: at 100 ticks a second, 250 ticks make 2.5 seconds.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

ProcessUsage ProcessUsage::of(pid_t pid) {
    ProcessUsage usage;
    usage.descriptors = countDescriptors(pid);
    usage.residentKiB = readResidentKiB(pid);
    usage.cpuSeconds = readCpuSeconds(pid);
    return usage;
}

double ProcessUsage::cpuOver(pid_t pid, double seconds) {
    double const before = readCpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return readCpuSeconds(pid) - before;
}

} // namespace e2e

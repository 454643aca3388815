// Idle cost: the tool with a knob bound and untouched, next to two relays
// holding the same node: CPU, wake-ups per second, resident memory.
#include "Harness.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace e2ebench {

namespace {

void printResidentBreakdown(pid_t pid, char const* what) {
    std::printf("  resident memory of %s by mapping (KiB):", what);
    int shown = 0;
    for (auto const& [name, kib] : e2ebench::residentByMapping(pid)) {
        if (kib == 0 || shown++ == 14)
            break;
        std::printf("%s %s %ld", shown % 5 == 1 ? "\n   " : ",", name.c_str(), kib);
    }
    std::printf("\n");
}

/// Starts the relay with `options`, sending to a port where nobody listens
/// (so it can idle next to the tool), and waits until it holds the node open.
std::unique_ptr<ChildProcess> startIdleRelay(std::string const& options) {
    std::vector<std::string> argv{gOptions.baseline};
    if (!options.empty())
        argv.push_back(options);
    argv.push_back(gBench->knob->devnode());
    argv.push_back("9");
    auto child = std::make_unique<ChildProcess>(argv);
    if (!gBench->knob->waitForOpenCount(1, milliseconds(5000), child->pid()))
        throw std::runtime_error("the relay did not open the node: " + child->err());
    return child;
}

double cpuPercent(ProcessSample const& a, ProcessSample const& b) {
    return 100.0 * (b.cpuSeconds - a.cpuSeconds) / (b.seconds - a.seconds);
}

double perSecond(std::uint64_t a, std::uint64_t b, ProcessSample const& from,
                 ProcessSample const& to) {
    return double(b - a) / (to.seconds - from.seconds);
}

} // namespace

// The tool rests with its knob bound, side by side with two relays that hold
// the same node open: one blocking in poll, one waking every 0.1 s (the floor
// of a loop in 0.1 s slices on this machine, under the same load).
void idle(benchmark::State& state) {
    bool const measured = measureOnce(state, [&] {
        std::unique_ptr<ChildProcess> tool = start(Program::Tool);
        std::unique_ptr<ChildProcess> relay = startIdleRelay("");
        std::unique_ptr<ChildProcess> slice = startIdleRelay("--slice-ms=100");
        std::this_thread::sleep_for(milliseconds(1000));
        pid_t const pids[3] = {tool->pid(), relay->pid(), slice->pid()};
        ProcessSample a[3], b[3];
        for (int i = 0; i < 3; ++i)
            a[i] = e2ebench::sampleProcess(pids[i]);
        std::this_thread::sleep_for(
            std::chrono::duration<double>(std::max(1.0, gOptions.idleSeconds)));
        for (int i = 0; i < 3; ++i)
            b[i] = e2ebench::sampleProcess(pids[i]);

        Figures& f = gFigures;
        f.idleSeconds = b[0].seconds - a[0].seconds;
        f.idleCpuPercent = cpuPercent(a[0], b[0]);
        f.relayCpuPercent = cpuPercent(a[1], b[1]);
        f.sliceCpuPercent = cpuPercent(a[2], b[2]);
        f.idleWakeups = perSecond(a[0].contextSwitches, b[0].contextSwitches, a[0], b[0]);
        f.idleVoluntary = perSecond(a[0].voluntarySwitches, b[0].voluntarySwitches, a[0], b[0]);
        f.relayWakeups = perSecond(a[1].contextSwitches, b[1].contextSwitches, a[1], b[1]);
        f.sliceWakeups = perSecond(a[2].contextSwitches, b[2].contextSwitches, a[2], b[2]);
        f.idleTicksPercent = 100.0 * (b[0].cpuTicksSeconds - a[0].cpuTicksSeconds) / f.idleSeconds;
        f.idleRssKiB = b[0].rssKiB;
        f.idlePrivateKiB = b[0].privateKiB;
        f.idlePssKiB = b[0].pssKiB;
        f.relayRssKiB = b[1].rssKiB;

        std::printf("\n  idle for %.1f s: dialwire CPU %.4f%% (schedstat), %.4f%% (stat ticks); "
                    "%d threads, context switches per thread and second:",
                    f.idleSeconds, f.idleCpuPercent,
                    100.0 * (b[0].cpuTicksSeconds - a[0].cpuTicksSeconds) / f.idleSeconds,
                    b[0].threads);
        for (std::size_t i = 0; i < b[0].threadSwitches.size() && i < a[0].threadSwitches.size();
             ++i)
            std::printf(" %s %.2f", b[0].threadSwitches[i].first.c_str(),
                        double(b[0].threadSwitches[i].second - a[0].threadSwitches[i].second) /
                            f.idleSeconds);
        std::printf("\n  dialwire RSS %ld KiB (anonymous %ld, file %ld, shared memory %ld); "
                    "private %ld KiB, PSS %ld KiB\n",
                    b[0].rssKiB, b[0].anonKiB, b[0].fileKiB, b[0].shmemKiB, b[0].privateKiB,
                    b[0].pssKiB);
        printResidentBreakdown(tool->pid(), "dialwire");
        stop(slice);
        stop(relay);
        stop(tool);

        // Outside the testbed (no preload, no knob), as a user runs it.
        auto plain = std::make_unique<ChildProcess>(std::vector<std::string>{
            "env", "-u", "LD_PRELOAD", "-u", "UMOCKDEV_DIR", gOptions.dialwire});
        if (!plain->waitForErr("Ready to output on port 8000"))
            throw std::runtime_error("dialwire did not start outside the testbed: " + plain->err());
        std::this_thread::sleep_for(milliseconds(2000));
        gFigures.plainRssKiB = e2ebench::sampleProcess(plain->pid()).rssKiB;
        printResidentBreakdown(plain->pid(), "dialwire outside the testbed");
        stop(plain);
    });
    if (!measured)
        return;
    state.counters["cpu_percent"] = gFigures.idleCpuPercent;
    state.counters["slice_floor_cpu_percent"] = gFigures.sliceCpuPercent;
    state.counters["wakeups_per_s"] = gFigures.idleWakeups;
    state.counters["rss_KiB"] = double(gFigures.idleRssKiB);
    state.counters["rss_plain_KiB"] = double(gFigures.plainRssKiB);
}

} // namespace e2ebench

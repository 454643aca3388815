// End-to-end figures of the dialwire binary against a PowerMate faked with
// umockdev, next to baseline_relay (the smallest program doing the same job):
//
// - latency: from writing a frame into the knob's node to the kernel's receive
//   stamp of its datagram on 127.0.0.1:8000; p50, p99 and max, frames written
//   at a steady rate and in bursts, both programs in alternating rounds;
// - idle cost: the tool with a knob bound and untouched: CPU, wake-ups
//   (context switches of all threads) per second, resident memory;
// - busy cost: CPU time per thousand frames while the knob turns fast;
// - shutdown: SIGINT to exit over repeated starts;
// - timers: from the write of a press frame to the long press, and where the
//   double-press window ends (second presses at fixed delays);
// - syscalls per frame (reads of the node, waits, sends), counted by strace;
// - instructions per frame of both programs, counted by valgrind's callgrind
//   (free of the machine's noise; skipped when valgrind is missing).
//
// This program owns the testbed, so it runs under umockdev's preload (it
// re-executes itself through umockdev-wrapper when started without it); the
// programs measured are its children. As root it runs in a network namespace
// of its own, so a dialwire running on the machine is not disturbed.
//
//   dialwire_e2e_bench [--idle-seconds=60] [--latency-frames=8000]
//                      [--busy-frames=10000] [--shutdown-runs=20]
//                      [--presses=50] [--syscall-frames=400]
//                      [--dialwire=PATH] [--baseline=PATH]
//                      [Google Benchmark flags, e.g. --benchmark_filter=idle]
//
// --dialwire measures another build of the tool (to compare two builds in
// the same harness); by default the one built with this program.
#include "support/ChildProcess.h"
#include "support/FakePowerMate.h"
#include "support/NetworkNamespace.h"
#include "ProcessStats.h"
#include "StampingReceiver.h"

#include <benchmark/benchmark.h>

#include <linux/input.h>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using hidtest::ChildProcess;
using e2ebench::ProcessSample;
using e2ebench::realtimeNs;
using e2ebench::StampingReceiver;
using std::chrono::milliseconds;

constexpr unsigned short kSendPort = 8000;
constexpr int kDoublePressWindowMs = 200;
constexpr unsigned short kListenPort = 7999;

struct Options {
    std::string dialwire = DIALWIRE_BINARY;
    std::string baseline = BASELINE_RELAY;
    double idleSeconds = 60;
    int latencyFrames = 8000; // per pattern and program
    int busyFrames = 10000;
    int shutdownRuns = 20;
    int presses = 50;
    int syscallFrames = 400;
};
Options gOptions;

// The run's figures, printed as a table at the end.
struct Figures {
    struct Latency {
        double p50 = NAN, p99 = NAN, max = NAN;
        int frames = 0, lost = 0;
    };
    Latency tool[2], baseline[2]; // [steady, burst]
    std::size_t toolDatagram = 0, baselineDatagram = 0;
    // Idle: the tool, the relay blocking in poll, the relay waking every 0.1 s.
    double idleSeconds = NAN;
    double idleCpuPercent = NAN, relayCpuPercent = NAN, sliceCpuPercent = NAN;
    double idleWakeups = NAN, idleVoluntary = NAN, relayWakeups = NAN, sliceWakeups = NAN;
    double idleTicksPercent = NAN; // from /proc/PID/stat, in clock ticks
    long idleRssKiB = -1, idlePrivateKiB = -1, idlePssKiB = -1, relayRssKiB = -1;
    long plainRssKiB = -1;                                     // outside the testbed, no knob
    double busyToolMs = NAN, busyBaselineMs = NAN;             // CPU ms per 1000 frames
    double toolInstructions = NAN, baselineInstructions = NAN; // per frame
    double shutdownP50 = NAN, shutdownMax = NAN, relayShutdownP50 = NAN, relayShutdownMax = NAN;
    int shutdownRuns = 0;
    double longPressP50 = NAN, longPressMax = NAN; // ms from the press frame's write
    double handledP50 = NAN, handledMax = NAN;     // ms from the press bundle's stamp
    int longPresses = 0;
    // Second presses after a first one (released at 95 ms): delay in ms, how
    // many carried the double press, of how many.
    struct Probe {
        int delayMs, doubles, tries;
    };
    std::vector<Probe> doublePress;
    // Per frame, counted by strace: reads of the node, waits, sends.
    struct Syscalls {
        double reads = NAN, waits = NAN, sends = NAN;
    };
    Syscalls toolSyscalls, baselineSyscalls;
    bool isolated = false;
};
Figures gFigures;

// The testbed and the receiver, for the whole run.
struct Bench {
    hidtest::FakePowerMate testbed;
    hidtest::FakeKnob* knob = nullptr;
    StampingReceiver receiver{kSendPort};
    int direction = 1;
};
Bench* gBench = nullptr;

enum class Program { Tool, Baseline };
enum Pattern { kSteady = 0, kBurst = 1 };

input_event event(unsigned short type, unsigned short code, int value) {
    input_event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

/// `count` turn frames of alternating direction (so the rotation values stay
/// in range and every bundle has the same size), as one write.
std::vector<input_event> turns(int count) {
    std::vector<input_event> events;
    for (int i = 0; i < count; ++i) {
        events.push_back(event(EV_REL, REL_DIAL, gBench->direction));
        events.push_back(event(EV_SYN, SYN_REPORT, 0));
        gBench->direction = -gBench->direction;
    }
    return events;
}

void sleepUntil(timespec const& when) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

void advance(timespec& t, long ns) {
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1000000000) {
        t.tv_nsec -= 1000000000;
        ++t.tv_sec;
    }
}

/// Sends `count` frames one by one and waits until all their datagrams came.
void turnAndWait(int count) {
    gBench->receiver.clear();
    for (int i = 0; i < count; ++i)
        gBench->knob->send(turns(1));
    if (gBench->receiver.waitFor(std::size_t(count), 5000).size() < std::size_t(count))
        throw std::runtime_error("no datagram for a turn: the knob is not bound");
}

/// Starts the program (after `prefix`, e.g. valgrind), waits until it holds
/// the node open and has answered a few turns (so it is bound and warm).
std::unique_ptr<ChildProcess> start(Program program, std::vector<std::string> argv = {}) {
    if (program == Program::Tool)
        argv.push_back(gOptions.dialwire);
    else
        argv.insert(argv.end(), {gOptions.baseline, gBench->knob->devnode()});
    auto child = std::make_unique<ChildProcess>(argv);
    if (program == Program::Tool &&
        !child->waitForErr("Ready to output on port 8000, listen on port: 7999."))
        throw std::runtime_error("dialwire did not start: " + child->err());
    if (!gBench->knob->waitForOpenCount(1, milliseconds(5000), child->pid()))
        throw std::runtime_error("the node was not opened: " + child->err());
    turnAndWait(20);
    std::size_t const size = gBench->receiver.lastSize();
    (program == Program::Tool ? gFigures.toolDatagram : gFigures.baselineDatagram) = size;
    return child;
}

void stop(std::unique_ptr<ChildProcess>& child) {
    child->stop(SIGINT);
    child.reset();
}

double percentile(std::vector<double> sorted, double p) {
    if (sorted.empty())
        return NAN;
    std::size_t rank = std::size_t(std::ceil(p * double(sorted.size())));
    return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

/// Writes `frames` frames to a running program; appends the latencies (µs).
/// Returns the number of frames without a datagram.
int measureLatency(Pattern pattern, int frames, std::vector<double>& latencies) {
    constexpr int kBurst = 10;
    constexpr long kSteadyPeriodNs = 5000000; // 200 frames/s
    constexpr long kBurstPeriodNs = 20000000; // 50 bursts/s
    if (pattern == kBurst)
        frames = std::max(kBurst, frames / kBurst * kBurst);
    std::vector<std::int64_t> written(std::size_t(frames), 0);
    gBench->receiver.clear();

    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    advance(next, 10000000);
    int const perWrite = pattern == kBurst ? kBurst : 1;
    for (int i = 0; i < frames; i += perWrite) {
        std::vector<input_event> const events = turns(perWrite);
        sleepUntil(next);
        std::int64_t const now = realtimeNs();
        gBench->knob->send(events);
        for (int k = 0; k < perWrite; ++k)
            written[std::size_t(i + k)] = now;
        advance(next, pattern == kBurst ? kBurstPeriodNs : kSteadyPeriodNs);
    }
    std::vector<std::int64_t> const stamps = gBench->receiver.waitFor(std::size_t(frames), 3000);
    std::size_t const n = std::min(stamps.size(), written.size());
    for (std::size_t i = 0; i < n; ++i)
        latencies.push_back(double(stamps[i] - written[i]) / 1000.0);
    return frames - int(n);
}

Figures::Latency summarise(std::vector<double> latencies, int lost) {
    std::sort(latencies.begin(), latencies.end());
    Figures::Latency l;
    l.p50 = percentile(latencies, 0.50);
    l.p99 = percentile(latencies, 0.99);
    l.max = latencies.empty() ? NAN : latencies.back();
    l.frames = int(latencies.size()) + lost;
    l.lost = lost;
    return l;
}

void reportLatency(benchmark::State& state, Pattern pattern) {
    constexpr int kRounds = 8;
    std::vector<double> tool, baseline;
    int toolLost = 0, baselineLost = 0;
    for (auto _ : state) {
        try {
            for (int round = 0; round < kRounds; ++round) {
                // Alternating which goes first evens out drifts of the machine.
                for (int k = 0; k < 2; ++k) {
                    Program const program =
                        (round + k) % 2 == 0 ? Program::Baseline : Program::Tool;
                    std::unique_ptr<ChildProcess> child = start(program);
                    int const lost = measureLatency(pattern, gOptions.latencyFrames / kRounds,
                                                    program == Program::Tool ? tool : baseline);
                    (program == Program::Tool ? toolLost : baselineLost) += lost;
                    stop(child);
                }
            }
        } catch (std::exception const& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    Figures::Latency const t = summarise(tool, toolLost);
    Figures::Latency const b = summarise(baseline, baselineLost);
    gFigures.tool[pattern] = t;
    gFigures.baseline[pattern] = b;
    state.counters["tool_p50_us"] = t.p50;
    state.counters["tool_p99_us"] = t.p99;
    state.counters["tool_max_us"] = t.max;
    state.counters["base_p50_us"] = b.p50;
    state.counters["base_p99_us"] = b.p99;
    state.counters["base_max_us"] = b.max;
    state.counters["p99_ratio"] = t.p99 / b.p99;
    state.counters["lost"] = toolLost + baselineLost;
}

void latency_steady(benchmark::State& state) {
    reportLatency(state, kSteady);
}

void latency_burst(benchmark::State& state) {
    reportLatency(state, kBurst);
}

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

// The tool rests with its knob bound, side by side with two relays that hold
// the same node open: one blocking in poll, one waking every 0.1 s (the floor
// of a loop in 0.1 s slices on this machine, under the same load).
void idle(benchmark::State& state) {
    for (auto _ : state) {
        try {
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
            f.idleTicksPercent =
                100.0 * (b[0].cpuTicksSeconds - a[0].cpuTicksSeconds) / f.idleSeconds;
            f.idleRssKiB = b[0].rssKiB;
            f.idlePrivateKiB = b[0].privateKiB;
            f.idlePssKiB = b[0].pssKiB;
            f.relayRssKiB = b[1].rssKiB;

            std::printf(
                "\n  idle for %.1f s: dialwire CPU %.4f%% (schedstat), %.4f%% (stat ticks); "
                "%d threads, context switches per thread and second:",
                f.idleSeconds, f.idleCpuPercent,
                100.0 * (b[0].cpuTicksSeconds - a[0].cpuTicksSeconds) / f.idleSeconds,
                b[0].threads);
            for (std::size_t i = 0;
                 i < b[0].threadSwitches.size() && i < a[0].threadSwitches.size(); ++i)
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
                throw std::runtime_error("dialwire did not start outside the testbed: " +
                                         plain->err());
            std::this_thread::sleep_for(milliseconds(2000));
            gFigures.plainRssKiB = e2ebench::sampleProcess(plain->pid()).rssKiB;
            printResidentBreakdown(plain->pid(), "dialwire outside the testbed");
            stop(plain);
        } catch (std::exception const& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    state.counters["cpu_percent"] = gFigures.idleCpuPercent;
    state.counters["slice_floor_cpu_percent"] = gFigures.sliceCpuPercent;
    state.counters["wakeups_per_s"] = gFigures.idleWakeups;
    state.counters["rss_KiB"] = double(gFigures.idleRssKiB);
    state.counters["rss_plain_KiB"] = double(gFigures.plainRssKiB);
}

/// CPU seconds that the program spends on `frames` frames written at 2000
/// frames/s, one frame per write.
/// Writes `frames` one-step turn frames, one frame per write, every
/// `intervalNs` nanoseconds.
void sendPacedTurns(int frames, long intervalNs) {
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < frames; ++i) {
        std::vector<input_event> const events = turns(1);
        sleepUntil(next);
        gBench->knob->send(events);
        advance(next, intervalNs);
    }
}

double busyCpu(Program program, int frames) {
    std::unique_ptr<ChildProcess> child = start(program);
    gBench->receiver.clear();
    ProcessSample const a = e2ebench::sampleProcess(child->pid());
    sendPacedTurns(frames, 500000);
    std::size_t const got = gBench->receiver.waitFor(std::size_t(frames), 5000).size();
    ProcessSample const b = e2ebench::sampleProcess(child->pid());
    stop(child);
    if (got < std::size_t(frames))
        std::printf("  %zu of %d frames had no datagram\n", std::size_t(frames) - got, frames);
    return b.cpuSeconds - a.cpuSeconds;
}

void busy(benchmark::State& state) {
    for (auto _ : state) {
        try {
            // In alternating rounds, as the latency.
            constexpr int kRounds = 4;
            int const frames = std::max(1, gOptions.busyFrames / kRounds);
            double tool = 0, baseline = 0;
            for (int round = 0; round < kRounds; ++round) {
                if (round % 2 == 0)
                    baseline += busyCpu(Program::Baseline, frames);
                tool += busyCpu(Program::Tool, frames);
                if (round % 2 == 1)
                    baseline += busyCpu(Program::Baseline, frames);
            }
            double const thousands = double(frames * kRounds) / 1000.0;
            gFigures.busyToolMs = tool * 1000.0 / thousands;
            gFigures.busyBaselineMs = baseline * 1000.0 / thousands;
        } catch (std::exception const& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    state.counters["tool_cpu_ms_per_1000"] = gFigures.busyToolMs;
    state.counters["base_cpu_ms_per_1000"] = gFigures.busyBaselineMs;
    state.counters["ratio"] = gFigures.busyToolMs / gFigures.busyBaselineMs;
}

/// SIGINT to exit of a program started and bound, in ms. The tool must exit
/// with status 0; the relay just dies of the signal.
double timeShutdown(Program program) {
    std::unique_ptr<ChildProcess> child = start(program);
    std::this_thread::sleep_for(milliseconds(50));
    auto const sent = std::chrono::steady_clock::now();
    kill(child->pid(), SIGINT);
    // Waits for the exit without reaping; ChildProcess reaps.
    siginfo_t info;
    while (waitid(P_PID, id_t(child->pid()), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    auto const exited = std::chrono::steady_clock::now();
    int const status = child->wait();
    if (program == Program::Tool && status != 0)
        throw std::runtime_error("dialwire exited with " + std::to_string(status) +
                                 " after SIGINT: " + child->err());
    return std::chrono::duration<double, std::milli>(exited - sent).count();
}

void shutdown(benchmark::State& state) {
    std::vector<double> tool, relay;
    for (auto _ : state) {
        try {
            for (int run = 0; run < gOptions.shutdownRuns; ++run) {
                tool.push_back(timeShutdown(Program::Tool));
                relay.push_back(timeShutdown(Program::Baseline));
            }
        } catch (std::exception const& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    std::sort(tool.begin(), tool.end());
    std::sort(relay.begin(), relay.end());
    gFigures.shutdownP50 = percentile(tool, 0.5);
    gFigures.shutdownMax = tool.back();
    gFigures.relayShutdownP50 = percentile(relay, 0.5);
    gFigures.relayShutdownMax = relay.back();
    gFigures.shutdownRuns = int(tool.size());
    state.counters["p50_ms"] = gFigures.shutdownP50;
    state.counters["max_ms"] = gFigures.shutdownMax;
    state.counters["base_p50_ms"] = gFigures.relayShutdownP50;
}

/// Instructions that the program runs, in user space, from its start to its
/// exit, with `frames` frames written at 200 frames/s (slowly enough that even
/// under valgrind every frame is read on its own).
double instructionsWith(Program program, int frames) {
    char dir[] = "/tmp/dialwire-bench-XXXXXX";
    if (!mkdtemp(dir))
        throw std::runtime_error("mkdtemp failed");
    std::string const out = std::string(dir) + "/callgrind.out";
    std::unique_ptr<ChildProcess> child =
        start(program, {VALGRIND_PROGRAM, "--tool=callgrind", "--callgrind-out-file=" + out});
    gBench->receiver.clear();
    sendPacedTurns(frames, 5000000);
    std::size_t const got = gBench->receiver.waitFor(std::size_t(frames), 10000).size();
    stop(child); // valgrind writes its counts at the exit
    double total = NAN;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("summary:", 0) == 0)
            total = std::stod(line.substr(8));
    std::remove(out.c_str());
    rmdir(dir);
    if (got < std::size_t(frames) || std::isnan(total))
        throw std::runtime_error("no instruction count under valgrind");
    return total;
}

void instructions(benchmark::State& state) {
    if (std::string(VALGRIND_PROGRAM).empty()) {
        state.SkipWithError("valgrind is not installed");
        return;
    }
    constexpr int kFew = 200;
    constexpr int kMany = 1200;
    for (auto _ : state) {
        try {
            // The difference of two runs: start-up and exit cancel out.
            for (Program program : {Program::Baseline, Program::Tool}) {
                double const perFrame =
                    (instructionsWith(program, kMany) - instructionsWith(program, kFew)) /
                    double(kMany - kFew);
                (program == Program::Tool ? gFigures.toolInstructions
                                          : gFigures.baselineInstructions) = perFrame;
            }
        } catch (std::exception const& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    state.counters["tool_per_frame"] = gFigures.toolInstructions;
    state.counters["base_per_frame"] = gFigures.baselineInstructions;
}

// --- timers

/// `when` plus `ms` milliseconds on CLOCK_MONOTONIC.
timespec after(timespec when, long ms) {
    advance(when, ms * 1000000L);
    return when;
}

/// Presses, turns the knob 90 ms into the hold (a wake-up between the press
/// and its deadline), holds until the long press came and releases,
/// `presses` times, with the tool idle in between (its loop waiting without a
/// deadline). The delay is from the press frame's write to the long press's
/// receive stamp.
void measureLongPress() {
    std::unique_ptr<ChildProcess> child = start(Program::Tool);
    std::vector<double> delays, afterBundle;
    for (int i = 0; i < gOptions.presses; ++i) {
        gBench->receiver.clear();
        std::this_thread::sleep_for(milliseconds(50));
        timespec pressed;
        clock_gettime(CLOCK_MONOTONIC, &pressed);
        std::int64_t const written = realtimeNs();
        gBench->knob->press();
        sleepUntil(after(pressed, 90));
        gBench->knob->turn(1);
        std::vector<std::int64_t> const stamps = gBench->receiver.waitFor(3, 3000);
        if (stamps.size() < 3)
            throw std::runtime_error("no long press: " + child->err());
        delays.push_back(double(stamps[2] - written) / 1e6);
        afterBundle.push_back(double(stamps[2] - stamps[0]) / 1e6);
        gBench->knob->release();
        if (gBench->receiver.waitFor(4, 3000).size() < 4)
            throw std::runtime_error("no release: " + child->err());
    }
    std::sort(delays.begin(), delays.end());
    gFigures.longPressP50 = percentile(delays, 0.5);
    gFigures.longPressMax = delays.back();
    gFigures.longPresses = int(delays.size());
    std::sort(afterBundle.begin(), afterBundle.end());
    gFigures.handledP50 = percentile(afterBundle, 0.5);
    gFigures.handledMax = afterBundle.back();
    stop(child);
}

/// A press, its release at 95 ms and a second press `delayMs` after the first
/// (all times from the first press frame's write): whether the second press's
/// bundle carried the double press (it is then larger than the first's).
bool secondPressIsDouble(int delayMs) {
    gBench->receiver.clear();
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    gBench->knob->press();
    if (gBench->receiver.waitFor(1, 3000).empty())
        throw std::runtime_error("no press bundle");
    std::size_t const single = gBench->receiver.lastSize();
    sleepUntil(after(start, 95));
    gBench->knob->release();
    sleepUntil(after(start, delayMs));
    gBench->knob->press();
    if (gBench->receiver.waitFor(3, 3000).size() < 3)
        throw std::runtime_error("no second press bundle");
    bool const isDouble = gBench->receiver.lastSize() > single;
    gBench->knob->release();
    gBench->receiver.waitFor(4, 3000);
    std::this_thread::sleep_for(milliseconds(400)); // the second window closes
    return isDouble;
}

void timers(benchmark::State& state) {
    for (auto _ : state) {
        try {
            measureLongPress();
            std::unique_ptr<ChildProcess> child = start(Program::Tool);
            gFigures.doublePress.clear();
            for (int delay : {150, 190, 210, 250, 285}) {
                Figures::Probe probe{delay, 0, 5};
                for (int i = 0; i < probe.tries; ++i)
                    probe.doubles += secondPressIsDouble(delay) ? 1 : 0;
                gFigures.doublePress.push_back(probe);
            }
            stop(child);
        } catch (std::exception const& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    state.counters["long_press_p50_ms"] = gFigures.longPressP50;
    state.counters["long_press_max_ms"] = gFigures.longPressMax;
}

// --- syscalls

bool startsWith(std::string const& text, std::string const& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

/// Counts, with strace attached to the running program, its reads of the
/// knob's node (the pty behind it), its waits (poll and kin) and its UDP
/// sends over `frames` frames written one by one every 5 ms; per frame.
Figures::Syscalls countSyscalls(Program program, int frames) {
    std::unique_ptr<ChildProcess> child = start(program);
    char dir[] = "/tmp/dialwire-strace-XXXXXX";
    if (!mkdtemp(dir))
        throw std::runtime_error("mkdtemp failed");
    std::string const out = std::string(dir) + "/trace";
    auto tracer = std::make_unique<ChildProcess>(std::vector<std::string>{
        "env", "-u", "LD_PRELOAD", "strace", "-f", "-yy", "-o", out, "-e",
        "trace=read,poll,ppoll,select,pselect6,epoll_wait,epoll_pwait,sendto,sendmsg", "-p",
        std::to_string(child->pid())});
    if (!tracer->waitForErr("attached"))
        throw std::runtime_error("strace did not attach: " + tracer->err());
    std::this_thread::sleep_for(milliseconds(300));
    gBench->receiver.clear();
    sendPacedTurns(frames, 5000000);
    std::size_t const got = gBench->receiver.waitFor(std::size_t(frames), 10000).size();
    std::this_thread::sleep_for(milliseconds(100));
    tracer->stop(SIGINT);
    tracer.reset();
    stop(child);

    Figures::Syscalls counts{0, 0, 0};
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // "PID name(args..." ; a resumed call ("PID <... name resumed>") is
        // counted at its start.
        std::size_t const space = line.find(' ');
        if (space == std::string::npos)
            continue;
        std::string const call = line.substr(space + 1);
        if (startsWith(call, "read(") && (call.find("</dev/pts/") != std::string::npos ||
                                          call.find("</dev/input/") != std::string::npos))
            ++counts.reads;
        else if (startsWith(call, "poll(") || startsWith(call, "ppoll(") ||
                 startsWith(call, "select(") || startsWith(call, "pselect6(") ||
                 startsWith(call, "epoll_wait(") || startsWith(call, "epoll_pwait("))
            ++counts.waits;
        else if ((startsWith(call, "sendto(") || startsWith(call, "sendmsg(")) &&
                 call.find("UDP:") != std::string::npos)
            ++counts.sends;
    }
    if (std::getenv("DIALWIRE_BENCH_KEEP_TRACE"))
        std::printf("  trace kept in %s\n", out.c_str());
    else {
        std::remove(out.c_str());
        rmdir(dir);
    }
    if (got < std::size_t(frames))
        throw std::runtime_error("frames without datagram under strace");
    if (counts.reads == 0 || counts.sends == 0)
        throw std::runtime_error("strace saw no read or no send of the program");
    counts.reads /= frames;
    counts.waits /= frames;
    counts.sends /= frames;
    return counts;
}

void syscalls(benchmark::State& state) {
    for (auto _ : state) {
        try {
            gFigures.baselineSyscalls = countSyscalls(Program::Baseline, gOptions.syscallFrames);
            gFigures.toolSyscalls = countSyscalls(Program::Tool, gOptions.syscallFrames);
        } catch (std::exception const& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    state.counters["tool_reads"] = gFigures.toolSyscalls.reads;
    state.counters["tool_waits"] = gFigures.toolSyscalls.waits;
    state.counters["tool_sends"] = gFigures.toolSyscalls.sends;
}

BENCHMARK(latency_steady)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(latency_burst)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(idle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(busy)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(shutdown)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(timers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(syscalls)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(instructions)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::string cpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

std::string fixed(double value, int decimals) {
    if (std::isnan(value))
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string mib(long kib) {
    return kib < 0 ? "-" : fixed(double(kib) / 1024.0, 2);
}

void row(char const* measure, std::string const& tool, std::string const& baseline,
         std::string const& verdict) {
    std::printf("| %-34s | %-22s | %-20s | %-34s |\n", measure, tool.c_str(), baseline.c_str(),
                verdict.c_str());
}

std::string meets(bool ok, std::string const& text) {
    return (ok ? "met: " : "NOT met: ") + text;
}

void printTable() {
    Figures const& f = gFigures;
    utsname u;
    uname(&u);
    std::printf("\nMachine: %ld CPUs, %s, %s %s; network namespace of its own: %s\n",
                sysconf(_SC_NPROCESSORS_ONLN), cpuModel().c_str(), u.sysname, u.release,
                f.isolated ? "yes" : "no");
    if (f.toolDatagram > 0 && f.baselineDatagram > 0)
        std::printf("Datagram sizes: dialwire %zu bytes, baseline %zu bytes\n", f.toolDatagram,
                    f.baselineDatagram);
    std::printf("\n");
    row("measure", "dialwire", "baseline", "target");
    std::printf("|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(24, '-').c_str(),
                std::string(22, '-').c_str(), std::string(36, '-').c_str());
    char const* names[2] = {"latency, steady 200/s (us)", "latency, bursts of 10 (us)"};
    for (int p = 0; p < 2; ++p) {
        Figures::Latency const& t = f.tool[p];
        Figures::Latency const& b = f.baseline[p];
        if (t.frames == 0)
            continue;
        auto triple = [](Figures::Latency const& l) {
            return fixed(l.p50, 0) + " / " + fixed(l.p99, 0) + " / " + fixed(l.max, 0);
        };
        double const ratio = t.p99 / b.p99;
        row(names[p], triple(t), triple(b),
            meets(ratio <= 1.2, "p99 ratio " + fixed(ratio, 2) + " <= 1.2"));
        if (t.lost + b.lost > 0)
            std::printf("|   frames without datagram: dialwire %d, baseline %d\n", t.lost, b.lost);
    }
    if (!std::isnan(f.idleCpuPercent)) {
        row("idle CPU (% of one core)",
            fixed(f.idleCpuPercent, 4) + " (stat " + fixed(f.idleTicksPercent, 3) + ")",
            fixed(f.relayCpuPercent, 4) + " / " + fixed(f.sliceCpuPercent, 4),
            meets(f.idleCpuPercent - f.relayCpuPercent <= 0.005,
                  "within 0.005 of the blocking relay"));
        row("idle wake-ups per second", fixed(f.idleWakeups, 1),
            fixed(f.relayWakeups, 1) + " / " + fixed(f.sliceWakeups, 1),
            meets(f.idleWakeups < 0.05, "0.0, as the blocking relay"));
        row("  of which blocking (voluntary)", fixed(f.idleVoluntary, 1), "", "");
        row("idle RSS (MiB), under the testbed", mib(f.idleRssKiB), mib(f.relayRssKiB),
            meets(f.idleRssKiB < 5 * 1024, "< 5 MiB"));
        row("  of which private / PSS (MiB)", mib(f.idlePrivateKiB) + " / " + mib(f.idlePssKiB), "",
            "");
        row("idle RSS (MiB), plain, no knob", mib(f.plainRssKiB), "",
            meets(f.plainRssKiB < 5 * 1024, "< 5 MiB"));
    }
    if (!std::isnan(f.busyToolMs)) {
        double const ratio = f.busyToolMs / f.busyBaselineMs;
        row("busy CPU ms per 1000 frames", fixed(f.busyToolMs, 1), fixed(f.busyBaselineMs, 1),
            meets(ratio <= 1.2, "ratio " + fixed(ratio, 2) + " <= 1.2"));
    }
    if (!std::isnan(f.toolSyscalls.reads)) {
        auto triple = [](Figures::Syscalls const& c) {
            return fixed(c.reads, 2) + " / " + fixed(c.waits, 2) + " / " + fixed(c.sends, 2);
        };
        Figures::Syscalls const& t = f.toolSyscalls;
        row("syscalls per frame: read/wait/send", triple(t), triple(f.baselineSyscalls),
            meets(t.reads <= 1.05 && t.waits <= 1.05 && t.sends <= 1.05, "1 / 1 / 1"));
    }
    if (!std::isnan(f.longPressP50))
        row("long press after the press (ms)",
            fixed(f.longPressP50, 1) + " / " + fixed(f.longPressMax, 1), "",
            meets(f.longPressP50 >= 600 && f.longPressMax <= 602,
                  "600-602, p50 / max of " + std::to_string(f.longPresses)));
    if (!std::isnan(f.handledP50))
        row("  after the press bundle (ms)",
            fixed(f.handledP50, 1) + " / " + fixed(f.handledMax, 1), "",
            meets(f.handledP50 >= 600 && f.handledMax <= 602, "600-602"));
    for (Figures::Probe const& probe : f.doublePress) {
        char measure[64];
        std::snprintf(measure, sizeof measure, "double press, 2nd press at %d ms", probe.delayMs);
        bool const inside = probe.delayMs < kDoublePressWindowMs;
        row(measure, std::to_string(probe.doubles) + " of " + std::to_string(probe.tries), "",
            meets(probe.doubles == (inside ? probe.tries : 0),
                  inside ? "all double (window 200 ms)" : "none double (window 200 ms)"));
    }
    if (!std::isnan(f.toolInstructions))
        row("busy instructions per frame", fixed(f.toolInstructions, 0),
            fixed(f.baselineInstructions, 0),
            "ratio " + fixed(f.toolInstructions / f.baselineInstructions, 2));
    if (!std::isnan(f.shutdownP50))
        row("SIGINT to exit, p50 / max (ms)",
            fixed(f.shutdownP50, 1) + " / " + fixed(f.shutdownMax, 1),
            fixed(f.relayShutdownP50, 1) + " / " + fixed(f.relayShutdownMax, 1),
            meets(f.shutdownMax < 20, "< 20 ms, " + std::to_string(f.shutdownRuns) + " starts"));
    if (f.tool[0].frames > 0 || f.tool[1].frames > 0)
        std::printf("\nLatency: p50 / p99 / max over %d frames per program and pattern, from "
                    "the write into the node to the kernel's receive stamp of the datagram.\n",
                    std::max(f.tool[0].frames, f.tool[1].frames));
    if (!std::isnan(f.toolSyscalls.reads))
        std::printf("Syscalls: counted by strace over %d frames written one by one, 5 ms "
                    "apart; the baseline reads once per wake-up.\n",
                    gOptions.syscallFrames);
    if (!std::isnan(f.longPressP50))
        std::printf(
            "Long press: from the press frame's write to the receive stamp of the long "
            "press (and from the press's own bundle, sent once the frame was handled), a turn "
            "90 ms into the hold; double press: first press released at "
            "95 ms.\n");
    if (!std::isnan(f.idleCpuPercent))
        std::printf("Idle: over %.0f s; baseline column: the relay blocking in poll / the relay "
                    "waking every 0.1 s (the floor of a 0.1 s slice here).\n",
                    f.idleSeconds);
    std::fflush(stdout);
}

bool underPreload() {
    char const* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "umockdev-preload");
}

bool parseOption(char const* arg) {
    for (auto [name, target] :
         {std::pair<char const*, std::string*>{"--dialwire=", &gOptions.dialwire},
          {"--baseline=", &gOptions.baseline}}) {
        if (std::strncmp(arg, name, std::strlen(name)) == 0) {
            *target = arg + std::strlen(name);
            return !target->empty();
        }
    }
    auto value = [arg](char const* name, double& out) {
        std::size_t const n = std::strlen(name);
        if (std::strncmp(arg, name, n) != 0 || arg[n] != '=')
            return false;
        char* end = nullptr;
        out = std::strtod(arg + n + 1, &end);
        return end && *end == '\0' && out > 0;
    };
    double v = 0;
    if (value("--idle-seconds", v))
        gOptions.idleSeconds = v;
    else if (value("--latency-frames", v))
        gOptions.latencyFrames = int(v);
    else if (value("--busy-frames", v))
        gOptions.busyFrames = int(v);
    else if (value("--shutdown-runs", v))
        gOptions.shutdownRuns = int(v);
    else if (value("--presses", v))
        gOptions.presses = int(v);
    else if (value("--syscall-frames", v))
        gOptions.syscallFrames = int(v);
    else
        return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Started in the background of a script, the bench inherits SIGINT
    // ignored, and so would the programs it measures: the relay would then
    // never end on the SIGINT of the shutdown figure.
    std::signal(SIGINT, SIG_DFL);
    if (!underPreload()) {
        std::vector<char*> args{const_cast<char*>("umockdev-wrapper")};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::perror("dialwire_e2e_bench: cannot run umockdev-wrapper");
        return 1;
    }
    // Before any thread exists: a namespace is a thread's.
    gFigures.isolated = e2e::isolateNetwork();
    if (!gFigures.isolated && !(e2e::udpPortFree(kSendPort) && e2e::udpPortFree(kListenPort))) {
        std::fprintf(stderr, "dialwire_e2e_bench: UDP port 8000 or 7999 is taken (is a dialwire "
                             "running?), and only root gets a network namespace of its own\n");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (!parseOption(argv[i])) {
            std::fprintf(stderr, "dialwire_e2e_bench: unknown argument %s\n", argv[i]);
            return 2;
        }
    }

    int status = 0;
    try {
        Bench bench;
        bench.knob = &bench.testbed.plug("PM-BENCH", 7);
        gBench = &bench;
        benchmark::RunSpecifiedBenchmarks();
        gBench = nullptr;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "dialwire_e2e_bench: %s\n", e.what());
        status = 1;
    }
    benchmark::Shutdown();
    printTable();
    return status;
}

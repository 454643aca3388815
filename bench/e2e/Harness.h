#pragma once

// The harness of the end-to-end benchmarks, whose measures each have a file
// of their own (E2EBench.cpp runs them): the options, the figures that the
// table prints, the testbed with its knob and the receiver, and starting,
// stopping and feeding the programs measured. Everything runs on the
// benchmark's main thread.

#include "ProcessStats.h"
#include "StampingReceiver.h"
#include "support/ChildProcess.h"
#include "support/FakePowerMate.h"

#include <benchmark/benchmark.h>

#include <linux/input.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace e2ebench {

using hidtest::ChildProcess;
using std::chrono::milliseconds;

constexpr unsigned short kSendPort = 8000;
constexpr unsigned short kListenPort = 7999;
constexpr int kDoublePressWindowMs = 200;

// The command line's settings (E2EBench.cpp reads them).
struct Options {
    std::string dialwire = DIALWIRE_BINARY;
    std::string baseline = BASELINE_RELAY;
    double idleSeconds = 60;
    int latencyFrames = 8000; // per pattern and program
    int busyFrames = 10000;
    int shutdownRuns = 20;
    int presses = 50;
    int syscallFrames = 400;
    double scaleSeconds = 8;     // of turning, per scale configuration
    double scaleIdleSeconds = 3; // of rest after it, for the wake-ups
    // Where the tool's callgrind profile of the longer run is kept (for
    // callgrind_annotate --inclusive=yes); empty: it is removed.
    std::string callgrindOut;
    // Arguments for dialwire in the measures against the relay (start()), as
    // --dialwire-arg=--oscquery: to see what an option costs.
    std::vector<std::string> dialwireArgs;
    // The output options' rows: frames per row (over the rounds), rounds,
    // whether to count their instructions, and an older build measured
    // beside them without options (empty: none).
    int optionsFrames = 2000;
    int optionsRounds = 4;
    bool optionsInstructions = true;
    std::string optionsCallgrindDir; // keeps row N's longer profile as N.callgrind
    std::string baseDialwire;
};
extern Options gOptions;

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
    double burstToolFps = NAN, burstBaselineFps = NAN;         // frames/s through bursts
    double burstToolCpuUs = NAN, burstBaselineCpuUs = NAN;     // CPU µs per burst frame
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
    // The scale rows: the tool with several knobs (--all), destinations
    // (--send) or listeners, one row per configuration, in the order measured.
    struct ScaleRow {
        std::string what;            // e.g. "knobs, 10 at 125/s each"
        double cpuUsPerFrame = NAN;  // CPU µs per frame while they turn
        double p50 = NAN, p99 = NAN; // µs, from the write to the (last) datagram
        int frames = 0, lost = 0;
        double idleWakeups = NAN;                        // per second, the knobs at rest afterwards
        double relayCpuUsPerFrame = NAN, relayP99 = NAN; // the relay beside it, where it applies
    };
    std::vector<ScaleRow> scale;
    // The listeners' rows: the OSCQuery server off, then on with WebSocket
    // clients LISTENing to every address; the first is the one compared to.
    struct ListenerRow {
        std::string what;               // e.g. "on, 8 clients"
        double cpuUsPerFrame = NAN;     // all threads
        double mainCpuUsPerFrame = NAN; // the main thread: the knob's path
        double p50 = NAN, p99 = NAN;    // µs, from the write to the datagram
        int frames = 0, lost = 0;
        double idleWakeups = NAN;  // per second, at rest, the clients connected
        long clientFrames = 0;     // WebSocket frames the reading clients got
        long clientFramesSent = 0; // of how many (4 per turn and client)
        int droppedClients = 0;    // clients the server dropped
        double relayCpuUsPerFrame = NAN, relayP99 = NAN; // beside the server off
    };
    std::vector<ListenerRow> listeners;
    // The output options' rows (OptionsBench.cpp), one per configuration.
    struct OptionRow {
        std::string what;                // e.g. "--messages"
        double p50 = NAN, p99 = NAN;     // µs, from the write to the first datagram holding it
        double bundleP99 = NAN;          // µs, from the newest frame a bundle holds (climbing)
        int frames = 0, lost = 0;        // written; without a datagram holding them
        double datagramsPerFrame = NAN;  // every datagram received, per frame written
        double completingPerFrame = NAN; // the bundles (or last messages) per frame
        double cpuUsPerFrame = NAN;      // CPU µs per frame written
        double instructions = NAN;       // per frame, callgrind
        int reference = 0;               // the row it is compared with
    };
    std::vector<OptionRow> options;
    bool isolated = false;
};
extern Figures gFigures;

// The testbed and the receiver, for the whole run.
struct Bench {
    hidtest::FakePowerMate testbed;
    hidtest::FakeKnob* knob = nullptr;
    StampingReceiver receiver{kSendPort};
    int direction = 1;
};
extern Bench* gBench;

// What start() runs: dialwire, or the baseline relay.
enum class Program { Tool, Baseline };
enum Pattern { kSteady = 0, kBurst = 1 };

/// `count` turn frames of alternating direction (so the rotation values stay
/// in range and every bundle has the same size), as one write.
std::vector<input_event> turns(int count);

/// Sleeps until `when` on CLOCK_MONOTONIC.
void sleepUntil(timespec const& when);

/// Moves `t` on by `ns` nanoseconds.
void advance(timespec& t, long ns);

/// Starts the program (after `argv`, e.g. valgrind and its options), waits
/// until it holds the node open and has answered a few turns (so it is bound
/// and warm).
std::unique_ptr<ChildProcess> start(Program program, std::vector<std::string> argv = {});

/// Starts dialwire with `args` (after `argv`), waits until its banner says
/// "Ready to output", until it holds every knob of `knobs` open, and until a
/// turn of each came back (knobs[0] must be the bench's knob).
std::unique_ptr<ChildProcess> startTool(std::vector<std::string> const& args,
                                        std::vector<hidtest::FakeKnob*> const& knobs);

/// SIGINT to the program, waits for its exit and destroys it.
void stop(std::unique_ptr<ChildProcess>& child);

/// Writes `frames` one-step turn frames, one frame per write, every
/// `intervalNs` nanoseconds.
void sendPacedTurns(int frames, long intervalNs);

/// Runs `measure` for the benchmark's one iteration. When it throws, the
/// benchmark is skipped with the exception's text and false is returned.
template <typename Measure> bool measureOnce(benchmark::State& state, Measure measure) {
    for (auto _ : state) {
        try {
            measure();
        } catch (std::exception const& e) {
            state.SkipWithError(e.what());
            return false;
        }
    }
    return true;
}

// The measures (Google Benchmark functions), registered in this order by
// E2EBench.cpp; each fills its part of gFigures.
void latency_steady(benchmark::State& state); // LatencyBench.cpp
void latency_burst(benchmark::State& state);  // LatencyBench.cpp
void idle(benchmark::State& state);           // IdleBench.cpp
void busy(benchmark::State& state);           // BusyBench.cpp
void burst_rate(benchmark::State& state);     // BusyBench.cpp
void shutdown(benchmark::State& state);       // ShutdownBench.cpp
void timers(benchmark::State& state);         // TimerBench.cpp
void syscalls(benchmark::State& state);       // SyscallBench.cpp
void instructions(benchmark::State& state);   // BusyBench.cpp
void destinations(benchmark::State& state);   // ScaleBench.cpp
void knobs(benchmark::State& state);          // ScaleBench.cpp
void listeners(benchmark::State& state);      // ListenerBench.cpp
void output_options(benchmark::State& state); // OptionsBench.cpp

/// Prints gFigures as the table (Table.cpp).
void printTable();
/// Prints the output options' rows, if any (OptionsBench.cpp).
void printOptionsTable();

/// `value` with `decimals` decimals, "-" for NaN (the tables' cells).
std::string fixed(double value, int decimals);
/// The instructions counted in the callgrind profile at `path` (its
/// "summary:" line); NaN when it has none.
double callgrindSummary(std::string const& path);

} // namespace e2ebench

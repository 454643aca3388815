// End-to-end figures of the dialwire binary against a PowerMate faked with
// umockdev, next to baseline_relay (the smallest program doing the same job):
//
// - latency: from writing a frame into the knob's node to the kernel's receive
//   stamp of its datagram on 127.0.0.1:8000; p50, p99 and max, frames written
//   at a steady rate and in bursts, both programs in alternating rounds;
// - idle cost: the tool with a knob bound and untouched: CPU, wake-ups
//   (context switches of all threads) per second, resident memory;
// - busy cost: CPU time per thousand frames while the knob turns fast, and
//   frames per second and CPU per frame through bursts of 40 frames a write;
// - shutdown: SIGINT to exit over repeated starts;
// - timers: from the write of a press frame to the long press, and where the
//   double-press window ends (second presses at fixed delays);
// - syscalls per frame (reads of the node, waits, sends), counted by strace;
// - instructions per frame of both programs, counted by valgrind's callgrind
//   (free of the machine's noise; skipped when valgrind is missing);
// - scale: CPU per frame, latency and wake-ups at rest with 1, 2, 8 and 32
//   destinations and with 1, 10 and 40 knobs turning at 125 frames/s each
//   (ScaleBench.cpp; the knobs run last, as they stay plugged);
// - listeners: the OSCQuery server off, and on with 0, 1, 8 and 32 WebSocket
//   clients listening to every address and with one that never reads:
//   latency, CPU per frame of all threads and of the main thread, wake-ups
//   at rest with the clients connected (ListenerBench.cpp).
// - output options: latency, CPU and instructions per frame, datagrams per
//   frame, with one output option on at a time, against no options and an
//   older build without options (OptionsBench.cpp).
//
// Each measure has a file of its own (LatencyBench.cpp, IdleBench.cpp,
// BusyBench.cpp, ShutdownBench.cpp, TimerBench.cpp, SyscallBench.cpp), all
// sharing the harness of Harness.h; Table.cpp prints the figures.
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
//                      [--scale-seconds=8] [--scale-idle-seconds=3]
//                      [--callgrind-out=PATH] [--dialwire-arg=ARG...]
//                      [--options-frames=2000] [--options-rounds=4]
//                      [--no-options-instructions] [--base-dialwire=PATH]
//                      [--options-callgrind-dir=DIR]
//                      [Google Benchmark flags, e.g. --benchmark_filter=idle]
//
// --dialwire measures another build of the tool (to compare two builds in
// the same harness); by default the one built with this program.
// --callgrind-out keeps the tool's callgrind profile of the longer run of the
// instructions figure there, for callgrind_annotate --inclusive=yes.
// --dialwire-arg adds ARG to dialwire's command line in the measures against
// the relay (latency, idle, busy, bursts, syscalls, instructions; not the
// scale and listeners' rows, which set their own), e.g.
// --dialwire-arg=--oscquery=127.0.0.1:9100 --dialwire-arg=--no-announce.
// --base-dialwire adds a row of that build without options to the output
// options' rows (the hot path of an older build, in the same rounds);
// --options-callgrind-dir keeps the longer callgrind profile of row N (from
// 0, in the table's order) as DIR/N.callgrind.
#include "Harness.h"
#include "support/NetworkNamespace.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace e2ebench;

bool underPreload() {
    char const* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "umockdev-preload");
}

bool parseOption(char const* arg) {
    char const kToolArg[] = "--dialwire-arg=";
    if (std::strncmp(arg, kToolArg, sizeof kToolArg - 1) == 0) {
        gOptions.dialwireArgs.emplace_back(arg + sizeof kToolArg - 1);
        return !gOptions.dialwireArgs.back().empty();
    }
    for (auto [name, target] :
         {std::pair<char const*, std::string*>{"--dialwire=", &gOptions.dialwire},
          {"--baseline=", &gOptions.baseline},
          {"--callgrind-out=", &gOptions.callgrindOut},
          {"--base-dialwire=", &gOptions.baseDialwire},
          {"--options-callgrind-dir=", &gOptions.optionsCallgrindDir}}) {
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
    else if (value("--scale-seconds", v))
        gOptions.scaleSeconds = v;
    else if (value("--scale-idle-seconds", v))
        gOptions.scaleIdleSeconds = v;
    else if (value("--options-frames", v))
        gOptions.optionsFrames = int(v);
    else if (value("--options-rounds", v))
        gOptions.optionsRounds = int(v);
    else if (std::strcmp(arg, "--no-options-instructions") == 0)
        gOptions.optionsInstructions = false;
    else
        return false;
    return true;
}

/// Registers the measures in the order they run (the table has its own).
void registerMeasures() {
    using Measure = void (*)(benchmark::State&);
    std::pair<char const*, Measure> const measures[] = {{"latency_steady", latency_steady},
                                                        {"latency_burst", latency_burst},
                                                        {"idle", idle},
                                                        {"busy", busy},
                                                        {"burst_rate", burst_rate},
                                                        {"shutdown", shutdown},
                                                        {"timers", timers},
                                                        {"syscalls", syscalls},
                                                        {"instructions", instructions},
                                                        {"output_options", output_options},
                                                        {"destinations", destinations},
                                                        {"listeners", listeners},
                                                        {"knobs", knobs}};
    for (auto const& [name, measure] : measures)
        benchmark::RegisterBenchmark(name, measure)
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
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

    registerMeasures();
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

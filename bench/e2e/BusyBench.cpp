// Busy cost: CPU time per thousand frames while the knob turns fast, and
// instructions per frame counted by valgrind's callgrind (free of the
// machine's noise; skipped when valgrind is missing).
#include "Harness.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace e2ebench {

namespace {

/// CPU seconds that the program spends on `frames` frames written at 2000
/// frames/s, one frame per write.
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

/// Instructions that the program runs, in user space, from its start to its
/// exit, with `frames` frames written at 200 frames/s (slowly enough that even
/// under valgrind every frame is read on its own). The tool's profile is
/// kept as `keepAs` unless that is empty.
double instructionsWith(Program program, int frames, std::string const& keepAs = {}) {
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
    if (program == Program::Tool && !keepAs.empty())
        std::filesystem::copy_file(out, keepAs, std::filesystem::copy_options::overwrite_existing);
    std::remove(out.c_str());
    rmdir(dir);
    if (got < std::size_t(frames) || std::isnan(total))
        throw std::runtime_error("no instruction count under valgrind");
    return total;
}

} // namespace

void busy(benchmark::State& state) {
    bool const measured = measureOnce(state, [&] {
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
    });
    if (!measured)
        return;
    state.counters["tool_cpu_ms_per_1000"] = gFigures.busyToolMs;
    state.counters["base_cpu_ms_per_1000"] = gFigures.busyBaselineMs;
    state.counters["ratio"] = gFigures.busyToolMs / gFigures.busyBaselineMs;
}

void instructions(benchmark::State& state) {
    if (std::string(VALGRIND_PROGRAM).empty()) {
        state.SkipWithError("valgrind is not installed");
        return;
    }
    constexpr int kFew = 200;
    constexpr int kMany = 1200;
    bool const measured = measureOnce(state, [&] {
        // The difference of two runs: start-up and exit cancel out.
        for (Program program : {Program::Baseline, Program::Tool}) {
            double const perFrame = (instructionsWith(program, kMany, gOptions.callgrindOut) -
                                     instructionsWith(program, kFew)) /
                                    double(kMany - kFew);
            (program == Program::Tool ? gFigures.toolInstructions : gFigures.baselineInstructions) =
                perFrame;
        }
    });
    if (!measured)
        return;
    state.counters["tool_per_frame"] = gFigures.toolInstructions;
    state.counters["base_per_frame"] = gFigures.baselineInstructions;
}

} // namespace e2ebench

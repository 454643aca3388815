// Busy cost: CPU time per thousand frames while the knob turns fast, and
// instructions per frame counted by valgrind's callgrind (free of the
// machine's noise; skipped when valgrind is missing).
#include "Harness.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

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

/// Frames per second and CPU µs per frame of the program over `bursts` bursts
/// of `perBurst` frames, each one write, the next written once the last
/// burst's datagrams all came (so the node's buffer never holds more than a
/// burst). The rate is the frames over the sum of the bursts' times from the
/// write to the receive stamp of their last datagram: how fast the program
/// works through frames that arrive together.
std::pair<double, double> burstRate(Program program, int bursts, int perBurst) {
    std::unique_ptr<ChildProcess> child = start(program);
    gBench->receiver.clear();
    ProcessSample const a = e2ebench::sampleProcess(child->pid());
    std::vector<std::int64_t> written;
    std::size_t expected = 0;
    for (int i = 0; i < bursts; ++i) {
        std::vector<input_event> const events = turns(perBurst);
        written.push_back(realtimeNs());
        gBench->knob->send(events);
        expected += std::size_t(perBurst);
        if (gBench->receiver.waitFor(expected, 5000).size() < expected)
            break;
    }
    ProcessSample const b = e2ebench::sampleProcess(child->pid());
    std::vector<std::int64_t> const stamps = gBench->receiver.waitFor(expected, 0);
    stop(child);
    if (stamps.size() < std::size_t(bursts) * std::size_t(perBurst))
        throw std::runtime_error("a burst frame had no datagram");
    double busyNs = 0;
    for (int i = 0; i < bursts; ++i)
        busyNs += double(stamps[std::size_t((i + 1) * perBurst - 1)] - written[std::size_t(i)]);
    double const frames = double(stamps.size());
    return {frames * 1e9 / busyNs, (b.cpuSeconds - a.cpuSeconds) * 1e6 / frames};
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
    double const total = callgrindSummary(out);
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

void burst_rate(benchmark::State& state) {
    constexpr int kPerBurst = 40; // 1920 bytes: within the node's 4 KiB buffer
    constexpr int kRounds = 4;
    int const bursts = std::max(1, gOptions.busyFrames / kPerBurst / kRounds);
    bool const measured = measureOnce(state, [&] {
        double fps[2] = {0, 0}, cpu[2] = {0, 0};
        for (int round = 0; round < kRounds; ++round) {
            for (int k = 0; k < 2; ++k) {
                int const which = (round + k) % 2; // 0: the relay, 1: the tool
                auto const [rate, us] =
                    burstRate(which ? Program::Tool : Program::Baseline, bursts, kPerBurst);
                fps[which] += rate / kRounds;
                cpu[which] += us / kRounds;
            }
        }
        gFigures.burstBaselineFps = fps[0];
        gFigures.burstToolFps = fps[1];
        gFigures.burstBaselineCpuUs = cpu[0];
        gFigures.burstToolCpuUs = cpu[1];
    });
    if (!measured)
        return;
    state.counters["tool_frames_per_s"] = gFigures.burstToolFps;
    state.counters["base_frames_per_s"] = gFigures.burstBaselineFps;
    state.counters["tool_cpu_us_per_frame"] = gFigures.burstToolCpuUs;
    state.counters["base_cpu_us_per_frame"] = gFigures.burstBaselineCpuUs;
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

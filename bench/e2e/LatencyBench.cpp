// Latency: from writing a frame into the knob's node to the kernel's receive
// stamp of its datagram, frames written at a steady rate and in bursts, the
// tool and the relay in alternating rounds.
#include "Harness.h"

#include "support/Percentiles.h"

#include <algorithm>
#include <cstdint>

namespace e2ebench {

namespace {

/// Writes `frames` frames to a running program; appends the latencies (µs).
/// Returns the number of frames without a datagram.
int measureLatency(Pattern pattern, int frames, std::vector<double>& latencies) {
    // Not kBurst: that is the pattern's name, and a local of that name hid it,
    // so the burst pattern ran as the steady one.
    constexpr int kFramesPerBurst = 10;
    constexpr long kSteadyPeriodNs = 5000000; // 200 frames/s
    constexpr long kBurstPeriodNs = 20000000; // 50 bursts/s
    if (pattern == kBurst)
        frames = std::max(kFramesPerBurst, frames / kFramesPerBurst * kFramesPerBurst);
    std::vector<std::int64_t> written(std::size_t(frames), 0);
    gBench->receiver.clear();

    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    advance(next, 10000000);
    int const perWrite = pattern == kBurst ? kFramesPerBurst : 1;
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
    Percentiles const p = Percentiles::of(latencies);
    Figures::Latency l;
    l.p50 = p.count ? p.p50 : NAN;
    l.p99 = p.count ? p.p99 : NAN;
    l.max = p.count ? p.max : NAN;
    l.frames = int(p.count) + lost;
    l.lost = lost;
    return l;
}

void reportLatency(benchmark::State& state, Pattern pattern) {
    constexpr int kRounds = 8;
    std::vector<double> tool, baseline;
    int toolLost = 0, baselineLost = 0;
    bool const measured = measureOnce(state, [&] {
        for (int round = 0; round < kRounds; ++round) {
            // Alternating which goes first evens out drifts of the machine.
            for (int k = 0; k < 2; ++k) {
                Program const program = (round + k) % 2 == 0 ? Program::Baseline : Program::Tool;
                std::unique_ptr<ChildProcess> child = start(program);
                int const lost = measureLatency(pattern, gOptions.latencyFrames / kRounds,
                                                program == Program::Tool ? tool : baseline);
                (program == Program::Tool ? toolLost : baselineLost) += lost;
                stop(child);
            }
        }
    });
    if (!measured)
        return;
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

} // namespace

void latency_steady(benchmark::State& state) {
    reportLatency(state, kSteady);
}

void latency_burst(benchmark::State& state) {
    reportLatency(state, kBurst);
}

} // namespace e2ebench

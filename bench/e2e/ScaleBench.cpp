// Scale: how the cost per frame grows with the knobs (--all, each turning at
// a PowerMate's 125 frames/s) and with the destinations (--send), and whether
// the tool rests (no wake-up) afterwards in each configuration.
#include "Harness.h"

#include "support/Percentiles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <thread>

namespace e2ebench {

namespace {

/// A UDP socket bound to 127.0.0.1:`port` that reads nothing: a destination
/// whose buffer fills and then drops, as a receiver that fell behind.
class SilentReceiver {
public:
    explicit SilentReceiver(unsigned short port) : _fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (_fd < 0 || bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind UDP port " + std::to_string(port));
    }
    ~SilentReceiver() { close(_fd); }
    SilentReceiver(SilentReceiver const&) = delete;
    SilentReceiver& operator=(SilentReceiver const&) = delete;

private:
    int _fd;
};

/// The datagram tag (StampingReceiver::knobs()) of each knob: its turn alone.
std::vector<int> tagsOf(std::vector<hidtest::FakeKnob*> const& knobs) {
    std::vector<int> tags;
    for (hidtest::FakeKnob* knob : knobs) {
        gBench->receiver.clear();
        knob->send(turns(1));
        if (gBench->receiver.waitFor(1, 5000).empty())
            throw std::runtime_error("a knob's turn had no datagram");
        tags.push_back(gBench->receiver.knobs().at(0));
    }
    return tags;
}

/// Turns every knob once per `periodNs` for the scale duration, one frame per
/// write, and fills the row's CPU, latency and idle figures. Latencies pair
/// the k-th datagram of a knob with the k-th frame written to it.
void turnAll(ChildProcess& child, std::vector<hidtest::FakeKnob*> const& knobs, long periodNs,
             Figures::ScaleRow& row) {
    std::vector<int> const tags = tagsOf(knobs);
    int const ticks = std::max(10, int(gOptions.scaleSeconds * 1e9 / double(periodNs)));
    std::map<int, std::vector<std::int64_t>> written;
    gBench->receiver.clear();
    ProcessSample const before = sampleProcess(child.pid());
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int t = 0; t < ticks; ++t) {
        sleepUntil(next);
        for (std::size_t k = 0; k < knobs.size(); ++k) {
            std::vector<input_event> const events = turns(1);
            written[tags[k]].push_back(realtimeNs());
            knobs[k]->send(events);
        }
        advance(next, periodNs);
    }
    std::size_t const frames = std::size_t(ticks) * knobs.size();
    std::vector<std::int64_t> const stamps = gBench->receiver.waitFor(frames, 5000);
    ProcessSample const after = sampleProcess(child.pid());
    std::vector<int> const got = gBench->receiver.knobs();
    std::map<int, std::size_t> seen;
    std::vector<double> latencies;
    for (std::size_t i = 0; i < stamps.size() && i < got.size(); ++i) {
        std::vector<std::int64_t> const& at = written[got[i]];
        std::size_t& k = seen[got[i]];
        if (k < at.size())
            latencies.push_back(double(stamps[i] - at[k++]) / 1000.0);
    }
    Percentiles const p = Percentiles::of(latencies);
    row.frames = int(frames);
    row.lost = int(frames - latencies.size());
    row.p50 = p.count ? p.p50 : NAN;
    row.p99 = p.count ? p.p99 : NAN;
    row.cpuUsPerFrame = (after.cpuSeconds - before.cpuSeconds) * 1e6 / double(frames);

    // At rest: the knobs bound and untouched.
    std::this_thread::sleep_for(milliseconds(300));
    ProcessSample const a = sampleProcess(child.pid());
    std::this_thread::sleep_for(milliseconds(int(gOptions.scaleIdleSeconds * 1000)));
    ProcessSample const b = sampleProcess(child.pid());
    row.idleWakeups = double(b.contextSwitches - a.contextSwitches) / (b.seconds - a.seconds);
}

/// The relay beside a one-knob row: CPU per frame and p99 with the same
/// pattern.
void relayBeside(long periodNs, Figures::ScaleRow& row) {
    std::unique_ptr<ChildProcess> relay = start(Program::Baseline);
    Figures::ScaleRow r;
    turnAll(*relay, {gBench->knob}, periodNs, r);
    stop(relay);
    row.relayCpuUsPerFrame = r.cpuUsPerFrame;
    row.relayP99 = r.p99;
}

void report(benchmark::State& state, Figures::ScaleRow const& row, std::string const& key) {
    state.counters[key + "_cpu_us"] = row.cpuUsPerFrame;
    state.counters[key + "_p99_us"] = row.p99;
    state.counters[key + "_idle_wakeups"] = row.idleWakeups;
}

/// One row: the tool with `args` while `knobs` turn every `periodNs`, and the
/// relay beside it when `withRelay` (the first row of a table).
void measureRow(Figures::ScaleRow& row, std::vector<std::string> const& args,
                std::vector<hidtest::FakeKnob*> const& knobs, long periodNs, bool withRelay) {
    std::unique_ptr<ChildProcess> child = startTool(args, knobs);
    turnAll(*child, knobs, periodNs, row);
    stop(child);
    if (withRelay)
        relayBeside(periodNs, row);
}

} // namespace

void knobs(benchmark::State& state) {
    constexpr long kPeriodNs = 8000000; // 125 frames/s per knob
    std::vector<hidtest::FakeKnob*> plugged{gBench->knob};
    std::vector<Figures::ScaleRow> rows;
    bool const measured = measureOnce(state, [&] {
        for (int count : {1, 10, 40}) {
            while (int(plugged.size()) < count) {
                int const n = int(plugged.size());
                plugged.push_back(&gBench->testbed.plug("PM-SCALE-" + std::to_string(n), 100 + n));
            }
            Figures::ScaleRow row;
            row.what = "knobs: " + std::to_string(count) + " at 125/s each, --all";
            measureRow(row, {"--all"}, plugged, kPeriodNs, count == 1);
            rows.push_back(row);
        }
    });
    if (!measured)
        return;
    for (Figures::ScaleRow const& row : rows) {
        report(state, row, "knobs" + row.what.substr(7, row.what.find(' ', 7) - 7));
        gFigures.scale.push_back(row);
    }
}

void destinations(benchmark::State& state) {
    constexpr long kPeriodNs = 2000000; // 500 frames/s
    std::vector<Figures::ScaleRow> rows;
    bool const measured = measureOnce(state, [&] {
        for (int count : {1, 2, 8, 32}) {
            // The others first, so the stamped destination is the last sent to.
            std::vector<std::unique_ptr<SilentReceiver>> silent;
            std::vector<std::string> args;
            for (int i = 1; i < count; ++i) {
                auto const port = static_cast<unsigned short>(kSendPort + i);
                silent.push_back(std::make_unique<SilentReceiver>(port));
                args.insert(args.end(), {"--send", "127.0.0.1:" + std::to_string(port)});
            }
            args.insert(args.end(), {"--send", "127.0.0.1:" + std::to_string(kSendPort)});
            Figures::ScaleRow row;
            row.what = "destinations: " + std::to_string(count) + ", 500 frames/s";
            measureRow(row, args, {gBench->knob}, kPeriodNs, count == 1);
            rows.push_back(row);
        }
    });
    if (!measured)
        return;
    for (Figures::ScaleRow const& row : rows) {
        report(state, row, "dest" + row.what.substr(14, row.what.find(',') - 14));
        gFigures.scale.push_back(row);
    }
}

} // namespace e2ebench

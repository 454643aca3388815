// Listeners: what the OSCQuery server (--oscquery) costs the knob's way to
// its datagram while WebSocket clients LISTEN to every address, against the
// server off in the same run: latency, CPU per frame (all threads, and the
// main thread alone: the knob's path), and the wake-ups at rest with the
// clients still connected.
#include "Harness.h"

#include "support/Percentiles.h"
#include "support/Text.h"

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace e2ebench {

namespace {

constexpr long kPeriodNs = 5000000; // 200 frames/s
constexpr int kRounds = 2;          // alternating the order of the configurations
char const kServerPort[] = "9100";
// Every address a knob has: the ones it sends and the commands.
char const* const kPaths[] = {"/powermate/button",
                              "/powermate/button/long",
                              "/powermate/button/double",
                              "/powermate/rotation",
                              "/powermate/rotation/bounded",
                              "/powermate/rotation/cyclic",
                              "/powermate/rotation/increment",
                              "/powermate/rotation/decrement",
                              "/powermate/rotation/reset",
                              "/powermate/led",
                              "/powermate/led/pulse",
                              "/powermate/led/pulse/table",
                              "/powermate/led/pulse/asleep",
                              "/powermate/led/pulse/awake"};

struct Config {
    char const* what;
    bool server;
    int clients;  // reading every frame
    bool stalled; // one client that LISTENs and never reads
};
Config const kConfigs[] = {
    {"server off", false, 0, false},     {"on, no client", true, 0, false},
    {"on, 1 client", true, 1, false},    {"on, 8 clients", true, 8, false},
    {"on, 32 clients", true, 32, false}, {"on, 1 client that never reads", true, 0, true}};

/// The WebSocket clients of a configuration, connected and listening once
/// this returns (Tests/e2e/oscquery_client.py: "sink" reads all, "stall"
/// reads nothing and lets the server's buffers fill).
std::unique_ptr<ChildProcess> connectClients(Config const& config) {
    std::vector<std::string> argv{PYTHON_PROGRAM, OSCQUERY_CLIENT};
    if (config.stalled)
        argv.insert(argv.end(), {"stall", kServerPort});
    else
        argv.insert(argv.end(), {"sink", kServerPort, std::to_string(config.clients)});
    argv.insert(argv.end(), std::begin(kPaths), std::end(kPaths));
    auto clients = std::make_unique<ChildProcess>(argv);
    if (!clients->waitForOut("READY\n", 1, milliseconds(30000)))
        throw std::runtime_error("the WebSocket clients did not connect: " + clients->err());
    return clients;
}

/// The frames the sink's clients got so far (its last "FRAMES n" line).
long clientFrames(ChildProcess const& clients) {
    std::string const out = clients.out();
    std::string::size_type const last = out.rfind("FRAMES ");
    return last == std::string::npos ? 0 : std::atol(out.c_str() + last + 7);
}

/// Turns the knob `frames` times at 200 frames/s, one frame per write, and
/// adds the latencies (the k-th datagram against the k-th write) and the CPU
/// times to `row`.
void turnAndMeasure(ChildProcess& child, int frames, Figures::ListenerRow& row,
                    std::vector<double>& latencies) {
    std::vector<std::int64_t> written;
    written.reserve(std::size_t(frames));
    gBench->receiver.clear();
    ProcessSample const before = sampleProcess(child.pid());
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < frames; ++i) {
        std::vector<input_event> const events = turns(1);
        sleepUntil(next);
        written.push_back(realtimeNs());
        gBench->knob->send(events);
        advance(next, kPeriodNs);
    }
    std::vector<std::int64_t> const stamps = gBench->receiver.waitFor(std::size_t(frames), 5000);
    ProcessSample const after = sampleProcess(child.pid());
    for (std::size_t i = 0; i < stamps.size() && i < written.size(); ++i)
        latencies.push_back(double(stamps[i] - written[i]) / 1000.0);
    row.frames += frames;
    row.lost += frames - int(stamps.size());
    row.cpuUsPerFrame += (after.cpuSeconds - before.cpuSeconds) * 1e6;
    row.mainCpuUsPerFrame += (after.mainCpuSeconds - before.mainCpuSeconds) * 1e6;
}

/// Wake-ups per second (context switches of all threads) over the scale's
/// rest, starting no earlier than `notBefore` (CLOCK_MONOTONIC, s).
double wakeupsAtRest(ChildProcess& child, double notBefore) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    double const wait =
        std::max(0.3, notBefore - (double(now.tv_sec) + double(now.tv_nsec) * 1e-9));
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    ProcessSample const a = sampleProcess(child.pid());
    std::this_thread::sleep_for(milliseconds(int(gOptions.scaleIdleSeconds * 1000)));
    ProcessSample const b = sampleProcess(child.pid());
    return double(b.contextSwitches - a.contextSwitches) / (b.seconds - a.seconds);
}

double monotonicSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

/// Whether the last round measures the rest of `config`: every one in a full
/// run; in a short one (--quick) the server off, on without clients and on
/// with 32, as each WebSocket's handshake timer makes the rest wait 5.5 s.
bool restOf(Config const& config) {
    return gOptions.scaleSeconds >= 4 || !config.server || config.clients == 0 ||
           config.clients == 32;
}

/// One round of one configuration; in the `last` round the wake-ups at rest
/// (see restOf()) and the frames the clients got.
void measureRound(Config const& config, int frames, bool last, Figures::ListenerRow& row,
                  std::vector<double>& latencies) {
    std::vector<std::string> args;
    if (config.server)
        args = {std::string("--oscquery=127.0.0.1:") + kServerPort, "--no-announce"};
    std::unique_ptr<ChildProcess> tool = startTool(args, {gBench->knob});
    std::unique_ptr<ChildProcess> clients;
    double connected = 0;
    if (config.clients > 0 || config.stalled) {
        clients = connectClients(config);
        connected = monotonicSeconds();
    }
    bool const sink = clients && !config.stalled;
    long const framesBefore = sink ? clientFrames(*clients) : 0;
    turnAndMeasure(*tool, frames, row, latencies);
    if (last && restOf(config)) {
        // Each WebSocket's handshake timer ends once, 5 s after it connected:
        // the rest is measured after that, with the clients still there.
        row.idleWakeups = wakeupsAtRest(*tool, clients ? connected + 5.5 : 0);
    } else if (last && sink) {
        std::this_thread::sleep_for(milliseconds(1100)); // the sink's next count
    }
    if (last && sink) {
        row.clientFrames = clientFrames(*clients) - framesBefore;
        row.clientFramesSent = long(frames) * 4 * config.clients; // 4 messages a turn
    }
    if (clients)
        clients->stop(SIGTERM);
    tool->stop(SIGINT);
    row.droppedClients += hidtest::countOf(tool->err(), "Dropped the OSCQuery client");
    tool.reset();
}

} // namespace

void listeners(benchmark::State& state) {
    if (std::string(PYTHON_PROGRAM).empty()) {
        state.SkipWithError("python3 is not installed");
        return;
    }
    std::size_t const count = std::size(kConfigs);
    std::vector<Figures::ListenerRow> rows(count);
    bool const measured = measureOnce(state, [&] {
        int const frames =
            std::max(20, int(gOptions.scaleSeconds * 1e9 / double(kPeriodNs)) / kRounds);
        std::vector<std::vector<double>> latencies(count);
        for (std::size_t i = 0; i < count; ++i) {
            rows[i].what = kConfigs[i].what;
            rows[i].cpuUsPerFrame = rows[i].mainCpuUsPerFrame = 0;
        }
        for (int round = 0; round < kRounds; ++round)
            for (std::size_t k = 0; k < count; ++k) {
                std::size_t const i = round % 2 == 0 ? k : count - 1 - k;
                measureRound(kConfigs[i], frames, round == kRounds - 1, rows[i], latencies[i]);
            }
        for (std::size_t i = 0; i < count; ++i) {
            Figures::ListenerRow& row = rows[i];
            Percentiles const p = Percentiles::of(latencies[i]);
            row.p50 = p.count ? p.p50 : NAN;
            row.p99 = p.count ? p.p99 : NAN;
            row.cpuUsPerFrame /= double(row.frames);
            row.mainCpuUsPerFrame /= double(row.frames);
        }

        // The relay beside the server off, with the same pattern.
        std::unique_ptr<ChildProcess> relay = start(Program::Baseline);
        Figures::ListenerRow r;
        r.cpuUsPerFrame = r.mainCpuUsPerFrame = 0;
        std::vector<double> relayLatencies;
        turnAndMeasure(*relay, frames, r, relayLatencies);
        stop(relay);
        rows[0].relayCpuUsPerFrame = r.cpuUsPerFrame / double(r.frames);
        rows[0].relayP99 = Percentiles::of(relayLatencies).p99;
    });
    if (!measured)
        return;
    for (std::size_t i = 0; i < count; ++i) {
        std::string const key = "listeners" + std::to_string(i);
        state.counters[key + "_main_cpu_us"] = rows[i].mainCpuUsPerFrame;
        state.counters[key + "_p99_us"] = rows[i].p99;
        state.counters[key + "_idle_wakeups"] = rows[i].idleWakeups;
    }
    gFigures.listeners = rows;
}

} // namespace e2ebench

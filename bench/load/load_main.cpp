// dialwire_load: the load test of the OSC listener. Runs the real dialwire
// over a faked knob that turns at a steady rate, first quietly, then while
// dialwire_flood floods the listen port with valid and malformed datagrams,
// and prints: datagrams sent, LED commands that reached the knob's node, knob
// bundles received and their latency (frame written to the node -> bundle
// received) in both phases, and dialwire's resident memory before and after.
//
// Run it under umockdev's preload (bench/load/run.sh does). As root it runs
// in a network namespace of its own, so it never touches a user's ports.
// Options: --seconds S (10), --rate TURNS_PER_SECOND (100), --threads N (1),
// --no-led (the flood without LED commands: the listener's own rate).
// Exit status 0 when at least 99% of the turns of each phase arrived.
#include "support/Percentiles.h"

#include "support/ChildProcess.h"
#include "support/FakePowerMate.h"
#include "support/NetworkNamespace.h"
#include "support/OscReceiver.h"
#include "support/ProcessUsage.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr unsigned short kSendPort = 8000;
constexpr unsigned short kListenPort = 7999;
constexpr int kCyclicStates = 101; // the cyclic rotation runs through 0..100 hundredths

struct Options {
    double seconds = 10;
    double rate = 100;
    int threads = 1;
    bool withLed = true;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i += 2) {
        std::string const name = argv[i];
        if (name == "--no-led") {
            options.withLed = false;
            --i;
            continue;
        }
        if (i + 1 >= argc)
            throw std::runtime_error("no value for " + name);
        double const value = std::atof(argv[i + 1]);
        if (name == "--seconds" && value > 0)
            options.seconds = value;
        else if (name == "--rate" && value > 0)
            options.rate = value;
        else if (name == "--threads" && value >= 1)
            options.threads = static_cast<int>(value);
        else
            throw std::runtime_error("unknown option or bad value: " + name);
    }
    return options;
}

/// Drains the LED events that dialwire writes to the knob's node, on a thread
/// of its own, so the pty never fills, and counts them.
class LedCounter {
public:
    explicit LedCounter(hidtest::FakeKnob& knob)
        : _thread([this, &knob] {
              while (!_stop.load()) {
                  _count += knob.readLed(milliseconds(0)).size();
                  std::this_thread::sleep_for(milliseconds(1));
              }
          }) {}
    ~LedCounter() {
        _stop = true;
        _thread.join();
    }
    unsigned long count() const { return _count.load(); }

private:
    std::atomic<bool> _stop{false};
    std::atomic<unsigned long> _count{0};
    std::thread _thread;
};

/// The drop counter of the UDP socket on 127.0.0.1:`port` in this network
/// namespace (the last column of /proc/net/udp), or -1.
long udpDrops(unsigned short port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/udp");
    for (std::string line; std::getline(table, line);) {
        if (line.find(local) == std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string field, last;
        while (fields >> field)
            last = field;
        return std::atol(last.c_str());
    }
    return -1;
}

/// Turn k (from 1, the turn that proved the binding) was written at writes[k - 1].
struct Turns {
    std::vector<Clock::time_point> writes;

    /// Turns the knob by one step at `rate` per second for `seconds`;
    /// returns the numbers of the first and one past the last turn.
    std::pair<std::size_t, std::size_t> run(hidtest::FakeKnob& knob, double rate, double seconds) {
        std::size_t const first = writes.size() + 1;
        auto const period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
        auto const end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(seconds));
        for (auto next = Clock::now(); next < end; next += period) {
            std::this_thread::sleep_until(next);
            writes.push_back(Clock::now());
            knob.turn(1);
        }
        return {first, writes.size() + 1};
    }
};

/// The latency of each turn's bundle in ms, by turn number (none: lost). The
/// bundles are matched to turns by their cyclic rotation, k mod 101
/// hundredths after turn k: the flood's resets set only the absolute
/// rotation back, so this holds through them, and any run of fewer than 101
/// lost bundles is recognised.
std::vector<std::optional<double>> latencies(std::vector<e2e::Datagram> const& bundles,
                                             Turns const& turns) {
    std::vector<std::optional<double>> result(turns.writes.size() + 1);
    std::size_t next = 1;
    for (e2e::Datagram const& bundle : bundles) {
        std::optional<long> cyclic;
        for (std::string const& m : bundle.messages)
            if (m.compare(0, 29, "/powermate/rotation/cyclic f ") == 0)
                cyclic = std::lround(std::atof(m.c_str() + 29) * 100);
        if (!cyclic)
            continue;
        long const ahead =
            ((*cyclic - static_cast<long>(next)) % kCyclicStates + kCyclicStates) % kCyclicStates;
        std::size_t const k = next + static_cast<std::size_t>(ahead);
        if (k > turns.writes.size())
            break;
        result[k] =
            std::chrono::duration<double, std::milli>(bundle.receivedAt - turns.writes[k - 1])
                .count();
        next = k + 1;
    }
    return result;
}

struct PhaseFigures {
    std::size_t turns = 0;
    Percentiles latency;
};

PhaseFigures figuresOf(std::vector<std::optional<double>> const& all,
                       std::pair<std::size_t, std::size_t> range) {
    PhaseFigures figures;
    std::vector<double> samples;
    for (std::size_t k = range.first; k < range.second; ++k) {
        ++figures.turns;
        if (all[k])
            samples.push_back(*all[k]);
    }
    figures.latency = Percentiles::of(samples);
    return figures;
}

/// "sent N led N ..." from dialwire_flood, as name-value pairs.
unsigned long floodCount(std::string const& line, std::string const& name) {
    std::istringstream words(line);
    for (std::string word; words >> word;)
        if (word == name && words >> word)
            return std::strtoul(word.c_str(), nullptr, 10);
    return 0;
}

int run(Options const& options) {
    // Before any thread: the namespace is the calling thread's.
    bool const isolated = e2e::isolateNetwork();
    if (!isolated && !(e2e::udpPortFree(kSendPort) && e2e::udpPortFree(kListenPort))) {
        std::fprintf(stderr, "port 8000 or 7999 is taken and this is no root: cannot run\n");
        return 2;
    }
    hidtest::FakePowerMate fake;
    hidtest::FakeKnob& knob = fake.plug("PM-LOAD", 7);
    e2e::OscReceiver receiver(kSendPort);
    hidtest::ChildProcess dialwire({DIALWIRE_BINARY});
    if (!dialwire.waitForErr("Ready to output on port 8000") ||
        !knob.waitForOpenCount(1, milliseconds(5000), dialwire.pid())) {
        std::fprintf(stderr, "dialwire did not start or open the knob:\n%s",
                     dialwire.err().c_str());
        return 1;
    }
    Turns turns;
    turns.run(knob, 1, 0.001); // turn 1 proves the binding
    if (receiver.waitFor(1).empty()) {
        std::fprintf(stderr, "the knob was not bound:\n%s", dialwire.err().c_str());
        return 1;
    }

    LedCounter leds(knob);
    auto const quiet = turns.run(knob, options.rate, options.seconds);
    receiver.waitFor(quiet.second - 1, milliseconds(1000));

    e2e::ProcessUsage const before = e2e::ProcessUsage::of(dialwire.pid());
    unsigned long const ledsBefore = leds.count();
    long const dropsBefore = udpDrops(kListenPort);
    hidtest::ChildProcess flooder({DIALWIRE_FLOOD_BINARY, std::to_string(kListenPort),
                                   std::to_string(options.seconds), std::to_string(options.threads),
                                   options.withLed ? "all" : "no-led"});
    auto const flooded = turns.run(knob, options.rate, options.seconds);
    int const flooderStatus =
        flooder.wait(milliseconds(static_cast<long>(options.seconds * 1000) + 10000));
    e2e::ProcessUsage const after = e2e::ProcessUsage::of(dialwire.pid());
    long const dropsAfter = udpDrops(kListenPort);
    std::this_thread::sleep_for(milliseconds(500)); // the LED writes still queued
    unsigned long const ledsSeen = leds.count() - ledsBefore;
    receiver.waitFor(flooded.second - 1, milliseconds(1000));
    std::this_thread::sleep_for(milliseconds(1000));
    e2e::ProcessUsage const settled = e2e::ProcessUsage::of(dialwire.pid());

    int const dialwireStatus = dialwire.stop(SIGINT);
    std::vector<e2e::Datagram> bundles = receiver.received();
    bundles.erase(bundles.begin()); // the binding's
    std::vector<std::optional<double>> const all = latencies(bundles, turns);
    PhaseFigures const q = figuresOf(all, quiet);
    PhaseFigures const f = figuresOf(all, flooded);

    std::string const flood = flooder.out();
    double const floodSeconds = std::atof(flood.c_str() + flood.find("seconds") + 8);
    unsigned long const sent = floodCount(flood, "sent");
    unsigned long const ledSent = floodCount(flood, "led");

    std::printf("dialwire load test: %.1f s per phase, knob turned at %.0f Hz, %d flooding "
                "thread(s)%s, %s\n",
                options.seconds, options.rate, options.threads,
                options.withLed ? "" : " without LED commands",
                isolated ? "own network namespace" : "this machine's network namespace");
    std::printf("flood: %lu datagrams sent in %.2f s (%.0f per s): %lu LED, %lu reset, %lu bad "
                "arguments, %lu malformed; %lu refused by the kernel; flooder status %d\n",
                sent, floodSeconds, floodSeconds > 0 ? sent / floodSeconds : 0.0, ledSent,
                floodCount(flood, "reset"), floodCount(flood, "bad-arguments"),
                floodCount(flood, "malformed"), floodCount(flood, "failed"), flooderStatus);
    long const dropped = dropsAfter - dropsBefore;
    std::printf("listen socket: %ld datagrams taken by the listener (%.0f per s), %ld dropped by "
                "the kernel (receive buffer full)\n",
                static_cast<long>(sent) - dropped,
                floodSeconds > 0 ? (static_cast<double>(sent) - dropped) / floodSeconds : 0.0,
                dropped);
    std::printf("commands that took effect: %lu LED writes seen on the node (%.2f%% of the LED "
                "commands sent, %.0f per s)\n",
                ledsSeen, ledSent ? 100.0 * ledsSeen / ledSent : 0.0,
                floodSeconds > 0 ? ledsSeen / floodSeconds : 0.0);
    std::printf("knob bundles without flood: %zu of %zu turns, latency %s\n", q.latency.count,
                q.turns, q.latency.text(" ms").c_str());
    std::printf("knob bundles during flood:  %zu of %zu turns, latency %s\n", f.latency.count,
                f.turns, f.latency.text(" ms").c_str());
    std::printf("dialwire: VmRSS %ld KiB before the flood, %ld KiB right after, %ld KiB 1 s later; "
                "CPU %.2f s during the flood; %d descriptors before, %d after\n",
                before.residentKiB, after.residentKiB, settled.residentKiB,
                after.cpuSeconds - before.cpuSeconds, before.descriptors, after.descriptors);
    std::printf(
        "dialwire: exit status %d after SIGINT; %zu lines on standard output\n", dialwireStatus,
        static_cast<std::size_t>(std::count(dialwire.out().begin(), dialwire.out().end(), '\n')));

    bool const flowing =
        q.latency.count * 100 >= q.turns * 99 && f.latency.count * 100 >= f.turns * 99;
    std::printf("knob output kept flowing during the flood: %s\n", flowing ? "yes" : "NO");
    return flowing && dialwireStatus == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (std::exception const& e) {
        std::fprintf(stderr, "dialwire_load: %s\n", e.what());
        return 2;
    }
}

// The OSCQuery server's cost to the knob, in one run (not a test): dialwire
// with the server off and with it on and 32 WebSocket clients listening to
// every address, in alternating rounds, under the fake knob.
//
//   umockdev-wrapper dialwire_oscquery_bench [FRAMES [IDLE_SECONDS]]
//
// Printed for each: the latency from writing a turn frame into the knob's
// node to the kernel's receive stamp of its datagram (p50, p99, max; frames
// at 200 per second), the CPU time dialwire spends per frame (all threads),
// and, with no input, its wake-ups per second (voluntary context switches of
// all its threads) with the clients connected. Run it as root for a network
// namespace of its own (UDP port 8000 must be free otherwise).
#include "ProcessStats.h"
#include "StampingReceiver.h"

#include "support/ChildProcess.h"
#include "support/FakePowerMate.h"
#include "support/NetworkNamespace.h"
#include "support/Percentiles.h"
#include "support/Text.h"

#include <linux/input.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2ebench::realtimeNs;
using e2ebench::sampleProcess;
using hidtest::ChildProcess;
using std::chrono::milliseconds;

constexpr int kClients = 32;
constexpr long kPeriodNs = 5000000; // 200 frames/s

/// Run time of the main thread of `pid` (the knob's path), in s.
double mainThreadSeconds(pid_t pid) {
    std::string const path =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat";
    std::FILE* const file = std::fopen(path.c_str(), "r");
    unsigned long long ns = 0;
    if (!file || std::fscanf(file, "%llu", &ns) != 1)
        throw std::runtime_error("cannot read " + path);
    std::fclose(file);
    return double(ns) / 1e9;
}

struct Run {
    std::vector<double> latencies; // µs
    double cpuSeconds = 0;
    double mainSeconds = 0;
    int dropped = 0;
    int frames = 0;
    int lost = 0;
    double idleWakeups = 0;
    double idleSeconds = 0;
    long clientFrames = 0;
};

class Bench {
public:
    Bench() : receiver(8000) { knob = &testbed.plug("PM-BENCH", 90); }

    std::unique_ptr<ChildProcess> startTool(bool server, std::string& port) {
        std::vector<std::string> argv{DIALWIRE_BINARY};
        if (server) {
            // The server's own cost: without a D-Bus system bus here, the
            // announcer would look for the Avahi daemon every few seconds.
            argv.push_back("--oscquery");
            argv.push_back("--no-announce");
        }
        auto child = std::make_unique<ChildProcess>(argv);
        std::string const ready = server ? "OSCQuery server at" : "Ready to output";
        if (!child->waitForErr(ready) ||
            !knob->waitForOpenCount(1, milliseconds(5000), child->pid()))
            throw std::runtime_error("dialwire did not start: " + child->err());
        std::this_thread::sleep_for(milliseconds(100));
        std::smatch match;
        std::string const err = child->err();
        if (server && std::regex_search(err, match, std::regex(":(\\d+)/\n")))
            port = match[1];
        turns(50, 1000000);
        return child;
    }

    /// `count` one-step turns, alternating, one each `periodNs`; the write
    /// times (CLOCK_REALTIME).
    std::vector<std::int64_t> turns(int count, long periodNs) {
        receiver.clear();
        std::vector<std::int64_t> written;
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (int i = 0; i < count; ++i) {
            std::vector<input_event> events{hidtest::makeEvent(EV_REL, REL_DIAL, direction),
                                            hidtest::makeEvent(EV_SYN, SYN_REPORT, 0)};
            direction = -direction;
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
            }
            written.push_back(realtimeNs());
            knob->send(events);
            next.tv_nsec += periodNs;
            while (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
        }
        receiver.waitFor(std::size_t(count), 3000);
        return written;
    }

    void measure(bool server, int frames, double idleSeconds, Run& run) {
        std::string port;
        std::unique_ptr<ChildProcess> tool = startTool(server, port);
        std::unique_ptr<ChildProcess> clients;
        if (server) {
            clients = std::make_unique<ChildProcess>(std::vector<std::string>{
                PYTHON_PROGRAM, OSCQUERY_CLIENT, "sink", port, std::to_string(kClients),
                "/powermate/button", "/powermate/rotation", "/powermate/rotation/bounded",
                "/powermate/rotation/cyclic", "/powermate/rotation/increment",
                "/powermate/rotation/decrement", "/powermate/button/long",
                "/powermate/button/double"});
            if (!clients->waitForOut("READY\n", 1, milliseconds(30000)))
                throw std::runtime_error("the clients did not connect: " + clients->err());
        }
        e2ebench::ProcessSample const before = sampleProcess(tool->pid());
        double const mainBefore = mainThreadSeconds(tool->pid());
        std::vector<std::int64_t> const written = turns(frames, kPeriodNs);
        double const mainAfter = mainThreadSeconds(tool->pid());
        e2ebench::ProcessSample const after = sampleProcess(tool->pid());
        run.mainSeconds += mainAfter - mainBefore;
        std::vector<std::int64_t> const stamps = receiver.waitFor(std::size_t(frames), 3000);
        for (std::size_t i = 0; i < stamps.size() && i < written.size(); ++i)
            run.latencies.push_back(double(stamps[i] - written[i]) / 1000.0);
        run.lost += frames - int(stamps.size());
        run.frames += frames;
        run.cpuSeconds += after.cpuSeconds - before.cpuSeconds;

        // The clients' last frames, and the end of each WebSocket's handshake
        // timer (5 s after it connected: one wake-up, not a period).
        std::this_thread::sleep_for(milliseconds(server ? 5500 : 500));
        e2ebench::ProcessSample const quiet = sampleProcess(tool->pid());
        std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
        e2ebench::ProcessSample const end = sampleProcess(tool->pid());
        run.idleWakeups += double(end.voluntarySwitches - quiet.voluntarySwitches);
        run.idleSeconds += end.seconds - quiet.seconds;
        if (clients) {
            std::this_thread::sleep_for(milliseconds(1100));
            std::string const out = clients->out();
            std::string::size_type const last = out.rfind("FRAMES ");
            if (last != std::string::npos)
                run.clientFrames += std::atol(out.c_str() + last + 7);
            clients->stop(SIGTERM);
        }
        tool->stop(SIGINT);
        run.dropped += hidtest::countOf(tool->err(), "Dropped the OSCQuery client");
    }

    hidtest::FakePowerMate testbed;
    hidtest::FakeKnob* knob = nullptr;
    e2ebench::StampingReceiver receiver;
    int direction = 1;
};

void print(char const* name, Run const& run) {
    Percentiles const p = Percentiles::of(run.latencies);
    std::printf("%-34s %8.1f %8.1f %8.1f %10.2f %10.2f %6d %12.2f\n", name, p.p50, p.p99, p.max,
                run.cpuSeconds / run.frames * 1e6, run.mainSeconds / run.frames * 1e6, run.lost,
                run.idleWakeups / run.idleSeconds);
}

} // namespace

int main(int argc, char** argv) {
    int const frames = argc > 1 ? std::atoi(argv[1]) : 2000;
    double const idleSeconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    bool const isolated = e2e::isolateNetwork();
    try {
        Bench bench;
        Run off, on;
        constexpr int kRounds = 4;
        for (int round = 0; round < kRounds; ++round)
            for (int k = 0; k < 2; ++k) {
                bool const server = (round + k) % 2 == 1;
                bench.measure(server, frames / kRounds, idleSeconds / kRounds, server ? on : off);
            }
        std::printf("%d frames at 200/s and %.0f s idle per configuration, %d rounds%s\n", frames,
                    idleSeconds, kRounds, isolated ? ", own network namespace" : "");
        std::printf("%-34s %8s %8s %8s %10s %10s %6s %12s\n", "", "p50 us", "p99 us", "max us",
                    "CPU us/fr", "main us/fr", "lost", "idle wake/s");
        print("server off", off);
        print("server on, 32 clients, every path", on);
        Percentiles const a = Percentiles::of(off.latencies), b = Percentiles::of(on.latencies);
        std::printf("p99 on/off: %.3f; CPU per frame on/off: %.3f, of the main thread: %.3f\n"
                    "frames the clients got: %ld of %ld (%d per knob frame); clients dropped: "
                    "%d\n",
                    b.p99 / a.p99, (on.cpuSeconds / on.frames) / (off.cpuSeconds / off.frames),
                    (on.mainSeconds / on.frames) / (off.mainSeconds / off.frames), on.clientFrames,
                    long(kClients) * 4 * on.frames, kClients * 4, on.dropped);
    } catch (std::exception const& e) {
        std::fprintf(stderr, "dialwire_oscquery_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

// The hot path: one input report through the PowerMate driver and the bridge to
// a datagram sent on loopback, next to a baseline that sends the same bytes
// with a bare send() on a connected UDP socket. Prints ns per report for both,
// their ratio (target: at most 1.5) and the heap allocations per report in
// steady state (target: 0), counted through the replaced global operator new
// of the allocation_counter library. TwoKnobsReportToDatagram is the same path
// with --all's numbered knobs, two of them turning in turn: its ns per report
// should be ReportToDatagram's, within noise.
//
//   build/.../bench/powermate/powermate_bench [--benchmark_repetitions=N ...]
#include "bridge/PowerMate2OSC.h"
#include "support/AllocationCounter.h" // hidtest::allocationCount

#include "hid/Device.h"

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

/// A device that the benchmark feeds; counts the LED reports it gets.
class BenchDevice : public hid::Device {
public:
    explicit BenchDevice(boost::asio::io_context& io) : hid::Device(io) { _report.reserve(64); }
    ~BenchDevice() override { close(); }
    hid::uint16_t vendorID() const override { return 0x077D; }
    hid::uint16_t productID() const override { return 0x0410; }
    std::string manufacturerName() const override { return "Griffin Technology, Inc."; }
    std::string productName() const override { return "Griffin PowerMate"; }
    std::string serialNumber() const override { return "BENCH"; }
    hid::ByteArray getFeatureReport(hid::uint8_t, std::size_t) override { return {}; }
    void setFeatureReport(hid::uint8_t const* const, std::size_t) override {}
    void setOutputReport(hid::uint8_t const* const, std::size_t) override { ++ledReports; }
    hid::ByteArray const& inputReport() const override { return _report; }

    void deliver(hid::ByteArray const& bytes) {
        _report.assign(bytes.begin(), bytes.end());
        notifyInputReportReceived();
    }

    std::atomic<int> ledReports{0};

protected:
    bool handleOpen() override { return true; }
    void handleClose() override {}

private:
    hid::ByteArray _report;
};

sockaddr_in loopback(unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

/// A bound UDP socket on 127.0.0.1, port picked by the system.
struct UdpSocket {
    UdpSocket() : fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in a = loopback(0);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~UdpSocket() { close(fd); }
    /// Reads and drops everything waiting; returns the last datagram.
    std::string drain(int timeoutMs) {
        std::string last;
        pollfd p = {fd, POLLIN, 0};
        while (poll(&p, 1, timeoutMs) > 0) {
            char buffer[2048];
            ssize_t const n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                last.assign(buffer, static_cast<std::size_t>(n));
            timeoutMs = 0;
        }
        return last;
    }
    int fd;
    unsigned short port = 0;
};

/// The bridge with a bound device, sending to a receiver that is drained
/// between measurements only. Its listener is running (it allocates its
/// receive buffer when it starts) before anything is measured.
struct Path {
    /// With Knobs::Numbered, `knobs` devices bound to knobs 1, 2, ...
    explicit Path(PowerMate2OSC::Knobs addressing = PowerMate2OSC::Knobs::One, int knobs = 1) {
        for (int attempt = 0; !bridge; ++attempt) {
            UdpSocket probe; // a port free a moment ago
            unsigned short const listenPort = probe.port;
            close(probe.fd);
            probe.fd = -1;
            try {
                bridge.reset(new PowerMate2OSC(io, listenPort, receiver.port, addressing));
                this->listenPort = listenPort;
            } catch (std::runtime_error const&) {
                if (attempt == 20)
                    throw;
            }
        }
        for (int n = 1; n <= knobs; ++n) {
            devices.push_back(boost::make_shared<BenchDevice>(io));
            devices.back()->open();
            bridge->knob(n).controller().setDevice(devices.back());
        }
        device = devices.front();
        waitForListener();
    }

    void waitForListener() {
        static char const led[] = "/powermate/led\0\0,f\0\0\0\0\0\0";
        UdpSocket sender;
        sockaddr_in const to = loopback(listenPort);
        for (int i = 0; i < 500 && device->ledReports.load() == 0; ++i) {
            sendto(sender.fd, led, 24, 0, reinterpret_cast<sockaddr const*>(&to), sizeof to);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    boost::asio::io_context io;
    UdpSocket receiver;
    unsigned short listenPort = 0;
    std::unique_ptr<PowerMate2OSC> bridge;
    std::vector<boost::shared_ptr<BenchDevice>> devices;
    boost::shared_ptr<BenchDevice> device; // the first
};

// One step clockwise, one step back: each report changes the three rotation
// values and pulses, so each sends a bundle of four messages (168 bytes).
hid::ByteArray const kTurns[2] = {{0, 1}, {0, 0xFF}};

// `knobs` knobs in turn, each turning one step and back.
void reportsToDatagrams(benchmark::State& state, int knobs) {
    Path path(knobs == 1 ? PowerMate2OSC::Knobs::One : PowerMate2OSC::Knobs::Numbered, knobs);
    auto deliver = [&path, knobs](std::size_t i) {
        std::size_t const count = static_cast<std::size_t>(knobs);
        path.devices[i % count]->deliver(kTurns[(i / count) % 2]);
    };
    for (std::size_t i = 0; i < 100; ++i)
        deliver(i);
    path.receiver.drain(50);

    long const before = hidtest::allocationCount();
    std::size_t i = 0;
    for (auto _ : state)
        deliver(i++);
    long const allocations = hidtest::allocationCount() - before;

    state.counters["allocs_per_report"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

void ReportToDatagram(benchmark::State& state) {
    reportsToDatagrams(state, 1);
}

// Knob 1 and knob 2 in turn.
void TwoKnobsReportToDatagram(benchmark::State& state) {
    reportsToDatagrams(state, 2);
}

void BareSend(benchmark::State& state) {
    // The very bytes the bridge sends for the two reports.
    std::string datagrams[2];
    {
        Path path;
        for (int k = 0; k < 2; ++k) {
            path.device->deliver(kTurns[k]);
            datagrams[k] = path.receiver.drain(1000);
        }
    }
    UdpSocket receiver;
    int const fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in const to = loopback(receiver.port);
    connect(fd, reinterpret_cast<sockaddr const*>(&to), sizeof to);

    long const before = hidtest::allocationCount();
    std::size_t i = 0;
    for (auto _ : state) {
        std::string const& d = datagrams[i++ % 2];
        benchmark::DoNotOptimize(send(fd, d.data(), d.size(), 0));
    }
    long const allocations = hidtest::allocationCount() - before;
    close(fd);

    state.counters["allocs_per_report"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(datagrams[0].size());
    state.SetItemsProcessed(state.iterations());
}

// For information, not the hot path: presses and releases also arm and cancel
// the Asio timers, polled as the main loop does after each report.
void PressAndRelease(benchmark::State& state) {
    Path path;
    hid::ByteArray const reports[2] = {{1, 0}, {0, 0}};
    for (int i = 0; i < 100; ++i) {
        path.device->deliver(reports[i % 2]);
        path.io.poll();
        path.io.restart();
    }
    path.receiver.drain(50);

    long const before = hidtest::allocationCount();
    std::size_t i = 0;
    for (auto _ : state) {
        path.device->deliver(reports[i++ % 2]);
        path.io.poll();
        path.io.restart();
    }
    long const allocations = hidtest::allocationCount() - before;
    state.counters["allocs_per_report"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ReportToDatagram)->Unit(benchmark::kNanosecond);
BENCHMARK(TwoKnobsReportToDatagram)->Unit(benchmark::kNanosecond);
BENCHMARK(BareSend)->Unit(benchmark::kNanosecond);
BENCHMARK(PressAndRelease)->Unit(benchmark::kNanosecond);

/// The console output, and per benchmark its real time per report and its
/// allocations per report (the median when repeated, otherwise the last run).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    struct Figures {
        double nanoseconds = 0.0;    ///< real time
        double cpuNanoseconds = 0.0; ///< CPU time, less disturbed on a busy machine
        double allocations = 0.0;
    };

    void ReportRuns(std::vector<Run> const& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (Run const& run : runs) {
            bool const median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            std::string name = run.run_name.function_name;
            if (!median && _medians.count(name))
                continue;
            if (median)
                _medians[name] = true;
            Figures& f = figures[name];
            f.nanoseconds = run.GetAdjustedRealTime();
            f.cpuNanoseconds = run.GetAdjustedCPUTime();
            auto const counter = run.counters.find("allocs_per_report");
            if (counter != run.counters.end())
                f.allocations = counter->second.value;
        }
    }

    std::map<std::string, Figures> figures;

private:
    std::map<std::string, bool> _medians;
};

} // namespace

int main(int argc, char** argv) {
    // By default five repetitions, interleaved at random so that the path and
    // the baseline see the same load of a busy machine; the medians are
    // compared. Flags given on the command line come later and win.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, interleaving, aggregates});
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::map<std::string, SummaryReporter::Figures> const& f = reporter.figures;
    if (f.count("ReportToDatagram") && f.count("BareSend")) {
        SummaryReporter::Figures const path = f.at("ReportToDatagram");
        SummaryReporter::Figures const bare = f.at("BareSend");
        std::printf("\nper report            real time   CPU time\n");
        std::printf("report -> datagram  %9.0f ns %8.0f ns\n", path.nanoseconds,
                    path.cpuNanoseconds);
        std::printf("bare send()         %9.0f ns %8.0f ns\n", bare.nanoseconds,
                    bare.cpuNanoseconds);
        std::printf("ratio               %12.2f %11.2f   (target: at most 1.5)\n",
                    path.nanoseconds / bare.nanoseconds, path.cpuNanoseconds / bare.cpuNanoseconds);
        std::printf("heap allocations per report in steady state: %g (target: 0)\n",
                    path.allocations);
        if (f.count("TwoKnobsReportToDatagram")) {
            SummaryReporter::Figures const two = f.at("TwoKnobsReportToDatagram");
            std::printf("two knobs (--all), per report %9.0f ns %8.0f ns   %.2f of one knob's "
                        "CPU time (target: 1, within noise); %g allocations\n",
                        two.nanoseconds, two.cpuNanoseconds,
                        two.cpuNanoseconds / path.cpuNanoseconds, two.allocations);
        }
    }
    if (f.count("PressAndRelease"))
        std::printf("press/release reports, timers included: %.0f ns and %g allocations each\n",
                    f.at("PressAndRelease").nanoseconds, f.at("PressAndRelease").allocations);
    return 0;
}

// What the OSCQuery server's tap costs the thread that sends a knob's bundle:
// the CPU time of one PacketQueue::packetSeen() of a 168-byte bundle (a
// turn's), next to one sendto() of it to a loopback socket (what the knob's
// path pays per destination anyway). Printed as CPU ns per packet of the
// calling thread (CLOCK_THREAD_CPUTIME_ID around the call alone).
//
// - tap_wakes/GAP: the server thread waits in poll() on the wake-up pipe, as
//   it does between frames, so each packet writes the pipe's byte and wakes
//   it; GAP µs after the last packet was drained;
// - tap_writes: nobody waits on the pipe (drained on this thread, untimed):
//   the copy and the pipe's write without a wake-up;
// - tap_wake_pending: a wake-up is already pending (the server has not
//   drained yet, as within a burst): the copy into the ring alone;
// - sendto: one datagram to 127.0.0.1, read by nobody during the call;
// - clock: the two clock readings alone, to take off the others.
#include "oscquery/PacketQueue.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr std::size_t kBundle = 168;

std::int64_t threadCpuNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void tap_wakes(benchmark::State& state) {
    dialwire::oscquery::PacketQueue queue;
    std::atomic<bool> stop{false};
    std::atomic<long> drained{0};
    std::thread server([&] {
        while (!stop.load()) {
            pollfd wake = {queue.wakeDescriptor(), POLLIN, 0};
            if (::poll(&wake, 1, 100) > 0)
                queue.drain([&](char const*, std::size_t) { drained.fetch_add(1); });
        }
    });
    char bundle[kBundle];
    std::memset(bundle, 1, sizeof bundle);
    long sent = 0;
    for (auto _ : state) {
        // The server drained the last packet and is back in poll().
        while (drained.load() < sent)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(state.range(0)));
        std::int64_t const before = threadCpuNs();
        queue.packetSeen(bundle, sizeof bundle);
        std::int64_t const after = threadCpuNs();
        ++sent;
        state.SetIterationTime(double(after - before) * 1e-9);
    }
    stop = true;
    server.join();
}

void tap_writes(benchmark::State& state) {
    dialwire::oscquery::PacketQueue queue;
    char bundle[kBundle];
    std::memset(bundle, 1, sizeof bundle);
    for (auto _ : state) {
        queue.drain([](char const*, std::size_t) {}); // untimed: clears the wake-up
        std::int64_t const before = threadCpuNs();
        queue.packetSeen(bundle, sizeof bundle);
        std::int64_t const after = threadCpuNs();
        state.SetIterationTime(double(after - before) * 1e-9);
    }
}

void clock(benchmark::State& state) {
    for (auto _ : state) {
        std::int64_t const before = threadCpuNs();
        std::int64_t const after = threadCpuNs();
        state.SetIterationTime(double(after - before) * 1e-9);
    }
}

void tap_wake_pending(benchmark::State& state) {
    dialwire::oscquery::PacketQueue queue;
    char bundle[kBundle];
    std::memset(bundle, 1, sizeof bundle);
    queue.packetSeen(bundle, sizeof bundle); // the wake-up stays pending
    int queued = 1;
    for (auto _ : state) {
        if (queued == int(dialwire::oscquery::PacketQueue::kSlots) - 1) {
            // Empties the ring and sets the wake-up pending again, untimed.
            queue.drain([](char const*, std::size_t) {});
            queue.packetSeen(bundle, sizeof bundle);
            queued = 1;
        }
        std::int64_t const before = threadCpuNs();
        queue.packetSeen(bundle, sizeof bundle);
        std::int64_t const after = threadCpuNs();
        ++queued;
        state.SetIterationTime(double(after - before) * 1e-9);
    }
}

void sendto_loopback(benchmark::State& state) {
    int const receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    int const sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        state.SkipWithError("cannot bind a loopback socket");
        return;
    }
    char bundle[kBundle];
    std::memset(bundle, 1, sizeof bundle);
    char sink[2048];
    for (auto _ : state) {
        std::int64_t const before = threadCpuNs();
        ::sendto(sender, bundle, sizeof bundle, 0, reinterpret_cast<sockaddr*>(&address),
                 sizeof address);
        std::int64_t const after = threadCpuNs();
        ::recv(receiver, sink, sizeof sink, 0);
        state.SetIterationTime(double(after - before) * 1e-9);
    }
    ::close(sender);
    ::close(receiver);
}

} // namespace

// The gap before each packet, in µs: 5000 is a knob turning at 200 frames/s.
BENCHMARK(tap_wakes)
    ->Arg(200)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond)
    ->Iterations(1000);
BENCHMARK(tap_writes)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(tap_wake_pending)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(sendto_loopback)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(clock)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK_MAIN();

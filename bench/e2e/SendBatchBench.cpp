// Whether sending a read's bundles with one sendmmsg() would make a burst
// cheaper than one sendto() per bundle: the CPU time of the sending thread
// per 168-byte datagram to a loopback socket, for bursts of 1, 8 and 32
// datagrams, each way. The receiver reads outside the timed part.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kBundle = 168;

// This clock advances only while the calling thread runs, including its time inside system calls,
// so other threads and blocked time do not count.
std::int64_t threadCpuNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Both sockets are opened by the member initialisers, which run before the constructor's body even
// though they stand below it. Users must check ok before sending.
struct Loopback {
    Loopback() {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Asks for 4 MiB, as a whole burst waits in the queue until drain() runs. The largest, 32
        // datagrams, carries 32 * 168 = 5376 bytes of payload.
        int const big = 4 << 20;
        ::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        // The port is still 0 here, so the kernel picks a free one. getsockname() then writes it
        // into address, which the senders use as their destination.
        ok = ::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    }
    ~Loopback() {
        ::close(sender);
        ::close(receiver);
    }
    // recv() blocks, so count must not exceed the number of datagrams queued.
    void drain(long count) {
        char sink[2048];
        for (long i = 0; i < count; ++i)
            ::recv(receiver, sink, sizeof sink, 0);
    }
    int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    bool ok = false;
};

void sendto_each(benchmark::State& state) {
    Loopback loop;
    if (!loop.ok)
        return state.SkipWithError("cannot bind a loopback socket");
    long const burst = state.range(0);
    char bundle[kBundle];
    std::memset(bundle, 1, sizeof bundle);
    for (auto _ : state) {
        std::int64_t const before = threadCpuNs();
        for (long i = 0; i < burst; ++i)
            ::sendto(loop.sender, bundle, sizeof bundle, 0,
                     reinterpret_cast<sockaddr*>(&loop.address), sizeof loop.address);
        std::int64_t const after = threadCpuNs();
        // Empties the queue after the second clock reading, so each burst starts with an empty
        // buffer and reading is not charged to it.
        loop.drain(burst);
        // Divides by the burst to compare sizes: 8 datagrams in 16000 ns report 2000 ns.
        state.SetIterationTime(double(after - before) * 1e-9 / double(burst));
    }
}

void sendmmsg_once(benchmark::State& state) {
    Loopback loop;
    if (!loop.ok)
        return state.SkipWithError("cannot bind a loopback socket");
    long const burst = state.range(0);
    char bundle[kBundle];
    std::memset(bundle, 1, sizeof bundle);
    // All entries point at the same bundle. The messages keep pointers into this vector, so it
    // must not grow once they are filled.
    std::vector<iovec> parts(static_cast<std::size_t>(burst), iovec{bundle, sizeof bundle});
    std::vector<mmsghdr> messages(static_cast<std::size_t>(burst));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &loop.address;
        messages[i].msg_hdr.msg_namelen = sizeof loop.address;
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    // The headers are built once, before the loop, so the timing holds the system call and not the
    // setup. They can be reused because sendmmsg() writes back only each msg_len.
    for (auto _ : state) {
        std::int64_t const before = threadCpuNs();
        ::sendmmsg(loop.sender, messages.data(), unsigned(burst), 0);
        std::int64_t const after = threadCpuNs();
        loop.drain(burst);
        state.SetIterationTime(double(after - before) * 1e-9 / double(burst));
    }
}

} // namespace

// Time: CPU ns of the sending thread per datagram.
BENCHMARK(sendto_each)->Arg(1)->Arg(8)->Arg(32)->UseManualTime()->Unit(benchmark::kNanosecond);
// UseManualTime makes the benchmark report the values given to SetIterationTime instead of its own
// clock.
BENCHMARK(sendmmsg_once)->Arg(1)->Arg(8)->Arg(32)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK_MAIN();

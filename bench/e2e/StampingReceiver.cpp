/*
 * Records UDP datagrams on a background thread, keeping for each its arrival time, knob number
 * and, on request, its bytes. The constructors open the sockets through setUp() and start the
 * thread last, since run() uses both descriptors at once. The thread appends under a mutex and the
 * accessors return copies under the same mutex, so callers can read while datagrams arrive. A
 * measurement calls clear(), causes traffic, then calls waitFor() and, if needed, knobs() or
 * payloads(). An eventfd wakes the thread when the object is destroyed.
 */
#include "StampingReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

namespace e2ebench {

namespace {

/// N of the first address "/powermate/N/..." of a bundle (after "#bundle",
/// the time tag and the element's size), or of a message; 0 without one.
int knobOf(char const* data, std::size_t size) {
    // The 20 bytes are "#bundle" with its terminating NUL (8), the time tag (8) and the element
    // size (4).
    std::size_t at = size >= 20 && std::memcmp(data, "#bundle", 8) == 0 ? 20 : 0;
    static char const kPrefix[] = "/powermate/";
    std::size_t const n = sizeof kPrefix - 1;
    if (size < at + n || std::memcmp(data + at, kPrefix, n) != 0)
        return 0;
    int knob = 0;
    // "/powermate/12/" goes 1, then 1 * 10 + 2 = 12, and stops at the slash. Without a slash after
    // the digits the result is 0.
    for (at += n; at < size && data[at] >= '0' && data[at] <= '9'; ++at)
        knob = knob * 10 + (data[at] - '0');
    return at < size && data[at] == '/' ? knob : 0;
}

} // namespace

// Reads the same clock as the kernel's receive stamps, so a time taken before a send can be
// subtracted from a stamp.
std::int64_t realtimeNs() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

StampingReceiver::StampingReceiver(unsigned short port) {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    setUp(AF_INET, &addr, sizeof addr, "127.0.0.1:" + std::to_string(port));
    _thread = std::thread(&StampingReceiver::run, this);
}

StampingReceiver::StampingReceiver(std::string const& address, unsigned short port, bool group) {
    std::string const name = address + ":" + std::to_string(port);
    sockaddr_in v4 = {};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    sockaddr_in6 v6 = {};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    // IPv4 is tried first, and a successful parse also fills in the address to bind. A group must
    // be IPv4: with group set, IPv6 text ends in the exception below.
    if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
        in_addr const groupAddress = v4.sin_addr;
        setUp(AF_INET, &v4, sizeof v4, name);
        if (group) {
            ip_mreq membership = {};
            membership.imr_multiaddr = groupAddress;
            membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
            if (setsockopt(_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) !=
                0) {
                // A constructor that throws gets no destructor call, so the descriptors setUp()
                // opened are closed here. The thread has not started yet.
                close(_fd);
                close(_stop);
                throw std::runtime_error("StampingReceiver: cannot join " + address +
                                         " on loopback");
            }
        }
    } else if (!group && inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
        setUp(AF_INET6, &v6, sizeof v6, name);
    } else {
        throw std::runtime_error("StampingReceiver: not an address of this receiver: " + address);
    }
    _thread = std::thread(&StampingReceiver::run, this);
}

void StampingReceiver::setUp(int family, void const* address, unsigned addressSize,
                             std::string const& name) {
    _fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    _stop = eventfd(0, EFD_CLOEXEC);
    int on = 1;
    int buffer = 8 << 20;
    if (family == AF_INET6)
        setsockopt(_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    // Stamping is switched on before bind(), so even the first datagram queued can carry a kernel
    // time.
    if (_fd < 0 || _stop < 0 || setsockopt(_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
        bind(_fd, static_cast<sockaddr const*>(address), addressSize) != 0) {
        // Any of the steps may have failed, so only descriptors that were opened are closed.
        if (_fd >= 0)
            close(_fd);
        if (_stop >= 0)
            close(_stop);
        throw std::runtime_error("StampingReceiver: cannot bind " + name);
    }
    // Bursts must not overflow the queue; root may go above rmem_max.
    if (setsockopt(_fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
        setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // Room for 65536 stamps, so that many can be appended without moving the vector.
    _stamps.reserve(1 << 16);
}

StampingReceiver::~StampingReceiver() {
    std::uint64_t one = 1;
    (void)!write(_stop, &one, sizeof one);
    // The thread must be finished before the descriptors it polls are closed.
    _thread.join();
    close(_fd);
    close(_stop);
}

// Empties the lists together so that equal indexes keep meaning the same datagram. Datagrams still
// in the socket's queue are recorded afterwards, so earlier traffic should have been waited for.
void StampingReceiver::clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _stamps.clear();
    _knobs.clear();
    _payloads.clear();
    _count = 0;
}

// Polls the count every 2 ms without the lock. The result may hold fewer stamps than asked for
// after a timeout, or more if extra datagrams came, and nothing is removed.
std::vector<std::int64_t> StampingReceiver::waitFor(std::size_t count, int timeoutMs) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (_count.load() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> lock(_mutex);
    return _stamps;
}

// Entry i belongs to stamp i. The list may be longer than an earlier waitFor() result if datagrams
// arrived in between.
std::vector<int> StampingReceiver::knobs() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _knobs;
}

// Affects only datagrams recorded from now on, so payloads line up with the stamps only if this
// was on since the last clear().
void StampingReceiver::keepPayloads(bool keep) {
    std::lock_guard<std::mutex> lock(_mutex);
    _keep = keep;
}

std::vector<std::string> StampingReceiver::payloads() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _payloads;
}

void StampingReceiver::run() {
    pollfd fds[2] = {{_fd, POLLIN, 0}, {_stop, POLLIN, 0}};
    // A longer datagram is cut to 2048 bytes, and n is then the shortened size.
    char data[2048];
    alignas(cmsghdr) char control[256];
    for (;;) {
        if (poll(fds, 2, -1) < 0)
            continue;
        // Checked before reading, so a stop wins over datagrams still queued.
        if (fds[1].revents)
            return;
        iovec iov = {data, sizeof data};
        // Built anew for each datagram because recvmsg() overwrites msg_controllen with the length
        // it used.
        msghdr message = {};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Does not block even if poll() reported a datagram that is gone by now, so the thread
        // gets back to watching _stop.
        ssize_t n = recvmsg(_fd, &message, MSG_DONTWAIT);
        if (n < 0)
            continue;
        std::int64_t stamp = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec t;
                std::memcpy(&t, CMSG_DATA(c), sizeof t);
                stamp = std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
            }
        }
        // Without a kernel stamp the time of reading stands in, which includes the delay until
        // this thread ran.
        if (stamp == 0)
            stamp = realtimeNs();
        std::lock_guard<std::mutex> lock(_mutex);
        _knobs.push_back(knobOf(data, std::size_t(n)));
        if (_keep)
            _payloads.emplace_back(data, std::size_t(n));
        _stamps.push_back(stamp);
        _lastSize = static_cast<std::size_t>(n);
        // Set while the lock is held, so a waiter that sees the new count gets the lock, and the
        // matching stamp, only after this datagram is fully recorded.
        _count = _stamps.size();
    }
}

} // namespace e2ebench

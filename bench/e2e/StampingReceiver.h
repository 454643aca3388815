#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2ebench {

/// A UDP socket bound to 127.0.0.1:`port` whose thread stamps every datagram
/// with the kernel's receive time (SO_TIMESTAMPNS, CLOCK_REALTIME, in ns); the
/// stamp is taken as the datagram enters loopback, so the receiver's own
/// scheduling does not count. Datagrams are only counted and stamped, not
/// decoded, but for the knob number N of a first address "/powermate/N/...";
/// their bytes are kept on request, for the caller to decode.
class StampingReceiver {
public:
    explicit StampingReceiver(unsigned short port);
    /// Bound to `address`:`port` instead, an IPv4 or IPv6 address ("::1",
    /// IPv6 only); with `group`, `address` is an IPv4 multicast group, joined
    /// on loopback. Throws std::runtime_error when the socket cannot be set up
    /// so.
    StampingReceiver(std::string const& address, unsigned short port, bool group = false);
    ~StampingReceiver();
    StampingReceiver(StampingReceiver const&) = delete;
    StampingReceiver& operator=(StampingReceiver const&) = delete;

    /// Forgets what arrived so far.
    void clear();
    /// Whether the bytes of the datagrams that come from now on are kept too
    /// (payloads()); off at the start.
    void keepPayloads(bool keep);
    /// Waits until `count` datagrams arrived since clear(), or `timeoutMs`.
    /// Returns the stamps, in arrival order.
    std::vector<std::int64_t> waitFor(std::size_t count, int timeoutMs);
    std::size_t count() const { return _count.load(); }
    /// Per datagram since clear(), in arrival order: the knob number of its
    /// first address (/powermate/N/..., as --all names the knobs), 0 without.
    std::vector<int> knobs();
    /// Per datagram since clear(), in arrival order, its bytes; empty unless
    /// the receiver keeps them.
    std::vector<std::string> payloads();
    /// The size of the last datagram.
    std::size_t lastSize() const { return _lastSize.load(); }

private:
    void setUp(int family, void const* address, unsigned addressSize, std::string const& name);
    void run();

    int _fd = -1;
    int _stop = -1;
    std::atomic<std::size_t> _count{0};
    std::atomic<std::size_t> _lastSize{0};
    std::mutex _mutex;
    std::vector<std::int64_t> _stamps;  // guarded by _mutex
    std::vector<int> _knobs;            // guarded by _mutex
    bool _keep = false;                 // guarded by _mutex
    std::vector<std::string> _payloads; // guarded by _mutex
    std::thread _thread;
};

/// CLOCK_REALTIME in ns, the clock of the receive stamps.
std::int64_t realtimeNs();

} // namespace e2ebench

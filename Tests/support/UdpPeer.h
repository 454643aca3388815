#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace pmtest {

/// A UDP socket bound to 127.0.0.1 on a port the system picks: it receives
/// what the bridge sends and sends commands to the listener.
class UdpPeer {
public:
    /// Binds 127.0.0.1:`port`, by default a port the system picks; throws
    /// std::runtime_error when the port is taken.
    explicit UdpPeer(unsigned short port = 0);
    ~UdpPeer();
    UdpPeer(UdpPeer const&) = delete;
    UdpPeer& operator=(UdpPeer const&) = delete;

    unsigned short port() const { return _port; }

    /// The next datagram, or nothing when none arrives within `timeout`.
    std::optional<std::string> receive(std::chrono::milliseconds timeout);
    /// The next datagram if one is already waiting.
    std::optional<std::string> tryReceive() { return receive(std::chrono::milliseconds(0)); }

    /// Sends `bytes` as one datagram to `address`:`port`; false when it failed.
    bool sendTo(unsigned short port, std::string const& bytes, char const* address = "127.0.0.1");

private:
    unsigned short _port;
    int _socket;
};

/// A UDP port on 127.0.0.1 that was free a moment ago (bound to 0 and closed
/// again). Another process may take it before it is used: callers retry.
unsigned short freeUdpPort();

} // namespace pmtest

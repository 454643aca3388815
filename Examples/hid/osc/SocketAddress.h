#pragma once

#include <sys/socket.h>

#include <string>

namespace dialwire {

/// An IPv4 or IPv6 UDP endpoint in the form the socket calls take. An empty
/// one (family AF_UNSPEC) is no endpoint.
class SocketAddress {
public:
    SocketAddress() = default;
    /// IPv4 `address`:`port`, both in host byte order.
    static SocketAddress ipv4(unsigned long address, unsigned short port);
    /// A numeric IPv4 or IPv6 address (without brackets) and a port; empty
    /// when `host` is neither.
    static SocketAddress numeric(std::string const& host, unsigned short port);
    /// A copy of what a resolver or recvfrom gave; empty when `length` does
    /// not fit or the family is neither IPv4 nor IPv6.
    static SocketAddress of(sockaddr const* address, socklen_t length);

    bool empty() const { return _length == 0; }
    int family() const { return _storage.ss_family; }
    sockaddr const* get() const { return reinterpret_cast<sockaddr const*>(&_storage); }
    socklen_t length() const { return _length; }
    unsigned short port() const;
    /// Whether the address is a multicast group (224.0.0.0/4, ff00::/8).
    bool isMulticast() const;
    /// Whether the address is a loopback one (127.0.0.0/8, ::1).
    bool isLoopback() const;
    /// Whether the address is the wildcard (0.0.0.0, ::).
    bool isAny() const;

    /// "a.b.c.d:port" or "[v6]:port"; "" when empty.
    std::string text() const;
    /// The address alone: "a.b.c.d" or "v6".
    std::string host() const;

    bool operator==(SocketAddress const& other) const;
    bool operator!=(SocketAddress const& other) const { return !(*this == other); }

private:
    sockaddr_storage _storage = {};
    socklen_t _length = 0;
};

} // namespace dialwire

/*
 * Keeps an IPv4 or IPv6 socket address in one storage block and answers questions about it
 * according to its family. ipv4() and numeric() fill in a sockaddr and pass it to of(), which
 * copies it only if family and length fit and otherwise returns a default-constructed address.
 * Ports and IPv4 addresses are stored in network byte order, so the methods convert them before
 * doing arithmetic or returning them.
 */
#include "osc/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace dialwire {

namespace {

// Only meaningful once family() has been found to be AF_INET; sockaddr_storage is large and
// aligned enough for either view.
sockaddr_in const& in4(sockaddr_storage const& storage) {
    return reinterpret_cast<sockaddr_in const&>(storage);
}

sockaddr_in6 const& in6(sockaddr_storage const& storage) {
    return reinterpret_cast<sockaddr_in6 const&>(storage);
}

} // namespace

// `address` is in host byte order: 0x7F000001 becomes 127.0.0.1. The cast is there because
// unsigned long may have 64 bits, while htonl() takes 32.
SocketAddress SocketAddress::ipv4(unsigned long address, unsigned short port) {
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(static_cast<std::uint32_t>(address));
    return of(reinterpret_cast<sockaddr const*>(&in), sizeof in);
}

// Accepts literals only and looks no name up: "localhost" or a bracketed "[::1]" gives the empty
// address. The IPv6 scope id stays 0.
SocketAddress SocketAddress::numeric(std::string const& host, unsigned short port) {
    sockaddr_in in = {};
    if (inet_pton(AF_INET, host.c_str(), &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        return of(reinterpret_cast<sockaddr const*>(&in), sizeof in);
    }
    sockaddr_in6 in6 = {};
    if (inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        return of(reinterpret_cast<sockaddr const*>(&in6), sizeof in6);
    }
    return SocketAddress();
}

SocketAddress SocketAddress::of(sockaddr const* address, socklen_t length) {
    SocketAddress result;
    if (!address || length > static_cast<socklen_t>(sizeof result._storage))
        return result;
    // A length too short for its family is refused, since the accessors later read the whole
    // structure.
    if ((address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) ||
        (address->sa_family == AF_INET6 &&
         length >= static_cast<socklen_t>(sizeof(sockaddr_in6)))) {
        std::memcpy(&result._storage, address, length);
        result._length = length;
    }
    return result;
}

unsigned short SocketAddress::port() const {
    if (family() == AF_INET)
        return ntohs(in4(_storage).sin_port);
    if (family() == AF_INET6)
        return ntohs(in6(_storage).sin6_port);
    return 0;
}

bool SocketAddress::isMulticast() const {
    if (family() == AF_INET)
        return (ntohl(in4(_storage).sin_addr.s_addr) >> 28) == 0xE;
    return family() == AF_INET6 && IN6_IS_ADDR_MULTICAST(&in6(_storage).sin6_addr);
}

bool SocketAddress::isLoopback() const {
    if (family() == AF_INET)
        return (ntohl(in4(_storage).sin_addr.s_addr) >> 24) == 127;
    return family() == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&in6(_storage).sin6_addr);
}

bool SocketAddress::isAny() const {
    if (family() == AF_INET)
        return in4(_storage).sin_addr.s_addr == htonl(INADDR_ANY);
    return family() == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&in6(_storage).sin6_addr);
}

std::string SocketAddress::host() const {
    // Large enough for the longest text of both families, and empty from the start for an address
    // of neither.
    char text[INET6_ADDRSTRLEN] = "";
    if (family() == AF_INET)
        inet_ntop(AF_INET, &in4(_storage).sin_addr, text, sizeof text);
    else if (family() == AF_INET6)
        inet_ntop(AF_INET6, &in6(_storage).sin6_addr, text, sizeof text);
    return text;
}

std::string SocketAddress::text() const {
    if (empty())
        return std::string();
    std::string const address = host();
    std::string const port = ":" + std::to_string(this->port());
    return family() == AF_INET6 ? "[" + address + "]" + port : address + port;
}

// Compares the fields that identify an endpoint, not the raw storage, so a different IPv6 flow
// label does not matter. fe80::1 with scope 1 differs from fe80::1 with scope 2, as these are
// different links.
bool SocketAddress::operator==(SocketAddress const& other) const {
    if (family() != other.family())
        return false;
    if (family() == AF_INET)
        return in4(_storage).sin_addr.s_addr == in4(other._storage).sin_addr.s_addr &&
               in4(_storage).sin_port == in4(other._storage).sin_port;
    if (family() == AF_INET6)
        return std::memcmp(&in6(_storage).sin6_addr, &in6(other._storage).sin6_addr,
                           sizeof(in6_addr)) == 0 &&
               in6(_storage).sin6_port == in6(other._storage).sin6_port &&
               in6(_storage).sin6_scope_id == in6(other._storage).sin6_scope_id;
    return empty() && other.empty();
}

} // namespace dialwire

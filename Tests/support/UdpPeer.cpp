/*
 * Gives a test a loopback UDP socket to exchange datagrams with the code under test. boundSocket
 * binds it and writes the actual port back through its pointer, which serves both the peer and
 * freeUdpPort. A failed socket or bind throws, while receive() and sendTo() report failure in
 * their results.
 */
#include "support/UdpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace pmtest {

namespace {

sockaddr_in endpoint(char const* address, unsigned short port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

int boundSocket(unsigned short* port) {
    int const s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        throw std::runtime_error("socket() failed");
    sockaddr_in a = endpoint("127.0.0.1", *port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // The throw hands no descriptor to the caller, so it has to be closed here.
        close(s);
        throw std::runtime_error("bind() failed");
    }
    socklen_t length = sizeof a;
    // For port 0 the kernel picks a free port, and only the bound socket can tell which.
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    *port = ntohs(a.sin_port);
    return s;
}

} // namespace

UdpPeer::UdpPeer(unsigned short port) : _port(port) {
    _socket = boundSocket(&_port);
    // Room for every datagram a test sends before it reads.
    int const size = 1 << 20;
    setsockopt(_socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

UdpPeer::~UdpPeer() {
    close(_socket);
}

std::optional<std::string> UdpPeer::receive(std::chrono::milliseconds timeout) {
    pollfd p = {_socket, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return std::nullopt;
    char buffer[65536];
    // poll can report a datagram that the kernel then discards, for instance for a bad checksum;
    // MSG_DONTWAIT keeps recv from blocking past the timeout in that case.
    ssize_t const n = recv(_socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0)
        return std::nullopt;
    // An empty datagram gives an empty string, distinct from the nullopt of a timeout.
    return std::string(buffer, static_cast<std::size_t>(n));
}

bool UdpPeer::sendTo(unsigned short port, std::string const& bytes, char const* address) {
    sockaddr_in const a = endpoint(address, port);
    return sendto(_socket, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr const*>(&a),
                  sizeof a) == static_cast<ssize_t>(bytes.size());
}

// The socket is closed before the return, so the port was free a moment ago but is not reserved
// for the caller.
unsigned short freeUdpPort() {
    unsigned short port = 0;
    close(boundSocket(&port));
    return port;
}

} // namespace pmtest

/*
 * Sends each datagram to a list of UDP destinations and turns a full send buffer into a counted
 * drop instead of a wait. The constructor and activate() get their sockets from openSocket(); a
 * slot whose fd is still -1 is skipped when sending. sendDatagram() runs sendTo() for each open
 * slot, then shows the bytes to the tap. In sendTo(), a full buffer leads to drop(), which starts
 * or lengthens a run, and the next datagram the socket accepts leads to endRun(), which logs the
 * run's count and resets it.
 */
#include "osc/OscSender.h"

#include "base/Log.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace dialwire {

namespace {

// Returns a descriptor the caller must close, or -1 with nothing left open. The first step that
// fails clears `ok`, which skips the later ones.
int openSocket(SocketAddress const& address, int multicastTtl) {
    int const fd = ::socket(address.family(), SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    int const flags = ::fcntl(fd, F_GETFL);
    // F_SETFL replaces the status flags as a whole, so O_NONBLOCK is added to those just read.
    bool ok = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
              ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
    int const on = 1;
    if (ok && address.family() == AF_INET)
        ok = ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
    if (ok && address.isMulticast()) {
        if (address.family() == AF_INET) {
            // IPv4 takes the TTL as one byte, IPv6 its hop limit as an int; `multicastTtl`
            // therefore has to fit 0 to 255.
            unsigned char const ttl = static_cast<unsigned char>(multicastTtl);
            unsigned char const loop = 1;
            ok = ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0 &&
                 ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0;
        } else {
            int const hops = multicastTtl;
            unsigned const loop = 1;
            ok = ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops) == 0 &&
                 ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof loop) == 0;
        }
    }
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the socket's send buffer has drained to half (Linux) or below its
// low-water mark (BSD): what poll calls writable.
bool drained(int fd) {
    pollfd state = {fd, POLLOUT, 0};
    // With timeout 0, poll() only looks. It also returns 1 for an error condition alone, hence the
    // POLLOUT test.
    return ::poll(&state, 1, 0) == 1 && (state.revents & POLLOUT);
}

} // namespace

OscSender::OscSender(std::vector<SocketAddress> destinations, int multicastTtl)
    : _packetStream(_packetBuffer, kPacketCapacity), _multicastTtl(multicastTtl) {
    // Reserved before a socket is open, so push_back() cannot fail on memory and leak descriptors.
    _destinations.reserve(destinations.size());
    for (SocketAddress const& address : destinations) {
        Destination destination;
        destination.address = address;
        // The slot keeps its place, so indexes match the order of the constructor's argument.
        if (address.empty()) { // a slot for later
            _destinations.push_back(destination);
            continue;
        }
        destination.fd = openSocket(address, multicastTtl);
        if (destination.fd < 0) {
            // The destructor does not run when the constructor throws, so the sockets opened so
            // far are closed here.
            for (Destination const& made : _destinations)
                if (made.fd >= 0)
                    ::close(made.fd);
            throw std::runtime_error("unable to create udp socket\n");
        }
        _destinations.push_back(destination);
    }
}

OscSender::~OscSender() {
    reportDrops();
    for (Destination const& destination : _destinations)
        if (destination.fd >= 0)
            ::close(destination.fd);
}

bool OscSender::activate(std::size_t index, SocketAddress const& address) {
    Destination& destination = _destinations.at(index);
    if (destination.fd >= 0 || address.empty())
        return false;
    int const fd = openSocket(address, _multicastTtl);
    if (fd < 0)
        return false;
    // Set only once the socket exists: after a failure the slot is still empty and activate() can
    // be tried again.
    destination.address = address;
    destination.fd = fd;
    return true;
}

void OscSender::sendDatagram(char const* data, std::size_t size) {
    for (Destination& destination : _destinations)
        if (destination.fd >= 0)
            sendTo(destination, data, size);
    // Reached even if the datagram was dropped for every destination.
    if (_tap)
        _tap->packetSeen(data, size);
}

void OscSender::sendTo(Destination& destination, char const* data, std::size_t size) {
    if (destination.congested && !drained(destination.fd))
        return drop(destination);
    ssize_t sent;
    do
        sent = ::sendto(destination.fd, data, size, 0, destination.address.get(),
                        destination.address.length());
    while (sent < 0 && errno == EINTR);
    if (sent >= 0) {
        if (destination.congested)
            endRun(destination);
        return;
    }
    // BSD tells of a full interface queue with ENOBUFS.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
        drop(destination);
}

void OscSender::drop(Destination& destination) {
    destination.congested = true;
    ++destination.dropsInRun;
    ++destination.dropped;
}

// After three drops and a success this logs a count of 3. Without drops it logs nothing, so
// reportDrops() may call it for every destination, and repeatedly.
void OscSender::endRun(Destination& destination) {
    destination.congested = false;
    if (destination.dropsInRun == 0)
        return;
    unsigned long const count = destination.dropsInRun;
    destination.dropsInRun = 0;
    LOG(base::logWARNING) << "Sending to " << destination.address.text()
                          << " did not keep up: " << count
                          << (count == 1 ? " datagram to it was" : " datagrams to it were")
                          << " dropped.";
}

void OscSender::reportDrops() {
    for (Destination& destination : _destinations)
        endRun(destination);
}

} // namespace dialwire

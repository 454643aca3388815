/*
 * Gives a test a network of its own, and probes or holds UDP ports. udpPortFree uses a temporary
 * TakenPort: its bind is the probe, and its destructor releases the port before the caller goes
 * on.
 */
#include "support/NetworkNamespace.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace e2e {

bool isolateNetwork() {
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr = {};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    // A new namespace starts with its loopback down. SIOCSIFFLAGS writes the whole set of flags,
    // so IFF_UP is added to those just read.
    ifr.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0)
        close(fd);
    return up;
}

bool udpPortFree(unsigned short port) {
    return TakenPort(port).bound();
}

TakenPort::TakenPort(unsigned short port, in_addr_t address)
    : _fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = address;
    _bound = _fd >= 0 && bind(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

TakenPort::~TakenPort() {
    if (_fd >= 0)
        close(_fd);
}

} // namespace e2e

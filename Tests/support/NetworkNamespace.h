#pragma once

#include <netinet/in.h>

namespace e2e {

/// Moves the calling thread into a new network namespace with its loopback
/// up; children it starts afterwards inherit it. Call it before starting any
/// thread: namespaces belong to threads, and a thread started earlier stays
/// outside. Returns false when that is not allowed (not root) or fails.
bool isolateNetwork();

/// Whether a UDP socket can be bound to 127.0.0.1:`port` right now.
bool udpPortFree(unsigned short port);

/// A UDP socket bound to `address`:`port` (network byte order) for the
/// object's lifetime, when the port was free.
class TakenPort {
public:
    explicit TakenPort(unsigned short port, in_addr_t address = htonl(INADDR_LOOPBACK));
    ~TakenPort();
    TakenPort(TakenPort const&) = delete;
    TakenPort& operator=(TakenPort const&) = delete;
    /// Whether the bind succeeded.
    bool bound() const { return _bound; }

private:
    int const _fd;
    bool _bound = false;
};

} // namespace e2e

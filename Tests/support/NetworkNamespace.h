#pragma once

namespace e2e {

/// Moves the calling thread into a new network namespace with its loopback
/// up; children it starts afterwards inherit it. Call it before starting any
/// thread: namespaces belong to threads, and a thread started earlier stays
/// outside. Returns false when that is not allowed (not root) or fails.
bool isolateNetwork();

/// Whether a UDP socket can be bound to 127.0.0.1:`port` right now.
bool udpPortFree(unsigned short port);

} // namespace e2e

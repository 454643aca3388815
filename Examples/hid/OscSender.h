#pragma once

#include "PacketTap.h"

#include <ip/UdpSocket.h>
#include <osc/OscOutboundPacketStream.h>

#include <cstddef>
#include <vector>

/// The bridge's way out: one packet buffer and an unconnected UDP socket that
/// may send to broadcast addresses; every packet goes to each destination, in
/// order, as one datagram.
///
/// Threading: main thread only (the knobs build their packets in the one
/// buffer, one after the other). Building and sending allocate nothing.
class OscSender {
public:
    /// The size of the packet buffer, far above the largest packet (a bundle
    /// of six messages under the longest knob address stays below 400 bytes).
    static constexpr std::size_t kPacketCapacity = 1536;

    /// Throws std::runtime_error with oscpack's text when the socket cannot be
    /// created.
    explicit OscSender(std::vector<IpEndpointName> destinations);

    OscSender(OscSender const&) = delete;
    OscSender& operator=(OscSender const&) = delete;

    /// The packet stream, emptied: build the next packet in it, then send().
    osc::OutboundPacketStream& packet() {
        _packetStream.Clear();
        return _packetStream;
    }
    /// Sends the packet built to every destination. A datagram that cannot go
    /// out (no route to the destination) is dropped, and the others still go.
    void send();

    /// Every packet sent is shown to `tap` once its datagrams went (none:
    /// null, the default).
    /// Main thread; `tap` must outlive its use.
    void setTap(PacketTap* tap) { _tap = tap; }

private:
    char _packetBuffer[kPacketCapacity];
    osc::OutboundPacketStream _packetStream;
    // Unconnected: a connected socket keeps the ICMP error of a datagram sent
    // while nothing listened and fails the next send with it, so the first
    // datagram after a receiver started would be lost.
    UdpSocket _socket;
    std::vector<IpEndpointName> const _destinations;
    PacketTap* _tap = nullptr;
};

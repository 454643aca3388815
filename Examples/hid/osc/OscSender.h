#pragma once

#include "osc/PacketTap.h"
#include "osc/SocketAddress.h"

#include <osc/OscOutboundPacketStream.h>

#include <cstddef>
#include <vector>

namespace dialwire {

/// The bridge's way out: one packet buffer, and for each destination an
/// unconnected, non-blocking UDP socket of the destination's family (IPv4
/// sockets may send to broadcast addresses; a multicast group gets the TTL
/// given and loop-back on). Every packet goes to each destination, in order,
/// as one datagram.
///
/// A destination whose socket's send buffer is full (a slow or congested
/// way there) never holds up the caller or the other destinations: its
/// datagram is dropped and counted. The sender then drops for that
/// destination until the buffer has drained to half, so that a destination
/// that keeps up only in part is told of in a few runs, not datagram by
/// datagram; when a datagram gets through again, one WARNING gives the count
/// of the run. Other send errors (no route, an ICMP error) drop the datagram
/// silently.
///
/// Threading: main thread only (the knobs build their packets in the one
/// buffer, one after the other). Building and sending allocate nothing, but
/// for the WARNING at the end of a run of drops.
class OscSender {
public:
    /// The size of the packet buffer, far above the largest packet (a bundle
    /// of six messages under the longest knob address stays below 400 bytes).
    static constexpr std::size_t kPacketCapacity = 1536;

    /// Opens one socket per destination. `multicastTtl`: the hop limit of
    /// datagrams to a multicast group. An empty destination is a slot not in
    /// use yet (a name not resolved): nothing goes there until activate().
    /// Throws std::runtime_error "unable to create udp socket\n" when a
    /// socket cannot be made.
    explicit OscSender(std::vector<SocketAddress> destinations, int multicastTtl = 1);
    /// Closes the sockets; a run of drops not yet told of is logged.
    ~OscSender();

    OscSender(OscSender const&) = delete;
    OscSender& operator=(OscSender const&) = delete;

    /// The packet stream, emptied: build the next packet in it, then send().
    osc::OutboundPacketStream& packet() {
        _packetStream.Clear();
        return _packetStream;
    }
    /// Sends the packet built to every destination, in order. Never blocks.
    void send() { sendDatagram(_packetStream.Data(), _packetStream.Size()); }
    /// Sends `size` bytes at `data` to every destination as one datagram.
    void sendDatagram(char const* data, std::size_t size);

    /// Puts `address` in the empty slot `index` and opens its socket; the
    /// next packet goes there too. Returns false (the slot stays empty) when
    /// the slot is in use or no socket can be made. Main thread.
    bool activate(std::size_t index, SocketAddress const& address);

    /// Logs the WARNING of every run of drops under way and ends the runs
    /// (before the tool's last record).
    void reportDrops();

    std::size_t destinationCount() const { return _destinations.size(); }
    SocketAddress const& destination(std::size_t index) const {
        return _destinations[index].address;
    }
    /// How many datagrams to destination `index` were dropped for a full send
    /// buffer so far.
    unsigned long dropped(std::size_t index) const { return _destinations[index].dropped; }

    /// Every packet sent is shown to `tap` once its datagrams went (none:
    /// null, the default).
    /// Main thread; `tap` must outlive its use.
    void setTap(PacketTap* tap) { _tap = tap; }

private:
    struct Destination {
        SocketAddress address;
        int fd = -1;
        bool congested = false;       // in a run of drops
        unsigned long dropsInRun = 0; // not yet told of
        unsigned long dropped = 0;    // in all
    };
    static void sendTo(Destination& destination, char const* data, std::size_t size);
    static void drop(Destination& destination);
    static void endRun(Destination& destination);

    char _packetBuffer[kPacketCapacity];
    osc::OutboundPacketStream _packetStream;
    // Unconnected: a connected socket keeps the ICMP error of a datagram sent
    // while nothing listened and fails the next send with it, so the first
    // datagram after a receiver started would be lost. One per destination:
    // the datagrams queued for a slow destination count against its own
    // socket's send buffer only.
    std::vector<Destination> _destinations;
    PacketTap* _tap = nullptr;
    int _multicastTtl;
};

} // namespace dialwire

#pragma once

#include <cstddef>

namespace dialwire {

/// Sees OSC packets as they pass: the packets the bridge sends, or the
/// commands the OSC control listener receives.
///
/// Threading: packetSeen() runs on the thread that passes the packet (the main
/// thread for sent packets, the listener thread for commands) and must neither
/// block, take a lock nor allocate: it is on the knob's way to its datagram.
/// The bytes are valid only during the call.
class PacketTap {
public:
    virtual void packetSeen(char const* data, std::size_t size) noexcept = 0;

protected:
    ~PacketTap() = default;
};

} // namespace dialwire

/*
 * Sends the finished packet to each destination in turn, then shows the same bytes to the tap, if
 * one is set.
 */
#include "OscSender.h"

#include <utility>

OscSender::OscSender(std::vector<IpEndpointName> destinations)
    : _packetStream(_packetBuffer, kPacketCapacity), _destinations(std::move(destinations)) {
    // Without this option the system refuses sends to broadcast addresses.
    _socket.SetEnableBroadcast(true);
}

// oscpack does not examine the result of a send.
void OscSender::send() {
    for (IpEndpointName const& destination : _destinations)
        _socket.SendTo(destination, _packetStream.Data(), _packetStream.Size());
    if (_tap)
        _tap->packetSeen(_packetStream.Data(), _packetStream.Size());
}

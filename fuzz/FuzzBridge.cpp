#include "FuzzBridge.h"

#include "base/Log.h"

#include <boost/make_shared.hpp>
#include <boost/system/error_code.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace dialwirefuzz {

namespace {

// A loopback UDP port that was free a moment ago: the bridge sends its bundles
// there and nobody reads them.
unsigned short unusedUdpPort() {
    int const s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    unsigned short port = 9; // discard, should anything fail
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (s >= 0)
        ::close(s);
    return port;
}

// Runs before the bridge's members exist, so its listener threads never see
// the log stream change.
boost::asio::io_context& quietLog(boost::asio::io_context& io) {
    base::Output2FILE::Stream();
    if (std::FILE* sink = std::fopen("/dev/null", "w"))
        base::OutputStream() = sink;
    base::FILELog::reportingLevel() = base::logDEBUG;
    return io;
}

} // namespace

FuzzBridge& FuzzBridge::instance() {
    static FuzzBridge* const bridge = new FuzzBridge;
    return *bridge;
}

FuzzBridge::FuzzBridge()
    : device(boost::make_shared<FuzzDevice>(quietLog(io))), bridge(io, 0, unusedUdpPort()),
      listener(bridge, 0), numberedDevice(boost::make_shared<FuzzDevice>(io)),
      numbered(io, 0, unusedUdpPort(), PowerMate2OSC::Knobs::Numbered),
      numberedListener(numbered, 0) {
    device->open();
    bridge.controller().setDevice(device);
    numberedDevice->open();
    numbered.knob(1).controller().setDevice(numberedDevice);
}

void FuzzBridge::rebind() {
    bridge.controller().setDevice(device);
    numbered.knob(1).controller().setDevice(numberedDevice);
}

void FuzzBridge::settle() {
    bridge.knob().handleDoublePressTimeout(boost::system::error_code());
    numbered.knob(1).handleDoublePressTimeout(boost::system::error_code());
    io.poll();
    io.restart();
}

} // namespace dialwirefuzz

/*
 * Runs a PowerMate2OSC bridge between fake devices and a local UDP peer. Input reports enter
 * through a device, and the waiting methods poll the I/O context and read the peer in turn until
 * datagrams turn up. Commands go the other way, from the peer to the bridge's listening port, and
 * show as output reports on the device.
 */
#include "support/BridgeHarness.h"

#include "support/OscBytes.h"

#include <boost/make_shared.hpp>

#include <stdexcept>
#include <thread>

namespace pmtest {

std::unique_ptr<PowerMate2OSC> makeBridge(boost::asio::io_context& io, unsigned short sendPort,
                                          unsigned short* listenPort, PowerMate2OSC::Knobs knobs) {
    for (int attempt = 0;; ++attempt) {
        unsigned short const port = freeUdpPort();
        try {
            std::unique_ptr<PowerMate2OSC> bridge(new PowerMate2OSC(io, port, sendPort, knobs));
            *listenPort = port;
            return bridge;
        } catch (std::runtime_error const& e) {
            // Only a failed bind is worth another port, and it is told apart by the exact message,
            // newline included. Attempts count from 0, so the 21st failure is rethrown.
            if (attempt == 20 || std::string(e.what()) != "unable to bind udp socket\n")
                throw;
        }
    }
}

BridgeHarness::BridgeHarness(bool debugLog, PowerMate2OSC::Knobs knobs) {
    if (debugLog)
        base::FILELog::reportingLevel() = base::logDEBUG;
    bridge = makeBridge(io, peer.port(), &listenPort, knobs);
    device = bindKnob(1);
}

BridgeHarness::~BridgeHarness() {
    // The bridge goes first, while the device, peer, I/O context and log capture it works with
    // still exist.
    bridge.reset();
}

void BridgeHarness::poll() {
    io.poll();
    // A context that runs out of work is stopped, and later polls would run nothing without the
    // restart.
    io.restart();
}

std::optional<std::string> BridgeHarness::pollForDatagram(std::chrono::milliseconds timeout) {
    std::chrono::steady_clock::time_point const deadline =
        std::chrono::steady_clock::now() + timeout;
    for (;;) {
        poll();
        if (std::optional<std::string> datagram = peer.tryReceive())
            return datagram;
        // Checked after the receive, so even a zero timeout polls and looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<std::string> BridgeHarness::pollForDatagrams(std::size_t count,
                                                         std::chrono::milliseconds timeout) {
    std::vector<std::string> datagrams;
    std::chrono::steady_clock::time_point const deadline =
        std::chrono::steady_clock::now() + timeout;
    while (datagrams.size() < count) {
        std::chrono::steady_clock::time_point const now = std::chrono::steady_clock::now();
        // One deadline covers the whole batch. Once it has passed, the zero timeout still collects
        // datagrams that are already waiting.
        std::optional<std::string> datagram = pollForDatagram(
            now < deadline ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)
                           : std::chrono::milliseconds(0));
        if (!datagram)
            break;
        datagrams.push_back(*datagram);
    }
    return datagrams;
}

std::vector<std::string> BridgeHarness::pollFor(std::chrono::milliseconds duration) {
    std::vector<std::string> datagrams;
    std::chrono::steady_clock::time_point const end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        poll();
        while (std::optional<std::string> datagram = peer.tryReceive())
            datagrams.push_back(*datagram);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Picks up what came in during the last sleep.
    poll();
    while (std::optional<std::string> datagram = peer.tryReceive())
        datagrams.push_back(*datagram);
    return datagrams;
}

bool BridgeHarness::ledAndWait(int brightness) {
    // Counted before sending, since the report may be recorded before the wait begins.
    std::size_t const before = device->outputReports().size();
    command(ledCommand(levelFor(brightness)));
    if (!device->waitForOutputReports(before + 1, std::chrono::seconds(10)))
        return false;
    return device->outputReports().back() == hid::ByteArray({0x00, hid::uint8_t(brightness)});
}

boost::shared_ptr<hidtest::FakeDevice> BridgeHarness::bindKnob(int n) {
    boost::shared_ptr<hidtest::FakeDevice> knobDevice = boost::make_shared<hidtest::FakeDevice>(io);
    // Opened before binding, because a closed FakeDevice drops the output reports written to it.
    knobDevice->open();
    bridge->knob(n).controller().setDevice(knobDevice);
    return knobDevice;
}

void BridgeHarness::loseKnob(int n) {
    bridge->knob(n).controller().setDevice(boost::shared_ptr<hid::Device>());
    bridge->knob(n).handleKnobLost();
    bridge->releaseKnob(n);
}

} // namespace pmtest

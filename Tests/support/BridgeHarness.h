#pragma once

#include "support/FakeDevice.h"
#include "support/LogCapture.h"
#include "support/UdpPeer.h"

#include "bridge/PowerMate2OSC.h"

#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pmtest {

/// Makes a bridge that sends to `sendPort` and listens on a free port, which it
/// stores in `listenPort`. Retries with another port when the one picked was
/// taken in the meantime.
std::unique_ptr<PowerMate2OSC> makeBridge(boost::asio::io_context& io, unsigned short sendPort,
                                          unsigned short* listenPort,
                                          PowerMate2OSC::Knobs knobs = PowerMate2OSC::Knobs::One);

/// A bridge sending to a UDP peer, with an open fake PowerMate bound to knob 1
/// (the one knob, or with Knobs::Numbered "/powermate/1"); the log is captured for the harness's
/// whole life (it is made before the listener thread starts and outlives it).
struct BridgeHarness {
    /// `debugLog`: the reporting level is DEBUG instead of INFO.
    explicit BridgeHarness(bool debugLog = false,
                           PowerMate2OSC::Knobs knobs = PowerMate2OSC::Knobs::One);
    ~BridgeHarness();

    /// Delivers one input report on this (the main) thread.
    void report(hid::uint8_t button, hid::uint8_t delta) { device->deliver({button, delta}); }

    /// Polls the I/O context once, as the main loop does.
    void poll();
    /// Polls every 5 ms until a datagram arrives or `timeout` passes.
    std::optional<std::string> pollForDatagram(std::chrono::milliseconds timeout);
    /// Polls every 5 ms until `count` datagrams arrived or `timeout` passes;
    /// the datagrams that arrived (fewer than `count` on the timeout).
    std::vector<std::string> pollForDatagrams(std::size_t count, std::chrono::milliseconds timeout);
    /// Polls every 5 ms for `duration`; the datagrams that arrived meanwhile.
    std::vector<std::string> pollFor(std::chrono::milliseconds duration);

    /// Sends `bytes` to the listener.
    void command(std::string const& bytes) { peer.sendTo(listenPort, bytes); }
    /// Sends an LED command for `brightness` and waits until the device got it,
    /// which also means every datagram sent before has been handled.
    bool ledAndWait(int brightness);

    /// A new open fake PowerMate bound to knob `n` (with Knobs::Numbered made
    /// if need be); the caller keeps it to drive it.
    boost::shared_ptr<hidtest::FakeDevice> bindKnob(int n);
    /// What the wiring does when knob `n`'s device goes: unbinds it, tells the
    /// knob, and (with Knobs::Numbered) releases it.
    void loseKnob(int n = 1);

    hidtest::LogCapture log;
    boost::asio::io_context io;
    UdpPeer peer;
    unsigned short listenPort = 0;
    std::unique_ptr<PowerMate2OSC> bridge;
    boost::shared_ptr<hidtest::FakeDevice> device;
};

} // namespace pmtest

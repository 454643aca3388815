#pragma once

#include "osc/SocketAddress.h"
#include "osc/UnusableCommandLog.h"

#include <boost/scoped_ptr.hpp>
#include <boost/thread/thread.hpp>

#include <ip/IpEndpointName.h>
#include <osc/OscPacketListener.h>
#include <osc/OscReceivedElements.h>

#include <cstddef>

class PowerMate2OSC;

/// The OSC control listener: receives UDP datagrams at its address and port,
/// on a thread of its own, and carries out the commands on the bridge's knobs
/// (the arguments as dialwire::readLedArguments reads them):
/// - "/powermate/led": the LED's brightness, f 0.0 to 1.0 (see
///   powermate::ledBrightness) or i 0 to 255;
/// - "/powermate/led/pulse": the pulse speed, f 0.0 to 1.0 (0.5 normal) or
///   i 0 to 510; 0 stops pulsing;
/// - "/powermate/led/pulse/table": i 0 to 2;
/// - "/powermate/led/pulse/asleep", "/powermate/led/pulse/awake": T/F or 1/0;
/// - "/powermate/rotation/reset", arguments ignored: resets the rotation.
/// Values out of range are clamped. These go to every knob; when the bridge
/// numbers its knobs, "/powermate/N/..." goes to knob N (see
/// parseCommandAddress), and a command for a number no knob has yet is
/// dropped (logged at DEBUG). Addresses are compared as plain text; messages
/// to other addresses are ignored silently.
///
/// A message it cannot use (an address under "/powermate" that is no command,
/// or an LED command with a missing, extra or wrong argument) is dropped and
/// logged: "Ignored the OSC message <address>: <why>." or "Error while parsing
/// message: <address>: <why> (it takes <arguments>)", at WARNING the first
/// time for its address and reason and at DEBUG after that, with at most
/// UnusableCommandLog::kWarnings warnings per listener (see
/// UnusableCommandLog). Carrying out a command allocates nothing.
/// Bundles are taken apart with their time tags ignored.
///
/// The commands are taken from any sender without a check, so by default only
/// the loopback address is bound: they must not be reachable from the network
/// unless the user asks for it.
///
/// Every datagram is checked (isWellFormedOscPacket) before oscpack parses it,
/// and oscpack's errors are caught around the whole packet: a malformed
/// datagram is dropped (logged at DEBUG) and the thread goes on receiving.
/// Datagrams larger than the receive buffer (kReceiveCapacity bytes) arrive
/// truncated and are dropped with them.
///
/// The socket is a POSIX UDP socket of the address's family. Bound to the
/// IPv6 wildcard `::` it takes IPv4 datagrams as well (IPV6_V6ONLY off), so
/// that `--listen [::]:PORT` means every address of the machine; bound to any
/// other IPv6 address it takes IPv6 only.
class PowerMatePacketListener : public osc::OscPacketListener {
public:
    /// The size of the receive buffer, as oscpack's.
    static constexpr std::size_t kReceiveCapacity = 4098;

    /// Binds `endpoint` (an IPv4 or IPv6 address; port 0 picks a free port)
    /// and starts the receiving thread, which blocks the shutdown signals
    /// (SIGINT, SIGTERM, SIGHUP: they are left to the other threads).
    /// Throws BindError when the address cannot be bound, std::runtime_error
    /// "unable to create udp socket\n" when no socket can be made, without
    /// starting a thread. `powerMate` must outlive the listener.
    PowerMatePacketListener(PowerMate2OSC& powerMate, dialwire::SocketAddress const& endpoint);
    /// The same for an IPv4 endpoint.
    PowerMatePacketListener(PowerMate2OSC& powerMate, IpEndpointName const& endpoint);
    /// The same for 127.0.0.1:`port`.
    PowerMatePacketListener(PowerMate2OSC& powerMate, unsigned short port)
        : PowerMatePacketListener(powerMate, IpEndpointName(127, 0, 0, 1, port)) {}
    /// Stops the receive loop and joins the thread (a message being handled is
    /// finished first); returns promptly also when no datagram arrives.
    ~PowerMatePacketListener() override;

    PowerMatePacketListener(PowerMatePacketListener const&) = delete;
    PowerMatePacketListener& operator=(PowerMatePacketListener const&) = delete;

    /// Handles one datagram exactly as the receiving thread does, for any bytes
    /// at all; it never throws. Callable without the socket's traffic, e.g. by a
    /// fuzzer; it may run alongside the receiving thread, since both only call
    /// the controller's thread-safe operations.
    void handleDatagram(char const* data, std::size_t size);

    /// The receive loop's entry: handleDatagram().
    void ProcessPacket(char const* data, int size, IpEndpointName const& remoteEndpoint) override;

protected:
    /// Carries out one command; called by the bundle dispatch of the base.
    void ProcessMessage(osc::ReceivedMessage const& message,
                        IpEndpointName const& remoteEndpoint) override;

private:
    void run();
    /// Logs a message about the knobs that is no command.
    void ignore(char const* address, char const* why);

    PowerMate2OSC& _powerMate;
    int _socket = -1;
    int _wake = -1; // a pipe's end, readable once the thread is to end
    int _wakeWriter = -1;
    boost::scoped_ptr<boost::thread> _thread;
    dialwire::UnusableCommandLog _unusable;
};

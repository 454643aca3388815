#pragma once

#include "PowerMateController.h"

#include "hid/ChangeSet.h"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/optional.hpp>
#include <boost/scoped_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <ip/UdpSocket.h>
#include <osc/OscOutboundPacketStream.h>

#include <cstddef>
#include <memory>
#include <vector>

class PowerMatePacketListener;

/// The knob-to-OSC bridge. It owns the PowerMate's driver and turns every
/// change set the driver announces into one immediate OSC bundle (time tag 1),
/// one message per changed control in control-id order, sent as one UDP
/// datagram to each destination (127.0.0.1 at the send port by default). From the button it derives
/// a long press ("/powermate/button/long", sent alone 600 ms after a press that was neither
/// released nor followed by another press) and a double press
/// ("/powermate/button/double", the last message of the bundle of a press that
/// comes while the 200 ms window opened by an earlier press is open). It also
/// owns the OSC control listener on the listen port.
///
/// Threading: everything but the listener runs on the main thread: change sets
/// arrive inside the driver's report handling, and the timers complete while
/// the caller polls the I/O context. The listener thread reaches only
/// controller(). Building and sending a bundle allocates nothing.
class PowerMate2OSC {
public:
    /// The size of the packet buffer, far above the largest packet (232 bytes).
    static constexpr std::size_t kPacketCapacity = 1536;
    /// Addresses by control id; 6 and 7 are the long and the double press.
    static char const* const kOscAddresses[8];
    static constexpr long kLongPressMilliseconds = 600;
    static constexpr long kDoublePressWindowMilliseconds = 200;

    /// Creates the sender, an unconnected UDP socket that may send to
    /// broadcast addresses, then binds the listener to `listen` and starts its
    /// thread. Every packet goes to each of `destinations`, in order. Throws
    /// std::runtime_error with oscpack's text when a socket cannot be created
    /// or bound. `ioService` must outlive the bridge.
    PowerMate2OSC(boost::asio::io_context& ioService, IpEndpointName const& listen,
                  std::vector<IpEndpointName> const& destinations);
    /// The same with the listener on 127.0.0.1:`listenPort` and the one
    /// destination 127.0.0.1:`sendPort`.
    PowerMate2OSC(boost::asio::io_context& ioService, unsigned short listenPort,
                  unsigned short sendPort);
    /// Cancels both timers (no message is sent for them afterwards, even if the
    /// I/O context is polled again), then stops and joins the listener thread.
    ~PowerMate2OSC();

    PowerMate2OSC(PowerMate2OSC const&) = delete;
    PowerMate2OSC& operator=(PowerMate2OSC const&) = delete;

    /// The driver: bind devices to it. Callable from any thread.
    powermate::Controller& controller() { return _controller; }

    /// The slot of the driver's valuesChanged: builds and sends the bundle and
    /// arms the timers. Main thread.
    void handleValuesChanged(hid::ChangeSet const& changes);
    /// The bound knob went: nothing of its state may outlive it. Cancels the
    /// long press, closes the double-press window and, if its button was down
    /// (the last "/powermate/button" sent was T), sends one immediate bundle
    /// with "/powermate/button" F. Main thread.
    void handleKnobLost();
    /// Completion of the long-press timer: sends the long press unless aborted
    /// or the button is up.
    void handleLongPress(boost::system::error_code const& error);
    /// Completion of the double-press timer: closes the window unless aborted.
    void handleDoublePressTimeout(boost::system::error_code const& error);

    /// The time left until the next completion of the bridge's timers (the long
    /// press, the end of a double-press window, or a cancelled wait), zero
    /// when one is due; none while no wait is pending. The main loop sleeps no
    /// longer than this. Main thread.
    boost::optional<boost::posix_time::time_duration> timeUntilNextTimer() const;

private:
    void armLongPress();
    void openDoublePressWindow();
    void closeDoublePressWindow();
    void send();

    powermate::Controller _controller;
    char _packetBuffer[kPacketCapacity];
    osc::OutboundPacketStream _packetStream;
    // Unconnected: a connected socket keeps the ICMP error of a datagram sent
    // while nothing listened and fails the next send with it, so the first
    // datagram after a receiver started would be lost.
    UdpSocket _socket;
    std::vector<IpEndpointName> _destinations;
    boost::scoped_ptr<PowerMatePacketListener> _listener;
    boost::asio::io_context& _ioService;
    boost::asio::deadline_timer _longPressTimer;
    boost::asio::deadline_timer _doublePressTimer;
    bool _doublePressPending;
    bool _buttonDown; // the button value sent last

    // The waits started on each timer whose completions have not run yet.
    // Shared with the completions, which may run after the bridge is gone.
    struct PendingWaits {
        int longPress = 0;
        int doublePress = 0;
    };
    std::shared_ptr<PendingWaits> _pendingWaits;
};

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

class PowerMatePacketListener;

/// The knob-to-OSC bridge. It owns the PowerMate's driver and turns every
/// change set the driver announces into one immediate OSC bundle (time tag 1),
/// one message per changed control in control-id order, sent as one UDP
/// datagram to 127.0.0.1 at the send port. From the button it derives a long
/// press ("/powermate/button/long", sent alone 600 ms after a press that was
/// neither released nor followed by another press) and a double press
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

    /// Connects the sender to 127.0.0.1:`sendPort`, then binds the listener to
    /// 127.0.0.1:`listenPort` and starts its thread. Throws std::runtime_error
    /// with oscpack's text when a socket cannot be created, connected or bound.
    /// `ioService` must outlive the bridge.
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
    /// Completion of the long-press timer: sends the long press unless aborted.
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
    void send();

    powermate::Controller _controller;
    char _packetBuffer[kPacketCapacity];
    osc::OutboundPacketStream _packetStream;
    UdpTransmitSocket _transmitSocket;
    boost::scoped_ptr<PowerMatePacketListener> _listener;
    boost::asio::io_context& _ioService;
    boost::asio::deadline_timer _longPressTimer;
    boost::asio::deadline_timer _doublePressTimer;
    bool _doublePressPending;

    // The waits started on each timer whose completions have not run yet.
    // Shared with the completions, which may run after the bridge is gone.
    struct PendingWaits {
        int longPress = 0;
        int doublePress = 0;
    };
    std::shared_ptr<PendingWaits> _pendingWaits;
};

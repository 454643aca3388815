#pragma once

#include "bridge/OutputOptions.h"
#include "driver/PowerMateController.h"

#include "hid/ChangeSet.h"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/optional.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace osc {
class OutboundPacketStream;
}

namespace dialwire {

class OscSender;

/// One knob of the bridge: its driver, its long- and double-press timing and
/// its OSC addresses, all under one prefix ("/powermate" for the one knob,
/// "/powermate/2" for knob 2 of several), built once at construction.
///
/// Every change set the driver announces becomes one immediate OSC bundle
/// (time tag 1), one message per changed control in control-id order, sent
/// through the shared sender. From the button it derives a long press
/// ("<prefix>/button/long", sent alone 600 ms after a press that was neither
/// released nor followed by another press) and a double press
/// ("<prefix>/button/double", the last message of the bundle of a press that
/// comes while the 200 ms window opened by an earlier press is open).
///
/// With a maximum rate, a report that comes less than 1/rate s after the last
/// packet of the knob is held back and combined with the later ones until
/// that time: the rotation values sent are the latest, and one increment or
/// decrement goes with them by the sign of the combined turn. A change of the
/// button is never held back: it goes out at once, with whatever rotation was
/// held. The combined report leaves when its time comes, so the last state
/// of a burst always goes out.
///
/// `OutputOptions` change the form (plain messages instead of the bundle,
/// the button's type) and, with press-turn, the pulses' addresses while the
/// button is held; the defaults send the above.
///
/// Threading: the reports, the timers and handleKnobLost() on the main
/// thread; controller() from any thread. The sender must outlive the knob.
/// Building and sending a bundle allocates nothing.
class PowerMateKnob {
public:
    static constexpr long kLongPressMilliseconds = 600;
    static constexpr long kDoublePressWindowMilliseconds = 200;
    /// Addresses by control id; 6 and 7 are the long and the double press.
    static constexpr int kAddressCount = 8;

    /// `prefix`: what every address of this knob begins with, without a
    /// trailing '/'. Of `output` all but the prefix applies.
    PowerMateKnob(boost::asio::io_context& ioService, OscSender& sender, std::string prefix,
                  OutputOptions const& output = OutputOptions());
    /// Cancels both timers: no message is sent for them afterwards, even if the
    /// I/O context is polled again.
    ~PowerMateKnob();

    PowerMateKnob(PowerMateKnob const&) = delete;
    PowerMateKnob& operator=(PowerMateKnob const&) = delete;

    /// The driver: bind the knob's device to it. Callable from any thread.
    powermate::Controller& controller() { return _controller; }
    std::string const& prefix() const { return _prefix; }
    /// The full address of control id `control` (0 to kAddressCount - 1).
    std::string const& address(int control) const { return _addresses[control]; }

    /// The slot of the driver's valuesChanged: builds and sends the bundle and
    /// arms the timers.
    void handleValuesChanged(hid::ChangeSet const& changes);
    /// The knob's device went: nothing of its state may outlive it. Cancels the
    /// long press, closes the double-press window and, if its button was down
    /// (the last "<prefix>/button" sent was T), sends one immediate bundle with
    /// "<prefix>/button" F.
    void handleKnobLost();
    /// Completion of the long-press timer: sends the long press unless aborted
    /// or the button is up.
    void handleLongPress(boost::system::error_code const& error);
    /// Completion of the double-press timer: closes the window unless aborted.
    void handleDoublePressTimeout(boost::system::error_code const& error);

    /// The time left until the next completion of the knob's timers (the long
    /// press, the end of a double-press window, or a cancelled wait), zero
    /// when one is due; none while no wait is pending. Main thread.
    boost::optional<boost::posix_time::time_duration> timeUntilNextTimer() const;
    /// The sooner of two such times (none counts as never).
    static boost::optional<boost::posix_time::time_duration>
    sooner(boost::optional<boost::posix_time::time_duration> const& a,
           boost::optional<boost::posix_time::time_duration> const& b);

private:
    void appendButton(osc::OutboundPacketStream& packet, bool down) const;
    /// Sends the changes as one report (the body of handleValuesChanged()).
    void sendChanges(hid::ChangeSet const& changes);
    /// With a maximum rate: holds `changes` back or sends them with what was
    /// held.
    void limitRate(hid::ChangeSet const& changes);
    /// Sends what is held (with `button`'s change when set) and starts the
    /// next interval.
    void sendHeld(bool button);
    void handleRateInterval(boost::system::error_code const& error);
    void armLongPress();
    void openDoublePressWindow();
    void closeDoublePressWindow();

    std::string const _prefix;
    std::string _addresses[kAddressCount];
    std::string _pressedAddresses[2]; // the increment and the decrement, with press-turn
    bool const _messages;
    OutputOptions::ButtonType const _buttonType;
    bool const _pressTurn;
    // The maximum rate's interval in microseconds (0: no limit), the time the
    // next packet may leave (on the monotonic clock, which no step of the
    // wall clock moves), the rotation keys held back and their combined steps.
    long const _rateInterval;
    std::chrono::steady_clock::time_point _nextSend;
    hid::ChangeSet _held;
    long _heldSteps = 0;
    bool _rateWaitArmed = false;
    OscSender& _sender;
    powermate::Controller _controller;
    boost::asio::deadline_timer _longPressTimer;
    boost::asio::deadline_timer _doublePressTimer;
    boost::asio::steady_timer _rateTimer;
    bool _doublePressPending;
    bool _buttonDown; // the button value sent last

    // The waits started on each timer whose completions have not run yet, and
    // the knob while it lives. Shared with the completions, which may run
    // after the knob is gone.
    struct PendingWaits {
        int longPress = 0;
        int doublePress = 0;
        PowerMateKnob* knob = nullptr;
        int rate = 0;
    };
    std::shared_ptr<PendingWaits> _pendingWaits;

    using Completion = void (PowerMateKnob::*)(boost::system::error_code const&);
    /// Arms `timer` to expire in `milliseconds` and waits for it, counting the
    /// wait in `count` of _pendingWaits until its completion has run; the
    /// completion runs unless the wait was aborted.
    void startWait(boost::asio::deadline_timer& timer, long milliseconds, int PendingWaits::*count,
                   Completion completion);
};

} // namespace dialwire

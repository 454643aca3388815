#pragma once

#include "OscSender.h"
#include "OutputOptions.h"
#include "PowerMateController.h"
#include "PowerMateKnob.h"

#include "hid/Types.h"

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/optional.hpp>
#include <boost/scoped_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include <ip/UdpSocket.h>

#include <memory>
#include <string>
#include <vector>

class PowerMatePacketListener;

/// The knob-to-OSC bridge: the knobs (PowerMateKnob: a driver, its timing and
/// its addresses each), the sender they share (every packet as one UDP
/// datagram to each destination, 127.0.0.1 at the send port by default) and
/// the OSC control listener on the listen port.
///
/// Two ways of addressing: with Knobs::One there is exactly one knob, knob 1,
/// made at construction, whose addresses begin with "/powermate"; with
/// Knobs::Numbered knob N is made when the wiring first asks for it and its
/// addresses begin with "/powermate/N". Knobs live as long as the bridge, so
/// a knob that comes back keeps its LED level.
///
/// Threading: the knobs' reports and timers run on the main thread, and so do
/// knob() and the destruction. The listener thread reaches the knobs only
/// through setLedBrightness() and resetRotation(), under the knob table's
/// mutex, which is taken before a driver's lock, never while one is held.
class PowerMate2OSC {
public:
    enum class Knobs { One, Numbered };
    /// For setLedBrightness() and resetRotation(): every knob.
    static constexpr int kEveryKnob = 0;

    /// Creates the sender, then (with Knobs::One) knob 1, then binds the
    /// listener to `listen` and starts its thread. Every packet goes to each
    /// of `destinations`, in order. Throws std::runtime_error with oscpack's
    /// text when a socket cannot be created or bound. `ioService` must outlive
    /// the bridge.
    PowerMate2OSC(boost::asio::io_context& ioService, IpEndpointName const& listen,
                  std::vector<IpEndpointName> const& destinations, Knobs knobs = Knobs::One);
    /// The same with destinations of either family, and the output shaped by
    /// `output` (its prefix in place of "/powermate" in every address sent
    /// and accepted); `multicastTtl` for destinations that are groups.
    PowerMate2OSC(boost::asio::io_context& ioService, IpEndpointName const& listen,
                  std::vector<SocketAddress> const& destinations, Knobs knobs = Knobs::One,
                  OutputOptions const& output = OutputOptions(), int multicastTtl = 1);
    /// The same with the listener on 127.0.0.1:`listenPort` and the one
    /// destination 127.0.0.1:`sendPort`.
    PowerMate2OSC(boost::asio::io_context& ioService, unsigned short listenPort,
                  unsigned short sendPort, Knobs knobs = Knobs::One);
    /// Stops and joins the listener thread, then destroys the knobs (their
    /// timers are cancelled).
    ~PowerMate2OSC();

    PowerMate2OSC(PowerMate2OSC const&) = delete;
    PowerMate2OSC& operator=(PowerMate2OSC const&) = delete;

    Knobs knobs() const { return _knobs; }
    /// What every address begins with ("/powermate" by default). Any thread.
    std::string const& prefix() const { return _output.prefix; }
    /// The sender every knob sends through. Main thread.
    OscSender& sender() { return _sender; }

    /// Knob `number` (from 1). With Knobs::Numbered the next number makes a
    /// new knob, which starts at the LED level last given to every knob;
    /// asking for any other missing number is a programming error. Main
    /// thread.
    PowerMateKnob& knob(int number = 1);
    /// Whether knob `number` exists. Any thread.
    bool hasKnob(int number) const;
    /// Knob 1's driver (the one knob's with Knobs::One). Callable from any
    /// thread once knob 1 exists.
    powermate::Controller& controller();

    /// Sets the LED level of knob `number`, or of every knob (kEveryKnob; with
    /// Knobs::Numbered also of knobs made later). A knob that is away keeps the
    /// level for its return. Returns false, doing nothing, when no knob has
    /// that number. Any thread; allocates nothing.
    bool setLedBrightness(int number, hid::uint8_t brightness);
    /// Resets the absolute rotation of knob `number`, or of every knob
    /// (kEveryKnob). Returns false when no knob has that number. Any thread.
    bool resetRotation(int number);

    /// The time left until the next completion of any knob's timers, zero when
    /// one is due; none while no wait is pending (see
    /// PowerMateKnob::timeUntilNextTimer()). The main loop sleeps no longer
    /// than this. Main thread.
    boost::optional<boost::posix_time::time_duration> timeUntilNextTimer() const;

private:
    PowerMateKnob* find(int number) const; // under _knobsMutex

    boost::asio::io_context& _ioService;
    Knobs const _knobs;
    OutputOptions const _output;
    OscSender _sender;
    mutable boost::mutex _knobsMutex;                   // guards _table and _everyKnobLevel
    std::vector<std::unique_ptr<PowerMateKnob>> _table; // knob N at N - 1
    int _everyKnobLevel = -1; // the level last given to every knob; -1 for none
    boost::scoped_ptr<PowerMatePacketListener> _listener;
};

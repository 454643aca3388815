#pragma once

#include "bridge/OutputOptions.h"
#include "bridge/PowerMateKnob.h"
#include "driver/PowerMateController.h"
#include "osc/OscSender.h"
#include "osc/PacketTap.h"

#include "base/FairMutex.h"
#include "hid/LedState.h"
#include "hid/Types.h"

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/optional.hpp>
#include <boost/scoped_ptr.hpp>

#include <ip/UdpSocket.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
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
/// addresses begin with "/powermate/N"; when its device goes the wiring
/// releases it (releaseKnob()): its driver and timers go, and only its number
/// and the LED level commanded for it stay, so a knob that comes back keeps
/// its LED level. What the bridge keeps and how long a look-up takes do not
/// grow with the numbers given.
///
/// Threading: the knobs' reports and timers run on the main thread, and so do
/// knob() and the destruction. The listener thread reaches the knobs only
/// through setLedBrightness() and resetRotation(), under the knob table's
/// mutex, which is taken before a driver's lock, never while one is held. The
/// listener holds it while the LED report is written, one command after the
/// other; the mutex is granted in turn (base::FairMutex), so the main thread,
/// which takes it in every run loop slice and for each binding, waits for
/// one command at the most, not for the end of a stream of them.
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
    /// The same with the listen address and the destinations of either
    /// family, and the output shaped by `output` (its prefix in place of
    /// "/powermate" in every address sent and accepted); `multicastTtl` for
    /// destinations that are groups. A listen address that cannot be bound
    /// throws BindError.
    PowerMate2OSC(boost::asio::io_context& ioService, dialwire::SocketAddress const& listen,
                  std::vector<dialwire::SocketAddress> const& destinations,
                  Knobs knobs = Knobs::One,
                  dialwire::OutputOptions const& output = dialwire::OutputOptions(),
                  int multicastTtl = 1);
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
    dialwire::OscSender& sender() { return _sender; }

    /// Knob `number` (from 1). With Knobs::Numbered the next number makes a
    /// new knob, which starts at the LED level last given to every knob, and
    /// a released number makes its knob again, at the level last commanded
    /// for it or for every knob; asking for any other number is a programming
    /// error. Main thread.
    dialwire::PowerMateKnob& knob(int number = 1);
    /// With Knobs::Numbered: knob `number`'s device went; the knob (its driver,
    /// its timers, its addresses) is destroyed, its number and LED level are
    /// kept for its return. Unbind its device and call
    /// PowerMateKnob::handleKnobLost() first. Does nothing for a knob that
    /// is not made, and with Knobs::One. Main thread.
    void releaseKnob(int number);
    /// Whether knob `number` was made (also while it is released). Any thread.
    bool hasKnob(int number) const;
    /// How many knobs exist now (released ones not counted). Any thread.
    std::size_t knobsMade() const;
    /// Knob 1's driver (the one knob's with Knobs::One). Callable from any
    /// thread while knob 1 exists (made and not released).
    powermate::Controller& controller();

    /// Sets the LED level of knob `number`, or of every knob (kEveryKnob; with
    /// Knobs::Numbered also of knobs made later). A knob that is away keeps the
    /// level for its return. Returns false, doing nothing, when no knob has
    /// that number. Any thread; allocates nothing but the first level kept
    /// for a released knob.
    bool setLedBrightness(int number, hid::uint8_t brightness);
    /// The same for any part of the LED's state (see
    /// powermate::Controller::setLed()): a knob made later starts at the
    /// state that every knob was given. Any thread; allocates nothing.
    bool setLed(int number, powermate::LedSetting const& setting);
    /// The LED state of knob `number` (see powermate::Controller::ledState()),
    /// or with kEveryKnob the one given to every knob (the defaults before
    /// any such command); none when no knob has the number. Any thread, for
    /// a server that shows the last values.
    boost::optional<hid::LedState> ledState(int number) const;
    /// What every knob's LED shows by itself (--led-follows), for the knobs
    /// there are and those made later. Main thread, before the knobs are
    /// bound.
    void setLedFollows(powermate::LedFollows follows);
    /// Resets the absolute rotation of knob `number`, or of every knob
    /// (kEveryKnob). Returns false when no knob has that number. Any thread.
    bool resetRotation(int number);

    /// The time left until the next completion of any knob's timers, zero when
    /// one is due; none while no wait is pending (see
    /// PowerMateKnob::timeUntilNextTimer()). The main loop sleeps no longer
    /// than this. Main thread.
    boost::optional<boost::posix_time::time_duration> timeUntilNextTimer() const;

    /// Carries out one OSC packet exactly as if it had come to the listen
    /// port (PowerMatePacketListener::handleDatagram()), for any bytes at all.
    /// Any thread.
    void handleCommandPacket(char const* data, std::size_t size);
    /// Shows every packet sent to `tap` once it went (null: none). Main
    /// thread, before or between the knobs' packets.
    void setSentTap(dialwire::PacketTap* tap) { _sender.setTap(tap); }
    /// Shows every datagram the listen port receives to `tap` before it is
    /// carried out, on the listener thread (null: none). Any thread; `tap`
    /// must outlive the bridge or be replaced first.
    void setCommandTap(dialwire::PacketTap* tap) { _commandTap.store(tap); }
    /// The tap of the listen port's datagrams; null for none.
    dialwire::PacketTap* commandTap() const { return _commandTap.load(); }

private:
    dialwire::PowerMateKnob* find(int number) const; // under _knobsMutex

    boost::asio::io_context& _ioService;
    Knobs const _knobs;
    dialwire::OutputOptions const _output;
    dialwire::OscSender _sender;
    mutable base::FairMutex _knobsMutex; // guards what follows up to _listener
    std::unordered_map<int, std::unique_ptr<dialwire::PowerMateKnob>>
        _table;                      // the knobs made, by number
    int _made = 0;                   // the highest number made
    hid::LedState _everyKnobLed;     // the LED state given to every knob
    bool _everyKnobLedGiven = false; // whether there was such a command
    // The LED states of released knobs that differ from _everyKnobLed, by
    // number: what a released knob takes back when it is made again.
    std::unordered_map<int, hid::LedState> _kept;
    powermate::LedFollows _ledFollows = powermate::LedFollows::Nothing;
    std::atomic<dialwire::PacketTap*> _commandTap{nullptr};
    boost::scoped_ptr<PowerMatePacketListener> _listener;
};

/*
 * Routes OSC commands to knobs by number and keeps what must outlast a knob's removal. Knobs live
 * in a table: knob() fills it, releaseKnob() empties it, and the LED state of a released number
 * moves to a side map until knob() makes that number again. One mutex guards both, along with the
 * settings meant for every knob, since command threads and the main loop reach them. The highest
 * number made so far tells a released knob from one that never existed.
 */
#include "bridge/PowerMate2OSC.h"

#include "osc/PowerMatePacketListener.h"

#include "base/Assert.h"

#include <boost/thread/lock_guard.hpp>

#include <algorithm>
#include <memory>
#include <string>

using dialwire::OutputOptions;
using dialwire::PowerMateKnob;
using dialwire::SocketAddress;

namespace {

// Keeps the order, so an index names the same destination in both lists.
std::vector<SocketAddress> socketAddresses(std::vector<IpEndpointName> const& endpoints) {
    std::vector<SocketAddress> addresses;
    for (IpEndpointName const& endpoint : endpoints)
        addresses.push_back(
            SocketAddress::ipv4(endpoint.address, static_cast<unsigned short>(endpoint.port)));
    return addresses;
}

} // namespace

PowerMate2OSC::PowerMate2OSC(boost::asio::io_context& ioService, IpEndpointName const& listen,
                             std::vector<IpEndpointName> const& destinations, Knobs knobs)
    : PowerMate2OSC(ioService,
                    SocketAddress::ipv4(listen.address, static_cast<unsigned short>(listen.port)),
                    socketAddresses(destinations), knobs) {}

PowerMate2OSC::PowerMate2OSC(boost::asio::io_context& ioService, SocketAddress const& listen,
                             std::vector<SocketAddress> const& destinations, Knobs knobs,
                             OutputOptions const& output, int multicastTtl)
    : _ioService(ioService), _knobs(knobs), _output(output), _sender(destinations, multicastTtl) {
    // With one knob the table is filled here and stays so: addresses carry the bare prefix, and
    // releaseKnob() refuses this mode.
    if (_knobs == Knobs::One) {
        _table.emplace(
            1, std::make_unique<PowerMateKnob>(_ioService, _sender, _output.prefix, _output));
        _made = 1;
    }
    // Made last, because commands it passes on look into the table that is filled just above
    // without the lock.
    _listener.reset(new PowerMatePacketListener(*this, listen));
}

PowerMate2OSC::PowerMate2OSC(boost::asio::io_context& ioService, unsigned short listenPort,
                             unsigned short sendPort, Knobs knobs)
    : PowerMate2OSC(ioService, IpEndpointName(127, 0, 0, 1, listenPort),
                    {IpEndpointName(127, 0, 0, 1, sendPort)}, knobs) {}

PowerMate2OSC::~PowerMate2OSC() {
    // The listener goes before any member is destroyed, as its commands use the table and the
    // mutex.
    _listener.reset();
}

void PowerMate2OSC::handleCommandPacket(char const* data, std::size_t size) {
    _listener->handleDatagram(data, size);
}

PowerMateKnob& PowerMate2OSC::knob(int number) {
    boost::lock_guard<base::FairMutex> lock(_knobsMutex);
    if (PowerMateKnob* const found = find(number))
        return *found;
    // New numbers come without gaps: with 2 made, 3 is accepted and 4 fails, while a released 1 or
    // 2 may be made again.
    BASE_ASSERT(_knobs == Knobs::Numbered && number >= 1 && number <= _made + 1);
    // Making a released 1 again after 3 were made leaves the count at 3.
    _made = std::max(_made, number);
    PowerMateKnob& made =
        *(_table[number] = std::make_unique<PowerMateKnob>(
              _ioService, _sender, _output.prefix + "/" + std::to_string(number), _output));
    made.controller().setLedFollows(_ledFollows);
    // Unbound, the driver only keeps the state, for its first device: the one
    // this number had when it was released, or the one given to every knob.
    if (auto const kept = _kept.find(number); kept != _kept.end()) {
        made.controller().setLedState(kept->second);
        // An entry exists only while its knob is released. Left here, it could bring back an old
        // state later, since releaseKnob() writes nothing when the LED matches the every-knob
        // state.
        _kept.erase(kept);
    } else if (_everyKnobLedGiven) {
        made.controller().setLedState(_everyKnobLed);
    }
    return made;
}

void PowerMate2OSC::releaseKnob(int number) {
    std::unique_ptr<PowerMateKnob> gone;
    {
        boost::lock_guard<base::FairMutex> lock(_knobsMutex);
        auto const found = _table.find(number);
        if (_knobs != Knobs::Numbered || found == _table.end())
            return;
        // Only a state that differs from the every-knob one needs keeping: with every knob at
        // brightness 80, a knob set to 20 is kept, one still at 80 is not and gets 80 from knob()
        // on its return.
        powermate::Controller const& controller = found->second->controller();
        if (controller.ledGiven() &&
            (!_everyKnobLedGiven || controller.ledState() != _everyKnobLed))
            _kept[number] = controller.ledState();
        gone = std::move(found->second);
        _table.erase(found);
    }
    // Destroyed outside the lock: no command reaches it any more.
}

// True for released numbers too: with 3 made and knob 2 released, this accepts 2 while knobsMade()
// returns 2.
bool PowerMate2OSC::hasKnob(int number) const {
    boost::lock_guard<base::FairMutex> lock(_knobsMutex);
    return number >= 1 && number <= _made;
}

std::size_t PowerMate2OSC::knobsMade() const {
    boost::lock_guard<base::FairMutex> lock(_knobsMutex);
    return _table.size();
}

// Knob 1 must be in the table. The reference is used after the lock is gone, so it holds only
// until knob 1 is released.
powermate::Controller& PowerMate2OSC::controller() {
    boost::lock_guard<base::FairMutex> lock(_knobsMutex);
    PowerMateKnob* const first = find(1);
    BASE_ASSERT(first);
    return first->controller();
}

bool PowerMate2OSC::setLedBrightness(int number, hid::uint8_t brightness) {
    return setLed(number,
                  powermate::LedSetting{powermate::LedSetting::What::Brightness, brightness});
}

// Returns false only for a number never made.
bool PowerMate2OSC::setLed(int number, powermate::LedSetting const& setting) {
    boost::lock_guard<base::FairMutex> lock(_knobsMutex);
    if (number == kEveryKnob) {
        // Remembered as well as applied, so that knobs made later start with it.
        setting.applyTo(_everyKnobLed);
        _everyKnobLedGiven = true;
        for (auto& each : _kept) // the released knobs take it too
            setting.applyTo(each.second);
        for (auto const& each : _table)
            each.second->controller().setLed(setting);
        return true;
    }
    if (PowerMateKnob* const found = find(number)) {
        found->controller().setLed(setting);
        return true;
    }
    if (number < 1 || number > _made)
        return false;
    // Released: kept for its return.
    auto const kept = _kept.find(number);
    // A setting may change just part of the state, so it is applied on top of what the knob would
    // have returned with.
    hid::LedState state = kept != _kept.end() ? kept->second : _everyKnobLed;
    setting.applyTo(state);
    _kept[number] = state;
    return true;
}

// Looks in the same order as setLed(): the knob itself, its kept state, then the every-knob state.
// Empty for a number never made.
boost::optional<hid::LedState> PowerMate2OSC::ledState(int number) const {
    boost::lock_guard<base::FairMutex> lock(_knobsMutex);
    if (number == kEveryKnob)
        return _everyKnobLed;
    if (PowerMateKnob* const found = find(number))
        return found->controller().ledState();
    if (number < 1 || number > _made)
        return boost::none;
    auto const kept = _kept.find(number); // released
    return kept != _kept.end() ? kept->second : _everyKnobLed;
}

void PowerMate2OSC::setLedFollows(powermate::LedFollows follows) {
    boost::lock_guard<base::FairMutex> lock(_knobsMutex);
    // Stored for knob(), which hands it to each knob it makes.
    _ledFollows = follows;
    for (auto const& each : _table)
        each.second->controller().setLedFollows(follows);
}

bool PowerMate2OSC::resetRotation(int number) {
    boost::lock_guard<base::FairMutex> lock(_knobsMutex);
    if (number == kEveryKnob) {
        for (auto const& each : _table)
            each.second->controller().resetRotation();
        return true;
    }
    if (PowerMateKnob* const found = find(number)) {
        found->controller().resetRotation();
        return true;
    }
    // A released knob counts from 0 again when it comes back.
    return number >= 1 && number <= _made;
}

// Takes no lock: the caller must already hold the mutex, and use the pointer before a release can
// destroy the knob.
PowerMateKnob* PowerMate2OSC::find(int number) const {
    auto const found = _table.find(number);
    return found == _table.end() ? nullptr : found->second.get();
}

boost::optional<boost::posix_time::time_duration> PowerMate2OSC::timeUntilNextTimer() const {
    boost::lock_guard<base::FairMutex> lock(_knobsMutex);
    // Stays empty when no knob has a timer due, which the main loop turns into a wait without a
    // timeout.
    boost::optional<boost::posix_time::time_duration> next;
    for (auto const& each : _table)
        next = PowerMateKnob::sooner(next, each.second->timeUntilNextTimer());
    return next;
}

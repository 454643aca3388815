/*
 * Keeps the table of knobs and lets two threads reach it. The main thread makes knobs and asks for
 * their timers, while the listener thread sets LED levels and resets rotations; the public methods
 * that use the table lock _knobsMutex first, and find() relies on that. Construction runs from the
 * sender to the knobs that send through it and then to the listener, whose thread may call in at
 * once; destruction begins with the listener.
 */
#include "PowerMate2OSC.h"

#include "PowerMatePacketListener.h"

#include "base/Assert.h"

#include <boost/thread/lock_guard.hpp>

#include <string>

namespace {

// The port is narrowed to 16 bits, so it must lie between 0 and 65535.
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
    : PowerMate2OSC(ioService, listen, socketAddresses(destinations), knobs) {}

PowerMate2OSC::PowerMate2OSC(boost::asio::io_context& ioService, IpEndpointName const& listen,
                             std::vector<SocketAddress> const& destinations, Knobs knobs,
                             OutputOptions const& output, int multicastTtl)
    : _ioService(ioService), _knobs(knobs), _output(output), _sender(destinations, multicastTtl) {
    // The table needs no lock here, as the listener thread starts only with the listener below.
    if (_knobs == Knobs::One)
        _table.emplace_back(new PowerMateKnob(_ioService, _sender, _output.prefix, _output));
    _listener.reset(new PowerMatePacketListener(*this, listen));
}

PowerMate2OSC::PowerMate2OSC(boost::asio::io_context& ioService, unsigned short listenPort,
                             unsigned short sendPort, Knobs knobs)
    : PowerMate2OSC(ioService, IpEndpointName(127, 0, 0, 1, listenPort),
                    {IpEndpointName(127, 0, 0, 1, sendPort)}, knobs) {}

PowerMate2OSC::~PowerMate2OSC() {
    // Ends the listener thread while the table and the mutex it uses still exist, whatever the
    // order of the members.
    _listener.reset();
}

PowerMateKnob& PowerMate2OSC::knob(int number) {
    boost::lock_guard<boost::mutex> lock(_knobsMutex);
    if (PowerMateKnob* const found = find(number))
        return *found;
    // Numbers must come without gaps, because the new knob lands at the end of the table: with two
    // knobs there, only 3 can be made, at index 2.
    BASE_ASSERT(_knobs == Knobs::Numbered && number == static_cast<int>(_table.size()) + 1);
    _table.emplace_back(new PowerMateKnob(_ioService, _sender,
                                          _output.prefix + "/" + std::to_string(number), _output));
    // The table holds pointers, so this reference stays valid after the lock is released and when
    // a later knob makes the vector grow.
    PowerMateKnob& made = *_table.back();
    // Unbound, the driver only keeps the level, for its first device.
    if (_everyKnobLevel >= 0)
        made.controller().setLedBrightness(static_cast<hid::uint8_t>(_everyKnobLevel));
    return made;
}

bool PowerMate2OSC::hasKnob(int number) const {
    boost::lock_guard<boost::mutex> lock(_knobsMutex);
    return find(number) != nullptr;
}

powermate::Controller& PowerMate2OSC::controller() {
    boost::lock_guard<boost::mutex> lock(_knobsMutex);
    PowerMateKnob* const first = find(1);
    // With Knobs::Numbered this fails until knob 1 has been made.
    BASE_ASSERT(first);
    return first->controller();
}

bool PowerMate2OSC::setLedBrightness(int number, hid::uint8_t brightness) {
    boost::lock_guard<boost::mutex> lock(_knobsMutex);
    if (number == kEveryKnob) {
        // Stored under the same lock as the loop, so a knob being made meanwhile gets the level
        // either here or in knob().
        _everyKnobLevel = brightness;
        for (std::unique_ptr<PowerMateKnob> const& each : _table)
            each->controller().setLedBrightness(brightness);
        return true;
    }
    PowerMateKnob* const found = find(number);
    if (found)
        found->controller().setLedBrightness(brightness);
    return found != nullptr;
}

bool PowerMate2OSC::resetRotation(int number) {
    boost::lock_guard<boost::mutex> lock(_knobsMutex);
    if (number == kEveryKnob) {
        for (std::unique_ptr<PowerMateKnob> const& each : _table)
            each->controller().resetRotation();
        // True even while the table is empty.
        return true;
    }
    PowerMateKnob* const found = find(number);
    if (found)
        found->controller().resetRotation();
    return found != nullptr;
}

// Returns null for numbers outside the table, including 0, so callers must handle kEveryKnob
// before they call this.
PowerMateKnob* PowerMate2OSC::find(int number) const {
    if (number < 1 || static_cast<std::size_t>(number) > _table.size())
        return nullptr;
    return _table[static_cast<std::size_t>(number) - 1].get();
}

boost::optional<boost::posix_time::time_duration> PowerMate2OSC::timeUntilNextTimer() const {
    boost::lock_guard<boost::mutex> lock(_knobsMutex);
    boost::optional<boost::posix_time::time_duration> next;
    for (std::unique_ptr<PowerMateKnob> const& each : _table)
        next = PowerMateKnob::sooner(next, each->timeUntilNextTimer());
    return next;
}

/*
 * Keeps the address tree in step with the bridge and passes on what happens to the WebSocket
 * clients. Packets sent update the values in the tree, while accepted LED commands make it read
 * the LED state again from _ledState, so it shows what the LED was given and not what was asked
 * for. Both are split into single messages, which go to the sessions that listen to their address.
 * Knob changes add or remove subtrees and are announced to every session. The sessions are held as
 * plain pointers and have to take themselves out with remove() before they are destroyed.
 */
#include "Hub.h"

#include "WebSocketSession.h"

#include "osc/CommandAddress.h"
#include "osc/LedArguments.h"
#include "osc/OscPacketCheck.h"

#include "base/Log.h"
#include "base/LogEscape.h"

#include <osc/OscException.h>
#include <osc/OscReceivedElements.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace dialwire::oscquery {

namespace {

/// `value` as the double nearest to its shortest decimal form, so that 0.03f
/// reads 0.03 in JSON rather than 0.029999999329447746.
double shortest(float value) {
    // to_chars() writes no terminator, so one byte is held back for it.
    char text[32];
    std::to_chars_result const result = std::to_chars(text, text + sizeof text - 1, value);
    *result.ptr = '\0';
    return std::strtod(text, nullptr);
}

/// A message's arguments as OSCQuery's VALUE: T/F as booleans, numbers as
/// numbers; null for a message without arguments.
nlohmann::json valueOf(osc::ReceivedMessage const& message) {
    // Null rather than an empty array: the tree then keeps the value it has.
    if (message.ArgumentCount() == 0)
        return nlohmann::json();
    nlohmann::json value = nlohmann::json::array();
    for (auto arg = message.ArgumentsBegin(); arg != message.ArgumentsEnd(); ++arg) {
        // An argument of another type becomes null, so the ones after it keep their position.
        if (arg->IsBool())
            value.push_back(arg->AsBool());
        else if (arg->IsFloat())
            value.push_back(shortest(arg->AsFloat()));
        else if (arg->IsInt32())
            value.push_back(arg->AsInt32());
        else
            value.push_back(nullptr);
    }
    return value;
}

} // namespace

// Without numbers the one knob is entered at once, so commandSeen() does not drop commands for
// knob 1 before the first knobChanged().
Hub::Hub(bool numbered, ServerInfo info, CommandHandler commands, LedStateSource ledState)
    : _tree(numbered), _info(std::move(info)), _commands(std::move(commands)),
      _ledState(std::move(ledState)) {
    if (!numbered)
        _knobs[1] = KnobState();
}

// Calls `each` for every message in order, going into nested bundles; the outermost packet has
// depth 0. Malformed data makes oscpack throw, which the callers catch.
void Hub::forEachMessage(char const* data, std::size_t size, int depth,
                         std::function<void(char const*, std::size_t)> const& each) {
    osc::ReceivedPacket const packet(data, static_cast<osc::osc_bundle_element_size_t>(size));
    if (!packet.IsBundle()) {
        each(data, size);
        return;
    }
    // A bundle this deep is skipped with all it holds and without an error; the messages beside it
    // are still handled.
    if (depth >= static_cast<int>(dialwire::kMaxOscBundleDepth))
        return;
    osc::ReceivedBundle const bundle(packet);
    for (auto element = bundle.ElementsBegin(); element != bundle.ElementsEnd(); ++element)
        forEachMessage(element->Contents(), static_cast<std::size_t>(element->Size()), depth + 1,
                       each);
}

void Hub::packetSent(char const* data, std::size_t size) {
    try {
        forEachMessage(data, size, 0, [this](char const* bytes, std::size_t length) {
            osc::ReceivedMessage const message(
                osc::ReceivedPacket(bytes, static_cast<osc::osc_bundle_element_size_t>(length)));
            // An address outside the tree, such as one of a knob already removed, is not passed
            // on. A message from a bundle goes out alone, without the bundle around it.
            if (_tree.apply(message.AddressPattern(), valueOf(message)))
                sendToListeners(message.AddressPattern(), bytes, length);
        });
    } catch (osc::Exception const& e) {
        // The messages before the unreadable one have been applied and sent by then; the rest of
        // the packet is dropped.
        LOG(base::logDEBUG) << "OSCQuery: could not read a packet sent: " << e.what();
    }
}

void Hub::commandSeen(char const* data, std::size_t size) {
    if (!dialwire::isWellFormedOscPacket(data, size))
        return;
    // oscpack reads its packets at a 4-byte boundary.
    std::vector<std::uint32_t> aligned((size + 3) / 4);
    // The word count is rounded up so that the copy fits: 20 bytes take (20 + 3) / 4 = 5 words,
    // and 21 would take 6.
    std::memcpy(aligned.data(), data, size);
    try {
        forEachMessage(reinterpret_cast<char const*>(aligned.data()), size, 0,
                       [this](char const* bytes, std::size_t length) {
                           osc::ReceivedMessage const message(osc::ReceivedPacket(
                               bytes, static_cast<osc::osc_bundle_element_size_t>(length)));
                           dialwire::CommandAddress const command = dialwire::parseCommandAddress(
                               message.AddressPattern(), _tree.numbered());
                           // Knob 0 means every knob, so it has no entry to look for.
                           if (command.knob != 0 && !_knobs.count(command.knob))
                               return; // the bridge has no such knob yet: dropped
                           switch (command.command) {
                           case dialwire::CommandAddress::Command::Led:
                           case dialwire::CommandAddress::Command::LedPulse:
                           case dialwire::CommandAddress::Command::LedPulseTable:
                           case dialwire::CommandAddress::Command::LedPulseAsleep:
                           case dialwire::CommandAddress::Command::LedPulseAwake: {
                               // Just the verdict of readLedArguments() counts here; the setting
                               // shown comes from refreshLed().
                               powermate::LedSetting ignored;
                               if (dialwire::readLedArguments(command.command, message, ignored))
                                   break; // refused by the bridge
                               // From now on a knob that is added shows its LED state at once, see
                               // knobChanged().
                               _ledGiven = true;
                               refreshLed(command.knob);
                               // The message keeps the address it came with: a command to
                               // "/powermate/led" is passed on once under that address, not once
                               // per knob.
                               sendToListeners(message.AddressPattern(), bytes, length);
                               break;
                           }
                           // A reset has no value to show in the tree, so it is just passed on.
                           case dialwire::CommandAddress::Command::RotationReset:
                               sendToListeners(message.AddressPattern(), bytes, length);
                               break;
                           case dialwire::CommandAddress::Command::None:
                               break;
                           }
                       });
    } catch (osc::Exception const& e) {
        LOG(base::logDEBUG) << "OSCQuery: could not read a command: " << e.what();
    }
}

void Hub::commandFromClient(char const* data, std::size_t size) {
    // The bridge gets the command first, because commandSeen() reads the LED state back from it.
    _commands(data, size);
    commandSeen(data, size);
}

// Copies the LED state from the bridge into the tree. Where the bridge has none, the nodes keep
// what they show.
void Hub::refreshLed(int number) {
    if (!_ledState)
        return;
    if (!_tree.numbered()) {
        // The one knob: its own state once it is made, before that the one
        // every knob was given.
        std::optional<hid::LedState> state = _ledState(1);
        if (!state)
            state = _ledState(0);
        if (state)
            _tree.setLed(1, *state);
        return;
    }
    // A command for every knob changes the shared nodes and those of each knob. Leaving out 0 in
    // the loop keeps the recursion one level deep, and setLed() ignores knobs that are not in the
    // tree.
    if (number == 0) {
        if (std::optional<hid::LedState> const state = _ledState(0))
            _tree.setLed(0, *state);
        for (auto const& [knob, state] : _knobs)
            if (knob != 0)
                refreshLed(knob);
        return;
    }
    if (std::optional<hid::LedState> const state = _ledState(number))
        _tree.setLed(number, *state);
}

void Hub::knobChanged(KnobState const& state) {
    // The entry stays after a disconnect, so commands for a knob seen once are still followed.
    _knobs[state.number] = state;
    std::string const path = _tree.knobPath(state.number);
    // addKnob() and removeKnob() do their work inside the conditions and are true just for a real
    // change. A second report of a connected knob 2 therefore ends in PATH_CHANGED, as does every
    // report without numbers. The LED values are filled in before PATH_ADDED goes out, so a client
    // that asks on hearing it finds them.
    if (_tree.numbered() && state.connected && _tree.addKnob(state.number)) {
        if (_ledGiven)
            refreshLed(state.number);
        sendToAll("PATH_ADDED", path);
    } else if (_tree.numbered() && !state.connected && _tree.removeKnob(state.number)) {
        for (WebSocketSession* session : _sessions)
            session->forgetUnder(path);
        sendToAll("PATH_REMOVED", path);
    } else {
        sendToAll("PATH_CHANGED", path);
    }
}

void Hub::sendToListeners(std::string const& address, char const* data, std::size_t size) {
    std::shared_ptr<std::string const> frame;
    // A client dropped while sending leaves the set: iterate over a copy.
    std::vector<WebSocketSession*> const sessions(_sessions.begin(), _sessions.end());
    for (WebSocketSession* session : sessions) {
        // The copy may hold a session that an earlier send() has dropped, so membership is tested
        // before the pointer is used.
        if (!_sessions.count(session) || !session->listens(address))
            continue;
        // The bytes are copied for the first listener and shared by the others; with no listener
        // there is no copy.
        if (!frame)
            frame = std::make_shared<std::string const>(data, size);
        session->send(frame, true);
    }
}

void Hub::sendToAll(char const* command, std::string const& path) {
    nlohmann::json message = nlohmann::json::object();
    message["COMMAND"] = command;
    message["DATA"] = path;
    // The text is made once for all sessions, for example
    // {"COMMAND":"PATH_ADDED","DATA":"/powermate/2"}.
    auto const frame = std::make_shared<std::string const>(message.dump());
    std::vector<WebSocketSession*> const sessions(_sessions.begin(), _sessions.end());
    for (WebSocketSession* session : sessions)
        if (_sessions.count(session))
            session->send(frame, false);
}

void Hub::add(WebSocketSession& session) {
    _sessions.insert(&session);
}

void Hub::remove(WebSocketSession& session) {
    _sessions.erase(&session);
}

void Hub::closeAll() {
    // Works on a copy, so a close() that leads to remove() does not upset the loop.
    std::vector<WebSocketSession*> const sessions(_sessions.begin(), _sessions.end());
    for (WebSocketSession* session : sessions)
        session->close();
}

} // namespace dialwire::oscquery

// Fuzz target: a frame a WebSocket client sends to the OSCQuery server. The
// first byte says which kind: even, a text frame (the rest read as a command,
// and a LISTEN's path looked up in the tree); odd, a binary frame (the rest
// taken as an OSC command packet by the hub, whose command handler here only
// counts what it is given).
//
// Checked besides the sanitizers: a text command is LISTEN or IGNORE with a
// path, or none with a reason; the hub hands every binary frame on, once.
#include "Hub.h"
#include "TextCommand.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

using namespace dialwire;

namespace {

std::size_t handed = 0;

dialwire::oscquery::Hub& hub() {
    static dialwire::oscquery::ServerInfo const info;
    static dialwire::oscquery::Hub instance(
        true, info, [](char const*, std::size_t) { ++handed; },
        [](int number) -> std::optional<hid::LedState> {
            if (number > 2)
                return std::nullopt;
            hid::LedState state;
            state.brightness = hid::uint8_t(number * 100);
            return state;
        });
    static bool const started = [] {
        KnobState knob;
        knob.number = 1;
        knob.connected = true;
        instance.knobChanged(knob);
        return true;
    }();
    (void)started;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0)
        return 0;
    char const* const rest = reinterpret_cast<char const*>(data + 1);
    std::size_t const length = size - 1;
    if (data[0] % 2 == 0) {
        char const* why = nullptr;
        std::optional<dialwire::oscquery::TextCommand> const command =
            dialwire::oscquery::parseTextCommand(std::string_view(rest, length), why);
        if (!command && (!why || !*why))
            __builtin_trap();
        if (command)
            hub().tree().find(command->path);
        return 0;
    }
    std::size_t const before = handed;
    hub().commandFromClient(rest, length);
    if (handed != before + 1)
        __builtin_trap();
    return 0;
}

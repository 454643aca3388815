#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dialwire::oscquery {

/// A command a WebSocket client sends as a text frame:
/// {"COMMAND":"LISTEN","DATA":"/powermate/rotation"} or "IGNORE".
struct TextCommand {
    enum class Kind { Listen, Ignore };
    Kind kind = Kind::Listen;
    std::string path;
};

/// Reads one text frame. Anything else (not JSON, JSON that is no object, no
/// or an unknown COMMAND, DATA that is no string) gives none and sets `why`
/// to a static reason for the DEBUG record. Never throws; any thread.
std::optional<TextCommand> parseTextCommand(std::string_view text, char const*& why);

} // namespace dialwire::oscquery

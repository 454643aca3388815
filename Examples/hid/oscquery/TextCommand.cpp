/*
 * Turns one WebSocket text frame into a LISTEN or IGNORE with its path, checking in steps: JSON,
 * object, COMMAND, then DATA. The first step that fails sets the reason and ends the parse, so
 * {"COMMAND":"PLAY"} gives "unknown COMMAND" though DATA is absent too.
 */
#include "TextCommand.h"

#include <nlohmann/json.hpp>

namespace dialwire::oscquery {

std::optional<TextCommand> parseTextCommand(std::string_view text, char const*& why) {
    // With exceptions off, a syntax error comes back as a discarded value, so that is tested
    // first.
    nlohmann::json const message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded()) {
        why = "not JSON";
        return std::nullopt;
    }
    if (!message.is_object()) {
        why = "not a JSON object";
        return std::nullopt;
    }
    auto const command = message.find("COMMAND");
    if (command == message.end() || !command->is_string()) {
        why = "no COMMAND string";
        return std::nullopt;
    }
    TextCommand result;
    std::string const& name = command->get_ref<std::string const&>();
    if (name == "LISTEN")
        result.kind = TextCommand::Kind::Listen;
    else if (name == "IGNORE")
        result.kind = TextCommand::Kind::Ignore;
    else {
        why = "unknown COMMAND";
        return std::nullopt;
    }
    auto const data = message.find("DATA");
    if (data == message.end() || !data->is_string()) {
        why = "DATA is not a string";
        return std::nullopt;
    }
    result.path = data->get<std::string>();
    return result;
}

} // namespace dialwire::oscquery

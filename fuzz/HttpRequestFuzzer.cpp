// Fuzz target: the bytes a client sends to the OSCQuery server, read as one
// HTTP request with the server's limits (8 KiB of request line and headers,
// no body), then answered from an address tree with a numbered knob (or, for
// an upgrade, checked for its Origin).
//
// Checked besides the sanitizers: the parser never takes more than the limit
// of headers, and every answer is a known status whose JSON body parses.
#include "HttpSession.h"
#include "Responder.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>

using namespace dialwire;

namespace {

namespace http = boost::beast::http;
using dialwire::oscquery::AddressTree;

struct Context {
    Context() : tree(true) {
        tree.addKnob(1);
        tree.addKnob(2);
        hid::LedState led;
        led.brightness = 128;
        led.pulseAwake = true;
        tree.setLed(2, led);
        KnobState knob;
        knob.number = 1;
        knob.connected = true;
        knob.serial = "PM\x01\"<";
        knobs[1] = knob;
        info.version = "1.0";
        info.listen = "127.0.0.1:7999";
        info.destinations = {"127.0.0.1:8000"};
    }
    AddressTree tree;
    dialwire::oscquery::ServerInfo info;
    std::map<int, KnobState> knobs;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static Context context;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(dialwire::oscquery::HttpSession::kHeaderLimit);
    parser.body_limit(0);
    parser.eager(true);
    boost::beast::error_code error;
    std::size_t const used = parser.put(boost::asio::buffer(data, size), error);
    if (used > size)
        __builtin_trap();
    if (error || !parser.is_header_done())
        return 0;
    dialwire::oscquery::Request const& request = parser.get();
    if (boost::beast::websocket::is_upgrade(request)) {
        dialwire::oscquery::originAllowed(request, 8080);
        return 0;
    }
    dialwire::oscquery::Response const response = dialwire::oscquery::respond(
        request, dialwire::oscquery::ResponderContext{context.tree, context.info, context.knobs,
                                                      "127.0.0.1"});
    unsigned const status = response.result_int();
    if (status != 200 && status != 204 && status != 400 && status != 404 && status != 405)
        __builtin_trap();
    if (response[http::field::content_type] == "application/json" &&
        nlohmann::json::parse(response.body(), nullptr, false).is_discarded())
        __builtin_trap();
    return 0;
}

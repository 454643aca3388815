#pragma once

#include "AddressTree.h"
#include "bridge/KnobObserver.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <map>
#include <string>
#include <vector>

namespace dialwire::oscquery {

using Request = boost::beast::http::request<boost::beast::http::empty_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

/// What HOST_INFO and DIALWIRE_STATUS tell about the tool.
struct ServerInfo {
    std::string name = "dialwire";
    std::string version;
    /// The command port: its IPv4 address ("0.0.0.0" for every address, then
    /// each client is told the address it reached) and port.
    std::string oscIp = "127.0.0.1";
    unsigned short oscPort = 0;
    /// "a.b.c.d:port" of the command port and of every destination.
    std::string listen;
    std::vector<std::string> destinations;
};

/// What a request is answered from. The references must outlive the call.
struct ResponderContext {
    AddressTree const& tree;
    ServerInfo const& info;
    /// Every knob told of so far, by number.
    std::map<int, KnobState> const& knobs;
    /// The address the client reached (for OSC_IP when the command port is
    /// bound to every address).
    std::string localAddress;
};

/// Answers one HTTP request that is no WebSocket upgrade:
/// - GET PATH: the node at PATH (an OSC address; "/" the root) and its whole
///   subtree as JSON, 404 when there is none; GET / from a browser (Accept
///   asks for text/html before application/json) is pageHtml();
/// - GET PATH?ATTRIBUTE: {"ATTRIBUTE": value}, {} when the node has none,
///   204 for VALUE of a node that cannot be read, 400 for an attribute the
///   server does not know;
/// - GET ?HOST_INFO (any path): the host's description; GET
///   ?DIALWIRE_STATUS: the tool's endpoints and knobs;
/// - any other method: 405; a target that is not a path: 400.
/// The fragment is ignored and the path percent-decoded. Pure; any thread.
Response respond(Request const& request, ResponderContext const& context);

/// Answer `status` with a short text body, for errors found before a request
/// could be read (431, 413, 400, 503).
Response errorResponse(unsigned status, unsigned version = 11);

/// Whether a WebSocket upgrade may go on: true without an Origin header (no
/// browser), or when the Origin is http://HOST:`port` (":80" may be left
/// out for port 80) where HOST names this machine whatever DNS says: an IPv4
/// or IPv6 literal, "localhost", or the machine's host name (gethostname()),
/// also with ".local". A page of a foreign domain whose name was re-pointed
/// at this machine (DNS rebinding) is refused, as is any other origin. Any
/// thread.
bool originAllowed(Request const& request, unsigned short port);

/// Whether a plain request may be answered: true without an Origin header,
/// or when its Host header is HOST:`port` under the same rule as
/// originAllowed(), so that a rebound page cannot read the tree either.
bool hostAllowed(Request const& request, unsigned short port);

/// The JSON of HOST_INFO and of DIALWIRE_STATUS.
nlohmann::json hostInfo(ResponderContext const& context);
nlohmann::json status(ResponderContext const& context);

} // namespace dialwire::oscquery

/*
 * Builds a complete HTTP response from a parsed request and a read-only view of the server's
 * state, and does no network I/O. respond() rejects a wrong method or target first, then answers
 * the two server-wide queries, and only then looks up a node, so each step may rely on the ones
 * before it. originAllowed() and hostAllowed() are separate gates that respond() does not call, so
 * whoever answers a request has to ask them first. Both come down to ownAuthority(), which
 * compares plain text and therefore needs lower-case input.
 */
#include "Responder.h"

#include "Page.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace dialwire::oscquery {

namespace http = boost::beast::http;

namespace {

std::string lowered(boost::beast::string_view text) {
    std::string result(text.data(), text.size());
    // std::tolower is undefined for negative values other than EOF, so a byte above 127 has to
    // pass through unsigned char.
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

/// This machine's host name, lower case; empty when there is none.
std::string ownHostName() {
    char name[256] = {}; // a host name is at most 255 bytes (POSIX, RFC 1035)
    // The last byte is kept out of the size and stays zero, so the name is terminated even when
    // the system cuts it short.
    if (gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return lowered(name);
}

/// Whether `host` (lower case; an IPv6 address in brackets) names this
/// machine whatever a resolver says: an IP literal, "localhost", or the
/// machine's own host name, also with ".local". Any other name may have been
/// pointed at this machine by someone else's DNS (rebinding).
bool ownHost(std::string const& host) {
    boost::system::error_code error;
    // Bracketed text is decided here alone: "[::1]" is parsed as "::1", and a failure is final
    // instead of falling through to the name checks.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        boost::asio::ip::make_address_v6(host.substr(1, host.size() - 2), error);
        return !error;
    }
    boost::asio::ip::make_address_v4(host, error);
    if (!error || host == "localhost")
        return true;
    std::string const own = ownHostName();
    // Without the empty check, a machine with no name would accept the host ".local".
    return !own.empty() && (host == own || host == own + ".local");
}

/// Whether `authority` ("host" or "host:port", lower case) is this server:
/// ownHost() at `port` (80 when none is given).
bool ownAuthority(std::string const& authority, unsigned short port) {
    std::string host = authority;
    std::string given = "80";
    std::string::size_type const colon = authority.rfind(':');
    // A colon separates the port only when no bracket closes after it. "[::1]:8080" splits into
    // "[::1]" and "8080", while in "[::1]" the last colon is part of the address and the port
    // stays 80.
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        host = authority.substr(0, colon);
        given = authority.substr(colon + 1);
    }
    // The port is compared as text, so "localhost:" and "localhost:080" both fail for port 80.
    return !host.empty() && given == std::to_string(port) && ownHost(host);
}

// Gives 0 to 15 for a digit in either case, and -1 for any other character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/// The path with %XX decoded; none when an escape is malformed.
std::optional<std::string> percentDecoded(std::string const& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result += text[i];
            continue;
        }
        // An escape cut off by the end of the text counts as malformed, just like one with a wrong
        // digit. "%2F" gives 2 * 16 + 15 = 47, which is "/".
        int const high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
        int const low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        result += static_cast<char>(high * 16 + low);
        // Together with the loop's own step this passes the whole escape. Decoded characters are
        // not scanned again, so "%2541" becomes "%41" and not "A".
        i += 2;
    }
    return result;
}

Response json(nlohmann::json const& body, unsigned version) {
    Response response(http::status::ok, version);
    response.set(http::field::content_type, "application/json");
    // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
    // would make dump() throw.
    response.body() = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return response;
}

bool wantsHtml(Request const& request) {
    auto const accept = request.find(http::field::accept);
    if (accept == request.end())
        return false;
    std::string const value = lowered(accept->value());
    std::string::size_type const html = value.find("text/html");
    std::string::size_type const json = value.find("application/json");
    return html != std::string::npos && (json == std::string::npos || html < json);
}

} // namespace

Response errorResponse(unsigned status, unsigned version) {
    Response response(static_cast<http::status>(status), version);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    // A 204 response must not carry a body.
    if (status != 204)
        response.body() = std::to_string(status) + " " +
                          std::string(http::obsolete_reason(static_cast<http::status>(status))) +
                          "\n";
    return response;
}

nlohmann::json hostInfo(ResponderContext const& context) {
    nlohmann::json extensions = nlohmann::json::object();
    for (char const* supported : {"ACCESS", "VALUE", "RANGE", "DESCRIPTION", "CLIPMODE", "LISTEN",
                                  "PATH_ADDED", "PATH_REMOVED", "PATH_CHANGED", "DIALWIRE_STATUS"})
        extensions[supported] = true;
    for (char const* unsupported :
         {"TAGS", "EXTENDED_TYPE", "UNIT", "CRITICAL", "OVERLOADS", "HTML", "PATH_RENAMED"})
        extensions[unsupported] = false;
    nlohmann::json info = nlohmann::json::object();
    info["NAME"] = context.info.name;
    info["OSC_IP"] = context.info.oscIp == "0.0.0.0" && !context.localAddress.empty()
                         ? context.localAddress
                         : context.info.oscIp;
    info["OSC_PORT"] = context.info.oscPort;
    info["OSC_TRANSPORT"] = "UDP";
    info["EXTENSIONS"] = std::move(extensions);
    return info;
}

nlohmann::json status(ResponderContext const& context) {
    nlohmann::json knobs = nlohmann::json::array();
    // The map is ordered by key, so the knobs are listed by ascending number.
    for (auto const& [number, knob] : context.knobs) {
        nlohmann::json entry = nlohmann::json::object();
        // Without numbering the key is still present, with a JSON null, as LED is below when the
        // tree holds no value.
        entry["NUMBER"] = context.tree.numbered() ? nlohmann::json(number) : nlohmann::json();
        entry["PATH"] = context.tree.knobPath(number);
        entry["CONNECTED"] = knob.connected;
        entry["PRODUCT"] = knob.product;
        entry["SERIAL"] = knob.serial;
        entry["NODE"] = knob.node;
        entry["PORT"] = knob.port;
        std::optional<double> const led = context.tree.led(number);
        entry["LED"] = led ? nlohmann::json(*led) : nlohmann::json();
        knobs.push_back(std::move(entry));
    }
    nlohmann::json result = nlohmann::json::object();
    result["VERSION"] = context.info.version;
    result["PREFIX"] = "/powermate";
    result["NUMBERED"] = context.tree.numbered();
    result["LISTEN"] = context.info.listen;
    result["DESTINATIONS"] = context.info.destinations;
    result["KNOBS"] = std::move(knobs);
    return result;
}

Response respond(Request const& request, ResponderContext const& context) {
    unsigned const version = request.version();
    if (request.method() != http::verb::get) {
        Response response = errorResponse(405, version);
        response.set(http::field::allow, "GET");
        return response;
    }
    std::string target(request.target().data(), request.target().size());
    // The fragment goes first, so that a question mark inside it does not start a query:
    // "/a#b?VALUE" asks for "/a" with no attribute.
    target = target.substr(0, target.find('#'));
    std::string::size_type const question = target.find('?');
    std::string const query = question == std::string::npos ? "" : target.substr(question + 1);
    // The path is split off before it is decoded, so "%3F" stays a character of the path. The
    // query is compared undecoded.
    std::optional<std::string> const path = percentDecoded(target.substr(0, question));
    if (!path || path->empty() || (*path)[0] != '/')
        return errorResponse(400, version);

    // These two come before the node lookup, so they work even on a path that has no node; the
    // path must still be well formed.
    if (query == "HOST_INFO")
        return json(hostInfo(context), version);
    if (query == "DIALWIRE_STATUS")
        return json(status(context), version);

    AddressTree::Node const* const node = context.tree.find(*path);
    if (!node)
        return errorResponse(404, version);
    if (query.empty()) {
        if (node->fullPath == "/" && wantsHtml(request)) {
            Response response(http::status::ok, version);
            response.set(http::field::content_type, "text/html; charset=utf-8");
            response.body() = pageHtml();
            return response;
        }
        return json(AddressTree::describe(*node), version);
    }
    // Must precede attribute(), because a node that cannot be read is answered with an empty 204
    // and not with a JSON body.
    if (query == "VALUE" && !(node->access & AddressTree::kRead))
        return errorResponse(204, version);
    std::optional<nlohmann::json> const attribute = AddressTree::attribute(*node, query);
    if (!attribute)
        return errorResponse(400, version);
    return json(*attribute, version);
}

bool originAllowed(Request const& request, unsigned short port) {
    auto const origin = request.find(http::field::origin);
    if (origin == request.end())
        return true;
    std::string const given = lowered(origin->value());
    char const scheme[] = "http://";
    return given.rfind(scheme, 0) == 0 && ownAuthority(given.substr(sizeof scheme - 1), port);
}

bool hostAllowed(Request const& request, unsigned short port) {
    // Only the presence of Origin matters here, not its value: it turns on the check of Host, and
    // a request with Origin but no Host is refused.
    if (request.find(http::field::origin) == request.end())
        return true;
    auto const host = request.find(http::field::host);
    return host != request.end() && ownAuthority(lowered(host->value()), port);
}

} // namespace dialwire::oscquery

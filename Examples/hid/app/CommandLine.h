#pragma once

#include "bridge/OutputOptions.h"
#include "driver/LedFollows.h"
#include "osc/SocketAddress.h"

#include "base/LogLevel.h"

#include <cstddef>
#include <string>
#include <vector>

namespace dialwire {

/// A UDP endpoint as given on the command line. `host` is the text given (an
/// IPv4 address, an IPv6 address without its brackets, or a name); `address`
/// is the address with the port once known (at once for a numeric address,
/// after resolve() for a name; empty before).
struct Endpoint {
    std::string host;
    SocketAddress address;
    unsigned short port = 0;
    bool resolved = false;

    /// "a.b.c.d:port" or "[v6]:port", followed by " (host)" when the host was
    /// a name; "host:port" while a name is not resolved.
    std::string text() const;
    /// Whether the address is in 127.0.0.0/8 or is ::1.
    bool isLoopback() const;
};

/// What the command line asks for. Parsing is pure: it reads only its
/// arguments (no name lookup, no socket, no output), so that every case can be
/// checked in a table; resolve() looks up the names afterwards.
struct CommandLine {
    enum class Action { Run, Help, Version, Error, List };

    static constexpr unsigned short kSendPort = 8000;
    static constexpr unsigned short kListenPort = 7999;

    Action action = Action::Run;
    /// Where every bundle and message goes, in the order given; 127.0.0.1:8000
    /// unless --send was given.
    std::vector<Endpoint> destinations;
    /// Where commands are taken; 127.0.0.1:7999 unless --listen was given.
    Endpoint listen;
    /// --device: an event node (a path or a link to one) or a serial number;
    /// empty for the first PowerMate.
    std::string device;
    /// --all: every PowerMate is used, knob N under /powermate/N.
    bool all = false;
    base::TLogLevel level = base::logINFO;
    /// --led-follows: what each knob's LED shows by itself; nothing by default.
    powermate::LedFollows ledFollows = powermate::LedFollows::Nothing;
    /// --oscquery[=[ADDRESS:]PORT]: an OSCQuery server (HTTP and WebSocket)
    /// runs at oscQueryEndpoint: the listen address unless ADDRESS is given,
    /// and port 0 (one the system picks) unless PORT is.
    bool oscQuery = false;
    Endpoint oscQueryEndpoint;
    /// Cleared by --no-announce: the OSCQuery server is not announced over
    /// Zeroconf.
    bool announce = true;
    /// --prefix, --messages, --button-type, --press-turn: the form of the
    /// output.
    OutputOptions output;
    /// --ttl: the hop limit of datagrams to a multicast group (1 to 255).
    int multicastTtl = 1;
    /// With Action::Error: what was wrong, one sentence without the program's
    /// name ("unknown option '--port'").
    std::string error;

    /// Whether the endpoints are the defaults (the banner keeps its old text).
    bool defaultEndpoints() const;

    /// How many destinations the banner names at most.
    static constexpr std::size_t kBannerDestinations = 5;
    /// The banner's last record: "Ready to output on port 8000, listen on
    /// port: 7999." with the defaults, otherwise the destinations and the
    /// listen address; of more than kBannerDestinations, the first
    /// kBannerDestinations - 1 are named and the rest counted ("and 6 more").
    std::string readyMessage() const;
    /// The WARNING for a listen address that is not loopback; empty for one
    /// that is.
    std::string listenWarning() const;
    /// The ERROR record that follows oscpack's "unable to bind udp socket":
    /// the endpoint, the likely cause and how to choose another.
    std::string bindFailureMessage() const;
    /// The WARNINGs for endpoints that are likely mistakes (each may be
    /// meant): a destination given twice, a destination that is dialwire's
    /// own command port on this machine. One text each, in order.
    std::vector<std::string> endpointWarnings() const;
};

/// Parses dialwire's arguments (argv[0] is the program) with getopt_long.
/// Thread-unsafe: getopt's state is global (it is reset on every call).
CommandLine parseCommandLine(int argc, char* const argv[]);

/// Looks up every endpoint given by name (see lookUpEndpoint). A destination
/// whose name does not resolve is left unresolved, its reason in `reasons`
/// (one entry per destination, "" for those resolved), for the tool to try
/// again later. A listen or OSCQuery address that does not resolve sets the
/// action to Error with the reason and returns false (nothing can be bound).
bool resolve(CommandLine& commandLine, std::vector<std::string>* reasons = nullptr);

/// Looks `host` up (IPv4 and IPv6) and picks one address with `port`: the
/// first IPv4 address if there is one, as most OSC programs bind IPv4 only
/// (`localhost` goes to 127.0.0.1, not ::1), otherwise the first IPv6 one.
/// Returns "" and sets `address`, or the resolver's reason. Blocks for as long
/// as the look-up takes; thread-safe.
std::string lookUpEndpoint(std::string const& host, unsigned short port, SocketAddress& address);

/// The rule of lookUpEndpoint over the addresses a resolver gave, in its
/// order: the first IPv4 one, else the first IPv6 one, else an empty one.
SocketAddress chooseAddress(std::vector<SocketAddress> const& found);

/// The usage text of --help, ending with a newline.
std::string usageText();

/// The line printed for bad usage: "dialwire: <error>. Try 'dialwire --help'."
std::string usageErrorLine(std::string const& error);

} // namespace dialwire

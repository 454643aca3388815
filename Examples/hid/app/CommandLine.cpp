/*
 * Turns the argument vector into a CommandLine: it checks each option's syntax and range, fills in
 * defaults, and composes the messages about the resulting endpoints. parseCommandLine() does no
 * name lookups; a host given as a name leaves its Endpoint unresolved, and resolve() looks it up
 * afterwards. Errors travel as strings, with an empty string meaning success, until failed() or
 * resolve() stores one in the CommandLine and sets its action to Error. The messages and warnings
 * compare addresses, so they are meant for the state after resolve(). getopt's global variables
 * are used, so two threads must not parse at once.
 */
#include "app/CommandLine.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace dialwire {

namespace {

// The number has the first octet in its highest byte: 0x7F is 127.
unsigned long const kLoopback = 0x7F000001; // 127.0.0.1

// Marks the endpoint resolved right away, so the defaults need no lookup in resolve().
Endpoint loopback(unsigned short port) {
    Endpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.address = SocketAddress::ipv4(kLoopback, port);
    endpoint.port = port;
    endpoint.resolved = true;
    return endpoint;
}

std::string quoted(std::string const& text) {
    return "'" + text + "'";
}

/// A port: decimal digits only, 1 to 65535. Returns an error or "".
std::string parsePort(std::string const& text, unsigned short& port) {
    // A sign, a space or a trailing letter is refused here, so the loop below can subtract '0'
    // from each character without a further test.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return "the port " + quoted(text) + " is not a number";
    // Stopping as soon as the value passes 65535 keeps a long digit string from overflowing:
    // 99999999 stops at its fifth digit, with the value 99999. Leading zeros are harmless, so 0080
    // is 80.
    unsigned long value = 0;
    for (char const digit : text)
        if ((value = value * 10 + static_cast<unsigned long>(digit - '0')) > 65535)
            break;
    if (value == 0 || value > 65535)
        return "the port " + text + " is out of range (1 to 65535)";
    // Written on success alone; after an error the caller's port is unchanged.
    port = static_cast<unsigned short>(value);
    return "";
}

/// HOST:PORT, or [HOST:]PORT when `hostOptional` (the host is then 127.0.0.1).
/// HOST is an IPv4 address, an IPv6 address in brackets, or a name.
/// Returns an error naming the option and its value, or "".
std::string parseEndpoint(char const* option, std::string const& value, bool hostOptional,
                          Endpoint& endpoint) {
    std::string const given = std::string(option) + " " + quoted(value);
    // The last colon separates the port, so [::1]:8000 splits into [::1] and 8000. Without a colon
    // the whole value is taken as the port and the host stays empty.
    std::string::size_type const colon = value.rfind(':');
    std::string host = colon == std::string::npos ? "" : value.substr(0, colon);
    std::string const portText = colon == std::string::npos ? value : value.substr(colon + 1);
    bool const bracketed = !host.empty() && host.front() == '[';
    if (bracketed) {
        // The size test refuses an empty pair of brackets. The port 1 passed to numeric() is a
        // filler, since the real one has not been parsed yet and just the family matters here.
        if (host.back() != ']' || host.size() < 3 ||
            SocketAddress::numeric(host.substr(1, host.size() - 2), 1).family() != AF_INET6)
            return given + ": expected an IPv6 address in brackets, as in [::1]:PORT";
        // The host is stored without its brackets, the form numeric() is given both here and
        // below.
        host = host.substr(1, host.size() - 2);
    } else if (host.find_first_of(":[]") != std::string::npos) {
        // The split at the last colon leaves colons in the host of an unbracketed IPv6 address:
        // ::1 gives the host ':' and the port 1. Testing this before the missing-port check gives
        // such a value the hint about brackets.
        return given + ": an IPv6 address goes in brackets, as in [::1]:PORT";
    }
    if (colon == std::string::npos && !hostOptional)
        return given + ": expected HOST:PORT";
    // An optional host may be left out together with its colon, but ':8000' is an error even for
    // --listen.
    if (colon != std::string::npos && host.empty())
        return given + ": the host is missing before ':'";
    std::string const portError = parsePort(portText, endpoint.port);
    if (!portError.empty())
        return given + ": " + portError;
    // From here on nothing fails. A name yields an empty address and so stays unresolved, which is
    // what tells resolveEndpoint() to look it up; a numeric address is finished here.
    endpoint.host = host.empty() ? "127.0.0.1" : host;
    endpoint.address = SocketAddress::numeric(endpoint.host, endpoint.port);
    endpoint.resolved = !endpoint.address.empty();
    return "";
}

/// Whether two endpoints are the same: by address once both are known,
/// otherwise by the text given.
bool sameEndpoint(Endpoint const& a, Endpoint const& b) {
    if (a.resolved && b.resolved)
        return a.address == b.address;
    return a.host == b.host && a.port == b.port;
}

/// The value getopt_long gives for --list, which has no short option.
int const kLongOnlyList = 0x100;

// Long options without a short form.
int const kOscQueryOption = 257;
// The values of long-only options lie above 255, so they cannot collide with the character of a
// short option in parseCommandLine()'s switch.
int const kNoAnnounceOption = 258;

// The output options, long only as well.
enum LongOnly : int {
    // The enumerators count up from 300, clear of the values 256 to 258 used above. A new one
    // appended at the end gets a free value by itself.
    kPrefixOption = 300,
    kMessagesOption,
    kButtonTypeOption,
    kPressTurnOption,
    kResolutionOption,
    kAccelerationOption,
    kExactCyclicOption,
    kMaxRateOption,
    kTtlOption,
};

// One option a line, so that options can be added one line each.
// clang-format off
option const kOptions[] = {
    {"send", required_argument, nullptr, 's'},
    {"listen", required_argument, nullptr, 'l'},
    {"device", required_argument, nullptr, 'd'},
    {"all", no_argument, nullptr, 'a'},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"list", no_argument, nullptr, kLongOnlyList},
    {"led-follows", required_argument, nullptr, 'F'},
    {"oscquery", optional_argument, nullptr, kOscQueryOption},
    {"no-announce", no_argument, nullptr, kNoAnnounceOption},
    {"prefix", required_argument, nullptr, kPrefixOption},
    {"messages", no_argument, nullptr, kMessagesOption},
    {"button-type", required_argument, nullptr, kButtonTypeOption},
    {"press-turn", no_argument, nullptr, kPressTurnOption},
    {"resolution", required_argument, nullptr, kResolutionOption},
    {"acceleration", no_argument, nullptr, kAccelerationOption},
    {"exact-cyclic", no_argument, nullptr, kExactCyclicOption},
    {"max-rate", required_argument, nullptr, kMaxRateOption},
    {"ttl", required_argument, nullptr, kTtlOption},
    {nullptr, 0, nullptr, 0},
};
// clang-format on

/// The option as the user wrote it, for messages.
std::string optionName(int letter) {
    // Searches the table by value, so an option typed in its short form is reported by its long
    // one: 's' gives --send. The fallback below serves a letter that the table does not have.
    for (option const* o = kOptions; o->name; ++o)
        if (o->val == letter)
            return std::string("--") + o->name;
    return std::string("-") + static_cast<char>(letter);
}

/// --oscquery's value, if `given`: PORT or ADDRESS:PORT. Without ADDRESS the
/// endpoint is left without a host, for the listen address to fill in.
std::string parseOscQuery(bool given, std::string const& value, Endpoint& endpoint) {
    if (!given)
        return "";
    // A value without a colon can be just a port. The host is left empty on purpose:
    // parseCommandLine() takes that as the sign to use the listen address.
    if (value.find(':') == std::string::npos) {
        std::string const error = parsePort(value, endpoint.port);
        return error.empty() ? "" : "--oscquery " + quoted(value) + ": " + error;
    }
    std::string const error = parseEndpoint("--oscquery", value, false, endpoint);
    // Catches an IPv6 address written out as such. What family a name has is known after its
    // lookup, so resolve() repeats this test.
    if (error.empty() && endpoint.address.family() == AF_INET6)
        return "--oscquery " + quoted(value) +
               ": IPv6 addresses are not supported, give an IPv4 address or a name";
    return error;
}

/// The error for what getopt_long refused: `given` is the argument it was
/// reading, `letter` its optopt.
std::string unknownOption(std::string const& given, int letter) {
    // For a short option the letter is reported rather than the argument, because several can
    // share one: in -vx just x is unknown.
    if (given.compare(0, 2, "--") != 0)
        return "unknown option " + quoted(std::string("-") + static_cast<char>(letter));
    // getopt_long leaves the option's value in optopt in this case and 0 for a long name it does
    // not know or finds ambiguous. So --all=1 arrives with 'a' and is reported as --all.
    if (letter != 0) // a known long option that takes no value was given one
        return "option " + optionName(letter) + " takes no value";
    // Cuts the name out between the dashes and any '='. For --li=x the '=' is at 4, so two
    // characters are taken; without '=' the count is huge and substr() stops at the end of the
    // text.
    std::string const name = given.substr(2, given.find('=') - 2);
    // getopt_long accepts a shortened long name when it fits one option, so two or more matches
    // here mean an ambiguity: --li collects '--listen or --list'. The ' or ' in the collected text
    // is what tells the two cases apart.
    std::string matches;
    for (option const* o = kOptions; o->name; ++o)
        if (std::strncmp(o->name, name.c_str(), name.size()) == 0)
            matches += (matches.empty() ? "--" : " or --") + std::string(o->name);
    if (matches.find(" or ") != std::string::npos)
        return "ambiguous option " + quoted(given) + " (" + matches + ")";
    return "unknown option " + quoted(given);
}

// Takes the command line by value and returns it with the error added, so the settings parsed
// before the error, such as the log level, are kept.
CommandLine failed(CommandLine commandLine, std::string const& error) {
    commandLine.action = CommandLine::Action::Error;
    commandLine.error = error;
    return commandLine;
}

} // namespace

// An unresolved endpoint has just the name and port it was given. A resolved one shows the
// address, followed by the name in parentheses if the user gave something other than the address's
// own text.
std::string Endpoint::text() const {
    if (!resolved)
        return host + ":" + std::to_string(port);
    std::string text = address.text();
    if (host != address.host())
        text += " (" + host + ")";
    return text;
}

bool Endpoint::isLoopback() const {
    return address.isLoopback();
}

// Compares addresses, not what was typed: giving the default values explicitly, or through a name
// that resolved to them, counts as default too. The size test comes first because it guards the
// access to the first destination.
bool CommandLine::defaultEndpoints() const {
    return destinations.size() == 1 &&
           destinations[0].address == SocketAddress::ipv4(kLoopback, kSendPort) &&
           listen.address == SocketAddress::ipv4(kLoopback, kListenPort);
}

std::string CommandLine::readyMessage() const {
    // The ports are spelled out in this sentence, so it has to change together with kSendPort and
    // kListenPort.
    if (defaultEndpoints())
        return "Ready to output on port 8000, listen on port: 7999.";
    // Past kBannerDestinations the first few are named and the rest counted,
    // so that the banner stays a line to read.
    std::size_t const named =
        destinations.size() > kBannerDestinations ? kBannerDestinations - 1 : destinations.size();
    // One destination beyond the limit already leaves two unnamed, because one name fewer than the
    // limit is shown; the count is thus at least 2. With a limit of 4, for example, five
    // destinations would give three names and 'and 2 more'.
    std::string text = "Ready to output to ";
    // The first name gets no separator and the very last destination gets ' and ', giving 'A, B
    // and C'. When the list is cut short the last destination is not reached, so the ' and ' is
    // left for the count.
    for (std::size_t i = 0; i < named; ++i)
        text += (i == 0                         ? ""
                 : i + 1 == destinations.size() ? " and "
                                                : ", ") +
                destinations[i].text();
    if (named < destinations.size())
        text += " and " + std::to_string(destinations.size() - named) + " more";
    return text + ", listen on " + listen.text() + ".";
}

// An empty result means there is nothing to warn about. The test uses the address, so a --listen
// name has to be resolved before this is called.
std::string CommandLine::listenWarning() const {
    if (listen.isLoopback())
        return std::string();
    return "Listening on " + listen.text() +
           ", not on loopback: anyone who can reach this address can set the LED and reset "
           "the rotation.";
}

std::string CommandLine::bindFailureMessage() const {
    std::string const port = std::to_string(listen.port);
    std::string text = "Cannot take commands at " + listen.text() +
                       ": the port is in use, most likely by another dialwire (as a service: "
                       "'systemctl --user stop dialwire') or by another program ('ss -ulpn "
                       "sport = :" +
                       port + "' shows which)";
    // Added for other addresses alone, where a mistyped or foreign address is a plausible second
    // cause of the failed bind.
    if (!listen.isLoopback())
        text += ", or the address is not one of this machine's";
    return text + ". Choose another port with --listen PORT (and send the commands there).";
}

std::vector<std::string> CommandLine::endpointWarnings() const {
    std::vector<std::string> warnings;
    // Compares each destination with those before it, so the first of a group of equals gets no
    // warning and each repeat gets one: A, B, A, A warns twice.
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        Endpoint const& d = destinations[i];
        bool earlier = false;
        for (std::size_t j = 0; j < i && !earlier; ++j)
            earlier = sameEndpoint(destinations[j], d);
        if (earlier)
            warnings.push_back("The destination " + d.text() +
                               " is given more than once: it gets every packet that often.");
        // A socket bound to 0.0.0.0 also takes what is sent to a loopback
        // address.
        bool const ownPort = d.resolved && d.port == listen.port &&
                             (d.address == listen.address ||
                              (d.isLoopback() && (listen.address.isAny() || listen.isLoopback()) &&
                               (d.address.family() == listen.address.family() ||
                                (listen.address.family() == AF_INET6 && listen.address.isAny()))));
        if (ownPort && !earlier)
            warnings.push_back("The destination " + d.text() +
                               " is dialwire's own command port: what it sends comes back to "
                               "it as commands.");
    }
    return warnings;
}

CommandLine parseCommandLine(int argc, char* const argv[]) {
    CommandLine result;
    // The listen default is set before parsing and overwritten by --listen, which is why a
    // separate flag has to record whether the option was given.
    result.listen = loopback(CommandLine::kListenPort);
    bool listenGiven = false;
    bool prefixGiven = false;
    bool help = false;
    bool version = false;
    bool list = false;

    // A leading '+' stops at the first non-option, ':' reports a missing
    // value apart from an unknown option; optind 0 resets getopt entirely.
    opterr = 0;
    optind = 0;
    for (;;) {
        // Remembers which argument this round reads, because getopt_long may have moved optind
        // past it by the time unknownOption() needs its text. In the first round optind is still 0
        // while reading starts at argument 1.
        int const previous = optind == 0 ? 1 : optind;
        // F is missing from the short options, so --led-follows has no short form although its
        // value in the table is a letter.
        int const letter = getopt_long(argc, argv, "+:s:l:d:avqhV", kOptions, nullptr);
        if (letter == -1)
            break;
        // An absent value and an empty one look the same from here on; the --oscquery case, where
        // they differ, asks optarg itself.
        std::string const value = optarg ? optarg : "";
        switch (letter) {
        case 's': {
            Endpoint destination;
            std::string const error = parseEndpoint("--send", value, false, destination);
            if (!error.empty())
                return failed(result, error);
            result.destinations.push_back(destination);
            break;
        }
        case 'l': {
            if (listenGiven)
                return failed(result, "--listen may be given only once");
            listenGiven = true;
            std::string const error = parseEndpoint("--listen", value, true, result.listen);
            if (!error.empty())
                return failed(result, error);
            break;
        }
        case 'd':
            // A non-empty device doubles as the mark that the option was given. That works because
            // an empty value is refused just below.
            if (!result.device.empty())
                return failed(result, "--device may be given only once");
            if (value.empty())
                return failed(result, "--device needs a device node or a serial number");
            result.device = value;
            break;
        case 'a':
            result.all = true;
            break;
        case 'v':
            // Shares one field with --quiet, so the later of the two options wins.
            result.level = base::logDEBUG;
            break;
        case 'q':
            result.level = base::logWARNING;
            break;
        case 'h':
            // Only noted for now: parsing goes on, so a bad option after --help is still reported
            // as an error instead of printing the help.
            help = true;
            break;
        case 'V':
            version = true;
            break;
        case kLongOnlyList:
            list = true;
            break;
        case 'F':
            // Repeating this option is allowed, and the last value counts.
            if (value == "bounded")
                result.ledFollows = powermate::LedFollows::Bounded;
            else if (value == "cyclic")
                result.ledFollows = powermate::LedFollows::Cyclic;
            else if (value == "button")
                result.ledFollows = powermate::LedFollows::Button;
            else
                return failed(result, "--led-follows " + quoted(value) +
                                          ": expected bounded, cyclic or button");
            break;
        case kOscQueryOption: {
            if (result.oscQuery)
                return failed(result, "--oscquery may be given only once");
            result.oscQuery = true;
            // A bare --oscquery passes no value and keeps the endpoint's initial port. With
            // --oscquery= the value is present but empty, and parsePort() refuses it.
            std::string const error =
                parseOscQuery(optarg != nullptr, value, result.oscQueryEndpoint);
            if (!error.empty())
                return failed(result, error);
            break;
        }
        case kNoAnnounceOption:
            result.announce = false;
            break;
        case kPrefixOption:
            if (prefixGiven)
                return failed(result, "--prefix may be given only once");
            prefixGiven = true;
            // The syntax is tested before the length, so a prefix that is both malformed and too
            // long is reported as malformed.
            if (!OutputOptions::isValidPrefix(value))
                return failed(result, "--prefix " + quoted(value) +
                                          ": not an OSC address prefix (it begins with '/', "
                                          "does not end with '/', and has no space and none "
                                          "of #*,?[]{})");
            // Every message of the largest bundle must fit one packet.
            if (value.size() > OutputOptions::kMaxPrefixLength)
                return failed(result, "--prefix: longer than " +
                                          std::to_string(OutputOptions::kMaxPrefixLength) +
                                          " characters");
            result.output.prefix = value;
            break;
        case kMessagesOption:
            result.output.messages = true;
            break;
        case kButtonTypeOption:
            if (value == "bool")
                result.output.buttonType = OutputOptions::ButtonType::Bool;
            else if (value == "int")
                result.output.buttonType = OutputOptions::ButtonType::Int;
            else if (value == "float")
                result.output.buttonType = OutputOptions::ButtonType::Float;
            else
                return failed(result,
                              "--button-type " + quoted(value) + ": expected bool, int or float");
            break;
        case kPressTurnOption:
            result.output.pressTurn = true;
            break;
        case kResolutionOption: {
            // The order of the tests matters: with digits only and at most 7 of them, std::stoul()
            // can neither throw nor exceed 9999999. That also makes the later cast to 32 bits
            // lossless. Leading zeros count as digits, so an eight-character 00000100 is refused.
            unsigned long steps = 0;
            if (value.empty() || value.size() > 7 ||
                value.find_first_not_of("0123456789") != std::string::npos ||
                (steps = std::stoul(value)) < 1 ||
                steps > static_cast<unsigned long>(powermate::Turning::kMaxResolution))
                return failed(result, "--resolution " + quoted(value) +
                                          ": expected a whole number of steps from 1 to " +
                                          std::to_string(powermate::Turning::kMaxResolution));
            result.output.turning.resolution = static_cast<hid::int32_t>(steps);
            break;
        }
        case kAccelerationOption:
            result.output.turning.acceleration = true;
            break;
        case kExactCyclicOption:
            result.output.turning.exactCyclic = true;
            break;
        case kMaxRateOption:
            // The length limit bounds what std::stoul() sees, and the range test does the rest:
            // 1001 has four digits and passes the first but not the second.
            if (value.empty() || value.size() > 4 ||
                value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(value) < 1 || std::stoul(value) > 1000)
                return failed(result, "--max-rate " + quoted(value) +
                                          ": expected a whole number of bundles per second from "
                                          "1 to 1000");
            result.output.maxRate = static_cast<unsigned>(std::stoul(value));
            break;
        case kTtlOption:
            // There is no lower bound to test, as 0 is a valid value and a minus sign fails the
            // digit test. Three digits still allow 256 to 999, which the last condition refuses.
            if (value.empty() || value.size() > 3 ||
                value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(value) > 255)
                return failed(result, "--ttl " + quoted(value) +
                                          ": expected a number of hops from 0 to 255");
            result.multicastTtl = static_cast<int>(std::stoul(value));
            break;
        case ':':
            // optopt holds the value of the option that lacks its argument, so a trailing -s is
            // reported as --send.
            return failed(result, "option " + optionName(optopt) + " needs a value");
        default:
            return failed(result, unknownOption(argv[previous], optopt));
        }
    }
    // Parsing stops at the first argument that is not an option, so anything left over is an
    // error, including valid options that follow it.
    if (optind < argc)
        return failed(result, "unexpected argument " + quoted(argv[optind]));
    if (result.all && !result.device.empty())
        return failed(result, "--all and --device cannot be given together (--all uses every "
                              "PowerMate)");
    // Added after parsing rather than before it, so that the first --send replaces the default
    // destination instead of joining it.
    if (result.destinations.empty())
        result.destinations.push_back(loopback(CommandLine::kSendPort));
    // An empty host means that --oscquery named no address.
    if (result.oscQuery && result.oscQueryEndpoint.host.empty()) {
        unsigned short const port = result.oscQueryEndpoint.port;
        result.oscQueryEndpoint = result.listen;
        result.oscQueryEndpoint.port = port;
        result.oscQueryEndpoint.address = SocketAddress::numeric(result.listen.host, port);
    }
    // With several of these given, help comes before version and version before list, whatever
    // their order on the command line.
    if (help)
        result.action = CommandLine::Action::Help;
    else if (version)
        result.action = CommandLine::Action::Version;
    else if (list)
        result.action = CommandLine::Action::List;
    return result;
}

SocketAddress chooseAddress(std::vector<SocketAddress> const& found) {
    for (int const family : {AF_INET, AF_INET6})
        for (SocketAddress const& address : found)
            if (address.family() == family)
                return address;
    return SocketAddress();
}

// Returns the reason for a failure, or an empty string with the result in address, which is left
// alone on failure. The call can block for as long as the system's resolver takes.
std::string lookUpEndpoint(std::string const& host, unsigned short port, SocketAddress& address) {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo() from listing the same address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    std::string const service = std::to_string(port);
    addrinfo* found = nullptr;
    int const rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    // With EAI_SYSTEM the real cause is in errno, which is read at once, before another call can
    // change it.
    if (rc != 0)
        return rc == EAI_SYSTEM ? std::string(std::strerror(errno)) : gai_strerror(rc);
    std::vector<SocketAddress> addresses;
    for (addrinfo const* a = found; a; a = a->ai_next)
        addresses.push_back(SocketAddress::of(a->ai_addr, a->ai_addrlen));
    // Released before the check below, so that the early return does not leak the list.
    freeaddrinfo(found);
    SocketAddress const chosen = chooseAddress(addresses);
    if (chosen.empty())
        return "no IPv4 or IPv6 address";
    address = chosen;
    return "";
}

namespace {

bool resolveEndpoint(char const* option, Endpoint& endpoint, std::string& error) {
    // Makes repeated calls cheap: numeric addresses and names already found are not looked up
    // again.
    if (endpoint.resolved)
        return true;
    std::string const reason = lookUpEndpoint(endpoint.host, endpoint.port, endpoint.address);
    if (!reason.empty()) {
        error = std::string(option) + " " + quoted(endpoint.host) +
                ": the name does not resolve (" + reason + ")";
        return false;
    }
    // Set after a successful lookup and not before, so an endpoint that failed stays eligible for
    // another try.
    endpoint.resolved = true;
    return true;
}

} // namespace

// The listen and OSCQuery addresses must resolve, and the first of them to fail decides the error.
// Destinations may fail without changing the result.
bool resolve(CommandLine& commandLine, std::vector<std::string>* reasons) {
    std::string error;
    bool ok = resolveEndpoint("--listen", commandLine.listen, error);
    if (ok && commandLine.oscQuery)
        ok = resolveEndpoint("--oscquery", commandLine.oscQueryEndpoint, error);
    // Applies to a name that led to an IPv6 address and to an IPv6 address taken over from
    // --listen, neither of which parseOscQuery() could see.
    if (ok && commandLine.oscQuery && commandLine.oscQueryEndpoint.address.family() == AF_INET6) {
        error = "--oscquery: IPv6 addresses are not supported, give an IPv4 address or a name";
        ok = false;
    }
    // The list is rebuilt on each call with one entry per destination in the same order, empty for
    // a resolved one, so an index into it fits destinations as well. It is filled even if the
    // listen address failed.
    if (reasons)
        reasons->clear();
    for (Endpoint& destination : commandLine.destinations) {
        std::string reason;
        // The result is deliberately not added to ok: a receiver whose name is unknown for now
        // does not stop the start, and its endpoint stays unresolved.
        resolveEndpoint("--send", destination, reason);
        if (reasons)
            reasons->push_back(reason);
    }
    if (!ok) {
        commandLine.action = CommandLine::Action::Error;
        commandLine.error = error;
    }
    return ok;
}

// The defaults and limits in this text are literals, apart from the constants and tests that
// parseCommandLine() uses. Changing an option, a default port or a range such as 1 to 1000 means
// changing it here as well.
std::string usageText() {
    return "Usage: dialwire [OPTION]...\n"
           "Turn a Griffin PowerMate knob into Open Sound Control over UDP.\n"
           "\n"
           "  -s, --send HOST:PORT    send the OSC to HOST:PORT (default 127.0.0.1:8000);\n"
           "                          repeat it to send everything to several places.\n"
           "                          HOST is an IPv4 address (a broadcast address works),\n"
           "                          an IPv6 address in brackets ([::1]:8000) or a name,\n"
           "                          looked up at start (IPv4 first: localhost goes to\n"
           "                          127.0.0.1) and again later while it does not resolve\n"
           "  -l, --listen [ADDRESS:]PORT\n"
           "                          take LED and rotation-reset commands at ADDRESS:PORT\n"
           "                          (default 127.0.0.1:7999; ADDRESS 127.0.0.1 if left\n"
           "                          out; [::1]:PORT for IPv6, [::]:PORT every address\n"
           "                          over IPv6 and IPv4); any other address lets everyone\n"
           "                          who can reach it set the LED and reset the rotation\n"
           "  -d, --device SPEC       use only the knob whose event node is SPEC (a path,\n"
           "                          or a link such as /dev/input/by-id/...) or whose\n"
           "                          serial number is SPEC (default: the first PowerMate)\n"
           "  -a, --all               use every PowerMate at once: knob N (numbered from 1\n"
           "                          as this run first uses it, the same again when it\n"
           "                          comes back) sends and takes /powermate/N/...;\n"
           "                          /powermate/led and /powermate/rotation/reset go to\n"
           "                          every knob\n"
           "      --led-follows VALUE the LED shows VALUE by itself: bounded or cyclic (the\n"
           "                          rotation as the brightness, -1.0 or 0.0 off, 1.0 full)\n"
           "                          or button (on while pressed); an LED command shows\n"
           "                          until the value changes next\n"
           "      --oscquery[=[ADDRESS:]PORT]\n"
           "                          also serve the OSC address space over OSCQuery\n"
           "                          (HTTP with JSON, and a WebSocket for live values\n"
           "                          and commands) at ADDRESS:PORT (default: the listen\n"
           "                          address, a port the system picks; the URL is logged)\n"
           "                          and announce it over Zeroconf\n"
           "      --no-announce       with --oscquery: do not announce it over Zeroconf\n"
           "      --prefix /NAME      send and take /NAME/... instead of /powermate/...\n"
           "      --messages          send each message of a report as a datagram of its\n"
           "                          own instead of one bundle (for receivers that\n"
           "                          cannot read bundles)\n"
           "      --button-type TYPE  send the button as bool (T/F, the default), int\n"
           "                          (1/0) or float (1.0/0.0); Pd's [oscparse] needs int\n"
           "                          or float\n"
           "      --press-turn        a turn while the button is held goes to\n"
           "                          /powermate/pressed/increment and .../decrement, and\n"
           "                          makes no long press\n"
           "      --resolution N      N steps of the knob make 1.0 of rotation (default\n"
           "                          100); also the range of the bounded and cyclic ones\n"
           "      --acceleration      fast turns count more: a report of n steps counts\n"
           "                          n * min(n, 4) steps\n"
           "      --exact-cyclic      the cyclic rotation is the rotation modulo 1, never\n"
           "                          drifting from it (by default a turn past either end\n"
           "                          lands on the other end, the overshoot dropped)\n"
           "      --max-rate N        at most N bundles per second per knob (1 to 1000):\n"
           "                          turns in between are combined (the latest values,\n"
           "                          one increment or decrement), button changes go out\n"
           "                          at once, and the last state always goes out\n"
           "      --ttl N             the hops a datagram to a multicast group (such as\n"
           "                          --send 239.1.2.3:9000 or [ff05::1234]:9000) may\n"
           "                          take: 0 this machine only, 1 (the default) the\n"
           "                          local network\n"
           "  -v, --verbose           log DEBUG records too (dropped commands, other devices)\n"
           "  -q, --quiet             log only warnings and errors\n"
           "      --list              list the PowerMates plugged in now (node, serial,\n"
           "                          USB port, whether this user can open them, the\n"
           "                          number --all gives them) and exit\n"
           "  -h, --help              print this help and exit\n"
           "  -V, --version           print the version and exit\n"
           "\n"
           "Commands taken at the listen address (with --all also /powermate/N/...):\n"
           "  /powermate/led f 0.0-1.0 | i 0-255   the LED's brightness\n"
           "  /powermate/led/pulse f 0.0-1.0 | i 0-510\n"
           "                          pulse at this speed (0.5 or 255 normal, 0 stops)\n"
           "  /powermate/led/pulse/table i 0-2     the pulse's shape\n"
           "  /powermate/led/pulse/asleep T|F      pulse while the computer sleeps\n"
           "  /powermate/led/pulse/awake T|F       pulse while it is awake\n"
           "  /powermate/rotation/reset            the rotation back to 0\n"
           "Values out of range are clamped.\n"
           "\n"
           "Exit status: 0 after SIGINT, SIGTERM or SIGHUP, 1 when start-up fails (such\n"
           "as a port that is taken), 2 for bad usage. See dialwire(1).\n";
}

// Adds the full stop after the error, which is why the error texts above end without one.
std::string usageErrorLine(std::string const& error) {
    return "dialwire: " + error + ". Try 'dialwire --help'.";
}

} // namespace dialwire

// The command line: every option and every kind of bad usage, parsed without
// name lookups, sockets or output.
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <vector>

using namespace dialwire;

namespace {

// Builds the argument array that main() would get, so the tests can list just the options. args is
// taken by value because the program name is added to it and because the parser is handed writable
// characters.
CommandLine parse(std::vector<std::string> args) {
    // This has to come before the pointers are collected: inserting at the front moves the
    // strings, and pointers taken earlier would no longer point at the right text.
    args.insert(args.begin(), "dialwire");
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    // An argument array ends with a null pointer that the count leaves out. For parse({"-v"}) the
    // count is 2 and argv holds three entries.
    argv.push_back(nullptr);
    // args and argv end with this call, so whatever the tests read from the returned CommandLine
    // must not point into them.
    return parseCommandLine(static_cast<int>(args.size()), argv.data());
}

// Puts the endpoints on one line so that a table row can compare them as a single string. It uses
// host and port as parsed rather than text(), so the result doesn't depend on whether an address
// has been resolved. The destinations keep their order, which makes the order of --send part of
// what is checked.
std::string endpoints(CommandLine const& c) {
    std::string text;
    for (Endpoint const& d : c.destinations)
        text += d.host + ":" + std::to_string(d.port) + " ";
    return text + "listen " + c.listen.host + ":" + std::to_string(c.listen.port);
}

TEST(CommandLine, NoArgumentsAreTheDefaults) {
    CommandLine const c = parse({});
    EXPECT_EQ(CommandLine::Action::Run, c.action);
    EXPECT_EQ("127.0.0.1:8000 listen 127.0.0.1:7999", endpoints(c));
    // Goes with the short form of the banner below, which gives ports alone. Endpoints other than
    // the default ones are named in full.
    EXPECT_TRUE(c.defaultEndpoints());
    EXPECT_EQ("", c.device);
    EXPECT_EQ(base::logINFO, c.level);
    EXPECT_EQ("Ready to output on port 8000, listen on port: 7999.", c.readyMessage());
    // An empty string means there is nothing to warn about, here because the default listen
    // address is loopback.
    EXPECT_EQ("", c.listenWarning());
}

// The expected outcome of a command line that is accepted. args leaves out the program name, which
// parse() adds.
struct Good {
    std::vector<std::string> args;
    std::string endpoints;
    std::string device;
    base::TLogLevel level;
    CommandLine::Action action;
};

TEST(CommandLine, OptionsAreTaken) {
    using A = CommandLine::Action;
    std::string const byDefault = "127.0.0.1:8000 listen 127.0.0.1:7999";
    // The first --send replaces the default destination and later ones are appended, so two of
    // them give two destinations and not three. A bare port after -l keeps the host 127.0.0.1.
    // Help wins over Version even when it comes second, while between -v and -q the later one
    // wins. "--vers" is long enough to exclude --verbose; "--ver" is not and appears among the
    // errors below.
    std::vector<Good> const table = {
        {{"-s", "10.0.0.5:9000"}, "10.0.0.5:9000 listen 127.0.0.1:7999", "", base::logINFO, A::Run},
        {{"--send=10.0.0.5:9000", "--send", "studio.local:57120"},
         "10.0.0.5:9000 studio.local:57120 listen 127.0.0.1:7999",
         "",
         base::logINFO,
         A::Run},
        {{"-s", "192.168.1.255:8000"},
         "192.168.1.255:8000 listen 127.0.0.1:7999",
         "",
         base::logINFO,
         A::Run},
        {{"-l", "9001"}, "127.0.0.1:8000 listen 127.0.0.1:9001", "", base::logINFO, A::Run},
        {{"--listen", "0.0.0.0:65535"},
         "127.0.0.1:8000 listen 0.0.0.0:65535",
         "",
         base::logINFO,
         A::Run},
        {{"-d", "/dev/input/event7"}, byDefault, "/dev/input/event7", base::logINFO, A::Run},
        {{"--device=PM-1"}, byDefault, "PM-1", base::logINFO, A::Run},
        {{"-v"}, byDefault, "", base::logDEBUG, A::Run},
        {{"--quiet"}, byDefault, "", base::logWARNING, A::Run},
        {{"-vq"}, byDefault, "", base::logWARNING, A::Run}, // the last one counts
        {{"-h"}, byDefault, "", base::logINFO, A::Help},
        {{"--version", "--help"}, byDefault, "", base::logINFO, A::Help},
        {{"-V"}, byDefault, "", base::logINFO, A::Version},
        {{"--vers"}, byDefault, "", base::logINFO, A::Version}, // a unique abbreviation
    };
    for (Good const& g : table) {
        CommandLine const c = parse(g.args);
        std::string const name = ::testing::PrintToString(g.args);
        // The parser's own message is printed on failure, so a row that is wrongly rejected shows
        // why.
        EXPECT_EQ(g.action, c.action) << name << ": " << c.error;
        EXPECT_EQ(g.endpoints, endpoints(c)) << name;
        EXPECT_EQ(g.device, c.device) << name;
        EXPECT_EQ(g.level, c.level) << name;
    }
}

TEST(CommandLine, BadUsageNamesWhatWasWrong) {
    // The whole message is compared, so any change of wording in the parser has to be made in
    // these rows too.
    struct Bad {
        std::vector<std::string> args;
        std::string error;
    };
    // Messages use the long name even when the short option was given, and an unknown letter in a
    // cluster is named alone: "-vx" reports '-x'. A port of digits alone is a range error however
    // long it is, so twenty nines must not overflow on the way, whereas "-1" and "80x" are not
    // numbers. "::1:8000" is refused because without brackets the last colon could belong to the
    // address. "-h --nope" shows that reading goes on after -h, so an error outranks help.
    std::vector<Bad> const table = {
        {{"--port", "9000"}, "unknown option '--port'"},
        {{"-x"}, "unknown option '-x'"},
        {{"-vx"}, "unknown option '-x'"},
        {{"--ver"}, "ambiguous option '--ver' (--verbose or --version)"},
        {{"--help=yes"}, "option --help takes no value"},
        {{"extra"}, "unexpected argument 'extra'"},
        {{"-s"}, "option --send needs a value"},
        {{"--listen"}, "option --listen needs a value"},
        {{"-d"}, "option --device needs a value"},
        {{"--device="}, "--device needs a device node or a serial number"},
        {{"-s", "127.0.0.1"}, "--send '127.0.0.1': expected HOST:PORT"},
        {{"-s", "8000"}, "--send '8000': expected HOST:PORT"},
        {{"-s", ":8000"}, "--send ':8000': the host is missing before ':'"},
        {{"-s", "127.0.0.1:"}, "--send '127.0.0.1:': the port '' is not a number"},
        {{"-s", "127.0.0.1:80x"}, "--send '127.0.0.1:80x': the port '80x' is not a number"},
        {{"-s", "127.0.0.1:-1"}, "--send '127.0.0.1:-1': the port '-1' is not a number"},
        {{"-s", "127.0.0.1:0"}, "--send '127.0.0.1:0': the port 0 is out of range (1 to 65535)"},
        {{"-s", "127.0.0.1:65536"},
         "--send '127.0.0.1:65536': the port 65536 is out of range (1 to 65535)"},
        {{"-s", "127.0.0.1:99999999999999999999"},
         "--send '127.0.0.1:99999999999999999999': the port 99999999999999999999 is out of "
         "range (1 to 65535)"},
        {{"-s", "::1:8000"},
         "--send '::1:8000': an IPv6 address goes in brackets, as in [::1]:PORT"},
        {{"-s", "[::1:8000"},
         "--send '[::1:8000': expected an IPv6 address in brackets, as in [::1]:PORT"},
        {{"-s", "[]:8000"},
         "--send '[]:8000': expected an IPv6 address in brackets, as in [::1]:PORT"},
        {{"-s", "[host6.example]:8000"},
         "--send '[host6.example]:8000': expected an IPv6 address in brackets, as in [::1]:PORT"},
        {{"-s", "[127.0.0.1]:8000"},
         "--send '[127.0.0.1]:8000': expected an IPv6 address in brackets, as in [::1]:PORT"},
        {{"-s", "[::1]"}, "--send '[::1]': expected an IPv6 address in brackets, as in [::1]:PORT"},
        {{"-s", "[::1]:"}, "--send '[::1]:': the port '' is not a number"},
        {{"-l", "0"}, "--listen '0': the port 0 is out of range (1 to 65535)"},
        {{"-l", "[::1]"},
         "--listen '[::1]': expected an IPv6 address in brackets, as in [::1]:PORT"},
        {{"-l", "9000", "-l", "9001"}, "--listen may be given only once"},
        {{"-d", "a", "-d", "b"}, "--device may be given only once"},
        {{"-h", "--nope"}, "unknown option '--nope'"},
        {{"--list=yes"}, "option --list takes no value"},
        {{"--lis"}, "ambiguous option '--lis' (--listen or --list)"},
    };
    for (Bad const& b : table) {
        CommandLine const c = parse(b.args);
        EXPECT_EQ(CommandLine::Action::Error, c.action) << ::testing::PrintToString(b.args);
        EXPECT_EQ(b.error, c.error) << ::testing::PrintToString(b.args);
    }
}

// --list runs nothing else: the other options are read (and checked) but
// not used; --help and --version come first.
TEST(CommandLine, ListIsAnActionOfItsOwn) {
    // The last row mixes in a level and a destination to show that they don't turn the action back
    // into Run. "h:1" is well formed, and parsing does not look the name up.
    for (std::vector<std::string> const& args : std::vector<std::vector<std::string>>{
             {"--list"}, {"--list", "--all"}, {"-v", "--list", "-s", "h:1"}})
        EXPECT_EQ(CommandLine::Action::List, parse(args).action) << ::testing::PrintToString(args);
    EXPECT_EQ(CommandLine::Action::Help, parse({"--list", "-h"}).action);
    EXPECT_EQ(CommandLine::Action::Version, parse({"--list", "-V"}).action);
    // "nowhere" has no port, so the line fails although the list would not have used the
    // destination.
    EXPECT_EQ(CommandLine::Action::Error, parse({"--list", "-s", "nowhere"}).action);
    // The space after the name keeps "--listen" from matching, and the line break and indent
    // before it require the option to start a line of the help.
    EXPECT_NE(std::string::npos, usageText().find("\n      --list "));
}

TEST(CommandLine, AllUsesEveryKnobAndNamesNone) {
    EXPECT_FALSE(parse({}).all);
    // Covers the short form, the long form, a cluster with -v and the abbreviation "--al". The
    // last is accepted because no other option starts that way.
    for (std::vector<std::string> const& args :
         std::vector<std::vector<std::string>>{{"-a"}, {"--all"}, {"-av"}, {"--al", "-s", "h:1"}}) {
        CommandLine const c = parse(args);
        EXPECT_EQ(CommandLine::Action::Run, c.action) << ::testing::PrintToString(args);
        EXPECT_TRUE(c.all) << ::testing::PrintToString(args);
    }
    // Both orders are tried because the conflict can't be seen at the first of the two options.
    // The check has to hold whichever one is read last.
    for (std::vector<std::string> const& args :
         std::vector<std::vector<std::string>>{{"--all", "-d", "PM-1"}, {"-d", "PM-1", "-a"}}) {
        CommandLine const c = parse(args);
        EXPECT_EQ(CommandLine::Action::Error, c.action) << ::testing::PrintToString(args);
        EXPECT_EQ("--all and --device cannot be given together (--all uses every PowerMate)",
                  c.error);
    }
}

TEST(CommandLine, AResolvedNameAndAnUnresolvableOne) {
    // parse() leaves a name as it was written. resolve() is the separate step that looks it up and
    // fills in the address, so it has to run before text() can show a number for localhost.
    CommandLine c = parse({"-s", "localhost:9000", "-l", "localhost:9001"});
    ASSERT_TRUE(resolve(c)) << c.error;
    // Once resolved, text() gives the numeric address first and the name from the command line in
    // parentheses.
    EXPECT_EQ("127.0.0.1:9000 (localhost)", c.destinations.at(0).text());
    EXPECT_EQ("127.0.0.1:9001 (localhost)", c.listen.text());

    // A destination that does not resolve is kept for later, with its reason;
    // the others are resolved and the tool runs.
    c = parse({"-s", "no-such-host.invalid:9000", "-s", "localhost:9001"});
    // Receives one entry per destination in the order given, with an empty string for a
    // destination that resolved. Index 0 here belongs to the name under .invalid, a top-level
    // domain reserved so that it never resolves.
    std::vector<std::string> reasons;
    EXPECT_TRUE(resolve(c, &reasons)) << c.error;
    EXPECT_EQ(CommandLine::Action::Run, c.action);
    EXPECT_FALSE(c.destinations.at(0).resolved);
    EXPECT_TRUE(c.destinations.at(0).address.empty());
    // Without an address text() falls back to the host and port as written, so messages can still
    // name the destination.
    EXPECT_EQ("no-such-host.invalid:9000", c.destinations.at(0).text());
    EXPECT_EQ("127.0.0.1:9001 (localhost)", c.destinations.at(1).text());
    // The size is asserted first because the two lines after it index the vector, which would be
    // undefined if it were shorter.
    ASSERT_EQ(2u, reasons.size());
    EXPECT_NE("", reasons[0]);
    EXPECT_EQ("", reasons[1]);

    // Nothing can be bound to a listen name that does not resolve.
    c = parse({"-l", "no-such-host.invalid:9000"});
    // The listen endpoint is treated more strictly than a destination: resolve() returns false and
    // also turns the action into Error, with the message in c.error.
    EXPECT_FALSE(resolve(c));
    EXPECT_EQ(CommandLine::Action::Error, c.action);
    // Position 0 means that the message starts with this text. What follows the parenthesis is
    // left open, since the reason for a failed lookup can differ between systems.
    EXPECT_EQ(0u, c.error.find("--listen 'no-such-host.invalid': the name does not resolve ("))
        << c.error;
}

TEST(CommandLine, IPv6AddressesAreTakenInBrackets) {
    // The first two strings are compared with text(), which puts the brackets back around an IPv6
    // address. Without them the port could not be told from the address.
    struct Case {
        std::vector<std::string> args;
        std::string destination; // text()
        std::string listen;      // text()
        bool loopback;           // the listen address
    };
    // An address already in its usual spelling is shown once. "2001:DB8::0001" is normalised to
    // "2001:db8::1", so the spelling given follows in parentheses. "[::]" accepts traffic on every
    // interface and thus is not loopback, and "host6.example" stays a plain name because nothing
    // is looked up here.
    std::vector<Case> const table = {
        {{"-s", "[::1]:8000"}, "[::1]:8000", "127.0.0.1:7999", true},
        {{"-s", "[::1]:8000", "-l", "[::1]:7999"}, "[::1]:8000", "[::1]:7999", true},
        {{"-l", "[::]:7999"}, "127.0.0.1:8000", "[::]:7999", false},
        {{"-s", "[ff02::1234]:9000"}, "[ff02::1234]:9000", "127.0.0.1:7999", true},
        {{"-s", "[2001:DB8::0001]:9000"},
         "[2001:db8::1]:9000 (2001:DB8::0001)",
         "127.0.0.1:7999",
         true},
        {{"-s", "host6.example:9000"}, "host6.example:9000", "127.0.0.1:7999", true},
    };
    for (Case const& t : table) {
        CommandLine const c = parse(t.args);
        std::string const name = ::testing::PrintToString(t.args);
        // Stops the test at a rejected row, as the destinations checked below mean nothing after
        // an error.
        ASSERT_EQ(CommandLine::Action::Run, c.action) << name << ": " << c.error;
        EXPECT_EQ(t.destination, c.destinations.at(0).text()) << name;
        EXPECT_EQ(t.listen, c.listen.text()) << name;
        // An empty listenWarning() serves as the sign of a loopback address, so the loopback
        // column is also the list of rows that must not warn.
        EXPECT_EQ(t.loopback, c.listenWarning().empty()) << name;
    }
    CommandLine const c = parse({"-s", "[::1]:8000", "-l", "[::1]:7999"});
    // A numeric address is filled in by parsing alone; resolve() has not been called on this
    // command line.
    EXPECT_EQ(AF_INET6, c.destinations.at(0).address.family());
    EXPECT_EQ(8000, c.destinations.at(0).address.port());
    EXPECT_TRUE(c.destinations.at(0).address.isLoopback());
    EXPECT_EQ("Ready to output to [::1]:8000, listen on [::1]:7999.", c.readyMessage());
}

// Of several addresses, the first IPv4 one, else the first IPv6 one.
TEST(CommandLine, ANameOfSeveralAddressesGoesToItsFirstIPv4One) {
    // All four share one port, so the rows below differ just in family, address and order.
    SocketAddress const v6 = SocketAddress::numeric("::1", 9000);
    SocketAddress const v6b = SocketAddress::numeric("2001:db8::1", 9000);
    SocketAddress const v4 = SocketAddress::numeric("127.0.0.1", 9000);
    SocketAddress const v4b = SocketAddress::numeric("10.0.0.1", 9000);
    struct Case {
        std::vector<SocketAddress> found;
        SocketAddress chosen;
    };
    // The order of the list decides within a family, not the value or reach of an address: {v6,
    // v6b, v4b, v4} gives v4b, although v4 is loopback and stands in the same list. An IPv6
    // address is taken when there is no IPv4 one, and an empty list gives a default-constructed
    // SocketAddress.
    std::vector<Case> const table = {
        {{}, SocketAddress()},     {{v4}, v4},       {{v6}, v6},     {{v6, v4}, v4},
        {{v6, v6b, v4b, v4}, v4b}, {{v6b, v6}, v6b}, {{v4, v6}, v4},
    };
    for (Case const& t : table) {
        // Spells out the row's addresses for the failure message, as the table itself has no
        // labels.
        std::string name;
        for (SocketAddress const& a : t.found)
            name += a.text() + " ";
        EXPECT_EQ(t.chosen, chooseAddress(t.found)) << name;
    }
    SocketAddress looked;
    // The function returns the reason for a failure, empty on success, and hands the address back
    // through its last argument. The assertion keeps the next line from judging an address that
    // was never set.
    ASSERT_EQ("", lookUpEndpoint("localhost", 9000, looked));
    EXPECT_EQ(v4, looked) << looked.text();
    // A numeric address is accepted as well, here without the brackets that the command line asks
    // for, because the port comes as a separate argument.
    ASSERT_EQ("", lookUpEndpoint("::1", 9001, looked));
    EXPECT_EQ(SocketAddress::numeric("::1", 9001), looked);
}

// Many destinations: the first few are named and the rest counted, so the
// banner stays a short line however many --send were given.
TEST(CommandLine, TheBannerNamesTheFirstDestinationsAndCountsTheRest) {
    struct Case {
        int destinations;
        std::string listed;
    };
    // Five is the largest number listed in full. From six on, four are named and the rest counted,
    // so 1000 destinations give 1000 - 4 = 996 more. The phrase "1 more" never arises, since the
    // fifth address is printed in its place.
    Case const cases[] = {
        {5, "10.0.0.1:9000, 10.0.0.2:9000, 10.0.0.3:9000, 10.0.0.4:9000 and 10.0.0.5:9000"},
        {6, "10.0.0.1:9000, 10.0.0.2:9000, 10.0.0.3:9000, 10.0.0.4:9000 and 2 more"},
        {1000, "10.0.0.1:9000, 10.0.0.2:9000, 10.0.0.3:9000, 10.0.0.4:9000 and 996 more"},
    };
    for (Case const& c : cases) {
        std::vector<std::string> args;
        for (int i = 0; i < c.destinations; ++i)
            args.insert(args.end(), {"-s", "10.0." + std::to_string(i / 250) + "." +
                                               std::to_string(i % 250 + 1) + ":9000"});
        EXPECT_EQ("Ready to output to " + c.listed + ", listen on 127.0.0.1:7999.",
                  parse(args).readyMessage())
            << c.destinations << " destinations";
    }
}

TEST(CommandLine, TheBannerAndTheWarningNameTheEndpoints) {
    // The banner's form depends on the resulting values and not on whether options were given, so
    // spelling out the defaults still yields the short text.
    CommandLine c = parse({"-s", "127.0.0.1:8000", "-l", "127.0.0.1:7999"});
    EXPECT_EQ("Ready to output on port 8000, listen on port: 7999.", c.readyMessage())
        << "the defaults given explicitly";

    c = parse({"-s", "127.0.0.1:8000", "-s", "10.0.0.5:9000", "-s", "10.0.0.255:9000", "-l",
               "0.0.0.0:7999"});
    EXPECT_EQ("Ready to output to 127.0.0.1:8000, 10.0.0.5:9000 and 10.0.0.255:9000, listen on "
              "0.0.0.0:7999.",
              c.readyMessage());
    EXPECT_EQ("Listening on 0.0.0.0:7999, not on loopback: anyone who can reach this address can "
              "set the LED and reset the rotation.",
              c.listenWarning());
    EXPECT_NE(std::string::npos, c.bindFailureMessage().find("0.0.0.0:7999"));

    // One endpoint that differs from the default is enough for the long banner, which then names
    // the unchanged destination too. Moving to another port on loopback gives no warning.
    c = parse({"-l", "9001"});
    EXPECT_EQ("Ready to output to 127.0.0.1:8000, listen on 127.0.0.1:9001.", c.readyMessage());
    EXPECT_EQ("", c.listenWarning());
    // The port appears twice in this message, in the address and in the ss filter, and both must
    // follow --listen.
    EXPECT_EQ("Cannot take commands at 127.0.0.1:9001: the port is in use, most likely by another "
              "dialwire (as a service: 'systemctl --user stop dialwire') or by another program "
              "('ss -ulpn sport = :9001' shows which). Choose another port with --listen PORT "
              "(and send the commands there).",
              c.bindFailureMessage());
}

TEST(CommandLine, LedFollowsTakesOneOfThreeValues) {
    using powermate::LedFollows;
    EXPECT_EQ(LedFollows::Nothing, parse({}).ledFollows);
    // The last row gives the option twice and expects the later value. That differs from --device,
    // --listen and --prefix, where a second use is an error.
    struct Case {
        std::vector<std::string> args;
        LedFollows follows;
    } const cases[] = {
        {{"--led-follows", "bounded"}, LedFollows::Bounded},
        {{"--led-follows=cyclic"}, LedFollows::Cyclic},
        {{"--led-follows", "button"}, LedFollows::Button},
        {{"--led-follows", "bounded", "--led-follows", "button"}, LedFollows::Button},
    };
    for (Case const& c : cases) {
        CommandLine const parsed = parse(c.args);
        EXPECT_EQ(CommandLine::Action::Run, parsed.action) << parsed.error;
        EXPECT_EQ(c.follows, parsed.ledFollows) << c.args.back();
    }
    // The match is exact: case counts, and a list of two values is no value. The empty string is a
    // value that was given and is wrong, so it gets this message and not "needs a value", which is
    // kept for an option at the end of the line.
    for (std::string const bad : {"", "Bounded", "rotation", "bounded,button"}) {
        CommandLine const parsed = parse({"--led-follows", bad});
        EXPECT_EQ(CommandLine::Action::Error, parsed.action) << bad;
        EXPECT_EQ("--led-follows '" + bad + "': expected bounded, cyclic or button", parsed.error);
    }
    EXPECT_EQ("option --led-follows needs a value", parse({"--led-follows"}).error);
    EXPECT_NE(std::string::npos, usageText().find("--led-follows VALUE"));
    EXPECT_NE(std::string::npos, usageText().find("/powermate/led/pulse/table i 0-2"));
}

TEST(CommandLine, UsageLine) {
    // The parser's error is a bare phrase. usageErrorLine() adds the program name in front and the
    // hint about --help behind it.
    EXPECT_EQ("dialwire: unknown option '--port'. Try 'dialwire --help'.",
              usageErrorLine("unknown option '--port'"));
    std::string const usage = usageText();
    // The value placeholder is part of the text searched for, so the help has to show the form of
    // the argument as well as the option's name.
    for (char const* option : {"--send HOST:PORT", "--listen [ADDRESS:]PORT", "--device SPEC",
                               "--verbose", "--quiet", "--help", "--version"})
        EXPECT_NE(std::string::npos, usage.find(option)) << option;
}

} // namespace

TEST(CommandLine, OscQueryTakesTheListenAddressAndAPortOfItsOwn) {
    struct Case {
        std::vector<std::string> args;
        bool oscQuery;
        std::string endpoint; // host:port, port 0: one the system picks
        bool announce;
    };
    std::vector<Case> const table = {
        {{}, false, ":0", true},
        {{"--no-announce"}, false, ":0", false},
        {{"--oscquery"}, true, "127.0.0.1:0", true},
        {{"--oscquery=9000"}, true, "127.0.0.1:9000", true},
        {{"--oscquery=0.0.0.0:9000", "--no-announce"}, true, "0.0.0.0:9000", false},
        {{"--oscquery=studio.local:9000"}, true, "studio.local:9000", true},
        {{"--listen", "0.0.0.0:7000", "--oscquery"}, true, "0.0.0.0:0", true},
        {{"--oscquery=8080", "--listen", "192.168.1.5:7000"}, true, "192.168.1.5:8080", true},
        {{"--oscq"}, true, "127.0.0.1:0", true}, // a unique abbreviation
    };
    for (Case const& c : table) {
        CommandLine const parsed = parse(c.args);
        std::string const name = ::testing::PrintToString(c.args);
        // A rejected line ends the test here with the parser's message, before its endpoint is
        // compared.
        ASSERT_EQ(CommandLine::Action::Run, parsed.action) << name << ": " << parsed.error;
        EXPECT_EQ(c.oscQuery, parsed.oscQuery) << name;
        EXPECT_EQ(c.endpoint,
                  parsed.oscQueryEndpoint.host + ":" + std::to_string(parsed.oscQueryEndpoint.port))
            << name;
        EXPECT_EQ(c.announce, parsed.announce) << name;
    }
    CommandLine const dotted = parse({"--oscquery=10.0.0.2:9000"});
    EXPECT_TRUE(dotted.oscQueryEndpoint.resolved);
    // The number holds the address with its first part in the highest byte: 0A, 00, 00, 02 is
    // 10.0.0.2. Like a numeric --send, it is resolved by parsing alone.
    EXPECT_EQ(SocketAddress::ipv4(0x0A000002ul, 9000), dotted.oscQueryEndpoint.address);
}

TEST(CommandLine, BadOscQueryOptionsNameWhatWasWrong) {
    struct Bad {
        std::vector<std::string> args;
        std::string error;
    };
    // A value without a colon is read as a port, so "x" is a bad number and not a host. Port 0
    // can't be asked for, although the endpoint holds 0 when the choice is left to the system. The
    // value has to be attached with '=': in "--oscquery 9000" the number is a separate, unexpected
    // argument.
    std::vector<Bad> const table = {
        {{"--oscquery=x"}, "--oscquery 'x': the port 'x' is not a number"},
        {{"--oscquery="}, "--oscquery '': the port '' is not a number"},
        {{"--oscquery=0"}, "--oscquery '0': the port 0 is out of range (1 to 65535)"},
        {{"--oscquery=:80"}, "--oscquery ':80': the host is missing before ':'"},
        {{"--oscquery=[::1]:80"},
         "--oscquery '[::1]:80': IPv6 addresses are not supported, give an IPv4 address or a "
         "name"},
        {{"--oscquery", "9000"}, "unexpected argument '9000'"},
        {{"--oscquery", "--oscquery=9000"}, "--oscquery may be given only once"},
        {{"--no-announce=yes"}, "option --no-announce takes no value"},
    };
    for (Bad const& b : table) {
        CommandLine const c = parse(b.args);
        EXPECT_EQ(CommandLine::Action::Error, c.action) << ::testing::PrintToString(b.args);
        EXPECT_EQ(b.error, c.error) << ::testing::PrintToString(b.args);
    }
}

namespace {

// The output options: each case gives the prefix, the form and the button
// type taken, or the error line for bad usage.
TEST(CommandLine, OutputOptions) {
    using B = OutputOptions::ButtonType;
    // The defaults let a row for bad usage stop after its error text. They are not expected values
    // there, because the loop skips the output fields for such rows.
    struct Case {
        std::vector<std::string> args;
        std::string error; // "" when taken
        std::string prefix = "";
        bool messages = false;
        B button = B::Bool;
        bool pressTurn = false;
    };
    // This tail is shared by the rows for a malformed prefix; the option and the quoted value are
    // put in front of it.
    std::string const notPrefix = ": not an OSC address prefix (it begins with '/', does not "
                                  "end with '/', and has no space and none of #*,?[]{})";
    // The rule covers the whole prefix, so a prefix of several parts such as "/studio/knob-1" is
    // fine but an empty part as in "/a//b" is not. The characters refused are the ones with a
    // meaning in OSC address patterns, along with white space. The long row has a slash and 128
    // letters, 129 characters in all, one over the limit, and its message leaves the value out.
    // The row with --all shows that the options can be combined.
    std::vector<Case> const table = {
        {{}, "", "/powermate", false, B::Bool, false},
        {{"--prefix", "/dial"}, "", "/dial", false, B::Bool, false},
        {{"--prefix=/studio/knob-1"}, "", "/studio/knob-1", false, B::Bool, false},
        {{"--prefix", "/powermate"}, "", "/powermate", false, B::Bool, false},
        {{"--messages"}, "", "/powermate", true, B::Bool, false},
        {{"--button-type", "bool"}, "", "/powermate", false, B::Bool, false},
        {{"--button-type", "int"}, "", "/powermate", false, B::Int, false},
        {{"--button-type=float"}, "", "/powermate", false, B::Float, false},
        {{"--press-turn"}, "", "/powermate", false, B::Bool, true},
        {{"--prefix", "/a", "--messages", "--button-type", "int", "--press-turn", "--all"},
         "",
         "/a",
         true,
         B::Int,
         true},
        {{"--prefix", "dial"}, "--prefix 'dial'" + notPrefix},
        {{"--prefix", "/dial/"}, "--prefix '/dial/'" + notPrefix},
        {{"--prefix", "/"}, "--prefix '/'" + notPrefix},
        {{"--prefix", ""}, "--prefix ''" + notPrefix},
        {{"--prefix", "/a//b"}, "--prefix '/a//b'" + notPrefix},
        {{"--prefix", "/my knob"}, "--prefix '/my knob'" + notPrefix},
        {{"--prefix", "/knob#1"}, "--prefix '/knob#1'" + notPrefix},
        {{"--prefix", "/k*"}, "--prefix '/k*'" + notPrefix},
        {{"--prefix", "/a,b"}, "--prefix '/a,b'" + notPrefix},
        {{"--prefix", "/" + std::string(128, 'k')}, "--prefix: longer than 128 characters"},
        {{"--prefix", "/a?"}, "--prefix '/a?'" + notPrefix},
        {{"--prefix", "/[a]"}, "--prefix '/[a]'" + notPrefix},
        {{"--prefix", "/{a}"}, "--prefix '/{a}'" + notPrefix},
        {{"--prefix", "/a\tb"}, "--prefix '/a\tb'" + notPrefix},
        {{"--prefix", "/a", "--prefix", "/b"}, "--prefix may be given only once"},
        {{"--prefix"}, "option --prefix needs a value"},
        {{"--button-type", "boolean"}, "--button-type 'boolean': expected bool, int or float"},
        {{"--button-type", "Int"}, "--button-type 'Int': expected bool, int or float"},
        {{"--button-type"}, "option --button-type needs a value"},
        {{"--messages=yes"}, "option --messages takes no value"},
        {{"--press-turn=1"}, "option --press-turn takes no value"},
    };
    for (Case const& t : table) {
        CommandLine const c = parse(t.args);
        std::string const given = ::testing::PrintToString(t.args);
        // An error row ends here: the action and the message are checked, and the contents of
        // output are not looked at.
        if (!t.error.empty()) {
            EXPECT_EQ(CommandLine::Action::Error, c.action) << given;
            EXPECT_EQ(t.error, c.error) << given;
            continue;
        }
        EXPECT_EQ(CommandLine::Action::Run, c.action) << given << c.error;
        EXPECT_EQ(t.prefix, c.output.prefix) << given;
        EXPECT_EQ(t.messages, c.output.messages) << given;
        EXPECT_EQ(t.button, c.output.buttonType) << given;
        EXPECT_EQ(t.pressTurn, c.output.pressTurn) << given;
    }
}

// The turning options: resolution, acceleration and exact cyclic taken, or
// the error.
TEST(CommandLine, TurningOptions) {
    // The default values double as the expected defaults of the parser, so {} checks a resolution
    // of 100 with both switches off.
    struct Case {
        std::vector<std::string> args;
        std::string error; // "" when taken
        int resolution = 100;
        bool acceleration = false;
        bool exactCyclic = false;
    };
    std::string const range = ": expected a whole number of steps from 1 to 1000000";
    // Both ends of the range are taken and their neighbours 0 and 1000001 are refused. "+5" is
    // refused although the usual number conversions would accept the sign, so the text must
    // consist of digits. The twenty nines must give the same message, not a wrapped value. A
    // repeated --resolution is allowed and the last one counts.
    std::vector<Case> const table = {
        {{}, ""},
        {{"--resolution", "1000"}, "", 1000},
        {{"--resolution=24"}, "", 24},
        {{"--resolution", "1"}, "", 1},
        {{"--resolution", "1000000"}, "", 1000000},
        {{"--resolution", "100", "--resolution", "50"}, "", 50},
        {{"--acceleration"}, "", 100, true},
        {{"--exact-cyclic"}, "", 100, false, true},
        {{"--resolution", "360", "--acceleration", "--exact-cyclic"}, "", 360, true, true},
        {{"--resolution", "0"}, "--resolution '0'" + range},
        {{"--resolution", "1000001"}, "--resolution '1000001'" + range},
        {{"--resolution", "99999999999999999999"}, "--resolution '99999999999999999999'" + range},
        {{"--resolution", "-5"}, "--resolution '-5'" + range},
        {{"--resolution", "+5"}, "--resolution '+5'" + range},
        {{"--resolution", "1.5"}, "--resolution '1.5'" + range},
        {{"--resolution", ""}, "--resolution ''" + range},
        {{"--resolution"}, "option --resolution needs a value"},
        {{"--acceleration=2"}, "option --acceleration takes no value"},
        {{"--exact-cyclic=yes"}, "option --exact-cyclic takes no value"},
    };
    for (Case const& t : table) {
        CommandLine const c = parse(t.args);
        std::string const given = ::testing::PrintToString(t.args);
        if (!t.error.empty()) {
            EXPECT_EQ(CommandLine::Action::Error, c.action) << given;
            EXPECT_EQ(t.error, c.error) << given;
            continue;
        }
        EXPECT_EQ(CommandLine::Action::Run, c.action) << given << c.error;
        EXPECT_EQ(t.resolution, c.output.turning.resolution) << given;
        EXPECT_EQ(t.acceleration, c.output.turning.acceleration) << given;
        EXPECT_EQ(t.exactCyclic, c.output.turning.exactCyclic) << given;
    }
}

TEST(CommandLine, MaxRate) {
    std::string const range = ": expected a whole number of bundles per second from 1 to 1000";
    // The rate has to be given in each row, since it is compared for rejected lines too.
    struct Case {
        std::vector<std::string> args;
        std::string error;
        unsigned rate;
    };
    // 0 means that no limit was given. It is refused as an explicit value, so it can't be confused
    // with one, and a rejected value leaves the field at 0 rather than at a clipped number.
    std::vector<Case> const table = {
        {{}, "", 0},
        {{"--max-rate", "30"}, "", 30},
        {{"--max-rate=1"}, "", 1},
        {{"--max-rate", "1000"}, "", 1000},
        {{"--max-rate", "0"}, "--max-rate '0'" + range, 0},
        {{"--max-rate", "1001"}, "--max-rate '1001'" + range, 0},
        {{"--max-rate", "99999"}, "--max-rate '99999'" + range, 0},
        {{"--max-rate", "2.5"}, "--max-rate '2.5'" + range, 0},
        {{"--max-rate", "-3"}, "--max-rate '-3'" + range, 0},
        {{"--max-rate"}, "option --max-rate needs a value", 0},
    };
    for (Case const& t : table) {
        CommandLine const c = parse(t.args);
        std::string const given = ::testing::PrintToString(t.args);
        EXPECT_EQ(t.error, c.error) << given;
        // The expected action follows from the error column: an empty text means Run, anything
        // else Error.
        EXPECT_EQ(t.error.empty() ? CommandLine::Action::Run : CommandLine::Action::Error, c.action)
            << given;
        EXPECT_EQ(t.rate, c.output.maxRate) << given;
    }
}

TEST(CommandLine, Ttl) {
    std::string const range = ": expected a number of hops from 0 to 255";
    struct Case {
        std::vector<std::string> args;
        std::string error;
        int ttl;
    };
    // Unlike the rate, 0 is a valid value here, and 255 is the most that the one-byte field of an
    // IP header can hold. A refused value leaves the default of 1 in place, so "256" must neither
    // wrap to 0 nor be cut to 255.
    std::vector<Case> const table = {
        {{}, "", 1},
        {{"--ttl", "0"}, "", 0},
        {{"--ttl=4"}, "", 4},
        {{"--ttl", "255"}, "", 255},
        {{"--ttl", "256"}, "--ttl '256'" + range, 1},
        {{"--ttl", "-1"}, "--ttl '-1'" + range, 1},
        {{"--ttl", "x"}, "--ttl 'x'" + range, 1},
        {{"--ttl", ""}, "--ttl ''" + range, 1},
        {{"--ttl"}, "option --ttl needs a value", 1},
    };
    for (Case const& t : table) {
        CommandLine const c = parse(t.args);
        std::string const given = ::testing::PrintToString(t.args);
        EXPECT_EQ(t.error, c.error) << given;
        EXPECT_EQ(t.ttl, c.multicastTtl) << given;
    }
}

// Endpoints that are likely mistakes: one warning each, none for sound ones.
TEST(CommandLine, EndpointWarnings) {
    // The two endings follow the destination's text, so a row shows at a glance which kind of
    // warning it expects.
    std::string const twice = " is given more than once: it gets every packet that often.";
    std::string const own =
        " is dialwire's own command port: what it sends comes back to it as commands.";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> warnings;
    };
    std::vector<Case> const table = {
        {{}, {}},
        {{"-s", "127.0.0.1:9000", "-s", "127.0.0.1:9001"}, {}},
        {{"-s", "127.0.0.1:9000", "-s", "10.0.0.2:9000"}, {}},
        {{"-s", "127.0.0.1:9000", "-s", "127.0.0.1:9000"},
         {"The destination 127.0.0.1:9000" + twice}},
        {{"-s", "10.0.0.2:9000", "-s", "10.0.0.2:9000", "-s", "10.0.0.2:9000"},
         {"The destination 10.0.0.2:9000" + twice, "The destination 10.0.0.2:9000" + twice}},
        {{"-s", "127.0.0.1:7999"}, {"The destination 127.0.0.1:7999" + own}},
        {{"-s", "127.0.0.2:7999"}, {"The destination 127.0.0.2:7999" + own}},
        {{"-s", "127.0.0.1:7999", "-l", "0.0.0.0:7999"}, {"The destination 127.0.0.1:7999" + own}},
        {{"-s", "10.0.0.2:7999"}, {}},
        {{"-s", "10.0.0.2:7000", "-l", "10.0.0.2:7000"}, {"The destination 10.0.0.2:7000" + own}},
        {{"-s", "127.0.0.1:7000", "-l", "10.0.0.2:7000"}, {}},
        {{"-s", "127.0.0.1:8000", "-l", "8000"}, {"The destination 127.0.0.1:8000" + own}},
        {{"-s", "[::1]:9000", "-s", "[::1]:9000"}, {"The destination [::1]:9000" + twice}},
        {{"-s", "[::1]:9000", "-s", "127.0.0.1:9000"}, {}},
        {{"-s", "studio.local:9000", "-s", "studio.local:9000"},
         {"The destination studio.local:9000" + twice}},
        {{"-s", "studio.local:9000", "-s", "other.local:9000"}, {}},
        {{"-s", "[::1]:7999", "-l", "[::1]:7999"}, {"The destination [::1]:7999" + own}},
        {{"-s", "[::1]:7999", "-l", "[::]:7999"}, {"The destination [::1]:7999" + own}},
        {{"-s", "127.0.0.1:7999", "-l", "[::]:7999"}, {"The destination 127.0.0.1:7999" + own}},
        {{"-s", "[::1]:7999"}, {}},
    };
    for (Case const& t : table) {
        CommandLine const c = parse(t.args);
        // A doubtful endpoint is no error. The action stays Run and the warnings are advice beside
        // it.
        EXPECT_EQ(CommandLine::Action::Run, c.action) << c.error;
        // The vectors are compared whole, so a missing, extra or reordered warning fails the row.
        EXPECT_EQ(t.warnings, c.endpointWarnings()) << ::testing::PrintToString(t.args);
    }
}

TEST(CommandLine, TheHelpNamesEveryOutputOption) {
    // Options that take a value are searched together with their placeholder, and the switches by
    // name alone.
    for (char const* option : {"--prefix /NAME", "--messages", "--button-type TYPE", "--press-turn",
                               "--resolution N", "--acceleration", "--exact-cyclic"})
        EXPECT_NE(std::string::npos, usageText().find(option)) << option;
}

} // namespace

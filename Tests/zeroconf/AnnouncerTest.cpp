// The announcer against a real Avahi daemon of the test's own, checked with
// avahi-browse and with python-zeroconf on a peer host. Built twice: with the
// Avahi client announcer and with the dns_sd one over Avahi's Bonjour
// compatibility library.

#include "Announcer.h"
#include "support/LogCapture.h"
#include "zeroconf/MdnsLab.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

namespace {

using dialwire::zeroconf::Announcer;
using testing::HasSubstr;
using zeroconftest::eventually;
using zeroconftest::MdnsLab;

// The two ports differ so that a browse result can be tied to its service. The clash test also
// relies on neither being 9999, the port of the service that already holds the name.
constexpr unsigned short kQueryPort = 8123;
constexpr unsigned short kCommandPort = 7999;

// Takes the two bind addresses separately, so that one service can sit on loopback while the other
// is on the network. The ports are fixed for all tests.
Announcer::Options options(std::string const& name, std::string const& queryAddress,
                           std::string const& commandAddress) {
    Announcer::Options o;
    o.name = name;
    o.oscQuery = {queryAddress, kQueryPort};
    o.commands = {commandAddress, kCommandPort};
    return o;
}

// The set folds several results on one interface into one entry. It is empty when no result
// carries `name`, which is how withdrawn() recognises that a service has gone.
std::set<std::string> interfacesOf(std::vector<MdnsLab::Browsed> const& found,
                                   std::string const& name) {
    std::set<std::string> out;
    for (auto const& b : found)
        if (b.name == name)
            out.insert(b.interface);
    return out;
}

// Name and port must match in the same result: in the clash test another service holds the wanted
// name on port 9999. One interface is enough; which interfaces carry the service is checked with
// interfacesOf().
bool has(std::vector<MdnsLab::Browsed> const& found, std::string const& name, unsigned port) {
    return std::any_of(found.begin(), found.end(),
                       [&](auto const& b) { return b.name == name && b.port == port; });
}

/// An address as a test name's part: "0_0_0_0".
std::string addressLabel(std::string address) {
    for (char& c : address)
        if (c == '.')
            c = '_';
    return address;
}

/// The strings of avahi-browse's TXT field ("\"a=1\" \"b=2\"").
std::set<std::string> txtStrings(std::string const& field) {
    // A set, because the tests compare which strings are present and not their order. For the
    // field "a=1" "b=2" the first quotes are at 0 and 4, giving a=1, and the next search starts at
    // 5 and finds the quote at 6.
    std::set<std::string> out;
    for (std::size_t open = field.find('"'); open != std::string::npos;) {
        std::size_t const close = field.find('"', open + 1);
        // An opening quote without a partner ends the parse and its text is dropped. Going on
        // would compute npos + 1, which wraps to 0, and the search would start over from the front
        // without end.
        if (close == std::string::npos)
            break;
        out.insert(field.substr(open + 1, close - open - 1));
        open = field.find('"', close + 1);
    }
    return out;
}

// Moves on by one character after each hit, so overlapping occurrences count too: "aa" is found
// twice in "aaa". hidtest::countOf would give 1 there.
int count(std::string const& text, std::string const& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1))
        ++n;
    return n;
}

/// This process's threads by id, each with its blocked signals ("SigBlk"
/// of /proc/self/task/ID/status).
std::map<std::string, unsigned long long> threadMasks() {
    // Stays empty when /proc cannot be listed; the signal test then finds no started thread and
    // fails rather than passing unnoticed.
    std::map<std::string, unsigned long long> masks;
    DIR* const tasks = opendir("/proc/self/task");
    if (!tasks)
        return masks;
    while (dirent const* entry = readdir(tasks)) {
        // Leaves out "." and ".."; the other entries are thread ids.
        if (entry->d_name[0] == '.')
            continue;
        // A thread may end between the listing and this open. The stream then yields no lines and
        // the thread gets no entry.
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        // The mask is hexadecimal and follows the seven characters of "SigBlk:"; stoull skips the
        // tab between them. Bit n - 1 stands for signal n, so a mask ending in 4003 blocks SIGHUP
        // (1), SIGINT (2) and SIGTERM (15).
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0)
                masks[entry->d_name] = std::stoull(line.substr(7), nullptr, 16);
    }
    closedir(tasks);
    return masks;
}

// Gives each test its own lab and log capture. The tests hold their announcer in a local variable,
// so it is destroyed before these members; the capture has to outlive the threads that log.
class AnnouncerTest : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp() also keeps the test body from running, so a machine that cannot
        // provide the lab reports skipped tests, not failed ones.
        if (!lab.ready())
            GTEST_SKIP() << "no lab: " << lab.problem();
    }

    /// Both services under `name`, resolved by avahi-browse.
    bool announced(std::string const& name) const {
        return lab.browseUntil("_oscjson._tcp", [&](auto const& f) {
            return has(f, name, kQueryPort);
        }) && lab.browseUntil("_osc._udp", [&](auto const& f) {
            return has(f, name, kCommandPort);
        });
    }

    // True once neither service type shows `name` on any interface. A name that was never
    // announced passes as well, so a test must see announced() succeed first for this to mean
    // anything.
    bool withdrawn(std::string const& name) const {
        return lab.browseUntil("_oscjson._tcp", [&](auto const& f) {
            return interfacesOf(f, name).empty();
        }) && lab.browseUntil("_osc._udp", [&](auto const& f) {
            return interfacesOf(f, name).empty();
        });
    }

    MdnsLab lab;
    hidtest::LogCapture log;
};

// One bind address, used for both services, and the exact set of interfaces on which they must
// then appear.
struct Scope {
    char const* address;
    std::set<std::string> interfaces;
};

class AnnouncerScopeTest : public AnnouncerTest, public testing::WithParamInterface<Scope> {};

TEST_P(AnnouncerScopeTest, BothServicesAppearWithPortAndTxtOnTheBoundInterfaces) {
    ASSERT_TRUE(lab.startAvahi());
    std::string const name = "dialwire lab";
    auto announcer = Announcer::start(options(name, GetParam().address, GetParam().address));
    ASSERT_TRUE(announced(name)) << log.text();

    auto const query = lab.browse("_oscjson._tcp");
    auto const commands = lab.browse("_osc._udp");
    EXPECT_EQ(interfacesOf(query, name), GetParam().interfaces);
    EXPECT_EQ(interfacesOf(commands, name), GetParam().interfaces);
    for (auto const& b : query) {
        // Results under other names are passed over, so only the announcer's own records are held
        // to the expected TXT strings.
        if (b.name == name) {
            EXPECT_EQ(txtStrings(b.txt), (std::set<std::string>{"txtvers=1"}));
        }
    }
    for (auto const& b : commands) {
        if (b.name == name) {
            EXPECT_EQ(txtStrings(b.txt),
                      (std::set<std::string>{"txtvers=1", "version=1.1", "types=ifTF"}));
        }
    }

    // The same seen over the network by an mDNS implementation of its own.
    auto const peerQuery = lab.resolveFromPeer("_oscjson._tcp", name);
    ASSERT_TRUE(peerQuery);
    EXPECT_EQ(peerQuery->port, kQueryPort);
    EXPECT_THAT(peerQuery->txt, testing::ElementsAre("txtvers=1"));
    auto const peerCommands = lab.resolveFromPeer("_osc._udp", name);
    ASSERT_TRUE(peerCommands);
    EXPECT_EQ(peerCommands->port, kCommandPort);
    EXPECT_THAT(peerCommands->txt,
                testing::UnorderedElementsAre("txtvers=1", "version=1.1", "types=ifTF"));

    // Nobody else holds the name here, so it must come through unchanged; the clash test covers
    // the other outcome.
    EXPECT_EQ(announcer->currentName(), name);
    // Polled, because the record is written independently of the browsing above and may come after
    // the services are already visible.
    EXPECT_TRUE(eventually([&] {
        return log.text().find("Zeroconf: announced") != std::string::npos;
    })) << log.text();
}

// The wildcard address must reach all three interfaces, a specific address only the one that
// carries it.
INSTANTIATE_TEST_SUITE_P(Binds, AnnouncerScopeTest,
                         testing::Values(Scope{"0.0.0.0", {"dw0", "dw2", "lo"}},
                                         Scope{MdnsLab::kAddress, {"dw0"}},
                                         Scope{MdnsLab::kSecondAddress, {"dw2"}}),
                         [](auto const& info) { return addressLabel(info.param.address); });

struct LoopbackCase {
    char const* queryAddress;
    char const* commandAddress;
};

/// The interfaces the lab's daemon announces a socket bound to `address` on.
std::set<std::string> interfacesFor(std::string const& address) {
    // Addresses not named here fall through to the wildcard's three interfaces. A new case with
    // MdnsLab::kSecondAddress would need a branch of its own.
    if (address == "127.0.0.1")
        return {"lo"};
    if (address == MdnsLab::kAddress)
        return {"dw0"};
    return {"dw0", "dw2", "lo"};
}

class AnnouncerLoopbackTest : public AnnouncerTest,
                              public testing::WithParamInterface<LoopbackCase> {};

TEST_P(AnnouncerLoopbackTest, ALoopbackSocketIsAnnouncedOnLoopbackAloneAndOneInfoSaysSo) {
    ASSERT_TRUE(lab.startAvahi());
    std::string const name = "dialwire loop";
    auto announcer =
        Announcer::start(options(name, GetParam().queryAddress, GetParam().commandAddress));
    // The quote after "announced" matters: the loopback record reads "announced to this machine
    // only" and would match a shorter text before the services are up.
    ASSERT_TRUE(eventually([&] {
        return log.text().find("Zeroconf: announced \"") != std::string::npos;
    })) << log.text();
    // One record for all the loopback services, logged at the start.
    std::string const text = log.text();
    // Exactly one, also in the case where both services are bound to loopback.
    EXPECT_EQ(count(text, "INFO: Zeroconf: announced to this machine only, bound to loopback: "), 1)
        << text;
    EXPECT_EQ(count(text, "To announce on the network, bind to an address others reach"), 1)
        << text;
    EXPECT_EQ(count(text, "not announced"), 0) << text;

    // The peer hears this daemon: what it does not resolve below was kept
    // from it, not lost.
    auto control = lab.publishLocally("_osc._udp", "control", 9000);
    ASSERT_TRUE(control);
    ASSERT_TRUE(lab.resolveFromPeer("_osc._udp", "control"));

    struct Service {
        char const* type;
        std::string address;
        unsigned short port;
    };
    for (Service const& s : {Service{"_oscjson._tcp", GetParam().queryAddress, kQueryPort},
                             Service{"_osc._udp", GetParam().commandAddress, kCommandPort}}) {
        bool const loopback = s.address == "127.0.0.1";
        EXPECT_EQ(text.find(std::string(s.type) + " (127.0.0.1:") != std::string::npos, loopback)
            << text;
        std::set<std::string> const wanted = interfacesFor(s.address);
        // Declared outside the predicate so that the last result is still there for the failure
        // message and for the address check below.
        std::vector<MdnsLab::Browsed> found;
        EXPECT_TRUE(lab.browseUntil(s.type,
                                    [&](auto const& f) {
                                        found = f;
                                        return interfacesOf(f, name) == wanted;
                                    }))
            << s.type << " on " << testing::PrintToString(interfacesOf(found, name));
        for (auto const& b : found) {
            if (b.name == name && b.interface == "lo") {
                EXPECT_EQ(b.address, "127.0.0.1") << s.type;
            }
        }
        auto const peer = lab.resolveFromPeer(s.type, name);
        EXPECT_EQ(peer.has_value(), !loopback) << s.type;
        // Compares the port only when the peer resolved the service; otherwise s.port is compared
        // with itself and the line above decides alone.
        EXPECT_EQ(peer ? peer->port : s.port, s.port) << s.type;
    }
}

// Each row has at least one loopback service: both, only the commands, only the query. The last
// pairs it with the wildcard address, whose service must show on "lo" and also reach the peer.
INSTANTIATE_TEST_SUITE_P(Binds, AnnouncerLoopbackTest,
                         testing::Values(LoopbackCase{"127.0.0.1", "127.0.0.1"},
                                         LoopbackCase{MdnsLab::kAddress, "127.0.0.1"},
                                         LoopbackCase{"127.0.0.1", "0.0.0.0"}),
                         [](auto const& info) {
                             return "Query" + addressLabel(info.param.queryAddress) + "Commands" +
                                    addressLabel(info.param.commandAddress);
                         });

struct ClashCase {
    char const* label;
    bool onPeer; // else another client of the same daemon
};

class AnnouncerClashTest : public AnnouncerTest, public testing::WithParamInterface<ClashCase> {};

TEST_P(AnnouncerClashTest, ATakenNameIsRenamedAndTheNewNameLogged) {
    ASSERT_TRUE(lab.startAvahi());
    std::string const name = "dialwire clash";
    // The holder takes the name before the announcer starts and stays in scope to the end, so the
    // clash lasts for the whole test. It takes the name for _osc._udp alone, yet both services are
    // expected under the new one.
    auto holder = GetParam().onPeer ? lab.registerOnPeer("_osc._udp", name, 9999)
                                    : lab.publishLocally("_osc._udp", name, 9999);
    ASSERT_TRUE(holder);
    auto announcer = Announcer::start(options(name, "0.0.0.0", "0.0.0.0"));

    ASSERT_TRUE(eventually([&] { return announcer->currentName() != name; })) << log.text();
    std::string const renamed = announcer->currentName();
    // Only the beginning is fixed, since the suffix is left to whoever resolves the clash.
    EXPECT_THAT(renamed, testing::StartsWith(name));
    ASSERT_TRUE(lab.browseUntil("_osc._udp", [&](auto const& f) {
        return has(f, renamed, kCommandPort);
    })) << log.text();
    EXPECT_TRUE(lab.browseUntil("_oscjson._tcp",
                                [&](auto const& f) { return has(f, renamed, kQueryPort); }));
    auto const peer = lab.resolveFromPeer("_osc._udp", renamed);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->port, kCommandPort);
    EXPECT_TRUE(eventually([&] {
        return log.text().find("INFO: Zeroconf: the name \"" + name +
                               "\" is taken on the network") != std::string::npos &&
               log.text().find("\"" + renamed + "\"") != std::string::npos;
    })) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Holders, AnnouncerClashTest,
                         testing::Values(ClashCase{"Peer", true}, ClashCase{"SameDaemon", false}),
                         [](auto const& info) { return std::string(info.param.label); });

TEST_F(AnnouncerTest, TheServicesGoWhenTheAnnouncerEnds) {
    ASSERT_TRUE(lab.startAvahi());
    std::string const name = "dialwire gone";
    auto announcer = Announcer::start(options(name, "0.0.0.0", "0.0.0.0"));
    ASSERT_TRUE(announced(name));
    // Shows that the peer can resolve the service while it is up; without this, the failed lookups
    // after the reset would prove nothing.
    ASSERT_TRUE(lab.resolveFromPeer("_osc._udp", name));

    announcer.reset();
    EXPECT_TRUE(withdrawn(name));
    // The goodbye reached the peer: its fresh query finds nothing.
    EXPECT_FALSE(lab.resolveFromPeer("_osc._udp", name, 2000));
    EXPECT_FALSE(lab.resolveFromPeer("_oscjson._tcp", name, 2000));
}

TEST_F(AnnouncerTest, ARestartedAvahiGetsTheServicesBack) {
    ASSERT_TRUE(lab.startAvahi());
    std::string const name = "dialwire again";
    auto announcer = Announcer::start(options(name, "0.0.0.0", "0.0.0.0"));
    ASSERT_TRUE(announced(name));

    // The announcer object stays alive across the restart. The new daemon knows nothing of the
    // earlier registrations, so finding the services again means that the announcer registered
    // them anew.
    lab.stopAvahi();
    ASSERT_TRUE(lab.startAvahi());
    EXPECT_TRUE(announced(name)) << log.text();
    auto const peer = lab.resolveFromPeer("_oscjson._tcp", name);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->port, kQueryPort);

    // And once more: every outage is handled, not only the first.
    lab.stopAvahi();
    ASSERT_TRUE(lab.startAvahi());
    EXPECT_TRUE(announced(name)) << log.text();
}

TEST_F(AnnouncerTest, ItsThreadsLeaveTheShutdownSignalsToTheMainThread) {
    // dialwire's handler for SIGINT, SIGTERM and SIGHUP wakes its main loop
    // only when it runs on the main thread.
    auto const before = threadMasks();
    auto announcer = Announcer::start(options("dialwire signals", "0.0.0.0", "127.0.0.1"));
    // Read straight after start() with no waiting, so the signals must already be blocked in the
    // new threads by then.
    auto const after = threadMasks();
    int started = 0;
    for (auto const& [thread, mask] : after) {
        if (before.count(thread))
            continue;
        ++started;
        // Signal n is bit n - 1 of the mask: SIGTERM, 15, is tested with 1 << 14.
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            EXPECT_TRUE(mask & (1ull << (signal - 1)))
                << "thread " << thread << " takes signal " << signal;
    }
    // Without a new thread the loop above checks nothing and would pass, so at least one is
    // required.
    EXPECT_GE(started, 1);
}

TEST_F(AnnouncerTest, WithoutADaemonOneWarningThenAnnouncedWhenOneStarts) {
    std::string const name = "dialwire late";
    auto announcer = Announcer::start(options(name, "0.0.0.0", "0.0.0.0"));
    ASSERT_TRUE(eventually([&] { return log.text().find("WARNING") != std::string::npos; }));
    // Several retries later, still the one record.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::string const text = log.text();
    // Counts warnings from any source in the capture; together with the next check, the single one
    // must be Zeroconf's.
    EXPECT_EQ(count(text, "WARNING"), 1) << text;
    EXPECT_THAT(text, HasSubstr("WARNING: Zeroconf:"));
    EXPECT_EQ(announcer->currentName(), name);

    // The daemon comes up after the announcer has already warned. The same object must find it
    // without being started again.
    ASSERT_TRUE(lab.startAvahi());
    EXPECT_TRUE(announced(name)) << log.text();
}

} // namespace

// What the real dialwire binary sends, under the fake knob: a destination
// that cannot keep up holds up neither the knob nor the other destinations,
// and the options that shape the output.
#include "DialwireFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <sys/mount.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::Datagram;
using e2e::ledCommand;
using e2e::OscReceiver;
using hidtest::countOf;
using hidtest::FakeKnob;
using std::chrono::milliseconds;

class Output : public e2e::DialwireFixture {
protected:
    /// Runs `command` through the shell (in this test's network namespace);
    /// whether it succeeded.
    static bool shell(std::string const& command) { return std::system(command.c_str()) == 0; }
};

// The traffic to 127.0.0.3 goes through a 64 kbit/s class on loopback,
// everything else passes unshaped: the datagrams to the slow destination pile
// up against its socket's send buffer long before the 1000 turns are done.
// Should the send block, the knob's frames pile up unread and steps are lost.
TEST_F(Output, ASlowDestinationHoldsUpNeitherTheKnobNorTheOtherDestination) {
    if (geteuid() != 0)
        GTEST_SKIP() << "shaping loopback needs root and a network namespace of its own";
    ASSERT_TRUE(shell("tc qdisc add dev lo root handle 1: htb && "
                      "tc class add dev lo parent 1: classid 1:1 htb rate 64kbit && "
                      "tc qdisc add dev lo parent 1:1 handle 10: pfifo limit 100000 && "
                      "tc filter add dev lo parent 1: protocol ip prio 1 u32 "
                      "match ip dst 127.0.0.3/32 flowid 1:1 2>/dev/null"));
    FakeKnob& knob = testbed->plug("PM-SLOW", 60);
    OscReceiver local(8000);
    OscReceiver slow(9000, true);
    start({"-s", "127.0.0.1:8000", "-s", "127.0.0.3:9000"},
          "Ready to output to 127.0.0.1:8000 and 127.0.0.3:9000, listen on 127.0.0.1:7999.");
    waitUntilOpened(knob);

    constexpr std::size_t kTurns = 1000;
    for (std::size_t i = 0; i < kTurns; ++i) {
        knob.turn(1);
        std::this_thread::sleep_for(milliseconds(2));
    }
    std::vector<Datagram> const got = local.waitFor(kTurns, std::chrono::seconds(30));
    ASSERT_EQ(kTurns, got.size()) << dialwire->err();
    EXPECT_EQ("/powermate/rotation f 10.000000", got.back().messages.at(0));
    EXPECT_LT(slow.received().size(), kTurns) << "the way to 127.0.0.3 was not slow";

    expectOrderlyExitOnSigint();
    std::regex const dropped("WARNING: Sending to 127\\.0\\.0\\.3:9000 did not keep up: "
                             "[0-9]+ datagrams? to it (was|were) dropped\\.\n");
    EXPECT_TRUE(std::regex_search(dialwire->err(), dropped)) << dialwire->err();
    EXPECT_EQ(0, countOf(dialwire->err(), "Sending to 127.0.0.1:8000")) << dialwire->err();
}

using Messages = std::vector<std::string>;

// --prefix renames every address sent and accepted; the button type goes
// with it.
TEST_F(Output, APrefixRenamesWhatIsSentAndWhatIsAccepted) {
    FakeKnob& knob = testbed->plug("PM-PREFIX", 61);
    receiver = std::make_unique<OscReceiver>(kSendPort);
    start({"--prefix", "/studio/dial", "--button-type", "int"}, kReady);
    waitUntilOpened(knob);
    knob.turn(1);
    knob.press();
    knob.release();
    std::vector<Datagram> const got = receiver->waitFor(3);
    ASSERT_EQ(3u, got.size()) << dialwire->err();
    EXPECT_EQ(
        (Messages{"/studio/dial/rotation f 0.010000", "/studio/dial/rotation/bounded f 0.010000",
                  "/studio/dial/rotation/cyclic f 0.010000", "/studio/dial/rotation/increment "}),
        got[0].messages);
    EXPECT_EQ(Messages{"/studio/dial/button i 1"}, got[1].messages);
    EXPECT_EQ(Messages{"/studio/dial/button i 0"}, got[2].messages);

    e2e::sendDatagram(e2e::ledCommand(0.5f, "/powermate/led"), kListenPort);
    e2e::sendDatagram(e2e::ledCommand(1.0f, "/studio/dial/led"), kListenPort);
    EXPECT_EQ(std::vector<int>{255}, knob.readLed(milliseconds(5000))) << dialwire->err();
    EXPECT_TRUE(knob.readLed(milliseconds(200)).empty());
    expectOrderlyExitOnSigint();
}

// --messages: each message of a report alone, not in a bundle, in order; the
// button as a float.
TEST_F(Output, MessagesAreSentOneByOneInOrder) {
    FakeKnob& knob = testbed->plug("PM-MESSAGES", 62);
    receiver = std::make_unique<OscReceiver>(kSendPort);
    start({"--messages", "--button-type", "float"}, kReady);
    waitUntilOpened(knob);
    knob.turn(-1);
    ASSERT_EQ(4u, receiver->waitFor(4).size()) << dialwire->err();
    knob.press();
    std::vector<Datagram> const got = receiver->waitFor(5);
    ASSERT_EQ(5u, got.size()) << dialwire->err();
    Messages all;
    for (Datagram const& d : got) {
        EXPECT_FALSE(d.bundle);
        ASSERT_EQ(1u, d.messages.size());
        all.push_back(d.messages[0]);
    }
    EXPECT_EQ(
        (Messages{"/powermate/rotation f -0.010000", "/powermate/rotation/bounded f -0.010000",
                  "/powermate/rotation/cyclic f 0.990000", "/powermate/rotation/decrement ",
                  "/powermate/button f 1.000000"}),
        all);
    knob.release();
    ASSERT_EQ(6u, receiver->waitFor(6).size());
    EXPECT_EQ(Messages{"/powermate/button f 0.000000"}, receiver->received()[5].messages);
    expectOrderlyExitOnSigint();
}

// --press-turn: a turn while held goes to the pressed addresses and the press
// makes no long press; a turn after the release is a plain one again.
TEST_F(Output, APressAndTurnHasItsOwnAddressesAndIsNoLongPress) {
    FakeKnob& knob = testbed->plug("PM-PRESSTURN", 63);
    receiver = std::make_unique<OscReceiver>(kSendPort);
    start({"--press-turn"}, kReady);
    waitUntilOpened(knob);
    knob.press();
    ASSERT_EQ(1u, receiver->waitFor(1).size());
    knob.turn(1);
    ASSERT_EQ(2u, receiver->waitFor(2).size());
    knob.turn(-1);
    ASSERT_EQ(3u, receiver->waitFor(3).size());
    std::this_thread::sleep_for(milliseconds(900)); // past the long press
    knob.release();
    ASSERT_EQ(4u, receiver->waitFor(4).size());
    knob.turn(1);
    std::vector<Datagram> const got = receiver->waitFor(5);
    ASSERT_EQ(5u, got.size()) << dialwire->err();
    EXPECT_EQ("/powermate/pressed/increment ", got[1].messages.back());
    EXPECT_EQ("/powermate/pressed/decrement ", got[2].messages.back());
    EXPECT_EQ(Messages{"/powermate/button F #F"}, got[3].messages);
    EXPECT_EQ("/powermate/rotation/increment ", got[4].messages.back());
    for (Datagram const& d : got)
        for (std::string const& m : d.messages)
            EXPECT_EQ(std::string::npos, m.find("/button/long")) << m;
    expectOrderlyExitOnSigint();
}

// The turning options end to end: the values a known series of reports
// gives.
TEST_F(Output, TurningOptionsScaleCountAndWrapTheSteps) {
    struct Case {
        std::vector<std::string> args;
        std::vector<int> steps;
        std::string rotation, cyclic; // the last values sent
    };
    std::vector<Case> const table = {
        {{}, {60, 50}, "/powermate/rotation f 1.100000", "/powermate/rotation/cyclic f 0.000000"},
        {{"--exact-cyclic"},
         {60, 50},
         "/powermate/rotation f 1.100000",
         "/powermate/rotation/cyclic f 0.100000"},
        {{"--resolution", "1000"},
         {60, 50},
         "/powermate/rotation f 0.110000",
         "/powermate/rotation/cyclic f 0.110000"},
        {{"--acceleration"},
         {1, 3},
         "/powermate/rotation f 0.100000",
         "/powermate/rotation/cyclic f 0.100000"},
    };
    FakeKnob& knob = testbed->plug("PM-TURNING", 65);
    for (Case const& c : table) {
        receiver = std::make_unique<OscReceiver>(kSendPort);
        start(c.args, kReady);
        waitUntilOpened(knob);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            knob.turn(c.steps[i]);
            ASSERT_EQ(i + 1, receiver->waitFor(i + 1).size()) << dialwire->err();
        }
        Messages const last = receiver->received().back().messages;
        EXPECT_EQ(c.rotation, last.at(0)) << ::testing::PrintToString(c.args);
        bool cyclicFound = false;
        for (std::string const& m : last)
            cyclicFound = cyclicFound || m == c.cyclic;
        EXPECT_TRUE(cyclicFound) << ::testing::PrintToString(c.args) << " "
                                 << ::testing::PrintToString(last);
        expectOrderlyExitOnSigint();
        dialwire.reset();
        receiver.reset();
    }
}

// --max-rate 5: a burst of 40 one-step turns within about 0.2 s leaves as a
// few bundles, the last with the burst's final rotation and one increment; a
// press goes out at once, not held back to the next interval.
TEST_F(Output, AMaxRateCombinesTurnsAndSendsTheLastStateAndButtonsAtOnce) {
    FakeKnob& knob = testbed->plug("PM-RATE", 66);
    receiver = std::make_unique<OscReceiver>(kSendPort);
    start({"--max-rate", "5"}, kReady);
    waitUntilOpened(knob);
    for (int i = 0; i < 40; ++i) {
        knob.turn(1);
        std::this_thread::sleep_for(milliseconds(5));
    }
    // The last state comes within an interval of the burst's end.
    std::vector<Datagram> got;
    for (int i = 0; i < 100; ++i) {
        got = receiver->received();
        if (!got.empty() && got.back().messages.at(0) == "/powermate/rotation f 0.400000")
            break;
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_FALSE(got.empty()) << dialwire->err();
    EXPECT_EQ((Messages{"/powermate/rotation f 0.400000", "/powermate/rotation/bounded f 0.400000",
                        "/powermate/rotation/cyclic f 0.400000", "/powermate/rotation/increment "}),
              got.back().messages);
    EXPECT_LT(got.size(), 10u) << "40 turns were not combined";
    for (Datagram const& d : got)
        EXPECT_EQ(1, countOf(::testing::PrintToString(d.messages), "/rotation/increment"));

    std::size_t const before = got.size();
    knob.turn(1);
    ASSERT_EQ(before + 1, receiver->waitFor(before + 1).size()); // at once: a new interval
    knob.turn(1);
    knob.press();
    std::vector<Datagram> const after = receiver->waitFor(before + 2, milliseconds(150));
    ASSERT_EQ(before + 2, after.size()) << "the press was held back";
    EXPECT_EQ((Messages{"/powermate/button T #T", "/powermate/rotation f 0.420000",
                        "/powermate/rotation/bounded f 0.420000",
                        "/powermate/rotation/cyclic f 0.420000", "/powermate/rotation/increment "}),
              after.back().messages);
    expectOrderlyExitOnSigint();
}

// The rate limit times its sends on the monotonic clock: the wall clock
// stepped back by an hour after a bundle went (a time server's correction)
// holds no later turn back. Run under libfaketime, which moves only the wall
// clock, as its file says, and reads that file again after a second (not
// faking file times: its stat() wrapper would deadlock under umockdev's).
TEST_F(Output, AMaxRateHoldsNoTurnBackWhenTheWallClockStepsBack) {
    char const* const faketime = FAKETIME_LIBRARY;
    if (access(faketime, R_OK) != 0)
        GTEST_SKIP() << "no " << faketime << " (scripts/install-deps.sh installs libfaketime)";
    std::string const offsetFile = testbed->rootDir() + "/wall-clock-offset";
    std::ofstream(offsetFile, std::ios::trunc) << "+0\n";
    char const* const preload = std::getenv("LD_PRELOAD");
    FakeKnob& knob = testbed->plug("PM-CLOCK", 67);
    receiver = std::make_unique<OscReceiver>(kSendPort);
    dialwire = std::make_unique<e2e::ChildProcess>(std::vector<std::string>{
        "env", "LD_PRELOAD=" + std::string(preload ? preload : "") + ":" + faketime,
        "FAKETIME_TIMESTAMP_FILE=" + offsetFile, "FAKETIME_CACHE_DURATION=1",
        "DONT_FAKE_MONOTONIC=1", "NO_FAKE_STAT=1", e2e::kDialwireBinary, "--max-rate", "5"});
    ASSERT_TRUE(dialwire->waitForErr(kReady)) << dialwire->err();
    waitUntilOpened(knob);
    ASSERT_TRUE(turnAndWaitForBundle(knob)) << dialwire->err(); // the interval starts now

    std::ofstream(offsetFile, std::ios::trunc) << "-1h\n";
    std::this_thread::sleep_for(milliseconds(2500)); // the step is seen, the interval is over
    knob.turn(1);
    std::vector<Datagram> const got = receiver->waitFor(2, milliseconds(10000));
    ASSERT_EQ(2u, got.size()) << "the turn was held back\n" << dialwire->err();
    EXPECT_EQ("/powermate/rotation f 0.020000", got.back().messages.at(0));
    expectOrderlyExitOnSigint();
}

// Likely mistakes are warned of at start, and the tool runs on.
TEST_F(Output, ADestinationTwiceAndOneAtTheCommandPortAreWarnedOf) {
    start({"-s", "127.0.0.1:9000", "-s", "127.0.0.1:9000", "-s", "127.0.0.1:7999"},
          "listen on 127.0.0.1:7999.\n");
    ASSERT_TRUE(dialwire->waitForErr("own command port")) << dialwire->err();
    EXPECT_EQ(1, countOf(dialwire->err(), "WARNING: The destination 127.0.0.1:9000 is given more "
                                          "than once: it gets every packet that often.\n"))
        << dialwire->err();
    EXPECT_EQ(1, countOf(dialwire->err(),
                         "WARNING: The destination 127.0.0.1:7999 is dialwire's own command "
                         "port: what it sends comes back to it as commands.\n"))
        << dialwire->err();
    expectOrderlyExitOnSigint();
}

// A UDP socket on 0.0.0.0:`port` that joins `group` on loopback.
class GroupMember {
public:
    GroupMember(char const* group, unsigned short port)
        : _fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        int const on = 1;
        setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ip_mreq membership = {};
        inet_pton(AF_INET, group, &membership.imr_multiaddr);
        membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        joined =
            bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            setsockopt(_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
        timeval const wait = {5, 0};
        setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~GroupMember() { close(_fd); }
    /// The next datagram's size, -1 when none came within 5 s.
    long receive() {
        char buffer[2048];
        return recv(_fd, buffer, sizeof buffer, 0);
    }
    bool joined = false;

private:
    int const _fd;
};

// Sending to a multicast group: a member on this machine gets every bundle
// (loop-back on), with the hop limit --ttl gives.
TEST_F(Output, AMulticastGroupGetsEveryBundle) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the multicast route needs root and a network namespace of its own";
    ASSERT_TRUE(shell("ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo"));
    FakeKnob& knob = testbed->plug("PM-GROUP", 67);
    GroupMember member("239.1.2.3", 9000);
    ASSERT_TRUE(member.joined);
    start({"-s", "239.1.2.3:9000", "--ttl", "0"},
          "Ready to output to 239.1.2.3:9000, listen on 127.0.0.1:7999.");
    waitUntilOpened(knob);
    for (int i = 0; i < 3; ++i) {
        knob.turn(1);
        EXPECT_GT(member.receive(), 0) << i << "\n" << dialwire->err();
    }
    expectOrderlyExitOnSigint();
}

// A UDP socket bound to an IPv6 `address`:`port` (IPv6 only); with `group`,
// it joins that group on interface `interface` too.
class Udp6Socket {
public:
    Udp6Socket(char const* address, unsigned short port, char const* group = nullptr,
               char const* interface = nullptr)
        : _fd(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        int const on = 1;
        setsockopt(_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 bound = {};
        bound.sin6_family = AF_INET6;
        bound.sin6_port = htons(port);
        inet_pton(AF_INET6, address, &bound.sin6_addr);
        ok = bind(_fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) == 0;
        if (group) {
            ipv6_mreq membership = {};
            inet_pton(AF_INET6, group, &membership.ipv6mr_multiaddr);
            membership.ipv6mr_interface = if_nametoindex(interface);
            ok = ok && setsockopt(_fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &membership,
                                  sizeof membership) == 0;
        }
        timeval const wait = {5, 0};
        setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Udp6Socket() { close(_fd); }
    /// The next datagram's size, -1 when none came within 5 s.
    long receive() {
        char buffer[2048];
        return recv(_fd, buffer, sizeof buffer, 0);
    }
    /// Sends `datagram` to [::1]:`port`.
    void sendToLoopback(std::string const& datagram, unsigned short port) {
        sockaddr_in6 to = {};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(port);
        to.sin6_addr = in6addr_loopback;
        sendto(_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to);
    }
    bool ok = false;

private:
    int const _fd;
};

// The knob's bundles reach a receiver on [::1], and a command sent to the
// listen address [::1] sets the LED (liblo's oscsend cannot send over IPv6:
// a socket of the test's sends it).
TEST_F(Output, AnIPv6DestinationAndAnIPv6ListenAddressWork) {
    FakeKnob& knob = testbed->plug("PM-SIX", 68);
    Udp6Socket receiver6("::1", 9000);
    ASSERT_TRUE(receiver6.ok);
    start({"-s", "[::1]:9000", "-l", "[::1]:7999"},
          "Ready to output to [::1]:9000, listen on [::1]:7999.");
    waitUntilOpened(knob);
    knob.turn(1);
    EXPECT_GT(receiver6.receive(), 0) << dialwire->err();
    Udp6Socket commander("::1", 0);
    commander.sendToLoopback(ledCommand(0.5f), 7999);
    EXPECT_EQ(std::vector<int>{127}, knob.readLed(milliseconds(5000))) << dialwire->err();
    expectOrderlyExitOnSigint();
}

// Listening on [::] takes commands sent over IPv4 as well as over IPv6.
TEST_F(Output, TheIPv6WildcardTakesCommandsOverBothFamilies) {
    FakeKnob& knob = testbed->plug("PM-ANY", 69);
    start({"-l", "[::]:7999"}, "listen on [::]:7999.");
    waitUntilOpened(knob);
    e2e::sendDatagram(ledCommand(0.5f), 7999);
    EXPECT_EQ(std::vector<int>{127}, knob.readLed(milliseconds(5000))) << dialwire->err();
    Udp6Socket commander("::1", 0);
    commander.sendToLoopback(ledCommand(1.0f), 7999);
    EXPECT_EQ(std::vector<int>{255}, knob.readLed(milliseconds(5000))) << dialwire->err();
    expectOrderlyExitOnSigint();
}

// A hosts file of the test's own, seen by dialwire as /etc/hosts: a bind
// mount in a mount namespace of this test process, which dialwire inherits.
class HostsFile {
public:
    HostsFile() : _path("/tmp/dialwire-hosts-" + std::to_string(getpid())) {
        write("");
        mounted = unshare(CLONE_NEWNS) == 0 &&
                  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                  mount(_path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    }
    ~HostsFile() {
        if (mounted)
            umount("/etc/hosts");
        unlink(_path.c_str());
    }
    /// Replaces the file's content in place (the mount follows the inode).
    void write(std::string const& lines) { std::ofstream(_path, std::ios::trunc) << lines; }
    bool mounted = false;

private:
    std::string const _path;
};

// A name with an IPv4 and an IPv6 address goes to the IPv4 one, whichever
// the resolver gives first, and says so; a name with only an IPv6 address
// goes there.
TEST_F(Output, ANameGoesToItsIPv4AddressFirstAndAnIPv6OnlyNameToIPv6) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the hosts file of its own needs root";
    HostsFile hosts;
    ASSERT_TRUE(hosts.mounted);
    hosts.write("::1 both.test\n127.0.0.1 both.test\n::1 host6.test\n");
    FakeKnob& knob = testbed->plug("PM-NAMES", 70);
    receiver = std::make_unique<OscReceiver>(9000);
    Udp6Socket notThere("::1", 9000);
    Udp6Socket six("::1", 9001);
    ASSERT_TRUE(notThere.ok && six.ok);
    start({"-s", "both.test:9000", "-s", "host6.test:9001"},
          "Ready to output to 127.0.0.1:9000 (both.test) and [::1]:9001 (host6.test)");
    EXPECT_TRUE(dialwire->waitForErr("INFO: Sending to both.test at 127.0.0.1:9000"))
        << dialwire->err();
    waitUntilOpened(knob);
    knob.turn(1);
    EXPECT_EQ(1u, receiver->waitFor(1).size()) << dialwire->err();
    EXPECT_GT(six.receive(), 0) << dialwire->err();
    knob.turn(1);
    EXPECT_GT(six.receive(), 0) << dialwire->err();
    EXPECT_EQ(2u, receiver->waitFor(2).size());
    // Nothing went to [::1]:9000 meanwhile: the two bundles are all there is.
    expectOrderlyExitOnSigint();
    EXPECT_EQ(2u, receiver->received().size());
}

// A name that does not resolve at start is no usage error: the tool runs
// (here with no other destination), warns, and tries the name again until it
// resolves, then sends there. The first try again comes 10 s after start.
TEST_F(Output, ANameThatResolvesOnlyLaterIsTriedAgainAndThenUsed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the hosts file of its own needs root";
    HostsFile hosts;
    ASSERT_TRUE(hosts.mounted);
    FakeKnob& knob = testbed->plug("PM-LATER", 71);
    receiver = std::make_unique<OscReceiver>(9000);
    start({"-s", "later.test:9000"}, "Ready to output to later.test:9000, listen on");
    EXPECT_TRUE(dialwire->waitForErr("WARNING: The destination later.test:9000 does not resolve"))
        << dialwire->err();
    waitUntilOpened(knob);
    knob.turn(1);
    hosts.write("127.0.0.1 later.test\n");
    ASSERT_TRUE(dialwire->waitForErr(
        "INFO: The destination later.test:9000 resolves now: sending to 127.0.0.1:9000.", 1,
        milliseconds(40000)))
        << dialwire->err();
    EXPECT_TRUE(receiver->received().empty()); // the turn before went nowhere
    knob.turn(1);
    EXPECT_EQ(1u, receiver->waitFor(1).size()) << dialwire->err();
    expectOrderlyExitOnSigint();
    EXPECT_EQ(1, countOf(dialwire->err(), "resolves now"));
}

// An IPv6 multicast group: a member on this machine gets every bundle. The
// group is routed over a veth pair (IPv6 multicast does not loop back over
// lo), without duplicate address detection, whose tentative address holds
// the first datagrams back.
TEST_F(Output, AnIPv6MulticastGroupGetsEveryBundle) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the multicast route needs root and a network namespace of its own";
    ASSERT_TRUE(shell("ip link add mc0 type veth peer name mc1 && "
                      "sysctl -qw net.ipv6.conf.mc0.accept_dad=0 && ip link set mc1 up && "
                      "ip link set mc0 up multicast on && "
                      "ip -6 route add ff00::/8 dev mc0 table local"));
    FakeKnob& knob = testbed->plug("PM-GROUP6", 72);
    Udp6Socket member("::", 9000, "ff05::1234", "mc0");
    ASSERT_TRUE(member.ok);
    start({"-s", "[ff05::1234]:9000", "--ttl", "1"},
          "Ready to output to [ff05::1234]:9000, listen on 127.0.0.1:7999.");
    waitUntilOpened(knob);
    for (int i = 0; i < 3; ++i) {
        knob.turn(1);
        EXPECT_GT(member.receive(), 0) << i << "\n" << dialwire->err();
    }
    expectOrderlyExitOnSigint();
}

} // namespace

// The command line of the real dialwire binary under the fake knob: bad usage,
// --help and --version, every option end to end, and the records that say
// why a start failed, why a knob cannot be opened and whether a knob is used.
#include "DialwireFixture.h"
#include "support/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <osc/OscOutboundPacketStream.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::Datagram;
using e2e::kRecordPattern;
using e2e::ledCommand;
using e2e::oscMessage;
using e2e::OscReceiver;
using e2e::sendDatagram;
using e2e::TakenPort;
using hidtest::ChildProcess;
using hidtest::countOf;
using hidtest::FakeKnob;
using std::chrono::milliseconds;

// The level travels as an OSC int32 instead of a float. The message takes 24 of the 64 bytes: 16
// for the padded address, 4 for the type tag and 4 for the value.
std::string ledCommandInt32(int level) {
    char buffer[64];
    osc::OutboundPacketStream packet(buffer, sizeof buffer);
    packet << osc::BeginMessage("/powermate/led") << static_cast<osc::int32>(level)
           << osc::EndMessage;
    // Built with an explicit size, because the packet contains zero bytes.
    return std::string(packet.Data(), packet.Size());
}

// Follows the reason in every usage error; it begins with the full stop, so the lines in the table
// below have none.
std::string const kTry = ". Try 'dialwire --help'.\n";

// Two processes can be in play: the fixture's `dialwire`, which runs until it is stopped, and
// `finished`, a command that run() has seen through to its end.
class Options : public e2e::DialwireFixture {
protected:
    /// Runs dialwire with `args` to its end; its exit status.
    int run(std::vector<std::string> const& args) {
        std::vector<std::string> argv{e2e::kDialwireBinary};
        argv.insert(argv.end(), args.begin(), args.end());
        // Replaces the command run before, so a test that compares two runs has to copy the first
        // one's output.
        finished = std::make_unique<ChildProcess>(argv);
        return finished->wait();
    }

    /// Turns the knob and waits until each receiver has `count` datagrams.
    void turnAndExpect(FakeKnob& knob, std::vector<OscReceiver*> const& receivers,
                       std::size_t count) {
        // `count` is the total since the receiver was made, not what this turn adds: a turn, a
        // press, a release and a turn make 4. A failed ASSERT ends only this helper, not the test
        // that called it.
        knob.turn(1);
        for (OscReceiver* r : receivers)
            ASSERT_EQ(count, r->waitFor(count).size()) << dialwire->err();
    }

    // Kept after run() returns, so that the test can still read the command's output.
    std::unique_ptr<ChildProcess> finished;
};

// Every refusal is one line on standard error, status 2, and comes before
// any socket: the listen port is held here, so a dialwire that got as far as
// binding it would log "unable to bind udp socket" and end with 1.
TEST_F(Options, BadUsageIsOneLineAndStatusTwoBeforeAnySocket) {
    TakenPort const listen(kListenPort);
    ASSERT_TRUE(listen.bound());
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // A missing or bad value is reported under the option's long name even if the short one was
    // given ('-l' becomes --listen), whereas an unknown option is quoted as typed. "::1:7999" has
    // to be refused because it is a valid IPv6 address by itself, so nothing marks where a port
    // would begin. 0 and 65536 lie just outside the port range at either end.
    std::vector<Case> const table = {
        {{"--port", "9000"}, "dialwire: unknown option '--port'"},
        {{"-x"}, "dialwire: unknown option '-x'"},
        {{"stray"}, "dialwire: unexpected argument 'stray'"},
        {{"--send"}, "dialwire: option --send needs a value"},
        {{"-l"}, "dialwire: option --listen needs a value"},
        {{"-d"}, "dialwire: option --device needs a value"},
        {{"--send", "127.0.0.1"}, "dialwire: --send '127.0.0.1': expected HOST:PORT"},
        {{"-s", "127.0.0.1:8k"}, "dialwire: --send '127.0.0.1:8k': the port '8k' is not a number"},
        {{"-s", "127.0.0.1:0"},
         "dialwire: --send '127.0.0.1:0': the port 0 is out of range (1 to 65535)"},
        {{"-l", "65536"},
         "dialwire: --listen '65536': the port 65536 is out of range (1 to 65535)"},
        {{"-s", "[localhost]:8000"},
         "dialwire: --send '[localhost]:8000': expected an IPv6 address in brackets, "
         "as in [::1]:PORT"},
        {{"-l", "::1:7999"},
         "dialwire: --listen '::1:7999': an IPv6 address goes in brackets, as in [::1]:PORT"},
        {{"--all", "--device", "PM-1"},
         "dialwire: --all and --device cannot be given together (--all uses every PowerMate)"},
    };
    for (Case const& c : table) {
        std::string const name = ::testing::PrintToString(c.args);
        EXPECT_EQ(2, run(c.args)) << name << "\n" << finished->err();
        std::string const err = finished->err();
        // The lookup's own reason (from getaddrinfo) varies with the resolver.
        std::string const expected =
            c.line.find("resolve") != std::string::npos
                ? std::regex_replace(err, std::regex(R"( \([^()]*\)\. Try)"), ". Try")
                : err;
        // The whole of standard error is compared, so a second line or a log record would fail the
        // case as well.
        EXPECT_EQ(c.line + kTry, expected) << name;
        EXPECT_EQ("", finished->out()) << name;
    }
}

// A listen name that does not resolve is no bad usage, but nothing can be
// bound: status 1 and one line naming it.
TEST_F(Options, AListenNameThatDoesNotResolveEndsTheToolWithStatusOne) {
    // The top-level domain .invalid is reserved and never resolves.
    EXPECT_EQ(1, run({"-l", "no-such-host.invalid:7999"})) << finished->err();
    // Found at 0 means that the text starts with it. The check stops at the parenthesis because
    // the reason inside comes from the resolver and varies.
    EXPECT_EQ(0u, finished->err().find("dialwire: --listen 'no-such-host.invalid': the name does "
                                       "not resolve ("))
        << finished->err();
    EXPECT_EQ(1, hidtest::countOf(finished->err(), "\n")) << finished->err();
}

TEST_F(Options, HelpAndVersionBindNothingAndWorkWhileAnotherDialwireRuns) {
    // This instance holds the listen port during the runs below; a --help that tried to bind it
    // would fail.
    start();
    EXPECT_EQ(0, run({"--help"})) << finished->err();
    EXPECT_EQ("", finished->err());
    // A copy, since the run of -h below replaces `finished`; the short form must print exactly the
    // same text.
    std::string const usage = finished->out();
    EXPECT_EQ(0u, usage.find("Usage: dialwire [OPTION]...\n")) << usage;
    for (char const* option :
         {"-s, --send HOST:PORT", "-l, --listen [ADDRESS:]PORT", "-d, --device SPEC", "-a, --all",
          "-v, --verbose", "-q, --quiet", "-h, --help", "-V, --version"})
        EXPECT_NE(std::string::npos, usage.find(option)) << option;
    EXPECT_EQ(0, run({"-h"}));
    EXPECT_EQ(usage, finished->out());

    for (char const* version : {"--version", "-V"}) {
        EXPECT_EQ(0, run({version})) << finished->err();
        EXPECT_EQ("dialwire 1.0\n", finished->out());
        EXPECT_EQ("", finished->err());
    }
    EXPECT_EQ(1, countOf(dialwire->err(), "Dialwire - version")) << "the first one runs on";
    EXPECT_EQ(0, dialwire->stop(SIGINT));
}

TEST_F(Options, TwoSendDestinationsBothReceiveEveryBundle) {
    FakeKnob& knob = testbed->plug("PM-TWO", 31);
    OscReceiver first(9100);
    OscReceiver second(9101);
    // Nothing is to arrive here: it listens on the default port to show that --send replaces the
    // default destination instead of adding to it.
    receiver = std::make_unique<OscReceiver>(kSendPort);
    // The name given is resolved for the record and repeated in parentheses; an address given as
    // such stands alone.
    start({"--send", "127.0.0.1:9100", "-s", "localhost:9101"},
          "INFO: Ready to output to 127.0.0.1:9100 and 127.0.0.1:9101 (localhost), listen on "
          "127.0.0.1:7999.\n");
    waitUntilOpened(knob);
    turnAndExpect(knob, {&first, &second}, 1);
    knob.press();
    knob.release();
    // Press and release must have arrived before the next turn, which fixes the order: 0 is a
    // turn, 1 the press, 2 the release, 3 a turn.
    ASSERT_EQ(3u, first.waitFor(3).size());
    ASSERT_EQ(3u, second.waitFor(3).size());
    turnAndExpect(knob, {&first, &second}, 4);

    std::vector<Datagram> const a = first.received();
    std::vector<Datagram> const b = second.received();
    ASSERT_EQ(a.size(), b.size());
    // Only the messages are compared, as the times of arrival differ between the receivers.
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i].messages, b[i].messages) << i;
    // The first 19 characters are the address and the type tag; the value after them is cut off.
    EXPECT_EQ("/powermate/button T", a[1].messages.at(0).substr(0, 19));
    EXPECT_TRUE(receiver->received().empty()) << "port 8000 is no destination any more";
}

// 127.255.255.255 is the loopback network's broadcast address: a socket
// that may not broadcast is refused (EACCES) when it sends there.
TEST_F(Options, SendingToABroadcastAddressWorks) {
    FakeKnob& knob = testbed->plug("PM-BROADCAST", 30);
    OscReceiver everyone(9110, true);
    start({"-s", "127.255.255.255:9110"}, "Ready to output to 127.255.255.255:9110,");
    waitUntilOpened(knob);
    turnAndExpect(knob, {&everyone}, 1);
    // The last message of a turn's bundle: the text is the address and a space, with nothing after
    // it.
    EXPECT_EQ("/powermate/rotation/increment ", everyone.received().at(0).messages.back());
}

TEST_F(Options, ListenElsewhereTakesLedCommandsThereAndNotOn7999) {
    FakeKnob& knob = testbed->plug("PM-LISTEN", 32);
    receiver = std::make_unique<OscReceiver>(kSendPort);
    start({"--listen", "9200"},
          "INFO: Ready to output to 127.0.0.1:8000, listen on 127.0.0.1:9200.\n");
    waitUntilOpened(knob);
    ASSERT_TRUE(turnAndWaitForBundle(knob)) << dialwire->err();

    EXPECT_FALSE(e2e::udpPortBound(kListenPort));
    // If this command were taken, the knob would report 127 (half of 255, rounded down) before the
    // 255 of the next one.
    sendDatagram(ledCommand(0.5f), kListenPort);
    // The command on 9200 is the barrier: its report must be the first.
    sendDatagram(ledCommand(1.0f), 9200);
    EXPECT_EQ(std::vector<int>{255}, knob.readLed(milliseconds(5000)))
        << "nothing listens on 7999\n"
        << dialwire->err();
    EXPECT_EQ(0, countOf(dialwire->err(), "WARNING")) << "loopback unless an address is named";
    EXPECT_FALSE(TakenPort(9200).bound()) << "127.0.0.1:9200 is dialwire's";
    EXPECT_TRUE(TakenPort(9200, inet_addr("127.0.0.2")).bound()) << "only 127.0.0.1 is bound";
}

TEST_F(Options, ListenOnEveryAddressWarnsAndTakesCommands) {
    FakeKnob& knob = testbed->plug("PM-WIDE", 33);
    receiver = std::make_unique<OscReceiver>(kSendPort);
    start({"-l", "0.0.0.0:9201"}, "listen on 0.0.0.0:9201.\n");
    ASSERT_TRUE(dialwire->waitForErr("WARNING: Listening on")) << dialwire->err();
    // The full sentence is matched, since it has to name both the address in question and what
    // others can do through it.
    std::regex const warning(kRecordPattern +
                             "WARNING: Listening on 0\\.0\\.0\\.0:9201, not on loopback: anyone "
                             "who can reach this address can set the LED and reset the "
                             "rotation\\.\n");
    EXPECT_TRUE(std::regex_search(dialwire->err(), warning)) << dialwire->err();
    waitUntilOpened(knob);
    ASSERT_TRUE(turnAndWaitForBundle(knob)) << dialwire->err();
    // The warning does not keep the tool from working: a command sent to the port still sets the
    // LED.
    sendDatagram(ledCommand(1.0f), 9201);
    EXPECT_EQ(std::vector<int>{255}, knob.readLed(milliseconds(5000))) << dialwire->err();
}

// The knob named comes second: without --device the first would be bound.
TEST_F(Options, DeviceBindsTheNamedKnobByPathByIdLinkAndSerial) {
    // Goes up with each knob, so that nodes and serials are new in every round: 40 and 41, then 42
    // and 43, then 44 and 45.
    int eventNumber = 40;
    for (std::string const how : {"path", "by-id link", "serial"}) {
        SCOPED_TRACE(how);
        FakeKnob& other = testbed->plug("PM-OTHER-" + std::to_string(eventNumber), eventNumber);
        ++eventNumber;
        FakeKnob& named = testbed->plug("PM-NAMED-" + std::to_string(eventNumber), eventNumber);
        ++eventNumber;
        // The three ways to name the same knob: its event node, the link under by-id, or its bare
        // serial number.
        std::string const spec = how == "path"         ? named.devnode()
                                 : how == "by-id link" ? named.byIdLink()
                                                       : *named.spec().serial;
        // An empty SPEC would name no knob, and the checks below would then say nothing about
        // --device.
        ASSERT_FALSE(spec.empty());
        receiver = std::make_unique<OscReceiver>(kSendPort);
        start({"--device", spec}, kReady);
        waitUntilOpened(named);
        // The other knob is opened as well: having a knob open does not mean using it, so only the
        // log and the bundles can tell the two apart.
        waitUntilOpened(other);
        ASSERT_TRUE(dialwire->waitForErr("INFO: Using this knob.")) << dialwire->err();

        std::string const err = dialwire->err();
        // Each knob's decision must come right after its own node line, and the refused knob
        // first, as it was plugged in first. (.|\n)* spans whatever lies between, because a dot
        // does not match a line break.
        std::regex const decisions("SN#:     " + *other.spec().serial + "\n" + kRecordPattern +
                                   "INFO: \tNode:    " + other.devnode() + "\n" + kRecordPattern +
                                   "INFO: Not using this knob: it is not the one --device names "
                                   "\\(" +
                                   spec + "\\)\\.\n(.|\n)*SN#:     " + *named.spec().serial + "\n" +
                                   kRecordPattern + "INFO: \tNode:    " + named.devnode() + "\n" +
                                   kRecordPattern + "INFO: Using this knob\\.\n");
        EXPECT_TRUE(std::regex_search(err, decisions)) << err;
        // The other knob is turned first and by 5, so that a dialwire listening to it would have
        // sent something by the time the named knob's bundle is in.
        other.turn(5);
        ASSERT_TRUE(turnAndWaitForBundle(named)) << err;
        std::vector<Datagram> const got = receiver->received();
        ASSERT_EQ(1u, got.size()) << "only the named knob is heard";
        // 0.010000 is one step, so the other knob's five steps are not in it.
        EXPECT_EQ("/powermate/rotation f 0.010000", got[0].messages.at(0));

        EXPECT_EQ(0, dialwire->stop(SIGINT));
        dialwire.reset();
        // The next round's receiver is constructed before the assignment destroys the old one, so
        // without this reset both would want the same port at once. The listen port is likewise
        // free again only when dialwire has ended.
        receiver.reset();
        other.unplug();
        named.unplug();
    }
}

TEST_F(Options, EachPowerMateIsSaidToBeUsedOrWhyNot) {
    // Both knobs are there before the start, and the one plugged in first is expected to win.
    FakeKnob& first = testbed->plug("PM-FIRST", 34);
    FakeKnob& second = testbed->plug("PM-SECOND", 35);
    start();
    waitUntilOpened(first);
    waitUntilOpened(second);
    ASSERT_TRUE(dialwire->waitForErr("INFO: Not using this knob")) << dialwire->err();
    // The four lines skipped are the second knob's vendor, product, serial number and node. The
    // closing $ asks for the refusal to be the last record.
    std::regex const expected(
        "SN#:     PM-FIRST\n" + kRecordPattern + "INFO: \tNode:    " + first.devnode() + "\n" +
        kRecordPattern + "INFO: Using this knob\\.\n" + kRecordPattern +
        "INFO: Device found:\n(.*\n){4}" + kRecordPattern +
        "INFO: Not using this knob: another knob is in use \\(one knob at a time\\)\\.\n$");
    EXPECT_TRUE(std::regex_search(dialwire->err(), expected)) << dialwire->err();
}

TEST_F(Options, QuietHidesInfoRecords) {
    FakeKnob& knob = testbed->plug("PM-QUIET", 36);
    receiver = std::make_unique<OscReceiver>(kSendPort);
    start({"-q"}, "");
    waitUntilOpened(knob);
    ASSERT_TRUE(turnAndWaitForBundle(knob));
    // Losing a knob and finding another are events that are logged at INFO, so a tool that is not
    // quiet would have something to say here. The test follows along by the open node and the
    // bundles, as there are no records to wait for.
    knob.unplug();
    FakeKnob& again = testbed->plug("PM-QUIET", 37);
    waitUntilOpened(again);
    ASSERT_TRUE(turnAndWaitForBundle(again));
    EXPECT_EQ(0, dialwire->stop(SIGINT));
    // Read after the stop, so that a record written while ending would show too.
    EXPECT_EQ("", dialwire->err()) << "no banner, no device records, no Exit.";
}

// An int32 LED command sets the brightness; one that cannot be used gets one
// WARNING, and -v shows each repeat at DEBUG.
TEST_F(Options, VerboseShowsEveryRepeatOfAnUnusableLedCommand) {
    FakeKnob& knob = testbed->plug("PM-VERBOSE", 38);
    receiver = std::make_unique<OscReceiver>(kSendPort);
    start({"--verbose"}, kReady);
    waitUntilOpened(knob);
    ASSERT_TRUE(turnAndWaitForBundle(knob));
    // 300 is above the range of 0 to 255 and is brought down to 255, not rejected.
    sendDatagram(ledCommandInt32(300), kListenPort);
    EXPECT_EQ(std::vector<int>{255}, knob.readLed(milliseconds(5000))) << "clamped";
    // Three equal commands without an argument: the first gives the WARNING, the other two a DEBUG
    // record each.
    for (int i = 0; i < 3; ++i)
        sendDatagram(oscMessage("/powermate/led"), kListenPort);
    std::string const record = "Error while parsing message: /powermate/led: missing argument "
                               "(it takes f 0.0 to 1.0 or i 0 to 255)\n";
    ASSERT_TRUE(dialwire->waitForErr("WARNING: " + record)) << dialwire->err();
    EXPECT_TRUE(dialwire->waitForErr("DEBUG: " + record, 2)) << dialwire->err();
    // Counted only after both DEBUG records are in: by then all three commands have been handled,
    // so a second WARNING would be there.
    EXPECT_EQ(1, countOf(dialwire->err(), "WARNING: " + record));
    // A usable command is the barrier: its report must be the first since.
    sendDatagram(ledCommandInt32(7), kListenPort);
    // An int32 is the level itself and is not scaled as a float is: 7 stays 7.
    EXPECT_EQ(std::vector<int>{7}, knob.readLed(milliseconds(5000)))
        << "the unusable commands set nothing";
}

// A datagram sent into the void brings back an ICMP error, one sent to an
// address without a route fails at once: neither stops the tool or the other
// destination.
TEST_F(Options, SendingWhereNothingListensOrToAnUnreachableAddressKeepsRunning) {
    FakeKnob& knob = testbed->plug("PM-VOID", 39);
    OscReceiver live(9301);
    // The destination that works is listed after the two that fail, so it is only served if a
    // failure does not end the round of sends.
    start({"-s", "127.0.0.1:9300", "-s", "10.255.255.1:9300", "-s", "127.0.0.1:9301"},
          "Ready to output to 127.0.0.1:9300, 10.255.255.1:9300 and 127.0.0.1:9301, listen on "
          "127.0.0.1:7999.");
    waitUntilOpened(knob);
    // Several turns, because the ICMP error for one datagram can only show up at a later call on
    // the socket.
    for (std::size_t i = 1; i <= 5; ++i)
        turnAndExpect(knob, {&live}, i);
    // Leaves time for late errors to arrive while the tool still runs.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(0, dialwire->stop(SIGINT)) << dialwire->err();
    EXPECT_EQ(0, countOf(dialwire->err(), "ERROR")) << dialwire->err();
}

TEST_F(Options, ListenPortTakenIsStatusOneWithBothErrorRecords) {
    // Held by the test itself, in the place of another dialwire.
    TakenPort const taken(9400);
    ASSERT_TRUE(taken.bound());
    EXPECT_EQ(1, run({"--listen", "9400"}));
    // regex_match has to cover all of standard error, so exactly these two records are allowed and
    // no banner. The first one ends in an empty line; [^\n]* skips part of the advice but stays
    // within its line.
    std::regex const expected(kRecordPattern + "ERROR: unable to bind udp socket\n\n" +
                              kRecordPattern +
                              "ERROR: Cannot take commands at 127\\.0\\.0\\.1:9400: the port is in "
                              "use, most likely by another dialwire [^\n]*'ss -ulpn sport = "
                              ":9400' shows which\\)\\. Choose another port with --listen PORT "
                              "\\(and send the commands there\\)\\.\n");
    EXPECT_TRUE(std::regex_match(finished->err(), expected)) << finished->err();
}

TEST_F(Options, ARefusedKnobIsExplainedAfterTheErrorLine) {
    FakeKnob& denied = testbed->plug("PM-DENIED", 50);
    // Taken away before the start, so that the very first attempt to open the knob is refused.
    denied.denyAccess();
    start({}, kReady, kListenPort, true);
    ASSERT_TRUE(dialwire->waitForOut("! HID error d in")) << dialwire->out();
    // The ERROR has to follow the knob's identity directly, and it repeats node, product and
    // serial number so that it can be understood alone.
    std::regex const expected(
        "SN#:     PM-DENIED\n" + kRecordPattern + "INFO: \tNode:    " + denied.devnode() + "\n" +
        kRecordPattern + "ERROR: Cannot open the PowerMate at " + denied.devnode() +
        " \\(Griffin PowerMate, serial number PM-DENIED\\): Permission denied\\. Install "
        "dialwire's udev rule \\(on a machine without a desktop login, the group rule\\) and "
        "replug the knob; see 'man dialwire'\\.\n");
    ASSERT_TRUE(dialwire->waitForErr("ERROR: Cannot open")) << dialwire->err();
    EXPECT_TRUE(std::regex_search(dialwire->err(), expected)) << dialwire->err();
}

// A knob whose node is gone by the time dialwire opens it: the reason and
// advice that fits it, not the udev rule's.
TEST_F(Options, AKnobGoneBeforeItOpensIsExplainedWithoutTheUdevRule) {
    FakeKnob& gone = testbed->plug("PM-GONE", 51);
    // The device stays plugged in and is still found, but opening its node fails with "No such
    // file or directory".
    gone.removeNode();
    start();
    ASSERT_TRUE(dialwire->waitForErr("ERROR: Cannot open")) << dialwire->err();
    std::regex const expected(kRecordPattern + "ERROR: Cannot open the PowerMate at " +
                              gone.devnode() +
                              " \\(Griffin PowerMate, serial number PM-GONE\\): No such file or "
                              "directory\\. It went away before it could be opened; plug it in "
                              "again to use it\\.\n");
    EXPECT_TRUE(std::regex_search(dialwire->err(), expected)) << dialwire->err();
    EXPECT_EQ(0, countOf(dialwire->err(), "udev rule")) << dialwire->err();
    // A knob that cannot be opened does not end the tool: it runs on until SIGINT and ends with 0.
    EXPECT_EQ(0, dialwire->stop(SIGINT)) << dialwire->err();
}

// Standard output that takes nothing (/dev/full): --help and --version say so
// on standard error and end with 1, as GNU tools do.
TEST_F(Options, HelpAndVersionThatCannotBeWrittenSaySoAndEndWithOne) {
    for (char const* option : {"--help", "--version", "-V"}) {
        // Opening /dev/full works and every write to it fails with ENOSPC, which is the reason
        // quoted in the expected message.
        int const full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        // An array and not a literal, because mkostemp() writes the name it chose over the X's.
        // The file is unlinked at once and lives on through its descriptor, so nothing is left
        // behind when a check fails.
        char path[] = "/tmp/dialwire-stderr-XXXXXX";
        int const err = ::mkostemp(path, O_CLOEXEC);
        ASSERT_GE(err, 0);
        ::unlink(path);
        // Spawned directly because standard output has to be /dev/full; the test therefore has to
        // reap the child itself.
        pid_t const pid = ChildProcess::spawn({e2e::kDialwireBinary, option}, full, err);
        int status = 0;
        // Blocks until the child has ended, so the file is complete when it is read.
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        ::close(full);
        std::string written(4096, '\0');
        // Reads from offset 0 explicitly: the child shares this descriptor's file offset and its
        // writing has moved it to the end, where a plain read() would find nothing.
        ssize_t const n = ::pread(err, written.data(), written.size(), 0);
        ::close(err);
        // Cut to what was read; a failed read gives an empty string, which the comparison below
        // reports.
        written.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        ASSERT_TRUE(WIFEXITED(status)) << option;
        EXPECT_EQ(1, WEXITSTATUS(status)) << option << "\n" << written;
        EXPECT_EQ("dialwire: write error: No space left on device\n", written) << option;
    }
}

// Started without a knob, dialwire says it waits for one, once; a knob
// plugged in later is used, and named by its node after its identity.
TEST_F(Options, WithoutAKnobAtStartOneRecordSaysItWaits) {
    // No knob is plugged in yet; the one below comes only after the record has been seen, so it
    // cannot be the reason for it.
    start();
    std::string const waiting = "INFO: Waiting for a PowerMate (plug it in; see 'dialwire "
                                "--list' and 'man dialwire' if it is not found).\n";
    ASSERT_TRUE(dialwire->waitForErr(waiting)) << dialwire->err();
    FakeKnob& knob = testbed->plug("PM-LATE", 51);
    ASSERT_TRUE(dialwire->waitForErr("INFO: Using this knob.")) << dialwire->err();
    // The text waited for above is reused as a pattern: a backslash is put before each parenthesis
    // and full stop, so "(plug" becomes "\(plug". The three lines skipped are vendor, product and
    // serial number; the node must come next.
    std::regex const expected(std::string(kReady) + "\n" + kRecordPattern +
                              std::regex_replace(waiting, std::regex(R"([().])"), "\\$&") +
                              kRecordPattern + "INFO: Device found:\n(.*\n){3}" + kRecordPattern +
                              "INFO: \tNode:    " + knob.devnode() + "\n" + kRecordPattern +
                              "INFO: Using this knob\\.\n$");
    EXPECT_TRUE(std::regex_search(dialwire->err(), expected)) << dialwire->err();
    // Without a knob once more, the tool must not repeat the record; the count after the stop is
    // still 1.
    knob.unplug();
    ASSERT_TRUE(dialwire->waitForErr("INFO: Device lost.")) << dialwire->err();
    EXPECT_EQ(0, dialwire->stop(SIGINT));
    EXPECT_EQ(1, countOf(dialwire->err(), "Waiting for a PowerMate")) << dialwire->err();
}

// A knob there at start: no such record, even well after the start.
TEST_F(Options, AKnobAtStartMeansNoWaitingRecord) {
    // Plugged in before the start, so that it is already there when dialwire first looks.
    testbed->plug("PM-THERE", 52);
    start();
    ASSERT_TRUE(dialwire->waitForErr("INFO: Using this knob.")) << dialwire->err();
    // Proving that a record stays away takes time: a late one gets 1.5 seconds to appear before
    // the log is counted.
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_EQ(0, dialwire->stop(SIGINT));
    EXPECT_EQ(0, countOf(dialwire->err(), "Waiting for a PowerMate")) << dialwire->err();
}

// A --device path that names no file is told at start with a WARNING; the
// tool goes on waiting (the path may appear later). An existing path or a
// serial number is no cause for one.
TEST_F(Options, DevicePathThatDoesNotExistIsAWarningAndTheToolWaits) {
    // A knob is present but is not the one named, so the tool has to pass it over and go on
    // waiting.
    FakeKnob& knob = testbed->plug("PM-ELSE", 53);
    start({"--device", "/dev/input/by-id/no-such-knob"}, kReady);
    // The WARNING comes directly after the ready record, before anything is said about a knob.
    std::regex const expected(
        std::string(kReady) + "\n" + kRecordPattern +
        "WARNING: --device /dev/input/by-id/no-such-knob: no such file now; waiting for it to "
        "appear \\(see 'dialwire --list' for the knobs plugged in\\)\\.\n");
    ASSERT_TRUE(dialwire->waitForErr("WARNING: --device")) << dialwire->err();
    EXPECT_TRUE(std::regex_search(dialwire->err(), expected)) << dialwire->err();
    ASSERT_TRUE(dialwire->waitForErr("INFO: Not using this knob: it is not the one --device names"))
        << dialwire->err();
    EXPECT_EQ(0, dialwire->stop(SIGINT)) << "it waited";

    // The counterpart: a path that exists and a serial number, which is not a path at all, both
    // start without a WARNING. Each round counts in the log of a new dialwire, as the one above
    // has a WARNING in its log.
    for (std::string const& spec : {knob.devnode(), std::string("PM-ELSE")}) {
        start({"--device", spec}, kReady);
        ASSERT_TRUE(dialwire->waitForErr("INFO: Using this knob.")) << spec << dialwire->err();
        EXPECT_EQ(0, dialwire->stop(SIGINT));
        EXPECT_EQ(0, countOf(dialwire->err(), "WARNING")) << spec << dialwire->err();
    }
}

} // namespace

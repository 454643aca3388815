// The OSC control listener over real UDP on loopback: the two commands, their
// argument errors, malformed datagrams, the bound address and the shutdown.
#include "support/BridgeHarness.h"
#include "support/OscBytes.h"
#include "support/OscText.h"
#include "support/Text.h"

#include "osc/OscPacketCheck.h"
#include "osc/PowerMatePacketListener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace dialwire;

namespace {

using namespace pmtest;
using std::chrono::milliseconds;
using Reports = std::vector<hid::ByteArray>;

// The report expected at the device: a zero byte, then the brightness cut to one byte, so led(255)
// is {0x00, 0xFF}. Values above 255 would wrap; the counters used as brightness in these tests
// stay below that.
hid::ByteArray led(int brightness) {
    return {0x00, hid::uint8_t(brightness)};
}

/// Waits until the device has `count` output reports.
Reports reportsAfter(hidtest::FakeDevice& device, std::size_t count) {
    // The result of the wait is dropped on purpose of the comparison: after a timeout the caller's
    // EXPECT_EQ fails and prints the reports that did arrive.
    device.waitForOutputReports(count, std::chrono::seconds(10));
    return device.outputReports();
}

Reports reportsAfter(BridgeHarness& h, std::size_t count) {
    return reportsAfter(*h.device, count);
}

TEST(PowerMatePacketListener, LedLevelsAreClampedAndConverted) {
    // A level is limited to 0 to 1, multiplied by 255 and cut, not rounded: 0.5 gives 127.5 and so
    // 127. NaN counts as 0 and infinity as 1.
    BridgeHarness h;
    float const levels[] = {1.0f,
                            0.5f,
                            0.0f,
                            1.5f,
                            -0.5f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity()};
    for (float level : levels)
        h.command(ledCommand(level));
    // The order counts as well as the values. The two led(0) in a row, for -0.5 and NaN, show that
    // a level equal to the last one is still written to the device.
    EXPECT_EQ((Reports{led(255), led(127), led(0), led(255), led(0), led(0), led(255)}),
              reportsAfter(h, 7));
}

// One rejected command: `error` is the reason as it stands in the log, between the address and
// kLedTakes.
struct ArgumentCase {
    char const* name;
    std::string datagram;
    char const* error;
};

// The end of each LED argument error. The newline belongs to it, so a match also proves that
// nothing follows on the line.
char const kLedTakes[] = " (it takes f 0.0 to 1.0 or i 0 to 255)\n";

// Valid OSC, but not a valid LED command: dropped, with the reason logged.
std::vector<ArgumentCase> argumentCases() {
    // Seven datagrams for three reasons: four wrong types, two missing arguments and one argument
    // too many. The "h" and "d" cases carry two 4-byte halves, as their types take 8 bytes; with
    // less data they would be malformed datagrams instead.
    return {
        {"Int64", message("/powermate/led", "h", int32(0) + int32(1)), "wrong argument type"},
        {"Double", message("/powermate/led", "d", float32(0.0f) + float32(1.0f)),
         "wrong argument type"},
        {"String", message("/powermate/led", "s", oscString("1.0")), "wrong argument type"},
        {"True", message("/powermate/led", "T"), "wrong argument type"},
        {"EmptyTypeTags", message("/powermate/led"), "missing argument"},
        {"NoTypeTagString", oscString("/powermate/led"), "missing argument"},
        {"TwoFloats", message("/powermate/led", "ff", float32(1.0f) + float32(1.0f)),
         "too many arguments"},
    };
}

// One WARNING for each reason at the address, the repeats at DEBUG.
TEST(PowerMatePacketListener, ArgumentErrorsAreWarnedOncePerReasonAndChangeNothing) {
    // The repeats are looked for in the log too, so this harness runs with the DEBUG level.
    BridgeHarness h(true);
    // Raised before each use, so the seven cases are followed by the levels 11 to 17, each one
    // different and none of them the 255 that a wrongly accepted 1.0 would give.
    int brightness = 10;
    for (ArgumentCase const& c : argumentCases()) {
        h.command(c.datagram);
        // A valid command after the bad one serves as a barrier: once its report is at the device,
        // the datagram before it has been dealt with and the log can be read without a race.
        ASSERT_TRUE(h.ledAndWait(++brightness)) << c.name;
        std::string const line =
            std::string(": Error while parsing message: /powermate/led: ") + c.error + kLedTakes;
        // The text searched for starts after the level, because the first case of a reason is
        // logged at WARNING and the later ones at DEBUG.
        EXPECT_NE(std::string::npos, h.log.text().find(line)) << c.name << "\n" << h.log.text();
    }
    for (char const* error : {"wrong argument type", "missing argument", "too many arguments"}) {
        std::string const line =
            std::string("Error while parsing message: /powermate/led: ") + error + kLedTakes;
        EXPECT_EQ(1, hidtest::countOf(h.log.text(), "WARNING: " + line)) << h.log.text();
    }
    // Three reasons, three warnings: the total rules out a warning about anything else.
    EXPECT_EQ(3, hidtest::countOf(h.log.text(), "WARNING: ")) << h.log.text();
    Reports expected;
    for (int b = 11; b <= brightness; ++b)
        expected.push_back(led(b));
    EXPECT_EQ(expected, h.device->outputReports()) << "only the valid commands took effect";
}

TEST(PowerMatePacketListener, ArgumentErrorsAreWarnedOnceEachAtInfoAndTheRepeatsNotWritten) {
    BridgeHarness h;
    // Three rounds of seven cases make 21 bad commands, of which only the first for each of the
    // three reasons may leave a line.
    for (int round = 0; round < 3; ++round)
        for (ArgumentCase const& c : argumentCases())
            h.command(c.datagram);
    ASSERT_TRUE(h.ledAndWait(1));
    std::string const text = h.log.text();
    // Counting the newlines covers the whole log, so a repeat written at any level would show up
    // here.
    EXPECT_EQ(3, hidtest::countOf(text, "\n")) << text;
    EXPECT_EQ(3, hidtest::countOf(text, "WARNING: Error while parsing message: /powermate/led: "))
        << text;
}

// Past the 16 warnings, one says that -v shows the rest; with the DEBUG level
// each message is there, the first of each pair at WARNING.
TEST(PowerMatePacketListener, PastTheWarningLimitDebugStillShowsEachMessage) {
    BridgeHarness h(true);
    // Twenty addresses sent twice make 40 messages. The first 16 addresses use up the warnings;
    // the other 4 of the first round and all 20 of the second go to DEBUG, which gives the 24
    // below.
    for (int round = 0; round < 2; ++round)
        for (int n = 0; n < 20; ++n)
            h.command(message("/powermate/no" + std::to_string(n), "f", float32(1.0f)));
    ASSERT_TRUE(h.ledAndWait(1));
    std::string const text = h.log.text();
    EXPECT_EQ(16, hidtest::countOf(text, "WARNING: Ignored the OSC message /powermate/no")) << text;
    EXPECT_EQ(24, hidtest::countOf(text, "DEBUG: Ignored the OSC message /powermate/no")) << text;
    EXPECT_EQ(1, hidtest::countOf(text, std::string("WARNING: ") +
                                            UnusableCommandLog::kLimitReached + "\n"))
        << text;
    // Numbers start at 0, so no16 is the seventeenth address and the first one past the limit. Its
    // DEBUG line has to stand before the notice. Were it absent, find would return npos, the
    // largest value, and the comparison would fail.
    std::string::size_type const limit = text.find(UnusableCommandLog::kLimitReached);
    EXPECT_LT(text.find("DEBUG: Ignored the OSC message /powermate/no16: no such command."), limit)
        << "told with the first message past the limit";
}

TEST(PowerMatePacketListener, OtherAddressesAreIgnoredAndPatternsAreNotExpanded) {
    BridgeHarness h(true);
    char const* const addresses[] = {"/powermate/le?",
                                     "/powermate/*",
                                     "/powermate/{led,x}",
                                     "/powermate/[l]ed",
                                     "/powermate/led/",
                                     "/POWERMATE/LED",
                                     "/powermate/rotation/reset/",
                                     "/powermate/rotation/*",
                                     "/powermate/1/led",
                                     "/powermate/0/led"}; // numbered addresses need numbered knobs
    // Turns the knob to 0.20 first, so that a reset let through by one of the rotation addresses
    // would be seen at the end.
    h.report(0, 20);
    for (char const* address : addresses)
        h.command(message(address, "f", float32(1.0f)));
    ASSERT_TRUE(h.ledAndWait(3));
    // The LED look-alikes were sent with 1.0, so any of them taken for the real address would have
    // left an led(255) before this report.
    EXPECT_EQ(Reports{led(3)}, h.device->outputReports());
    EXPECT_EQ(std::string::npos, h.log.text().find("Error while parsing")) << h.log.text();
    // The upper-case address is the exception: it is ignored as well, but without this warning.
    // The other nine are each warned about exactly once.
    for (char const* address : addresses)
        EXPECT_EQ(std::string(address) == "/POWERMATE/LED" ? 0 : 1,
                  hidtest::countOf(h.log.text(), std::string("WARNING: Ignored the OSC message ") +
                                                     address + ": no such command.\n"))
            << address << "\n"
            << h.log.text();
    // Takes the packet of the first turn off the socket; otherwise the comparison below would read
    // that one. After it, 20 steps and 1 more at 0.01 each make 0.21.
    h.peer.receive(milliseconds(1000));
    h.report(0, 1);
    EXPECT_EQ("[tt=1] /powermate/rotation ,f 0.21 | /powermate/rotation/bounded ,f 0.21 | "
              "/powermate/rotation/cyclic ,f 0.21 | /powermate/rotation/increment ,",
              oscText(h.peer.receive(milliseconds(5000)).value_or("")))
        << "no reset happened";
}

TEST(PowerMatePacketListener, NumberedKnobsTakeCommandsByNumberAndSayWhatTheyIgnore) {
    // The harness's own device answers to number 1 here, and the second one is bound to number 2.
    BridgeHarness h(true, PowerMate2OSC::Knobs::Numbered);
    boost::shared_ptr<hidtest::FakeDevice> second = h.bindKnob(2);
    h.command(message("/powermate/2/led", "f", float32(1.0f)));
    // The command for knob 2 must reach that device alone; the list of knob 1 checked further down
    // has no led(255).
    ASSERT_TRUE(second->waitForOutputReports(1, std::chrono::seconds(10)));
    char const* const ignored[] = {"/powermate/0/led", "/powermate/x/led", "/powermate/2/led/",
                                   "/powermate/*/led", "/powermate/3/led"};
    for (char const* address : ignored)
        h.command(message(address, "f", float32(0.5f)));
    // The wrong type is sent to knob 1 just before a valid integer, so led(1) as that knob's first
    // report shows that the string changed nothing.
    h.command(message("/powermate/1/led", "s", oscString("1")));
    h.command(message("/powermate/1/led", "i", int32(1)));
    ASSERT_TRUE(h.device->waitForOutputReports(1, std::chrono::seconds(10)));
    // The address without a number goes to both knobs, which is why led(3) ends both lists. It
    // also comes after the ignored messages, so their log lines are there by now.
    ASSERT_TRUE(h.ledAndWait(3)) << "every knob";
    EXPECT_EQ(Reports({led(1), led(3)}), h.device->outputReports());
    EXPECT_EQ(Reports({led(255), led(3)}), reportsAfter(*second, 2));
    std::string const text = h.log.text();
    // A number that is well formed but has no knob yet is logged at DEBUG only, unlike the
    // addresses that can never match, which are warnings.
    for (std::string const expected :
         {"WARNING: Ignored the OSC message /powermate/0/led: knob numbers start at 1 and have "
          "no leading zero.\n",
          "WARNING: Ignored the OSC message /powermate/x/led: neither a command for every knob "
          "(/powermate/led, /powermate/rotation/reset) nor one for knob N (/powermate/N/...).\n",
          "WARNING: Ignored the OSC message /powermate/2/led/: no such command for a knob "
          "(/powermate/N/led, /powermate/N/rotation/reset).\n",
          "WARNING: Ignored the OSC message /powermate/*/led: OSC patterns are not expanded; name "
          "one knob (/powermate/N/...) or every knob (/powermate/...).\n",
          "DEBUG: Ignored the OSC message /powermate/3/led: no knob has the number 3 yet.\n",
          "WARNING: Error while parsing message: /powermate/1/led: wrong argument type (it takes f "
          "0.0 to 1.0 or i 0 to 255)\n"})
        EXPECT_NE(std::string::npos, text.find(expected)) << expected << "\n" << text;
}

TEST(PowerMatePacketListener, ResetIgnoresItsArgumentsAndTheRotationContinuesFromZero) {
    BridgeHarness h;
    // 25 and 12 steps add up to 0.37. The reset sets back the plain rotation alone, so after one
    // more step it reads 0.01, while bounded and cyclic go on to 0.38.
    h.report(0, 25);
    h.report(0, 12);
    h.command(message("/powermate/rotation/reset", "is", int32(5) + oscString("x")));
    ASSERT_TRUE(h.ledAndWait(1));
    // Each of the two turns sent a packet; both have to be read before the one that is compared.
    h.peer.receive(milliseconds(1000));
    h.peer.receive(milliseconds(1000));
    h.report(0, 1);
    EXPECT_EQ("[tt=1] /powermate/rotation ,f 0.01 | /powermate/rotation/bounded ,f 0.38 | "
              "/powermate/rotation/cyclic ,f 0.38 | /powermate/rotation/increment ,",
              oscText(h.peer.receive(milliseconds(5000)).value_or("")));
}

std::uint64_t ntpNow() {
    // An OSC time tag has the seconds since 1900 in its upper 32 bits and the fraction, zero here,
    // in the lower ones. 2208988800 is the number of seconds from 1900 to 1970, where time()
    // starts.
    return (static_cast<std::uint64_t>(std::time(nullptr)) + 2208988800u) << 32;
}

// Time tags are ignored: everything in a bundle is handled at once, nested
// bundles included, in order.
TEST(PowerMatePacketListener, BundlesAreHandledAtOnceWhateverTheirTimeTag) {
    BridgeHarness h;
    std::uint64_t const inAnHour = ntpNow() + (std::uint64_t(3600) << 32);
    h.report(0, 50);
    // The outer bundle is dated an hour ahead and the inner one has the time tag 2, far in the
    // past. Waiting for either, or handling the nested bundle last, would change the order 255, 9,
    // 20.
    h.command(bundle({ledCommand(1.0f), message("/powermate/rotation/reset"),
                      bundle({ledCommand(levelFor(9))}, 2), ledCommand(levelFor(20))},
                     inAnHour));
    EXPECT_EQ((Reports{led(255), led(9), led(20)}), reportsAfter(h, 3));
    h.peer.receive(milliseconds(1000));
    // A report without any turn still brings the rotation, now 0 instead of 0.50, which shows that
    // the reset inside the bundle was carried out.
    h.report(0, 0);
    EXPECT_EQ("[tt=1] /powermate/rotation ,f 0",
              oscText(h.peer.receive(milliseconds(5000)).value_or("")));
}

struct MalformedCase {
    char const* name;
    std::string datagram;
};

std::string const kFullLed = ledCommand(1.0f);
// The 16 bytes every bundle starts with: "#bundle" with its terminating zero, then an 8-byte time
// tag. The cases append element sizes by hand, which lets them lie.
std::string const kBundleHead = oscString("#bundle") + std::string(8, '\0');

/// A well-formed bundle of exactly `size` bytes: the full-brightness LED
/// command and a filler message.
std::string bundleOfSize(std::size_t size) {
    // Taken off are the 16-byte head and two 4-byte element sizes besides the LED command. With
    // that command at 24 bytes, 4096 leaves 4048 for the filler: 16 bytes of address, tags and
    // blob size, then 4032 of data. The size must be a multiple of four, as the blob gets no
    // padding, and large enough that the subtractions do not wrap.
    std::size_t const fillerSize = size - 16 - 4 - kFullLed.size() - 4;
    std::string const filler = oscString("/filler") + oscString(",b") +
                               bigEndian32(static_cast<std::uint32_t>(fillerSize - 16)) +
                               std::string(fillerSize - 16, 'x');
    std::string const b = bundle({kFullLed, filler});
    return b;
}

// Wraps the packet in one bundle per level; a depth of 0 returns it as it is.
std::string nested(int depth, std::string const& inner) {
    std::string packet = inner;
    for (int i = 0; i < depth; ++i)
        packet = bundle({packet});
    return packet;
}

// Each one carries the full-brightness LED command somewhere, so a datagram
// that is wrongly handled shows up in the device's reports.
std::vector<MalformedCase> malformedCases() {
    std::string const address = oscString("/powermate/led");
    // Most cases break one rule and keep the others. "/powermate/ledxxyyyy" is 20 bytes long, so
    // its size is fine and only the terminating zero is lacking. The sizes near 4G aim at sums in
    // 32 bits: 0xFFFFFFFC + 4 wraps to 0, and a check that adds before comparing would accept it.
    return {
        {"Empty", ""},
        {"OneByte", "/"},
        {"ThreeBytes", "abc"},
        {"SizeNotAMultipleOfFour", kFullLed + std::string(2, '\0')},
        {"UnterminatedAddress", "/powermate/ledxxyyyy"},
        {"UnterminatedTypeTags", address + ",fff"},
        {"TypeTagsWithoutComma", address + oscString("f") + float32(1.0f)},
        {"MissingArgumentData", address + oscString(",f")},
        {"UnknownTypeTag", address + oscString(",fx") + float32(1.0f) + float32(1.0f)},
        {"UnterminatedString", address + oscString(",sf") + "abcd" + float32(1.0f)},
        {"BlobSizeNear4G", address + oscString(",bf") + bigEndian32(0xFFFFFFF0u) + float32(1.0f)},
        {"BundleTooShort", kBundleHead.substr(0, 12)},
        {"BadBundleTag", "#bundlX" + std::string(9, '\0') + bigEndian32(16) + kFullLed},
        {"ElementSizeLiesLarger", kBundleHead + bigEndian32(0x7FFFFFF0) + kFullLed},
        {"ElementSizeNear4G", kBundleHead + bigEndian32(0xFFFFFFFCu) + kFullLed},
        {"ElementSizeNotAMultipleOfFour", kBundleHead + bigEndian32(18) + kFullLed},
        {"ElementSizeZero", kBundleHead + bigEndian32(0) + kFullLed},
        {"ElementSizeLiesSmaller", kBundleHead + bigEndian32(4) + kFullLed},
        {"SecondElementLies", kBundleHead +
                                  bigEndian32(static_cast<std::uint32_t>(kFullLed.size())) +
                                  kFullLed + bigEndian32(0x100) + kFullLed},
        {"NestedElementLies", bundle({kBundleHead + bigEndian32(0x40) + kFullLed})},
        {"NestedTooDeep", nested(static_cast<int>(dialwire::kMaxOscBundleDepth) + 1, kFullLed)},
        // Larger than oscpack's 4098-byte receive buffer: the socket hands it
        // over cut to 4098 bytes, which is no multiple of four.
        {"LargerThanTheReceiveBuffer", bundleOfSize(8192)},
        {"JustLargerThanTheReceiveBuffer", bundleOfSize(4100)},
    };
}

TEST(PowerMatePacketListener, MalformedDatagramsAreDroppedAndTheNextCommandWorks) {
    BridgeHarness h(true);
    int brightness = 0;
    for (MalformedCase const& c : malformedCases()) {
        h.command(c.datagram);
        // A fresh level after each case shows that the receive loop is still running, and its own
        // number in the reports shows which command was answered.
        EXPECT_TRUE(h.ledAndWait(++brightness)) << c.name;
    }
    Reports expected;
    for (int b = 1; b <= brightness; ++b)
        expected.push_back(led(b));
    // Only the levels counted up may be there. An led(255) between them would mean that a
    // malformed datagram was acted on.
    EXPECT_EQ(expected, h.device->outputReports());
    EXPECT_NE(std::string::npos, h.log.text().find("DEBUG: Dropped a malformed OSC datagram"));
}

TEST(PowerMatePacketListener, ADatagramFillingTheReceiveBufferIsHandled) {
    BridgeHarness h;
    // 4096 is the largest multiple of four that fits into the 4098-byte buffer, so this is the
    // longest datagram that can arrive whole and still be valid.
    std::string const largest = bundleOfSize(4096);
    ASSERT_EQ(4096u, largest.size());
    h.command(largest);
    EXPECT_EQ(Reports{led(255)}, reportsAfter(h, 1));
}

// The entry a fuzzer uses: the same handling without the socket, for bytes at
// any alignment.
TEST(PowerMatePacketListener, HandleDatagramSurvivesTheMalformedTableAtAnyAlignment) {
    BridgeHarness h;
    // A second listener on the same bridge, with port 0 for any free one. It is called directly in
    // this thread, so its reports are at the device when the call returns and no waiting is
    // needed.
    PowerMatePacketListener listener(*h.bridge, 0);
    int brightness = 0;
    for (std::size_t shift = 0; shift < 4; ++shift) {
        for (MalformedCase const& c : malformedCases()) {
            // The zero bytes in front move the start of the data by 0 to 3 bytes, which covers
            // each position within a 4-byte word.
            std::string const shifted = std::string(shift, '\0') + c.datagram;
            // The socket cuts what exceeds its buffer; so does this test.
            listener.handleDatagram(shifted.data() + shift,
                                    std::min<std::size_t>(c.datagram.size(), 4098));
            std::string const valid = std::string(shift, '\0') + ledCommand(levelFor(++brightness));
            listener.handleDatagram(valid.data() + shift, valid.size() - shift);
            ASSERT_EQ(led(brightness), h.device->outputReports().back()) << c.name << " " << shift;
        }
    }
    // The last report alone would not reveal an extra one written before it; the total does, with
    // one report for each valid command.
    EXPECT_EQ(std::size_t(brightness), h.device->outputReports().size());
    listener.handleDatagram(nullptr, 0);
}

// Returns a UDP socket that the caller has to close, or -1 when the address is not local or the
// port is taken. Port 0 lets the system choose one.
int boundSocket(char const* address, unsigned short port) {
    int const s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Bound to 127.0.0.1 only: another address of the machine (127.0.0.2 stands in
// for a network interface) neither reaches the listener nor is taken by it.
TEST(PowerMatePacketListener, ListensOnTheLoopbackAddressOnly) {
    BridgeHarness h;
    int const probe = boundSocket("127.0.0.2", 0);
    if (probe < 0)
        GTEST_SKIP() << "127.0.0.2 is not a local address here";
    close(probe);

    int const sameport = boundSocket("127.0.0.2", h.listenPort);
    EXPECT_GE(sameport, 0) << "the listener holds the port on every address";
    if (sameport >= 0)
        close(sameport);

    h.peer.sendTo(h.listenPort, ledCommand(1.0f), "127.0.0.2");
    // The barrier goes to the listener's own address. Its led(7) as the sole report shows that the
    // datagram before it was not received.
    ASSERT_TRUE(h.ledAndWait(7));
    EXPECT_EQ(Reports{led(7)}, h.device->outputReports());
}

TEST(PowerMatePacketListener, ATakenPortFailsTheConstructionWithOscpacksText) {
    hidtest::LogCapture log;
    boost::asio::io_context io;
    unsigned short port = 0;
    int taken = -1;
    // Another process may take the port between freeUdpPort() and the bind, hence the repeated
    // tries.
    for (int attempt = 0; attempt < 20 && taken < 0; ++attempt) {
        port = freeUdpPort();
        taken = boundSocket("127.0.0.1", port);
    }
    ASSERT_GE(taken, 0);
    try {
        PowerMate2OSC bridge(io, port, freeUdpPort());
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
        // The newline at the end is part of oscpack's message and is passed on unchanged.
        EXPECT_STREQ("unable to bind udp socket\n", e.what());
    }
    close(taken);
}

// Destruction must not hang when no datagram arrives, also when it comes right
// after construction, before the receive loop has started (a break asked for
// then is lost, oscpack's loop clears its flag when it starts). The bound is
// far above the few milliseconds it takes, for loaded machines; a hang ends in
// the test's timeout.
TEST(PowerMatePacketListener, DestroyingTheListenerWithoutTrafficReturnsPromptly) {
    hidtest::LogCapture log;
    boost::asio::io_context io;
    for (int i = 0; i < 10; ++i) {
        unsigned short port = 0;
        std::unique_ptr<PowerMate2OSC> bridge = makeBridge(io, freeUdpPort(), &port);
        // Even rounds destroy the bridge right after construction, odd ones give the receive loop
        // time to start, so both moments are covered five times.
        if (i % 2 == 1)
            std::this_thread::sleep_for(milliseconds(20)); // the loop is waiting by now
        std::chrono::steady_clock::time_point const start = std::chrono::steady_clock::now();
        bridge.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << i;
    }

    unsigned short port = 0;
    std::unique_ptr<PowerMate2OSC> bridge = makeBridge(io, freeUdpPort(), &port);
    std::chrono::steady_clock::time_point const start = std::chrono::steady_clock::now();
    // The shortest possible life, a hundred times over, to hit the moment in which the thread is
    // just starting. The bridge is declared outside the loop because each listener refers to it.
    for (int i = 0; i < 100; ++i) {
        PowerMatePacketListener listener(*bridge, 0); // destroyed at once
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

} // namespace

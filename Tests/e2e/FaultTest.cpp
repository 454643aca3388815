// Faults injected into the real dialwire through the fake knob, udev and
// signals: failing reads, failing LED writes, discovery that cannot start, a
// node that refuses to open, a knob unplugged under a flood of LED commands,
// and SIGINT at each stage of start-up and shutdown. Each must end in the
// documented behaviour: a clear record, no crash, no hang, nothing spinning.
#include "DialwireFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::kRecordPattern;
using e2e::ledCommand;
using e2e::sendDatagram;
using hidtest::ChildProcess;
using hidtest::countOf;
using hidtest::FakeKnob;
using std::chrono::milliseconds;

/// CPU seconds dialwire may use over 1 s of idle: it sleeps in poll(), so
/// anything near this bound is a loop spinning on a dead descriptor.
constexpr double kIdleCpuBound = 0.1;

char const kLedWriter[] =
    "virtual void hid::DeviceLinux::setOutputReport(const hid::uint8_t*, std::size_t)";

std::string hidError(int error, std::string const& function) {
    char code[16];
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(error));
    return std::string("! HID error ") + code + " in " + function + ": " + std::strerror(error) +
           "\n";
}

std::vector<std::string> linesOf(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class Faults : public e2e::DialwireFixture {
protected:
    /// Plugs a knob and starts dialwire with standard output and error as
    /// `output` says, and a receiver; waits until dialwire opened the knob.
    FakeKnob& plugAndStart(std::string const& serial, int eventNumber,
                           ChildProcess::Output output) {
        receiver = std::make_unique<e2e::OscReceiver>(kSendPort);
        FakeKnob& knob = testbed->plug(serial, eventNumber);
        dialwire = std::make_unique<ChildProcess>(std::vector<std::string>{e2e::kDialwireBinary},
                                                  false, output);
        waitUntilOpened(knob);
        return knob;
    }

    /// The end of `program` after SIGINT during its start-up, which stop()
    /// returned as `status`: either the signal's default action, before the
    /// handler was installed and so before the banner, or the orderly end.
    /// Never a hang, another signal or an error line. Returns whether it was
    /// the orderly end.
    static bool expectEndedByDefaultOrInOrder(ChildProcess& program, int status,
                                              std::string const& when) {
        std::string const err = program.err();
        EXPECT_EQ("", program.out()) << when;
        if (program.terminatingSignal() == SIGINT) {
            EXPECT_EQ(0, countOf(err, "Dialwire - version"))
                << when << ": killed by SIGINT after the handler was installed\n"
                << err;
            return false;
        }
        EXPECT_EQ(0, status) << when << ": " << err;
        expectEndedWithExit(program);
        return true;
    }
};

// --- reads

struct ReadFault {
    char const* name;
    int error;
    bool recorded; // whether the error line is printed
};

void PrintTo(ReadFault const& fault, std::ostream* out) {
    *out << fault.name;
}

class ReadFaults : public Faults, public ::testing::WithParamInterface<ReadFault> {};

// A read that fails stops the reading of that node at once: the node stays
// readable (the frame waits in it), so watching it on would spin. EIO is
// printed; ENODEV is an unplug, which the udev removal reports as "Device
// lost.". Unplugging and plugging in again brings the knob back.
TEST_P(ReadFaults, StopReadingTheNodeWithoutSpinningAndAReplugRecovers) {
    FakeKnob& knob = plugAndBind("PM-READ", 20);
    knob.failReads(GetParam().error);
    // A read already under way may still take this frame; the next one fails.
    knob.turn(1);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (knob.failedReads() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(50));
        if (knob.failedReads() == 0)
            knob.turn(1);
    }
    ASSERT_GT(knob.failedReads(), 0) << "dialwire never read the node";
    std::string const line =
        hidError(GetParam().error, "virtual void hid::DeviceLinux::dispatch(short int)");
    if (GetParam().recorded) {
        EXPECT_TRUE(dialwire->waitForOut(line)) << dialwire->out();
    }

    EXPECT_LT(cpuOver(1.0), kIdleCpuBound) << "CPU seconds over 1 s after the failed read";
    EXPECT_EQ(1, knob.failedReads()) << "the failing node is not read again";
    std::size_t const bundles = receiver->received().size();
    knob.failReads(0);
    knob.turn(1);
    // A margin for a read of the node before it hangs up; the knob plugged in
    // again is the barrier: its turn's bundle must be the only one since.
    std::this_thread::sleep_for(milliseconds(200));

    knob.unplug();
    ASSERT_TRUE(dialwire->waitForErr("INFO: Device lost.")) << dialwire->err();
    FakeKnob& again = testbed->plug("PM-READ", 21);
    waitUntilOpened(again);
    ASSERT_TRUE(turnAndWaitForBundle(again)) << dialwire->err();
    std::vector<std::vector<std::string>> const since = messagesAfter(bundles);
    ASSERT_EQ(1u, since.size()) << "the node is not read again: " << since.at(0).at(0);
    EXPECT_EQ("/powermate/rotation f 0.010000", since[0].at(0));
    EXPECT_EQ(GetParam().recorded ? line : "", dialwire->out());
    expectOrderlyExitOnSigint();
}

INSTANTIATE_TEST_SUITE_P(Errors, ReadFaults,
                         ::testing::Values(ReadFault{"Eio", EIO, true},
                                           ReadFault{"Enodev", ENODEV, false}),
                         [](auto const& info) { return std::string(info.param.name); });

// --- LED writes

struct WriteFault {
    char const* name;
    int error;
};

void PrintTo(WriteFault const& fault, std::ostream* out) {
    *out << fault.name;
}

class LedWriteFaults : public Faults, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(LedWriteFaults, PrintTheErrorLineAndTheListenerGoesOn) {
    FakeKnob& knob = plugAndBind("PM-WRITE", 25);
    knob.failWrites(GetParam().error);
    sendDatagram(ledCommand(0.5f), kListenPort);
    std::string const line = hidError(GetParam().error, kLedWriter);
    ASSERT_TRUE(dialwire->waitForOut(line)) << dialwire->out();

    // The next command's report is the barrier: it must be the first the
    // node got.
    knob.failWrites(0);
    sendDatagram(ledCommand(1.0f), kListenPort);
    EXPECT_EQ(std::vector<int>{255}, knob.readLed(milliseconds(5000)))
        << "the failed write left nothing\n"
        << dialwire->out();
    EXPECT_TRUE(turnAndWaitForBundle(knob));
    EXPECT_EQ(line, dialwire->out());
    expectOrderlyExitOnSigint();
}

INSTANTIATE_TEST_SUITE_P(Errors, LedWriteFaults,
                         ::testing::Values(WriteFault{"Eio", EIO}, WriteFault{"Eagain", EAGAIN}),
                         [](auto const& info) { return std::string(info.param.name); });

// --- discovery

// The preload binds each udev monitor to $UMOCKDEV_DIR/event<fd>; a directory
// in its place makes that bind fail (EADDRINUSE), as a monitor that cannot be
// set up does.
TEST_F(Faults, DiscoveryThatCannotStartIsOneErrorRecordAndTheToolRunsOn) {
    testbed->plug("PM-UNSEEN", 26);
    for (int fd = 0; fd < 256; ++fd)
        ASSERT_EQ(0, ::mkdir((testbed->rootDir() + "/event" + std::to_string(fd)).c_str(), 0700));
    start();
    EXPECT_LT(cpuOver(1.0), kIdleCpuBound);
    // "Exit." is the barrier: nothing but the banner comes between.
    expectOrderlyExitOnSigint();

    std::string const err = dialwire->err();
    std::regex const expected(kRecordPattern +
                              "ERROR: Device discovery could not start: cannot enable the udev "
                              "monitor: Address already in use; no knob will be found\\.\n" +
                              kRecordPattern + "INFO: Dialwire - version 1\\.0\n" + kRecordPattern +
                              "INFO: [^\n]+\n" + kRecordPattern +
                              "INFO: Ready to output on port 8000, listen on port: 7999\\.\n" +
                              kRecordPattern + "INFO: Exit\\.\n");
    EXPECT_TRUE(std::regex_match(err, expected)) << err;
}

// --- opening

TEST_F(Faults, OpenRefusedPrintsTheErrorLineLogsTheDeviceAndTheToolGoesOn) {
    FakeKnob& denied = testbed->plug("PM-DENIED", 27);
    denied.denyAccess();
    receiver = std::make_unique<e2e::OscReceiver>(kSendPort);
    start(true);
    std::string const line = hidError(EACCES, "virtual bool hid::DeviceLinux::handleOpen()");
    ASSERT_TRUE(dialwire->waitForOut(line)) << dialwire->out() << dialwire->err();
    ASSERT_TRUE(dialwire->waitForErr("\tSN#:     PM-DENIED")) << dialwire->err();
    EXPECT_EQ(1, countOf(dialwire->err(), "INFO: Device found:"));
    EXPECT_EQ(0, denied.openCount(dialwire->pid()));

    // The refused knob is not bound: the command reaches no device and writes
    // no error line, but its level is kept for the next knob.
    sendDatagram(ledCommand(0.5f), kListenPort);
    EXPECT_LT(cpuOver(1.0), kIdleCpuBound);
    denied.unplug();
    ASSERT_TRUE(dialwire->waitForErr("INFO: Device lost.")) << dialwire->err();

    FakeKnob& open = testbed->plug("PM-OPEN", 28);
    waitUntilOpened(open);
    ASSERT_TRUE(turnAndWaitForBundle(open)) << dialwire->err();
    EXPECT_EQ("/powermate/rotation f 0.010000", receiver->received().back().messages.at(0));
    EXPECT_EQ(std::vector<int>{127}, open.readLed(milliseconds(5000)))
        << "the command was taken, and only the open knob shows it";
    EXPECT_EQ(line, dialwire->out());
    expectOrderlyExitOnSigint();
}

// --- unplugging under LED commands

/// Sends LED commands to dialwire as fast as it can, from a thread of its own.
class LedFlood {
public:
    explicit LedFlood(unsigned short port)
        : _fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), _thread([this, port] {
              sockaddr_in to = {};
              to.sin_family = AF_INET;
              to.sin_port = htons(port);
              to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
              std::string const commands[2] = {ledCommand(0.25f), ledCommand(0.75f)};
              for (unsigned i = 0; !_stop.load(std::memory_order_relaxed); ++i) {
                  std::string const& command = commands[i % 2];
                  if (sendto(_fd, command.data(), command.size(), 0,
                             reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
                      _sent.fetch_add(1, std::memory_order_relaxed);
              }
          }) {}
    ~LedFlood() {
        _stop = true;
        _thread.join();
        close(_fd);
    }
    unsigned long sent() const { return _sent.load(); }

private:
    int const _fd;
    std::atomic<bool> _stop{false};
    std::atomic<unsigned long> _sent{0};
    std::thread _thread;
};

// The listener writes LED reports from its own thread while the main thread
// takes the removal: a write that meets the vanished node prints the error
// line (or, in the fake's pty, finds its buffer full), the hundreds that
// follow it are counted in one line, nothing crashes, and the next knob is
// bound and takes LED commands again.
TEST_F(Faults, KnobUnpluggedWhileTheListenerWritesLedReports) {
    constexpr int kRounds = 5;
    receiver = std::make_unique<e2e::OscReceiver>(kSendPort);
    start();
    unsigned long sent = 0;
    {
        LedFlood flood(kListenPort);
        for (int round = 0; round < kRounds; ++round) {
            FakeKnob& knob = testbed->plug("PM-FLOOD", 40 + round);
            waitUntilOpened(knob);
            ASSERT_TRUE(turnAndWaitForBundle(knob)) << dialwire->err();
            EXPECT_FALSE(knob.readLed(milliseconds(5000)).empty()) << "LED commands arrive";
            knob.unplug();
            ASSERT_TRUE(dialwire->waitForErr("INFO: Device lost.", round + 1)) << dialwire->err();
            waitUntilOpened(knob, 0);
        }
        sent = flood.sent();
    }
    FakeKnob& last = testbed->plug("PM-FLOOD", 40 + kRounds);
    waitUntilOpened(last);
    ASSERT_TRUE(turnAndWaitForBundle(last));
    last.readLed(milliseconds(200)); // what the flood left
    sendDatagram(ledCommand(1.0f), kListenPort);
    EXPECT_EQ(std::vector<int>{255}, last.readLed(milliseconds(5000)));
    EXPECT_LT(cpuOver(1.0), kIdleCpuBound);

    // Each run of one error is its first line and, once, the count of the
    // writes that failed the same way after it.
    std::regex const allowed(std::string("! HID error (13|5|b) in ") +
                             "virtual void hid::DeviceLinux::setOutputReport\\(const "
                             "hid::uint8_t\\*, std::size_t\\): (No such device|Input/output "
                             "error|Resource temporarily unavailable)( \\((\\d+) more times\\))?");
    std::vector<std::string> const lines = linesOf(dialwire->out());
    std::map<std::string, int> firstLines;
    std::map<std::string, int> countLines;
    unsigned long failedWrites = 0;
    for (std::string const& line : lines) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, allowed)) << line;
        if (match.empty())
            continue;
        if (match[3].matched) {
            ++countLines[match[2]];
            failedWrites += std::stoul(match[4]);
        } else {
            ++firstLines[match[2]];
            ++failedWrites;
        }
    }
    for (auto const& kind : countLines)
        EXPECT_LE(kind.second, firstLines[kind.first]) << kind.first << "\n" << dialwire->out();
    EXPECT_LE(lines.size(), 6u * kRounds) << dialwire->out();
    std::printf("LED commands sent: %lu; failed LED writes: %lu in %zu lines:", sent, failedWrites,
                lines.size());
    for (auto const& kind : firstLines)
        std::printf(" %d %s;", kind.second, kind.first.c_str());
    std::printf("\n");
    expectOrderlyExitOnSigint();
}

// --- standard streams

/// Where descriptor `fd` of process `pid` leads.
std::string descriptorTarget(pid_t pid, int fd) {
    char target[256] = {};
    std::string const link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    ssize_t const n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "(closed)";
}

// Started as `dialwire >&- 2>&-`: /dev/null takes descriptors 1 and 2 before
// anything else can (the run loop's eventfd, the send socket), so log records
// and error lines go nowhere, and the receiver gets OSC and nothing else.
TEST_F(Faults, ClosedStandardStreamsGetDevNullAndTheReceiverOnlyOsc) {
    FakeKnob& knob = plugAndStart("PM-CLOSED", 56, ChildProcess::Output::Closed);
    ASSERT_TRUE(turnAndWaitForBundle(knob));
    for (int fd : {0, 1, 2})
        EXPECT_EQ("/dev/null", descriptorTarget(dialwire->pid(), fd)) << fd;
    knob.failWrites(EIO); // an error line
    sendDatagram(ledCommand(0.5f), kListenPort);
    knob.unplug(); // a log record
    waitUntilOpened(knob, 0);
    FakeKnob& again = testbed->plug("PM-CLOSED", 57);
    waitUntilOpened(again);
    ASSERT_TRUE(turnAndWaitForBundle(again));
    EXPECT_EQ(0, dialwire->stop(SIGINT));

    std::vector<e2e::Datagram> const got = receiver->received();
    ASSERT_EQ(2u, got.size());
    for (e2e::Datagram const& datagram : got) {
        EXPECT_TRUE(datagram.bundle);
        EXPECT_EQ("/powermate/rotation f 0.010000", datagram.messages.at(0));
    }
}

/// The knob's serial and a fresh node number for each replug of the tests
/// below.
constexpr char kStallSerial[] = "PM-STALL";
constexpr int kStallCycles = 200;

class UnreadOutput : public Faults {
protected:
    /// Starts dialwire with standard output and error pipes that nobody
    /// reads, then replugs the knob kStallCycles times under a flood of LED
    /// commands: every cycle logs several records and, as each unplug meets
    /// LED writes, prints error lines, far beyond what the pipes hold. The
    /// knob's path and the LED must keep working throughout; the last knob
    /// stays plugged and bound.
    void stallTheOutput() {
        FakeKnob* knob = &plugAndStart(kStallSerial, 60, ChildProcess::Output::Unread);
        {
            LedFlood flood(kListenPort);
            for (int cycle = 1; cycle <= kStallCycles; ++cycle) {
                waitUntilOpened(*knob);
                ASSERT_FALSE(knob->readLed(milliseconds(5000)).empty())
                    << "cycle " << cycle << ": no LED command arrives";
                knob->unplug();
                waitUntilOpened(*knob, 0);
                knob = &testbed->plug(kStallSerial, 60 + cycle);
            }
        }
        waitUntilOpened(*knob);
        ASSERT_TRUE(turnAndWaitForBundle(*knob)) << "turns arrive";
        knob->readLed(milliseconds(200)); // what the flood left
        sendDatagram(ledCommand(1.0f), kListenPort);
        EXPECT_EQ(std::vector<int>{255}, knob->readLed(milliseconds(5000)));
        _last = knob;
    }

    /// Every line of `text` is a whole log record (none cut, none mixed).
    static void expectWholeRecords(std::string const& text) {
        std::regex const record(kRecordPattern + "[A-Z]+: .*");
        for (std::string const& line : linesOf(text))
            EXPECT_TRUE(std::regex_match(line, record)) << line;
    }

    FakeKnob* _last = nullptr;
};

// Nobody reads standard output or error: records that do not fit are
// dropped, the knob and the LED go on, and once the output is read again the
// next record says how many records were lost, once; SIGINT ends in order.
TEST_F(UnreadOutput, HoldsUpNothingAndTheCountOfDroppedRecordsFollowsOnce) {
    stallTheOutput();
    dialwire->startCollecting();
    ASSERT_TRUE(dialwire->waitForErr("log records were dropped.")) << dialwire->err();
    _last->unplug();
    // What the queue held, the count of what did not fit, and what came after.
    std::regex const told("WARNING: Standard error was not being read: \\d+ log records were "
                          "dropped\\.\n[\\s\\S]*INFO: Device lost\\.\n$");
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::regex_search(dialwire->err(), told) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    std::string const err = dialwire->err();
    EXPECT_TRUE(std::regex_search(err, told)) << err;
    EXPECT_EQ(1, countOf(err, "WARNING: Standard error was not being read: ")) << err;
    expectWholeRecords(err);
    expectOrderlyExitOnSigint();
    expectWholeRecords(dialwire->err());
}

// The reader of both streams went away: the writes meet EPIPE, and SIGPIPE
// ends nothing. Error lines, records, turns and SIGINT go on as ever.
TEST_F(Faults, BrokenPipesOnBothStreamsEndNothing) {
    FakeKnob& knob = plugAndStart("PM-BROKEN", 58, ChildProcess::Output::Unread);
    dialwire->breakPipes();
    knob.failWrites(EIO); // an error line
    sendDatagram(ledCommand(0.5f), kListenPort);
    knob.unplug(); // log records
    waitUntilOpened(knob, 0);
    FakeKnob& again = testbed->plug("PM-BROKEN", 59);
    waitUntilOpened(again);
    EXPECT_TRUE(turnAndWaitForBundle(again));
    EXPECT_EQ(0, dialwire->stop(SIGINT));
    EXPECT_EQ(0, dialwire->terminatingSignal());
}

// A writer stuck in write() on a full pipe does not hold up the shutdown.
TEST_F(UnreadOutput, SigintEndsTheToolInOrderWhileNobodyReads) {
    stallTheOutput();
    EXPECT_EQ(0, dialwire->stop(SIGINT)) << "exit status";
    dialwire->startCollecting();
    dialwire->wait();
    std::string const err = dialwire->err();
    EXPECT_TRUE(dialwire->waitForErr("INFO: Dialwire - version")) << err;
    expectWholeRecords(err);
}

// --- signals

class ShutdownSignals : public Faults, public ::testing::WithParamInterface<int> {};

// kill's and the service managers' SIGTERM, and the SIGHUP of a terminal
// that closes, end the tool as SIGINT does: "Exit.", ordered shutdown, 0.
TEST_P(ShutdownSignals, EndTheToolInOrder) {
    plugAndBind("PM-SIGNAL", 55);
    expectOrderlyExitOnSigint(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, ShutdownSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](auto const& info) { return std::string(sigabbrev_np(info.param)); });

// --- SIGINT

// Before the handler is installed SIGINT has its default effect; from then on
// it ends the tool in order. Either way the tool never hangs and never ends
// any other way. A sweep of delays after the start lands in every stage of
// start-up: before exec, loading, bridge and manager start, the banner, and
// the arrival of the knob plugged in before (where a signal interrupts the
// node's queries: the open is tried again, no error line).
TEST_F(Faults, SigintAtAnyMomentOfStartUpEndsByDefaultOrInOrder) {
    testbed->plug("PM-SIGINT", 50);
    int defaultDeaths = 0;
    int orderlyExits = 0;
    for (int delay : {0, 1, 2, 3, 5, 8, 12, 20, 30, 50, 80, 120, 200}) {
        ChildProcess program({e2e::kDialwireBinary});
        std::this_thread::sleep_for(milliseconds(delay));
        int const status = program.stop(SIGINT);
        if (expectEndedByDefaultOrInOrder(program, status, std::to_string(delay) + " ms"))
            ++orderlyExits;
        else
            ++defaultDeaths;
    }
    std::printf("SIGINT during start-up: %d default deaths, %d orderly exits\n", defaultDeaths,
                orderlyExits);
}

TEST_F(Faults, SigintDuringTheBannerEndsInOrder) {
    dialwire = std::make_unique<ChildProcess>(std::vector<std::string>{e2e::kDialwireBinary});
    ASSERT_TRUE(dialwire->waitForErr("INFO: Dialwire - version")) << dialwire->err();
    expectOrderlyExitOnSigint();
}

TEST_F(Faults, SigintDuringTheArrivalOfAKnobPresentAtStartEndsInOrder) {
    testbed->plug("PM-ARRIVING", 51);
    dialwire = std::make_unique<ChildProcess>(std::vector<std::string>{e2e::kDialwireBinary});
    ASSERT_TRUE(dialwire->waitForErr("INFO: Device found:")) << dialwire->err();
    expectOrderlyExitOnSigint();
}

TEST_F(Faults, SigintDuringTheArrivalOfAKnobPluggedInLaterEndsInOrder) {
    start();
    testbed->plug("PM-LATE", 52);
    ASSERT_TRUE(dialwire->waitForErr("INFO: Device found:")) << dialwire->err();
    expectOrderlyExitOnSigint();
}

TEST_F(Faults, SigintTwiceQuicklyEndsInOrderOnce) {
    testbed->plug("PM-TWICE", 53);
    start();
    ::kill(dialwire->pid(), SIGINT);
    expectOrderlyExitOnSigint();
}

TEST_F(Faults, SigintTwiceRightAfterTheStartEndsByDefaultOrInOrder) {
    ChildProcess program({e2e::kDialwireBinary});
    ::kill(program.pid(), SIGINT);
    int const status = program.stop(SIGINT);
    expectEndedByDefaultOrInOrder(program, status, "twice at once");
}

TEST_F(Faults, SigintDuringShutdownChangesNothing) {
    FakeKnob& knob = plugAndBind("PM-SHUTDOWN", 54);
    (void)knob;
    ::kill(dialwire->pid(), SIGINT);
    ASSERT_TRUE(dialwire->waitForErr("INFO: Exit.")) << dialwire->err();
    expectOrderlyExitOnSigint();
}

/// Reads all of the file behind `fd` from its start.
std::string readAll(int fd) {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// About a thousand --send options, standard error a regular file (read by
// nobody but never blocking): no record is dropped and nothing says one was,
// and the banner names the first destinations and counts the rest.
TEST_F(Faults, AThousandDestinationsWithStandardErrorInAFileDropNoRecord) {
    std::vector<std::string> argv{e2e::kDialwireBinary};
    for (int port = 10000; port < 11000; ++port)
        argv.insert(argv.end(), {"-s", "127.0.0.1:" + std::to_string(port)});
    testbed->plug("PM-FILE", 91);
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        char path[] = "/tmp/dialwire-stderr-XXXXXX";
        int const err = ::mkostemp(path, O_CLOEXEC);
        ASSERT_GE(err, 0);
        ::unlink(path);
        pid_t const pid = ChildProcess::spawn(argv, -1, err);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (readAll(err).find("INFO: Using this knob.\n") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(10));
        // SIGINT until it ends (a sanitizer may let one pass unhandled).
        int status = 0;
        for (int attempt = 0; attempt < 20 && ::waitpid(pid, &status, WNOHANG) == 0; ++attempt) {
            ::kill(pid, SIGINT);
            for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(milliseconds(10));
        }
        std::string const text = readAll(err);
        ::close(err);
        ASSERT_TRUE(WIFEXITED(status)) << text.substr(0, 4000);
        EXPECT_EQ(0, WEXITSTATUS(status));
        EXPECT_EQ(0, countOf(text, "was not being read")) << text.substr(0, 4000);
        EXPECT_EQ(1, countOf(text, "INFO: Ready to output to 127.0.0.1:10000, 127.0.0.1:10001, "
                                   "127.0.0.1:10002, 127.0.0.1:10003 and 996 more, listen on "
                                   "127.0.0.1:7999.\n"))
            << text.substr(0, 4000);
        EXPECT_EQ(1, countOf(text, "INFO: Using this knob.\n")) << text.substr(0, 4000);
        EXPECT_TRUE(std::regex_search(text, std::regex(kRecordPattern + "INFO: Exit\\.\n$")))
            << text.substr(0, 4000);
    }
}

} // namespace

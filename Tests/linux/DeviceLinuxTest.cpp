// DeviceLinux against the real libevdev, with umockdev faking the evdev node.
#include "BackendFixture.h"

#include "hid/DeviceHandle.h"
#include "hid/Linux/DeviceLinux.h"
#include "hid/RunLoop.h"
#include "support/OutputCapture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <thread>

namespace {

using hid::ByteArray;
using hidtest::FakeKnob;
using hidtest::KnobSpec;
using hidtest::LinuxBackendTest;
using hidtest::ReportRecorder;

using LinuxDevice = LinuxBackendTest;

// User plus system time of the whole process, all threads together, since it started. A single
// value says little; callers take the difference of two.
double cpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// --- identity

struct IdentityCase {
    char const* name;
    // nullopt leaves the attribute out altogether, while an empty string supplies one without
    // text. The device is expected to report "" for both.
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial;
};

// googletest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of its bytes.
void PrintTo(IdentityCase const& c, std::ostream* os) {
    *os << c.name;
}

class LinuxDeviceIdentity : public LinuxBackendTest,
                            public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(LinuxDeviceIdentity, StringsComeFromTheUsbDeviceAndAreEmptyWhenMissing) {
    IdentityCase const& c = GetParam();
    KnobSpec spec;
    spec.manufacturer = c.manufacturer;
    spec.product = c.product;
    spec.serial = c.serial;
    // The knob is plugged in before the manager starts, so the first change comes from a device
    // that was already present.
    fake.plug(spec);
    manager->start();
    ASSERT_TRUE(runUntilChanges(1));
    // The reference stays valid because the entry in changes shares ownership of the device.
    hid::Device& device = *changes[0].device;
    EXPECT_EQ(c.manufacturer.value_or(""), device.manufacturerName());
    EXPECT_EQ(c.product.value_or(""), device.productName());
    EXPECT_EQ(c.serial.value_or(""), device.serialNumber());
    EXPECT_EQ(0x077D, device.vendorID());
    EXPECT_EQ(0x0410, device.productID());
}

INSTANTIATE_TEST_SUITE_P(
    Strings, LinuxDeviceIdentity,
    ::testing::Values(IdentityCase{"Full", std::string("Griffin Technology, Inc."),
                                   std::string("Griffin PowerMate"), std::string("PM-42")},
                      IdentityCase{"NonAscii", std::string("Grïffin Tëchnology"),
                                   std::string("Pöwermate ノブ"), std::string("№7")},
                      IdentityCase{"Empty", std::string(), std::string(), std::string()},
                      IdentityCase{"Missing", std::nullopt, std::nullopt, std::nullopt}),
    [](::testing::TestParamInfo<IdentityCase> const& info) { return info.param.name; });

// --- input reports

struct FramesCase {
    char const* name;
    // Run on the knob once the device is open and a recorder is connected, so no report can slip
    // by unrecorded.
    std::function<void(FakeKnob&)> frames;
    std::vector<ByteArray> reports;
};

void PrintTo(FramesCase const& c, std::ostream* os) {
    *os << c.name;
}

class LinuxDeviceReports : public LinuxBackendTest,
                           public ::testing::WithParamInterface<FramesCase> {};

// Waits for at least the expected number of reports, then compares the whole list, so a missing,
// surplus or reordered report fails the case.
TEST_P(LinuxDeviceReports, EachFrameBecomesReportsInTheKnobsLayout) {
    FramesCase const& c = GetParam();
    FakeKnob& knob = fake.plug("PM-1", 7);
    boost::shared_ptr<hid::Device> device = startAndWaitFor("PM-1");
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->open());
    ReportRecorder recorder(*device);

    c.frames(knob);
    ASSERT_TRUE(runUntil([&] { return recorder.reports.size() >= c.reports.size(); }))
        << recorder.reports.size() << " reports";
    // Leaves time for surplus reports to arrive. Without it, a frame split into too many reports
    // could pass, since the wait above ends as soon as the count is reached.
    runFor(0.2);
    EXPECT_EQ(c.reports, recorder.reports);
    if (!c.reports.empty()) {
        // The device's own buffer must hold the last report delivered, not the first part of a
        // split one.
        EXPECT_EQ(c.reports.back(), device->inputReport());
    }
}

// Each report is the button (0 or 1) followed by the step as a signed byte, so a step beyond -128
// to 127 takes several reports. 300 gives 127 + 127 + 46, and -300 gives -128 - 128 - 44, whose
// bytes are 0x80, 0x80 and 0xD4 (256 - 44 = 212). The button is repeated in each part.
INSTANTIATE_TEST_SUITE_P(
    Frames, LinuxDeviceReports,
    ::testing::Values(
        FramesCase{
            "ButtonAndRotationInOneFrame", [](FakeKnob& k) { k.pressAndTurn(true, 5); }, {{1, 5}}},
        FramesCase{"PressAndRelease",
                   [](FakeKnob& k) {
                       k.press();
                       k.release();
                   },
                   {{1, 0}, {0, 0}}},
        FramesCase{"NegativeStepIsTwosComplement", [](FakeKnob& k) { k.turn(-1); }, {{0, 0xFF}}},
        FramesCase{"TurnWhilePressedKeepsTheButton",
                   [](FakeKnob& k) {
                       k.press();
                       k.turn(2);
                   },
                   {{1, 0}, {1, 2}}},
        FramesCase{
            "LargeDeltaIsSplit", [](FakeKnob& k) { k.turn(300); }, {{0, 127}, {0, 127}, {0, 46}}},
        FramesCase{"LargeNegativeDeltaIsSplit",
                   [](FakeKnob& k) { k.turn(-300); },
                   {{0, 0x80}, {0, 0x80}, {0, 0xD4}}},
        FramesCase{"ExtremesFitOneReport",
                   [](FakeKnob& k) {
                       k.turn(127);
                       k.turn(-128);
                   },
                   {{0, 127}, {0, 0x80}}},
        // A corrupt frame gives 16 reports, not 16.9 million.
        FramesCase{"HugeDeltaIsLimitedToSixteenReports",
                   [](FakeKnob& k) {
                       // Sixteen full reports carry 16 * 127 = 2032 steps and the rest of the
                       // delta is dropped. The single step after it must arrive as 1, which shows
                       // that no remainder is carried into the next frame.
                       k.turn(std::numeric_limits<int>::max());
                       k.turn(1);
                   },
                   [] {
                       std::vector<ByteArray> reports(16, ByteArray{0, 127});
                       reports.push_back({0, 1});
                       return reports;
                   }()},
        FramesCase{"LargeDeltaWithPressSplitsWithTheButton",
                   [](FakeKnob& k) { k.pressAndTurn(true, 200); },
                   {{1, 127}, {1, 73}}},
        FramesCase{"DeltasThatLookLikeControlCharacters",
                   [](FakeKnob& k) {
                       // A terminal acts on these bytes by default (interrupt, start, stop,
                       // suspend, quit, erase) instead of passing them on. Here each has to come
                       // through as a plain step.
                       for (int d : {3, 17, 19, 26, 28, 127})
                           k.turn(d);
                   },
                   {{0, 3}, {0, 17}, {0, 19}, {0, 26}, {0, 28}, {0, 127}}},
        FramesCase{"FramesWithoutKnobCodesAreNoReport",
                   [](FakeKnob& k) {
                       input_event led = {};
                       led.type = EV_MSC;
                       led.code = MSC_PULSELED;
                       led.value = 7;
                       // A zeroed event has type EV_SYN and code SYN_REPORT, both 0, so it ends
                       // the frame.
                       input_event syn = {};
                       k.send({led, syn}); // what the kernel echoes of an LED write
                       // Gives the test something to wait for. If its report is the sole one
                       // recorded, the frame before it produced none.
                       k.turn(1);
                   },
                   {{0, 1}}}),
    [](::testing::TestParamInfo<FramesCase> const& info) { return info.param.name; });

// After an overflow the event stream can't be relied on for the button, so its state has to be
// queried from the node. The test goes through a release cut short, a press lost and an overflow
// that changes nothing. The argument of dropEvents() is the button state that the query then
// finds.
TEST_F(LinuxDevice, SynDroppedResynchronisesTheButton) {
    FakeKnob& knob = fake.plug("PM-1", 7);
    boost::shared_ptr<hid::Device> device = startAndWaitFor("PM-1");
    ASSERT_TRUE(device && device->open());
    ReportRecorder recorder(*device);
    // Taken after open(), so that queries made while opening don't count as a resynchronisation.
    int const queriesAtOpen = knob.keyStateQueries();

    knob.press();
    ASSERT_TRUE(runUntil([&] { return recorder.reports.size() == 1; }));

    // The release arrives, but its frame is cut short by the overflow.
    input_event release = {};
    release.type = EV_KEY;
    release.code = BTN_0;
    release.value = 0;
    // No SYN_REPORT follows, so this release is an unfinished frame when the overflow comes. The
    // second report must therefore stem from the state read anew, and must come once, not twice.
    knob.send({release});
    knob.dropEvents(false);
    ASSERT_TRUE(runUntil([&] { return recorder.reports.size() == 2; }));
    EXPECT_EQ((ByteArray{0, 0}), recorder.reports[1]);
    EXPECT_GT(knob.keyStateQueries(), queriesAtOpen) << "the state was read anew";

    // A press lost entirely in the overflow.
    knob.dropEvents(true);
    ASSERT_TRUE(runUntil([&] { return recorder.reports.size() == 3; }));
    EXPECT_EQ((ByteArray{1, 0}), recorder.reports[2]);

    // Nothing changed: no report; reading goes on normally afterwards. (What
    // the node holds when libevdev resynchronises is dropped with the
    // overflow, so the turn comes after.)
    int const queries = knob.keyStateQueries();
    knob.dropEvents(true);
    // No report is due here, so the query counter is the sign that the overflow was dealt with.
    // Turning the knob before that could lose the turn and leave the test waiting for a fourth
    // report.
    ASSERT_TRUE(runUntil([&] { return knob.keyStateQueries() > queries; }));
    knob.turn(4);
    ASSERT_TRUE(runUntil([&] { return recorder.reports.size() == 4; }));
    runFor(0.2);
    ASSERT_EQ(4u, recorder.reports.size());
    // The button byte is still 1 although this frame carries just a turn: the state found by the
    // resynchronisation is kept for later reports.
    EXPECT_EQ((ByteArray{1, 4}), recorder.reports[3]);
}

TEST_F(LinuxDevice, ReportsStopAtCloseAndTheBufferEmptiesAtTheNextOpen) {
    FakeKnob& knob = fake.plug("PM-1", 7);
    boost::shared_ptr<hid::Device> device = startAndWaitFor("PM-1");
    ASSERT_TRUE(device && device->open());
    ReportRecorder recorder(*device);
    knob.turn(1);
    ASSERT_TRUE(runUntil([&] { return recorder.reports.size() == 1; }));

    device->close();
    // The node is released inside close() itself, before another slice runs.
    EXPECT_EQ(0, knob.openCount());
    EXPECT_EQ((ByteArray{0, 1}), device->inputReport()) << "the last report stays";
    runFor(0.1);

    ASSERT_TRUE(device->open());
    // The old {0, 1} must be gone before any new event arrives, or a reader could take it for a
    // report of this session.
    EXPECT_TRUE(device->inputReport().empty());
    knob.turn(2);
    ASSERT_TRUE(runUntil([&] { return recorder.reports.size() == 2; }));
    EXPECT_EQ((ByteArray{0, 2}), recorder.reports[1]);
}

// --- output and feature reports

TEST_F(LinuxDevice, LedReportIsWrittenToTheNodeFromAnyThread) {
    FakeKnob& knob = fake.plug("PM-1", 7);
    boost::shared_ptr<hid::Device> device = startAndWaitFor("PM-1");
    ASSERT_TRUE(device && device->open());

    hid::uint8_t const dim[] = {0x00, 0x80};
    device->setOutputReport(dim, 2);
    // The report is an ID byte of 0 and the brightness, so 0x80 reads back as 128. The test runs
    // no slice before reading, so the write may not wait for a call posted to the loop.
    EXPECT_EQ(std::vector<int>{128}, knob.readLed());

    std::thread listener([&] {
        hid::uint8_t const bright[] = {0x00, 0xFF};
        device->setOutputReport(bright, 2);
    });
    listener.join();
    EXPECT_EQ(std::vector<int>{255}, knob.readLed());
}

// The long LED report: the whole state in the powermate driver's bit layout
// (brightness 0-7, speed 8-16, table 17-18, asleep 19, awake 20).
TEST_F(LinuxDevice, TheLongLedReportIsOneValueInTheKernelsLayout) {
    // Byte 0 is the report ID, byte 1 the brightness, bytes 2 and 3 the speed with the low byte
    // first, byte 4 the table, and bits 0 and 1 of byte 5 asleep and awake. In the third case the
    // speed is 0x01FE = 510, the table 2 and both flags are set, which gives 0x1DFE12. In the
    // last, speed 0xFFFF is clamped to 510, table 9 to 2, and the upper bits of 0xFC are ignored.
    FakeKnob& knob = fake.plug("PM-1", 7);
    boost::shared_ptr<hid::Device> device = startAndWaitFor("PM-1");
    ASSERT_TRUE(device && device->open());
    struct Case {
        std::vector<hid::uint8_t> report;
        int value;
    };
    Case const cases[] = {
        {{0x00, 0x80, 0x00, 0x00, 0x00, 0x00}, 0x80},
        {{0x00, 0x00, 0xFF, 0x00, 0x00, 0x02}, 0xFF << 8 | 1 << 20},
        {{0x00, 0x12, 0xFE, 0x01, 0x02, 0x03}, 0x12 | 510 << 8 | 2 << 17 | 1 << 19 | 1 << 20},
        {{0x00, 0xFF, 0x00, 0x01, 0x01, 0x01}, 0xFF | 256 << 8 | 1 << 17 | 1 << 19},
        {{0x00, 0x01, 0xFF, 0xFF, 0x09, 0xFC}, 0x01 | 510 << 8 | 2 << 17}, // clamped, bits ignored
    };
    for (Case const& c : cases) {
        device->setOutputReport(c.report.data(), c.report.size());
        // Comparing with a one-element vector also requires that a report makes a single write;
        // brightness and pulsing sent as separate values would fail.
        EXPECT_EQ(std::vector<int>{c.value}, knob.readLed()) << std::hex << c.value;
    }
    hid::uint8_t const otherId[] = {0x01, 0x80, 0x00, 0x00, 0x00, 0x02};
    device->setOutputReport(otherId, sizeof otherId);
    // Five bytes starting with 0x80: wrong both in its ID and in its length, and one short of the
    // long report.
    device->setOutputReport(otherId + 1, 5);
    EXPECT_TRUE(knob.readLed(std::chrono::milliseconds(100)).empty());
}

// Each call breaks one condition for a write: the device is closed, the ID is not 0, the length is
// 3, 1 or 0, or it is a feature report. One read at the end covers them all, so a failure shows
// the value written but not which call wrote it.
TEST_F(LinuxDevice, OtherOutputReportsAndClosedDevicesWriteNothing) {
    FakeKnob& knob = fake.plug("PM-1", 7);
    boost::shared_ptr<hid::Device> device = startAndWaitFor("PM-1");
    ASSERT_TRUE(device);
    hid::uint8_t const led[] = {0x00, 0x40};
    device->setOutputReport(led, 2); // closed
    ASSERT_TRUE(device->open());
    hid::uint8_t const otherId[] = {0x01, 0x40};
    hid::uint8_t const longer[] = {0x00, 0x40, 0x00};
    device->setOutputReport(otherId, 2);
    device->setOutputReport(longer, 3);
    device->setOutputReport(led, 1);
    device->setOutputReport(led, 0);
    device->setFeatureReport(led, 2);
    EXPECT_TRUE(knob.readLed(std::chrono::milliseconds(200)).empty());
}

TEST_F(LinuxDevice, FeatureReportsAreZerosWhenOpenAndEmptyWhenClosed) {
    fake.plug("PM-1", 7);
    boost::shared_ptr<hid::Device> device = startAndWaitFor("PM-1");
    ASSERT_TRUE(device);
    // The arguments are the report ID and the length wanted. A closed device gives an empty array,
    // which callers can tell from the zeros of an open one unless they asked for length 0.
    EXPECT_TRUE(device->getFeatureReport(1, 6).empty());
    ASSERT_TRUE(device->open());
    EXPECT_EQ(ByteArray(6, 0), device->getFeatureReport(1, 6));
    EXPECT_TRUE(device->getFeatureReport(1, 0).empty());
}

// --- failures

TEST_F(LinuxDevice, OpenRefusedPrintsTheErrorLineAndLeavesTheDeviceClosed) {
    FakeKnob& knob = fake.plug("PM-1", 7);
    boost::shared_ptr<hid::Device> device = startAndWaitFor("PM-1");
    ASSERT_TRUE(device);
    // Access is withdrawn after the manager has found the knob, so it is open() that meets the
    // refusal and not the discovery.
    knob.denyAccess();

    std::string printed;
    {
        // A process with root's capabilities may open a node whatever its mode. The override is
        // set aside for this block, or the open would succeed when the tests run as root.
        hidtest::ScopedNoFileAccessOverride asAnOrdinaryUser;
        hidtest::OutputCapture out;
        EXPECT_FALSE(device->open());
        printed = out.take();
    }
    // The error number is printed in hexadecimal: d is 13, EACCES.
    EXPECT_EQ("! HID error d in virtual bool hid::DeviceLinux::handleOpen(): Permission denied\n",
              printed);
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(0, knob.openCount());
    device->close(); // no hook: nothing to close
    hid::uint8_t const led[] = {0x00, 0x40};
    device->setOutputReport(led, 2);
}

// A signal (SIGINT at start-up) that interrupts the queries libevdev makes
// at open does not make the open fail.
TEST_F(LinuxDevice, OpenInterruptedBySignalsIsTriedAgain) {
    FakeKnob& knob = fake.plug("PM-1", 7);
    boost::shared_ptr<hid::Device> device = startAndWaitFor("PM-1");
    ASSERT_TRUE(device);
    knob.interruptQueries(3);
    hidtest::OutputCapture out;
    EXPECT_TRUE(device->open());
    // The interrupted attempts leave no error line, since the open succeeds in the end.
    EXPECT_EQ("", out.take());
    // A count of 1 also shows that no interrupted attempt left a descriptor of its own behind.
    EXPECT_EQ(1, knob.openCount());
    device->close();
}

TEST_F(LinuxDevice, OpenOfAVanishedNodePrintsNoSuchFile) {
    FakeKnob& knob = fake.plug("PM-1", 7);
    manager->start();
    ASSERT_TRUE(runUntilChanges(1));
    boost::shared_ptr<hid::Device> device = changes[0].device;
    knob.unplug(); // not yet seen by the manager
    hidtest::OutputCapture out;
    EXPECT_FALSE(device->open());
    // Error 2 is ENOENT. The full text is compared, including the function's signature, so
    // renaming handleOpen() or changing its parameters changes the expected line.
    EXPECT_EQ("! HID error 2 in virtual bool hid::DeviceLinux::handleOpen(): No such file or "
              "directory\n",
              out.take());
}

TEST_F(LinuxDevice, UnplugWhileOpenStopsWatchingAtOnceAndNeverSpins) {
    FakeKnob& knob = fake.plug("PM-1", 7);
    boost::shared_ptr<hid::Device> device = startAndWaitFor("PM-1");
    ASSERT_TRUE(device && device->open());
    // Needed to ask isWatched() of the Linux class. The raw pointer stays valid as long as device
    // holds its reference.
    auto* deviceLinux = dynamic_cast<hid::DeviceLinux*>(device.get());
    ASSERT_TRUE(deviceLinux);
    ASSERT_TRUE(deviceLinux->isWatched());

    knob.unplug();
    // Whichever comes first, the node's failing read or the removal, both
    // come within a few slices.
    ASSERT_TRUE(runUntil([&] { return changes.size() == 2 && !deviceLinux->isWatched(); }, 2.0));
    // changes[0] is the arrival of the knob, so the removal is the second entry.
    EXPECT_EQ(hid::Manager::DeviceRemoved, changes[1].event);
    EXPECT_TRUE(device->isOpen()) << "removal does not close; the last reference does";

    // The hung-up node stays open here. Not a speed requirement: a check
    // that the loop sleeps instead of polling a dead descriptor.
    double const before = cpuSeconds();
    runFor(1.0);
    double const used = cpuSeconds() - before;
    // A loop still polling a hung-up descriptor would be woken at once each time and use close to
    // the full second. The limit lies between that and the near zero of a sleeping loop.
    EXPECT_LT(used, 0.3) << "CPU seconds used by 1 s of idle slices";

    hid::uint8_t const led[] = {0x00, 0x40};
    hidtest::OutputCapture out;
    device->setOutputReport(led, 2);
    // The number is hexadecimal again: 13 is 19 in decimal, ENODEV, and not the EACCES that the
    // refused open prints as d.
    EXPECT_EQ("! HID error 13 in virtual void hid::DeviceLinux::setOutputReport(const "
              "hid::uint8_t*, std::size_t): No such device\n",
              out.take());
}

// --- threads

/// Records the threads on which it was closed and deleted.
class RecordingDevice : public hid::DeviceLinux {
public:
    // The two thread ids belong to the test and are held by reference, so they must outlive the
    // device, including a deletion that is still posted. The identity is set directly from the
    // knob, without the manager, so the handle made by the test is the one owner and the test
    // decides where the last reference goes.
    RecordingDevice(boost::asio::io_context& io, FakeKnob const& knob, std::thread::id& closedOn,
                    std::thread::id& deletedOn)
        : DeviceLinux(io), _closedOn(closedOn), _deletedOn(deletedOn) {
        Identity identity;
        identity.devnode = knob.devnode();
        identity.syspath = knob.syspath();
        setIdentity(identity);
    }
    ~RecordingDevice() override {
        close(); // while handleClose() is still this class's
        _deletedOn = std::this_thread::get_id();
    }

protected:
    // Notes the thread, then lets the base class do the real closing, so the knob's open count
    // still falls.
    void handleClose() override {
        _closedOn = std::this_thread::get_id();
        DeviceLinux::handleClose();
    }

private:
    std::thread::id& _closedOn;
    std::thread::id& _deletedOn;
};

TEST_F(LinuxDevice, OpenDeviceDroppedLastOnAnotherThreadIsClosedOnTheLoopThread) {
    FakeKnob& knob = fake.plug("PM-1", 7);
    std::thread::id closedOn, deletedOn;
    boost::shared_ptr<hid::Device> device =
        hid::makeDeviceHandle(new RecordingDevice(io, knob, closedOn, deletedOn));
    // Opened without the manager: the node's path from the identity is enough.
    ASSERT_TRUE(device->open());
    ASSERT_EQ(1, knob.openCount());

    // The OSC listener holds the last reference while it writes the LED.
    std::thread listener([held = std::move(device)]() mutable {
        hid::uint8_t const led[] = {0x00, 0x10};
        held->setOutputReport(led, 2);
        held.reset();
    });
    listener.join();
    // A default-constructed id stands for no thread, so equality means that handleClose() has not
    // run. Reading it here is free of a race because the listener has been joined.
    EXPECT_EQ(std::thread::id(), closedOn) << "not closed on the listener thread";
    // The handle is gone but the node is still open: the last release handed the deletion over to
    // the loop.
    EXPECT_EQ(1, knob.openCount());
    // The LED write is not deferred with the deletion; 0x10 has already reached the node as 16.
    EXPECT_EQ(std::vector<int>{16}, knob.readLed());

    hid::RunLoop::runOnce(1.0); // the posted deletion is the slice's source
    EXPECT_EQ(std::this_thread::get_id(), closedOn);
    EXPECT_EQ(std::this_thread::get_id(), deletedOn);
    EXPECT_EQ(0, knob.openCount());
}

// The loop's thread is the one that runs the slices, not the one that made
// the handle: dropped there, an open device goes at once, and one dropped
// elsewhere after the last slice goes with runPosted().
TEST_F(LinuxDevice, AnOpenDeviceGoesOnTheLoopThreadWhicheverThreadMadeItsHandle) {
    FakeKnob& knob = fake.plug("PM-1", 7);
    std::thread::id closedOn, deletedOn;
    boost::shared_ptr<hid::Device> device;
    std::thread maker([&] {
        device = hid::makeDeviceHandle(new RecordingDevice(io, knob, closedOn, deletedOn));
    });
    maker.join();
    // Running a slice makes this the loop's thread. Without it, the handle's origin on the maker
    // thread would be all there is to go by.
    hid::RunLoop::runOnce(0.01);
    ASSERT_TRUE(device->open());
    device.reset();
    EXPECT_EQ(std::this_thread::get_id(), deletedOn) << "deleted at once, without a slice";
    EXPECT_EQ(0, knob.openCount());

    device = hid::makeDeviceHandle(new RecordingDevice(io, knob, closedOn, deletedOn));
    ASSERT_TRUE(device->open());
    // The first device left this thread's id here. Unless it is cleared, the check after the join
    // would fail and the one after runPosted() would prove nothing.
    deletedOn = std::thread::id();
    std::thread listener([held = std::move(device)]() mutable { held.reset(); });
    listener.join();
    EXPECT_EQ(std::thread::id(), deletedOn);
    // Stands in for the end of the program, when no further slice comes to run the posted
    // deletion.
    hid::RunLoop::runPosted();
    EXPECT_EQ(std::this_thread::get_id(), deletedOn);
    EXPECT_EQ(0, knob.openCount());
}

TEST_F(LinuxDevice, ClosedDeviceDroppedLastOnAnotherThreadGoesThereAtOnce) {
    FakeKnob& knob = fake.plug("PM-1", 7);
    std::thread::id closedOn, deletedOn, listenerId;
    boost::shared_ptr<hid::Device> device =
        hid::makeDeviceHandle(new RecordingDevice(io, knob, closedOn, deletedOn));
    ASSERT_TRUE(device->open());
    // Closing beforehand is what sets this test apart: no open node is left that would need the
    // loop's thread, so the deletion need not be posted.
    device->close();
    std::thread listener([&listenerId, held = std::move(device)]() mutable {
        listenerId = std::this_thread::get_id();
        held.reset();
    });
    listener.join();
    // Checked without running a slice, so the deletion must have happened within reset() on the
    // listener.
    EXPECT_EQ(listenerId, deletedOn);
    // The destructor calls close() again, on the listener. The id is still this thread's, so
    // closing a closed device does not reach handleClose() a second time.
    EXPECT_EQ(std::this_thread::get_id(), closedOn) << "closed where close() was called";
}

TEST_F(LinuxDevice, RemovedDeviceDroppedLastOnAnotherThreadIsClosedOnTheLoopThread) {
    FakeKnob& knob = fake.plug("PM-1", 7);
    boost::shared_ptr<hid::Device> device = startAndWaitFor("PM-1");
    ASSERT_TRUE(device && device->open());
    knob.unplug();
    // Both the arrival and the removal are recorded, and each entry holds a reference to the
    // device.
    ASSERT_TRUE(runUntilChanges(2));
    changes.clear(); // the test's reference is now the last
    std::thread listener([held = std::move(device)]() mutable { held.reset(); });
    listener.join();
    // Still open after the join, although the last reference went on the listener: an unplugged
    // device that was not closed also waits for the loop's thread.
    EXPECT_EQ(1, knob.openCount());
    // Waits on the open count instead of running one slice, since a slice handles one source and
    // another may come before the deletion.
    ASSERT_TRUE(runUntil([&] { return knob.openCount() == 0; }));
}

} // namespace

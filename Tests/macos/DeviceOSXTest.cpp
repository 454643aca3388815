// hid::DeviceOSX through the stand-in: binding, identity, open and close and
// their order, input reports, report writers and readers, failures.
#include "StandInFixture.h"

#include "hid/MacOS/DeviceOSX.h"
#include "hid/MacOS/StringConversion.h"

#include "support/LogCapture.h"
#include "support/OutputCapture.h"

#include <gmock/gmock.h>

#include <boost/make_shared.hpp>

#include <algorithm>

namespace {

using hidtest::OutputCapture;
using macostest::lifecycleCalls;
using macostest::StandInTest;
using standin::Bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DeviceOSXTest : public StandInTest {
protected:
    /// A DeviceOSX bound to a new plugged-in device made from `properties`.
    boost::shared_ptr<hid::DeviceOSX>
    bound(standin::Properties const& properties = standin::powerMate()) {
        // Replaces `ref` on each call. A test that binds two devices must save the first handle
        // before the second call, or it loses access to the first device's state.
        ref = standin::plug(properties);
        boost::shared_ptr<hid::DeviceOSX> device = boost::make_shared<hid::DeviceOSX>(io);
        device->setDeviceRef(ref);
        return device;
    }
    /// The mode the device was last scheduled in.
    std::string scheduledMode() const {
        std::vector<std::pair<CFRunLoopRef, std::string>> const s =
            standin::deviceState(ref).scheduled;
        return s.empty() ? std::string("<none>") : s.back().second;
    }

    // Stays usable after the object under test is destroyed, because the plugged-in world holds a
    // reference of its own. The tests on destruction rely on this.
    IOHIDDeviceRef ref = nullptr;
};

TEST_F(DeviceOSXTest, BindsOnlyToTheFirstHidDevice) {
    hid::DeviceOSX device(io);
    EXPECT_EQ(nullptr, device.deviceRef());
    // A null reference leaves the object unbound and still free to bind, as the successful bind to
    // `first` further down shows.
    device.setDeviceRef(nullptr);
    EXPECT_EQ(nullptr, device.deviceRef());

    CFStringRef const notADevice = hid::createCFString("a string");
    // The CFString is a live object of another CF type, so the pointer is not null and only a look
    // at the object's type can turn it away.
    device.setDeviceRef(reinterpret_cast<IOHIDDeviceRef>(const_cast<StandInCFString*>(notADevice)));
    EXPECT_EQ(nullptr, device.deviceRef()) << "only an IOKit HID device binds";
    // The count is still the 1 that createCFString() returned it with, so the refused object was
    // not retained and the single CFRelease below is enough.
    EXPECT_EQ(1, standin::retainCount(notADevice));
    CFRelease(notADevice);

    IOHIDDeviceRef const first = standin::plug(standin::powerMate("A"));
    // Differs from the first device in its serial number alone, so nothing but the earlier binding
    // can be the reason it is turned away.
    IOHIDDeviceRef const second = standin::plug(standin::powerMate("B"));
    device.setDeviceRef(first);
    EXPECT_EQ(first, device.deviceRef());
    EXPECT_EQ(2, standin::retainCount(first)) << "the world's and the device's";
    device.setDeviceRef(second);
    EXPECT_EQ(first, device.deviceRef()) << "a bound device stays bound";
    EXPECT_EQ(1, standin::retainCount(second)) << "and retains nothing more";
}

TEST_F(DeviceOSXTest, DestructionReleasesTheBoundDevice) {
    {
        // The device is bound but not opened. Destruction must then give back the reference and do
        // nothing else: no unschedule and no close may appear among the calls.
        boost::shared_ptr<hid::DeviceOSX> device = bound();
        EXPECT_EQ(2, standin::retainCount(ref));
    }
    // Of the two references, the object's own is gone and the world's is left, so the count can
    // still be asked for.
    EXPECT_EQ(1, standin::retainCount(ref));
    EXPECT_THAT(lifecycleCalls(ref), ElementsAre("CFRelease"))
        << "a closed device is not closed again";
}

TEST_F(DeviceOSXTest, IdentityIsReadFromIOKitOnEveryCall) {
    // Serial number and manufacturer hold characters beyond ASCII, so the comparisons below also
    // check that the text comes out as UTF-8.
    boost::shared_ptr<hid::DeviceOSX> device = bound(standin::powerMate("PM-ß1")
                                                         .string("Manufacturer", "Grïffin")
                                                         .number(kIOHIDLocationIDKey, 0x14200000));
    EXPECT_EQ(0x077D, device->vendorID());
    EXPECT_EQ(0x0410, device->productID());
    EXPECT_EQ("Grïffin", device->manufacturerName());
    EXPECT_EQ("Griffin PowerMate", device->productName());
    EXPECT_EQ("PM-ß1", device->serialNumber());
    EXPECT_EQ("0x14200000", device->physicalPath());
    EXPECT_EQ("", device->location()) << "--device chooses by the serial number only";

    standin::clearCalls();
    device->vendorID();
    device->vendorID();
    // For a property read the recorded call carries the key in `mode`. vendorID() already ran once
    // before clearCalls(), so a cached value would give 0 reads here instead of 2.
    int reads = 0;
    for (standin::Call const& call : standin::calls())
        reads += call.function == "IOHIDDeviceGetProperty" && call.mode == "VendorID";
    EXPECT_EQ(2, reads) << "nothing is cached";
}

TEST_F(DeviceOSXTest, AVendorFrom0x8000UpKeepsItsId) {
    // 0x8086 is 32902 and 0xF00D is 61453, both past 32767, the largest signed 16-bit value. Read
    // through a signed 16-bit number they could not come back unchanged.
    boost::shared_ptr<hid::DeviceOSX> device =
        bound(standin::powerMate().number("VendorID", 0x8086).number("ProductID", 0xF00D));
    EXPECT_EQ(0x8086, device->vendorID());
    EXPECT_EQ(0xF00D, device->productID());
}

TEST_F(DeviceOSXTest, OpenSchedulesRegistersThenOpens) {
    boost::shared_ptr<hid::DeviceOSX> device = bound();
    standin::clearCalls();
    ASSERT_TRUE(device->open());
    // The run loop and the callback are in place before the device is opened, so a report that
    // arrives straight after the open already has somewhere to go.
    EXPECT_THAT(lifecycleCalls(ref),
                ElementsAre("IOHIDDeviceScheduleWithRunLoop",
                            "IOHIDDeviceRegisterInputReportCallback", "IOHIDDeviceOpen"));

    standin::DeviceState const state = standin::deviceState(ref);
    EXPECT_TRUE(state.open);
    // Asserted, not just expected, because the lines below index the first entry.
    ASSERT_EQ(1u, state.scheduled.size());
    EXPECT_EQ(CFRunLoopGetCurrent(), state.scheduled[0].first) << "the opening thread's run loop";
    EXPECT_EQ("kCFRunLoopDefaultMode", state.scheduled[0].second)
        << "the mode the manager schedules its devices in and the main loop runs";
    // The context registered with the callback is the object itself. inputReportCallback() gets it
    // back as its first argument and finds the object through it.
    EXPECT_THAT(state.contexts, ElementsAre(device.get()));
    EXPECT_EQ(6, state.bufferSize) << "the maximum input report size";
    EXPECT_NE(nullptr, state.buffer);
    EXPECT_NE(device->inputReport().data(), state.buffer)
        << "IOKit writes into a buffer of its own, not into the framework's copy";
    // Room for the 6 bytes is reserved while the array is still empty. A report up to the maximum
    // size can then be stored without a new allocation, which would move the data.
    EXPECT_GE(device->inputReport().capacity(), 6u);
    EXPECT_TRUE(device->inputReport().empty());
}

TEST_F(DeviceOSXTest, CloseUnschedulesFromTheLoopOfTheOpenThenCloses) {
    boost::shared_ptr<hid::DeviceOSX> device = bound();
    ASSERT_TRUE(device->open());
    // Saved before the close, since the schedule list is empty afterwards and the unschedule call
    // has to be compared with the loop used by the open.
    CFRunLoopRef const loop = standin::deviceState(ref).scheduled.at(0).first;
    standin::clearCalls();
    {
        hidtest::LogCapture log;
        // The trace record is written at DEBUG1, so the level has to be lowered before close()
        // runs.
        base::FILELog::reportingLevel() = base::logDEBUG1;
        device->close();
        EXPECT_THAT(log.text(), ::testing::HasSubstr(
                                    "DEBUG1: \t>>> virtual void hid::DeviceOSX::handleClose()\n"));
    }
    // The full call list is compared here, not the lifecycle calls alone, so a close that did
    // anything besides these two calls would fail. Unscheduling comes first, while the device is
    // still open.
    std::vector<standin::Call> const calls = standin::calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("IOHIDDeviceUnscheduleFromRunLoop", calls[0].function);
    EXPECT_EQ(loop, calls[0].loop);
    EXPECT_EQ("kCFRunLoopDefaultMode", calls[0].mode);
    EXPECT_EQ("IOHIDDeviceClose", calls[1].function);

    standin::DeviceState const state = standin::deviceState(ref);
    EXPECT_FALSE(state.open);
    EXPECT_THAT(state.scheduled, IsEmpty());
    EXPECT_THAT(state.contexts, ElementsAre(device.get()))
        << "IOKit keeps the registration (a NULL callback would miss it)";
    EXPECT_FALSE(standin::sendInputReport(ref, {0x01, 0x02})) << "but calls it no more";
}

TEST_F(DeviceOSXTest, CloseLogsNothingAtInfo) {
    boost::shared_ptr<hid::DeviceOSX> device = bound();
    ASSERT_TRUE(device->open());
    hidtest::LogCapture log;
    // At this level the DEBUG1 trace of handleClose() is filtered out, and a normal close has
    // nothing else to say.
    base::FILELog::reportingLevel() = base::logINFO;
    device->close();
    EXPECT_EQ("", log.text());
}

TEST_F(DeviceOSXTest, EveryDeviceIsScheduledInTheDefaultModeWhateverItsSerial) {
    // The serial number is given as plain text, as text beyond ASCII, empty, absent and as a
    // number. None of these may influence the mode, so the expected name is one constant for all
    // five.
    struct Case {
        char const* name;
        standin::Properties properties;
    } const cases[] = {
        {"serial", standin::powerMate("ABC123")},
        {"serial beyond ASCII", standin::powerMate("Knöb")},
        {"empty serial", standin::powerMate("")},
        {"no serial", standin::powerMate().remove("SerialNumber")},
        {"serial not a string", standin::powerMate().number("SerialNumber", 7)},
    };
    for (Case const& c : cases) {
        // Each pass binds a new device and moves `ref` to it, so scheduledMode() answers for this
        // case. The object of the previous pass has been destroyed by then, still open.
        boost::shared_ptr<hid::DeviceOSX> device = bound(c.properties);
        ASSERT_TRUE(device->open()) << c.name;
        EXPECT_EQ("kCFRunLoopDefaultMode", scheduledMode()) << c.name;
    }
}

TEST_F(DeviceOSXTest, TwoDevicesWithOneSerialAreBothScheduledInTheDefaultMode) {
    boost::shared_ptr<hid::DeviceOSX> first = bound(standin::powerMate("SAME"));
    // The next bound() call overwrites `ref`, and the first device's schedule is needed for the
    // comparison at the end.
    IOHIDDeviceRef const firstRef = ref;
    boost::shared_ptr<hid::DeviceOSX> second = bound(standin::powerMate("SAME"));
    ASSERT_TRUE(first->open());
    ASSERT_TRUE(second->open());
    EXPECT_EQ("kCFRunLoopDefaultMode", scheduledMode());
    // Compares whole lists of loop and mode pairs, so the two devices must share the run loop as
    // well as the mode.
    EXPECT_EQ(standin::deviceState(firstRef).scheduled, standin::deviceState(ref).scheduled);
}

TEST_F(DeviceOSXTest, ReportsArriveInTheDefaultModeAndNoBufferMoves) {
    boost::shared_ptr<hid::DeviceOSX> device = bound();
    ASSERT_TRUE(device->open());
    // Taken while the array is still empty, straight after the open reserved its storage. The
    // address is compared after reports of six and two bytes, and once more after a close and a
    // reopen.
    hid::uint8_t const* const storage = device->inputReport().data();
    const void* const buffer = standin::deviceState(ref).buffer;
    std::vector<Bytes> seen;
    device->inputReportReceived.connect([&](hid::Device const& d) {
        EXPECT_EQ(device.get(), &d);
        // Copies the bytes while the signal is running, because the next report overwrites the
        // device's array.
        seen.push_back(d.inputReport());
    });
    CFStringRef const mode = kCFRunLoopDefaultMode;

    // Queued for the default mode. Running the loop in another mode must leave the report waiting,
    // and the run after that must deliver it.
    ASSERT_TRUE(standin::sendInputReport(ref, {0x01, 0xFF, 0, 0, 0, 0}));
    EXPECT_NE(kCFRunLoopRunHandledSource, CFRunLoopRunInMode(CFSTR("elsewhere"), 0.05, true))
        << "a device is scheduled in one mode only";
    EXPECT_THAT(seen, IsEmpty());
    // The last argument makes the run return after one handled source. The timeout of 1 second is
    // just an upper limit, as the report is already queued.
    EXPECT_EQ(kCFRunLoopRunHandledSource, CFRunLoopRunInMode(mode, 1, true));
    // Shorter than the report before it: the stored copy has to shrink from six bytes to two, with
    // none of the earlier bytes left behind.
    ASSERT_TRUE(standin::sendInputReport(ref, {0x00, 0x02}));
    EXPECT_EQ(1, drain(mode)) << "one report per source handled";
    EXPECT_THAT(seen, ElementsAre(Bytes{0x01, 0xFF, 0, 0, 0, 0}, Bytes{0x00, 0x02}));
    EXPECT_EQ(storage, device->inputReport().data()) << "the framework's copy never moves";
    EXPECT_EQ(buffer, standin::deviceState(ref).buffer) << "nor does IOKit's buffer";

    // Without a slot there is no one to notify, yet the report must still be stored, so that
    // inputReport() gives the latest state to a caller that asks for it.
    device->inputReportReceived.disconnect_all_slots();
    ASSERT_TRUE(standin::sendInputReport(ref, {0x07}));
    drain(mode);
    EXPECT_EQ(Bytes{0x07}, device->inputReport()) << "stored with no slot connected";

    device->close();
    EXPECT_FALSE(standin::sendInputReport(ref, {0x09})) << "nothing registered once closed";
    EXPECT_EQ(Bytes{0x07}, device->inputReport()) << "the last report stays after close";
    // The old report survives the close but not the reopen, so a reader cannot take bytes from the
    // previous session for new input. Emptying the array must keep its capacity, or the address
    // would change.
    ASSERT_TRUE(device->open());
    EXPECT_TRUE(device->inputReport().empty()) << "emptied by the next open";
    EXPECT_EQ(storage, device->inputReport().data()) << "and its storage kept";
}

TEST_F(DeviceOSXTest, AReportLongerThanTheMaximumIsCutToIt) {
    boost::shared_ptr<hid::DeviceOSX> device =
        bound(standin::powerMate().number("MaxInputReportSize", 3));
    ASSERT_TRUE(device->open());
    // Five bytes are sent to a device whose maximum is 3: bytes 1, 2 and 3 are stored, while 4 and
    // 5 are dropped.
    ASSERT_TRUE(standin::sendInputReport(ref, {1, 2, 3, 4, 5}));
    drain();
    EXPECT_EQ((Bytes{1, 2, 3}), device->inputReport());
}

TEST_F(DeviceOSXTest, ADeviceThatGivesNoReportSizeStillPassesABuffer) {
    boost::shared_ptr<hid::DeviceOSX> device =
        bound(standin::powerMate().remove("MaxInputReportSize"));
    ASSERT_TRUE(device->open());
    // Without the property the size is 0, and the open still has to succeed. The pointer passed
    // along must be non-null even though it stands for no usable bytes.
    EXPECT_EQ(0, standin::deviceState(ref).bufferSize);
    EXPECT_NE(nullptr, standin::deviceState(ref).buffer);
    // The same rule on the reading side: a request for zero bytes returns an empty array and must
    // not pass a null buffer on the way.
    EXPECT_EQ(hid::ByteArray(), device->getFeatureReport(1, 0));
    device->close(); // TearDown fails on any NULL buffer passed
}

TEST_F(DeviceOSXTest, AFailedOpenIsPrintedAndUndoneSoTheObjectCanOpenAgain) {
    boost::shared_ptr<hid::DeviceOSX> device = bound();
    // Set before the open, so that the failure comes after the device was scheduled and the
    // callback registered. There is then something to undo.
    standin::setOpenResult(ref, kIOReturnExclusiveAccess);
    standin::clearCalls();
    OutputCapture out(OutputCapture::StandardOutput);
    EXPECT_FALSE(device->open());
    EXPECT_EQ("! HID error e00002c5 in virtual bool hid::DeviceOSX::handleOpen(): (iokit/common) "
              "exclusive access and device already open\n",
              out.take());
    EXPECT_FALSE(device->isOpen());
    // The first three calls are the ordinary open. The last two are its undoing, the same pair in
    // the same order as in an ordinary close.
    EXPECT_THAT(lifecycleCalls(ref),
                ElementsAre("IOHIDDeviceScheduleWithRunLoop",
                            "IOHIDDeviceRegisterInputReportCallback", "IOHIDDeviceOpen",
                            "IOHIDDeviceUnscheduleFromRunLoop", "IOHIDDeviceClose"));
    standin::DeviceState const state = standin::deviceState(ref);
    EXPECT_FALSE(state.open) << "IOKit marked the seized device open: it is closed";
    EXPECT_THAT(state.scheduled, IsEmpty());

    // Cleared again so that the explicit close() is seen alone. The failed open has already
    // cleaned up, and a second unschedule or close would be one too many.
    standin::clearCalls();
    device->close();
    EXPECT_THAT(lifecycleCalls(ref), IsEmpty()) << "close() calls no hook for a closed device";

    standin::setOpenResult(ref, kIOReturnSuccess);
    EXPECT_TRUE(device->open()) << "a second open does not trip over the failed one's scheduling";
}

// An open that IOKit refuses: the scripted result, the exact line expected on standard output, and
// whether the log must also explain the Input Monitoring permission.
struct RefusedOpenCase {
    IOReturn result;
    char const* line;
    bool inputMonitoring;
};

TEST_F(DeviceOSXTest, AnOpenWithoutInputMonitoringSaysHowToGrantItInOneErrorRecord) {
    // Two refusals that sound alike but are told apart. Both print their error line;
    // kIOReturnNotPermitted also logs the advice, while kIOReturnNotPrivileged logs nothing.
    RefusedOpenCase const cases[] = {
        {kIOReturnNotPermitted,
         "! HID error e00002e2 in virtual bool hid::DeviceOSX::handleOpen(): (iokit/common) not "
         "permitted\n",
         true},
        {kIOReturnNotPrivileged,
         "! HID error e00002c1 in virtual bool hid::DeviceOSX::handleOpen(): (iokit/common) "
         "privilege violation\n",
         false},
    };
    for (RefusedOpenCase const& c : cases) {
        boost::shared_ptr<hid::DeviceOSX> device = bound();
        standin::setOpenResult(ref, c.result);
        // The error line goes to standard output and the advice to the log, so both are captured
        // and compared separately.
        hidtest::LogCapture log;
        base::FILELog::reportingLevel() = base::logINFO;
        OutputCapture out(OutputCapture::StandardOutput);
        EXPECT_FALSE(device->open());
        EXPECT_EQ(c.line, out.take());
        std::string const text = log.text();
        if (c.inputMonitoring) {
            // Log records end with a newline, so a count of 1 shows that the whole advice is in a
            // single record, although its beginning and its end are checked separately.
            EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
            EXPECT_THAT(text,
                        ::testing::HasSubstr(
                            " ERROR: macOS did not permit opening the HID device: the program "
                            "that runs dialwire needs the Input Monitoring permission"));
            EXPECT_THAT(text, ::testing::HasSubstr("Input Monitoring). Grant it, then start "
                                                   "dialwire again.\n"));
        } else {
            EXPECT_EQ("", text);
        }
    }
}

// Under launchd standard output is a file, fully buffered: an error line
// that is not flushed shows up in the log late or never.
TEST_F(DeviceOSXTest, AnErrorLineReachesStandardOutputAtOnce) {
    boost::shared_ptr<hid::DeviceOSX> device = bound();
    ASSERT_TRUE(device->open());
    // Makes the next write fail, which is the simplest way to get one error line out of an open
    // device.
    standin::scriptSetReport(ref, kIOReturnNotAttached);
    hidtest::OutputCapture out;
    hid::uint8_t const led[2] = {0x00, 0x40};
    device->setOutputReport(led, sizeof led);
    // The text is looked at straight after the write, with no flush by the test and the device
    // still open. The line can be there only if the object itself pushed it out.
    EXPECT_EQ("! HID error e00002d9 in virtual void hid::DeviceOSX::setOutputReport(hid::uint8_t "
              "const *const, std::size_t): (iokit/common) device not attached\n",
              out.written());
}

// IOKit keeps the report callback's registration after the close (removing
// it by a NULL callback misses): opened again, the object is registered
// once, with its buffer, and gets each report once.
TEST_F(DeviceOSXTest, AReopenedDeviceIsRegisteredOnceAndGetsEachReportOnce) {
    boost::shared_ptr<hid::DeviceOSX> device = bound();
    ASSERT_TRUE(device->open());
    device->close();
    ASSERT_TRUE(device->open());
    // Two opens have happened by now. A second registration would add a second entry to this list,
    // and the single expected element would no longer match.
    ASSERT_THAT(standin::deviceState(ref).contexts, ElementsAre(device.get()));
    int reports = 0;
    device->inputReportReceived.connect([&reports](hid::Device const&) { ++reports; });
    ASSERT_TRUE(standin::sendInputReport(ref, {0x01, 0x02}));
    // One source is handled and the slot runs once. A callback registered twice would raise the
    // second number to 2 for the same report.
    EXPECT_EQ(1, drain());
    EXPECT_EQ(1, reports);
    EXPECT_EQ((Bytes{0x01, 0x02}), device->inputReport());
}

// What the object leaves with IOKit once it is gone is a device that is
// closed and unscheduled: IOKit calls into nothing, also when the device
// lives on (the world, or a manager, holds it).
TEST_F(DeviceOSXTest, ADeviceThatIsGoneLeavesIOKitNothingToCall) {
    {
        // The object goes out of scope while it is open, so its destructor has to do the
        // unscheduling and closing. Otherwise the registered context would point at a destroyed
        // object.
        boost::shared_ptr<hid::DeviceOSX> device = bound();
        ASSERT_TRUE(device->open());
    }
    standin::DeviceState const state = standin::deviceState(ref);
    EXPECT_FALSE(state.open);
    EXPECT_THAT(state.scheduled, IsEmpty());
    EXPECT_FALSE(standin::sendInputReport(ref, {0x01, 0x02}));
    EXPECT_EQ(0, drain());
}

TEST_F(DeviceOSXTest, AnOpenMakesNoStringThatCouldFail) {
    boost::shared_ptr<hid::DeviceOSX> device = bound();
    // Makes the creation of new CFStrings fail. The open still succeeds because the run loop mode
    // it needs is a constant that already exists.
    standin::failCall("CFStringCreateWithBytes");
    OutputCapture out(OutputCapture::StandardOutput);
    EXPECT_TRUE(device->open());
    EXPECT_EQ("", out.take());
}

// IOKit keeps a device in one run loop and mode at a time. The manager
// schedules what it matches in the default mode, which the main loop runs; an
// open that scheduled the device in a mode of its own would take it from there.
TEST_F(DeviceOSXTest, AnOpenLeavesADeviceOfTheManagerInTheModeTheMainLoopRuns) {
    IOHIDManagerRef const manager = IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone);
    // A null matching dictionary matches all HID devices, so the one plugged in below belongs to
    // the manager too.
    IOHIDManagerSetDeviceMatching(manager, nullptr);
    IOHIDManagerScheduleWithRunLoop(manager, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    // Plugged in after the manager is scheduled but before it is opened. When device->open() runs,
    // the manager is therefore already looking after the same device.
    boost::shared_ptr<hid::DeviceOSX> device = bound();
    ASSERT_EQ(kIOReturnSuccess, IOHIDManagerOpen(manager, kIOHIDOptionsTypeNone));
    ASSERT_TRUE(device->open());
    // One pair, not two: the open schedules the device in the loop and mode that the manager uses,
    // so neither takes it away from the other.
    EXPECT_THAT(
        standin::deviceState(ref).scheduled,
        ElementsAre(std::make_pair(CFRunLoopGetCurrent(), std::string("kCFRunLoopDefaultMode"))));
    int reports = 0;
    device->inputReportReceived.connect([&reports](hid::Device const&) { ++reports; });
    // Handles the pending arrival first, so that the count of 1 from the later drain stands for
    // the input report alone.
    drain(); // the manager's arrival
    ASSERT_TRUE(standin::sendInputReport(ref, {0x00, 0x01}));
    EXPECT_EQ(1, drain());
    EXPECT_EQ(1, reports);
    device->close();
    // Takes the manager down in the reverse order of its setup. The final CFRelease pays for the
    // reference that IOHIDManagerCreate() returned.
    IOHIDManagerUnscheduleFromRunLoop(manager, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    IOHIDManagerClose(manager, kIOHIDOptionsTypeNone);
    CFRelease(manager);
}

TEST_F(DeviceOSXTest, ADeviceThatFailedToOpenGetsNoReportsAfterItIsGone) {
    {
        boost::shared_ptr<hid::DeviceOSX> device = bound();
        // The open fails after the callback was registered with the object as its context. The
        // scope then ends without a close() by the test, so the failed open and the destructor
        // must leave nothing active behind.
        standin::setOpenResult(ref, kIOReturnNotPrivileged);
        OutputCapture out(OutputCapture::StandardOutput);
        EXPECT_FALSE(device->open());
    }
    EXPECT_FALSE(standin::sendInputReport(ref, {1, 2})) << "no callback is left registered";
    EXPECT_EQ(0, drain());
}

TEST_F(DeviceOSXTest, DestroyingAnOpenDeviceClosesItBeforeReleasingIt) {
    {
        boost::shared_ptr<hid::DeviceOSX> device = bound();
        ASSERT_TRUE(device->open());
        // Placed last in the scope, so the recorded calls are those of the destructor alone. The
        // release has to come last, since the two calls before it still use the device.
        standin::clearCalls();
    }
    EXPECT_THAT(lifecycleCalls(ref),
                ElementsAre("IOHIDDeviceUnscheduleFromRunLoop", "IOHIDDeviceClose", "CFRelease"));
    // The count is back to the world's one reference, as when a device was bound but not opened.
    EXPECT_EQ(1, standin::retainCount(ref));
}

// As on Linux: a run of one LED write error prints its line once, then, when
// the run ends (another result, or the close), how often it came again.
// Feature reports print every error.
TEST_F(DeviceOSXTest, RepeatedOutputReportErrorsPrintOneLineAndThenTheirCount) {
    boost::shared_ptr<hid::DeviceOSX> device = bound();
    ASSERT_TRUE(device->open());
    // Results are used up in order, one per write. These six serve the LED writes: three times not
    // attached, one success, then twice not permitted. The two added below serve the feature
    // reports.
    for (IOReturn result : {kIOReturnNotAttached, kIOReturnNotAttached, kIOReturnNotAttached,
                            kIOReturnSuccess, kIOReturnNotPermitted, kIOReturnNotPermitted})
        standin::scriptSetReport(ref, result);
    standin::scriptSetReport(ref, kIOReturnNotAttached);
    standin::scriptSetReport(ref, kIOReturnNotAttached);
    OutputCapture out(OutputCapture::StandardOutput);
    hid::uint8_t const led[2] = {0x00, 0x40};
    for (int i = 0; i < 6; ++i)
        device->setOutputReport(led, sizeof led);
    // Feature reports have no part in the LED run. Their failures print in full both times and do
    // not end the run of "not permitted", whose count appears only after them.
    device->setFeatureReport(led, sizeof led);
    device->setFeatureReport(led, sizeof led);
    // Ends the last run. Without it the one repeated "not permitted" would still be held back when
    // the output is compared.
    device->close();
    std::string const signature = "! HID error %s in virtual void "
                                  "hid::DeviceOSX::setOutputReport(hid::uint8_t const *const, "
                                  "std::size_t): ";
    // Puts the code in place of the two characters "%s" in a copy of the signature, so the shared
    // text stays intact for the next call.
    auto line = [&signature](char const* code, char const* text) {
        std::string l = signature;
        l.replace(l.find("%s"), 2, code);
        return l + text + "\n";
    };
    std::string const feature = "! HID error e00002d9 in virtual void "
                                "hid::DeviceOSX::setFeatureReport(hid::uint8_t const *const, "
                                "std::size_t): (iokit/common) device not attached\n";
    // The first "not attached" prints at once and the next two are counted, giving "2 more times".
    // The first "not permitted" starts a new run, and its single repeat gives "1 more times" at
    // the close.
    EXPECT_EQ(line("e00002d9", "(iokit/common) device not attached") +
                  line("e00002d9", "(iokit/common) device not attached (2 more times)") +
                  line("e00002e2", "(iokit/common) not permitted") + feature + feature +
                  line("e00002e2", "(iokit/common) not permitted (1 more times)"),
              out.take());
}

TEST_F(DeviceOSXTest, AnOpenLogsAtDebugWhatAMacHasYetToConfirm) {
    // The location is past 0x7FFFFFFF, so as a signed 32-bit number it is negative. The record
    // must still show it as 0xfa130000, followed by the type the number was stored in.
    boost::shared_ptr<hid::DeviceOSX> device = bound(standin::powerMate()
                                                         .usagePairs({{0x0C, 0x01}, {0xFF00, 0x02}})
                                                         .number("MaxOutputReportSize", 2)
                                                         .number("LocationID", 0xFA130000));
    hidtest::LogCapture log;
    // The record is written at DEBUG, so the level must admit it before the open. LogCapture keeps
    // collecting over both devices, which is why the checks look for a part of the text.
    base::FILELog::reportingLevel() = base::logDEBUG;
    ASSERT_TRUE(device->open());
    EXPECT_THAT(
        log.text(),
        ::testing::HasSubstr(
            "DEBUG: Opening \"Griffin PowerMate\": PrimaryUsagePage=0x000c PrimaryUsage=0x0001 "
            "DeviceUsagePairs=(0x000c,0x0001)(0xff00,0x0002) MaxInputReportSize=6 "
            "MaxOutputReportSize=2 LocationID=0xfa130000 (CFNumber type 3)\n"));
    device->close();

    // A device with no properties at all still opens. Its name comes out as empty quotes, and each
    // value reads "none", so a missing value cannot be mistaken for a zero.
    boost::shared_ptr<hid::DeviceOSX> bare = bound(standin::Properties());
    ASSERT_TRUE(bare->open());
    EXPECT_THAT(log.text(), ::testing::HasSubstr("DEBUG: Opening \"\": PrimaryUsagePage=none "
                                                 "PrimaryUsage=none DeviceUsagePairs=none "
                                                 "MaxInputReportSize=none MaxOutputReportSize=none "
                                                 "LocationID=none\n"));
}

TEST_F(DeviceOSXTest, AnOpenAtInfoReadsNoPropertyForTheDebugRecord) {
    boost::shared_ptr<hid::DeviceOSX> device = bound();
    base::FILELog::reportingLevel() = base::logINFO;
    standin::clearCalls();
    ASSERT_TRUE(device->open());
    // A property read is recorded with its key in `mode`. A record built first and filtered out
    // afterwards would show here through keys such as the usage pairs.
    for (standin::Call const& call : standin::calls())
        if (call.function == "IOHIDDeviceGetProperty") {
            EXPECT_EQ("MaxInputReportSize", call.mode) << "read for the buffer alone";
        }
}

// One write: `feature` picks the writer, `result` is what IOKit is scripted to answer, `called`
// says whether the report should reach IOKit at all, and `output` is the exact text expected.
struct WriteCase {
    char const* name;
    bool feature;
    bool open;
    Bytes data;
    IOReturn result;
    bool called;
    char const* output;
};

TEST_F(DeviceOSXTest, ReportWritersSendTheWholeReportWithItsFirstByteAsId) {
    // Length 0 and a closed device are both quiet: nothing is sent and nothing is printed. An
    // empty report has no first byte to take an id from, so it has to be stopped before the call.
    WriteCase const cases[] = {
        {"LED output report", false, true, {0x00, 0x80}, kIOReturnSuccess, true, ""},
        {"feature report", true, true, {0x05, 1, 2}, kIOReturnSuccess, true, ""},
        {"output, length 0", false, true, {}, kIOReturnSuccess, false, ""},
        {"feature, length 0", true, true, {}, kIOReturnSuccess, false, ""},
        {"output, closed", false, false, {0x00, 1}, kIOReturnSuccess, false, ""},
        {"feature, closed", true, false, {0x00, 1}, kIOReturnSuccess, false, ""},
        {"output fails",
         false,
         true,
         {0x00, 0xFF},
         kIOReturnNotAttached,
         true,
         "! HID error e00002d9 in virtual void hid::DeviceOSX::setOutputReport(hid::uint8_t const "
         "*const, std::size_t): (iokit/common) device not attached\n"},
        {"feature fails",
         true,
         true,
         {0x03},
         kIOReturnUnsupported,
         true,
         "! HID error e00002c7 in virtual void hid::DeviceOSX::setFeatureReport(hid::uint8_t const "
         "*const, std::size_t): (iokit/common) unsupported function\n"},
    };
    for (WriteCase const& c : cases) {
        boost::shared_ptr<hid::DeviceOSX> device = bound();
        if (c.open) {
            ASSERT_TRUE(device->open());
        }
        // Scripted for the quiet cases as well, where it goes unused. It cannot reach the next
        // case, which binds a device of its own.
        standin::scriptSetReport(ref, c.result);
        standin::clearCalls();
        OutputCapture out(OutputCapture::StandardOutput);
        if (c.feature)
            device->setFeatureReport(c.data.data(), c.data.size());
        else
            device->setOutputReport(c.data.data(), c.data.size());
        EXPECT_EQ(c.output, out.take()) << c.name;
        std::vector<standin::Call> sets;
        for (standin::Call const& call : standin::calls())
            if (call.function == "IOHIDDeviceSetReport")
                sets.push_back(call);
        // Asserted because the checks below index the first entry. It also catches a report that
        // is sent twice.
        ASSERT_EQ(c.called ? 1u : 0u, sets.size()) << c.name;
        if (c.called) {
            EXPECT_EQ(c.feature ? kIOHIDReportTypeFeature : kIOHIDReportTypeOutput,
                      sets[0].reportType)
                << c.name;
            // The id is passed separately and also stays in the data: {0x05, 1, 2} goes out with
            // id 5 and all three bytes, not as {1, 2}.
            EXPECT_EQ(c.data[0], sets[0].reportID) << c.name;
            EXPECT_EQ(c.data, sets[0].bytes) << c.name << ": the id stays the first byte";
        }
    }
}

// The long LED report goes as its brightness; pulsing is not supported on
// this platform, which is told once per run, at WARNING.
TEST_F(DeviceOSXTest, TheLongLedReportSendsTheBrightnessAndTellsOnceThatPulsingIsNotSupported) {
    boost::shared_ptr<hid::DeviceOSX> device = bound();
    ASSERT_TRUE(device->open());
    standin::scriptSetReport(ref, kIOReturnSuccess);
    standin::clearCalls();
    hidtest::LogCapture log;
    // Three reports of six bytes with different brightness in the second byte, so that the reports
    // sent can be matched to their source. Only the first two bytes of each should get through.
    Bytes const steady = {0x00, 0x30, 0xFF, 0x00, 0x01, 0x00};
    Bytes const pulsing = {0x00, 0x40, 0xFF, 0x00, 0x00, 0x02};
    Bytes const asleep = {0x00, 0x50, 0x10, 0x00, 0x00, 0x01};
    device->setOutputReport(steady.data(), steady.size());
    EXPECT_EQ("", log.text()) << "nothing pulses";
    // Two further writes that together may leave just one warning, so a program that updates the
    // LED often does not fill the log.
    device->setOutputReport(pulsing.data(), pulsing.size());
    device->setOutputReport(asleep.data(), asleep.size());
    std::vector<Bytes> sent;
    for (standin::Call const& call : standin::calls())
        if (call.function == "IOHIDDeviceSetReport")
            sent.push_back(call.bytes);
    // The brightness is still sent on the writes after the warning: the pulse settings are
    // dropped, not the report.
    EXPECT_EQ((std::vector<Bytes>{{0x00, 0x30}, {0x00, 0x40}, {0x00, 0x50}}), sent);
    std::string const text = log.text();
    EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
    EXPECT_NE(std::string::npos,
              text.find("WARNING: Pulsing the LED is not supported on macOS: the knob shows the "
                        "brightness and ignores the pulse settings.\n"))
        << text;
}

// One read: `sent` is what the scripted device delivers, `length` is what the caller asks for, and
// `expected` is what must come back.
struct ReadCase {
    char const* name;
    bool open;
    std::size_t length;
    IOReturn result;
    Bytes sent;
    Bytes expected;
    char const* output;
};

TEST_F(DeviceOSXTest, FeatureReportsComeBackWithExactlyTheLengthAsked) {
    char const* const timeout = "! HID error e00002d6 in virtual ByteArray "
                                "hid::DeviceOSX::getFeatureReport(hid::uint8_t, std::size_t): "
                                "(iokit/common) I/O Timeout\n";
    // On an open device the result has the length asked for, whatever arrives. Asked for 5 and
    // given {7, 8}, it is {7, 8, 0, 0, 0}; asked for 2 and given three bytes, it is {7, 8}. An
    // error keeps the bytes that did arrive and prints its line. A closed device gives an empty
    // array, which tells it apart from a report of zeros.
    ReadCase const cases[] = {
        {"whole report", true, 3, kIOReturnSuccess, {7, 8, 9}, {7, 8, 9}, ""},
        {"short report", true, 5, kIOReturnSuccess, {7, 8}, {7, 8, 0, 0, 0}, ""},
        {"long report", true, 2, kIOReturnSuccess, {7, 8, 9}, {7, 8}, ""},
        {"error, partial", true, 4, kIOReturnTimeout, {1}, {1, 0, 0, 0}, timeout},
        {"error, nothing", true, 2, kIOReturnTimeout, {}, {0, 0}, timeout},
        {"closed", false, 3, kIOReturnSuccess, {7, 8, 9}, {}, ""},
    };
    for (ReadCase const& c : cases) {
        boost::shared_ptr<hid::DeviceOSX> device = bound();
        if (c.open) {
            ASSERT_TRUE(device->open());
        }
        standin::scriptGetReport(ref, c.result, c.sent);
        standin::clearCalls();
        OutputCapture out(OutputCapture::StandardOutput);
        EXPECT_EQ(c.expected, device->getFeatureReport(0x11, c.length)) << c.name;
        EXPECT_EQ(c.output, out.take()) << c.name;
        std::vector<standin::Call> gets;
        for (standin::Call const& call : standin::calls())
            if (call.function == "IOHIDDeviceGetReport")
                gets.push_back(call);
        // A closed device must not reach IOKit at all, so the scripted bytes stay unread there.
        // For an open one the assertion also guards the indexing below.
        ASSERT_EQ(c.open ? 1u : 0u, gets.size()) << c.name;
        if (c.open) {
            EXPECT_EQ(kIOHIDReportTypeFeature, gets[0].reportType);
            EXPECT_EQ(0x11, gets[0].reportID);
            EXPECT_EQ(static_cast<long>(c.length), gets[0].length) << "the buffer's size goes in";
        }
    }
}

TEST_F(DeviceOSXTest, MisuseStopsWithTheFailedCondition) {
    // In this style googletest runs the test binary again for each death check instead of going on
    // from a plain fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    hid::DeviceOSX unbound(io);
    // The pattern wants the failed condition first and the function's name after it, so a stop for
    // another reason or in another function does not pass.
    EXPECT_DEATH(unbound.vendorID(), "_deviceRef != 0.*vendorID");
    EXPECT_DEATH(unbound.serialNumber(), "_deviceRef != 0.*serialNumber");
    EXPECT_DEATH(unbound.physicalPath(), "_deviceRef != 0.*physicalPath");
    EXPECT_DEATH(unbound.open(), "_deviceRef != 0.*handleOpen");

    boost::shared_ptr<hid::DeviceOSX> device = bound();
    // A real byte with a matching length of 1 keeps the report itself valid. The null context is
    // then the only thing wrong with the first callback.
    hid::uint8_t byte = 0;
    EXPECT_DEATH(hid::DeviceOSX::inputReportCallback(nullptr, kIOReturnSuccess, ref,
                                                     kIOHIDReportTypeInput, 0, &byte, 1),
                 "self != 0.*inputReportCallback");
    // A valid device, but not the one the object is bound to. The callback must compare the sender
    // with its own reference and not store a report that came from elsewhere.
    IOHIDDeviceRef const other = standin::plug(standin::powerMate("other"));
    EXPECT_DEATH(hid::DeviceOSX::inputReportCallback(device.get(), kIOReturnSuccess, other,
                                                     kIOHIDReportTypeInput, 0, &byte, 1),
                 "self->_deviceRef == sender.*inputReportCallback");
}

} // namespace

// hid::ManagerOSX and hid::FactoryOSX through the stand-in: start and stop,
// arrivals and removals, the id check and its DEBUG record, failures, and
// where a device is closed when its last reference goes.
#include "StandInFixture.h"

#include "hid/Factory.h"
#include "hid/MacOS/DeviceOSX.h"
#include "hid/MacOS/FactoryOSX.h"
#include "hid/MacOS/ManagerOSX.h"
#include "hid/RunLoop.h"

#include "support/LogCapture.h"
#include "support/OutputCapture.h"

#include <gmock/gmock.h>

#include <boost/make_shared.hpp>
#include <boost/scoped_ptr.hpp>

#include <chrono>
#include <thread>

namespace {

using macostest::lifecycleCalls;
using macostest::StandInTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The shared pointer makes each recorded change an owner of its device. A test that expects a
// device to be closed or released must therefore clear the changes first.
struct Change {
    boost::shared_ptr<hid::Device> device;
    hid::Manager::ChangeEvent event;
};

class ManagerOSXTest : public StandInTest {
protected:
    ManagerOSXTest() : matcher(0x0C, 0x01) { matcher.add(0x077D, 0x0410); }
    void TearDown() override {
        changes.clear(); // the recorded devices, before the count is checked
        StandInTest::TearDown();
    }

    /// A manager from the process-wide factory, its changes recorded.
    hid::Manager* makeManager() {
        // The caller owns the returned manager and must destroy it before the fixture goes,
        // because the handler connected below writes into the fixture's `changes`.
        hid::Manager* manager = hid::Factory::instance()->createManager(io, matcher);
        manager->deviceChanged.connect([this](hid::Manager&,
                                              boost::shared_ptr<hid::Device> const& device,
                                              hid::Manager::ChangeEvent event) {
            changes.push_back(Change{device, event});
        });
        return manager;
    }
    /// The IOKit manager the last makeManager() created.
    static IOHIDManagerRef ioManager() { return standin::managers().back(); }
    static IOHIDDeviceRef refOf(boost::shared_ptr<hid::Device> const& device) {
        // The cast to a reference throws std::bad_cast for a device of another kind, so a wrong
        // type fails the test instead of yielding a null handle. The pointer itself must not be
        // empty.
        return dynamic_cast<hid::DeviceOSX&>(*device).deviceRef();
    }

    hid::DeviceIDMatcher matcher;
    std::vector<Change> changes;
};

TEST_F(ManagerOSXTest, TheFactoryIsInstalledBeforeMainAndMakesMacObjects) {
    hid::Factory* const factory = hid::Factory::instance();
    ASSERT_NE(nullptr, dynamic_cast<hid::FactoryOSX*>(factory));

    boost::scoped_ptr<hid::Device> device(factory->createDevice(io));
    hid::DeviceOSX* const deviceOSX = dynamic_cast<hid::DeviceOSX*>(device.get());
    ASSERT_NE(nullptr, deviceOSX);
    EXPECT_EQ(nullptr, deviceOSX->deviceRef()) << "not yet bound";
    EXPECT_FALSE(device->isOpen());

    boost::scoped_ptr<hid::Manager> manager(factory->createManager(io, matcher));
    ASSERT_NE(nullptr, dynamic_cast<hid::ManagerOSX*>(manager.get()));
    EXPECT_FALSE(manager->isStarted());
    ASSERT_EQ(1u, standin::managers().size());
    // Creating the manager already creates the IOKit manager, but matching, callbacks and
    // scheduling wait for start().
    EXPECT_THAT(standin::callNames(ioManager()), ElementsAre("IOHIDManagerCreate"));
}

/// The number under `key` in `dictionary`, or -1 when there is none.
long long numberIn(CFDictionaryRef dictionary, char const* key) {
    CFTypeRef const value = CFDictionaryGetValue(dictionary, StandInCFStringMakeConstant(key));
    // Stays -1 both when the key is missing and when nothing is written to it, so neither can pass
    // for one of the expected ids. The value is only borrowed from the dictionary and is not
    // released.
    int number = -1;
    if (value)
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &number);
    return number;
}

TEST_F(ManagerOSXTest, StartMatchesEachPairWithTheUsageRegistersSchedulesThenOpens) {
    // A second product of the same vendor, added before the manager is made, so that two
    // dictionaries are expected below.
    matcher.add(0x077D, 0x04AA);
    boost::scoped_ptr<hid::Manager> manager(makeManager());
    manager->start();
    EXPECT_TRUE(manager->isStarted());
    // The order matters: matching and both callbacks are in place before the manager is scheduled
    // and opened, so no arrival can come before there is a handler for it.
    EXPECT_THAT(standin::callNames(ioManager()),
                ElementsAre("IOHIDManagerCreate", "IOHIDManagerSetDeviceMatchingMultiple",
                            "IOHIDManagerRegisterDeviceMatchingCallback",
                            "IOHIDManagerRegisterDeviceRemovalCallback",
                            "IOHIDManagerScheduleWithRunLoop", "IOHIDManagerOpen"));
    for (standin::Call const& call : standin::calls()) {
        if (call.function == "IOHIDManagerRegisterDeviceMatchingCallback" ||
            call.function == "IOHIDManagerRegisterDeviceRemovalCallback") {
            EXPECT_TRUE(call.callback);
            EXPECT_EQ(manager.get(), call.context) << "the manager is the callbacks' context";
        }
        if (call.function == "IOHIDManagerSetDeviceMatchingMultiple") {
            // For this call the recorded context is the matching array. A count of zero shows that
            // neither the manager nor IOKit still holds it after start().
            EXPECT_EQ(0, standin::retainCount(call.context)) << "the array is released";
        }
    }
    EXPECT_THAT(
        standin::managerScheduled(ioManager()),
        ElementsAre(std::make_pair(CFRunLoopGetCurrent(), std::string("kCFRunLoopDefaultMode"))));
    std::vector<CFDictionaryRef> const matching = standin::managerMatching(ioManager());
    ASSERT_EQ(2u, matching.size()) << "one dictionary per pair";
    // In the order in which the pairs were added: the fixture's product first, then this test's.
    long long const products[] = {0x0410, 0x04AA};
    for (std::size_t i = 0; i < matching.size(); ++i) {
        EXPECT_EQ(1, standin::retainCount(matching[i])) << "held by IOKit alone";
        // Exactly the four entries checked next. A missing one would widen the match to devices
        // the matcher does not name.
        EXPECT_EQ(4, CFDictionaryGetCount(matching[i]));
        EXPECT_EQ(0x0C, numberIn(matching[i], "DeviceUsagePage"));
        EXPECT_EQ(0x01, numberIn(matching[i], "DeviceUsage"));
        EXPECT_EQ(0x077D, numberIn(matching[i], "VendorID"));
        EXPECT_EQ(products[i], numberIn(matching[i], "ProductID"));
    }
}

struct OtherDeviceCase {
    char const* name;
    IOReturn openResult;
};

// IOHIDManagerOpen opens every device that matches and fails when one of them
// fails: a keyboard's media keys share the knob's usage.
TEST_F(ManagerOSXTest, AnotherDeviceWithTheUsageIsNeverOpenedAndCannotStopDiscovery) {
    OtherDeviceCase const cases[] = {
        {"needs Input Monitoring", kIOReturnNotPermitted},
        {"seized by another program", kIOReturnExclusiveAccess},
    };
    for (OtherDeviceCase const& c : cases) {
        // The second argument is the result that opening this device gives. It would show up as a
        // failed start or a log record if the keyboard were opened.
        IOHIDDeviceRef const keyboard = standin::plug(standin::mediaKeys(), c.openResult);
        IOHIDDeviceRef const knob = standin::plug(standin::powerMate());
        hidtest::LogCapture log;
        boost::scoped_ptr<hid::Manager> manager(makeManager());
        manager->start();
        EXPECT_TRUE(manager->isStarted()) << c.name << ": " << manager->startError();
        drain();
        ASSERT_EQ(1u, changes.size()) << c.name;
        EXPECT_EQ(knob, refOf(changes[0].device)) << c.name;
        EXPECT_THAT(standin::callNames(keyboard),
                    ::testing::Not(::testing::Contains("IOHIDDeviceOpen")))
            << c.name;
        // An empty log shows that the keyboard left no trace, neither as a failed open nor as a
        // device found but not added.
        EXPECT_EQ("", log.text()) << c.name;
        // The recorded devices are dropped before their manager, and both devices are unplugged,
        // so the next case starts with none left over.
        changes.clear();
        manager.reset();
        standin::unplug(keyboard);
        standin::unplug(knob);
    }
}

TEST_F(ManagerOSXTest, MatchingThatCannotBeMadeFailsTheStartInsteadOfMatchingEverything) {
    struct Case {
        char const* failing;
        // How many calls of that function succeed before one fails. A dictionary takes four
        // numbers, so 0 to 3 make each of them fail in turn; with 2, for example, two are made and
        // the third is not.
        int skip;
    } const cases[] = {
        {"CFArrayCreateMutable", 0}, {"CFDictionaryCreateMutable", 0},
        {"CFNumberCreate", 0},       {"CFNumberCreate", 1},
        {"CFNumberCreate", 2},       {"CFNumberCreate", 3},
    };
    for (Case const& c : cases) {
        IOHIDDeviceRef const keyboard = standin::plug(standin::mediaKeys());
        boost::scoped_ptr<hid::Manager> manager(makeManager());
        // Set after the manager has been made, so the failure falls within start() and not in the
        // set-up.
        standin::failCall(c.failing, c.skip);
        // Whatever the failed start writes to standard error is caught here and dropped by take(),
        // which keeps the test's own output readable. The reason is checked through startError()
        // instead.
        hidtest::OutputCapture err(hidtest::OutputCapture::StandardError);
        manager->start();
        err.take();
        EXPECT_FALSE(manager->isStarted()) << c.failing << " " << c.skip;
        EXPECT_EQ("the device matching dictionaries could not be made", manager->startError());
        EXPECT_THAT(standin::callNames(ioManager()), ElementsAre("IOHIDManagerCreate"))
            << c.failing << " " << c.skip << ": nothing is matched, nothing opened";
        // The keyboard is plugged in and would be delivered if the manager matched everything; no
        // event arrives.
        EXPECT_EQ(0, drain());
        manager.reset();
        standin::unplug(keyboard);
    }
}

TEST_F(ManagerOSXTest, AKnobWithoutInputMonitoringIsOneErrorRecordAndDiscoveryGoesOn) {
    IOHIDDeviceRef const knob = standin::plug(standin::powerMate(), kIOReturnNotPermitted);
    boost::scoped_ptr<hid::Manager> manager(makeManager());
    hidtest::LogCapture log;
    // At INFO the finer records stay out of the log, so the count of lines below is the count of
    // messages a user would see.
    base::FILELog::reportingLevel() = base::logINFO;
    manager->start();
    EXPECT_TRUE(manager->isStarted());
    // A refused open is logged but is no start error: the manager counts as started and has no
    // message to report.
    EXPECT_EQ("", manager->startError());
    EXPECT_TRUE(standin::managerIsOpen(ioManager()));
    drain();
    ASSERT_EQ(1u, changes.size()) << "the knob is listed: opening it says what is missing";
    EXPECT_EQ(knob, refOf(changes[0].device));
    IOHIDDeviceRef const late = standin::plug(standin::powerMate("LATE"));
    drain();
    ASSERT_EQ(2u, changes.size()) << "later arrivals are seen";
    EXPECT_EQ(late, refOf(changes[1].device));
    changes.clear();
    manager.reset();
    // Read only after the manager is destroyed, so the single record covers start, both arrivals
    // and the teardown.
    std::string const text = log.text();
    EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
    EXPECT_THAT(text,
                HasSubstr(" ERROR: macOS did not permit opening the HID device: the program that "
                          "runs dialwire needs the Input Monitoring permission (System "
                          "Settings → Privacy & Security → Input Monitoring). Grant it, then "
                          "start dialwire again.\n"));
    EXPECT_FALSE(standin::deviceState(knob).open);
}

TEST_F(ManagerOSXTest, DevicesPresentAtStartAndPluggedLaterAreEachAddedOnce) {
    IOHIDDeviceRef const early = standin::plug(standin::powerMate("EARLY"));
    boost::scoped_ptr<hid::Manager> manager(makeManager());
    manager->start();
    EXPECT_THAT(changes, IsEmpty()) << "arrivals come through the run loop";
    // This slice delivers the arrival that start() left queued, which is why the list was still
    // empty just before.
    hid::RunLoop::runOnce(1);
    ASSERT_EQ(1u, changes.size());
    EXPECT_EQ(hid::Manager::DeviceAdded, changes[0].event);
    EXPECT_EQ(early, refOf(changes[0].device));
    EXPECT_EQ("EARLY", changes[0].device->serialNumber());
    EXPECT_FALSE(changes[0].device->isOpen()) << "the manager does not open its devices";

    IOHIDDeviceRef const late = standin::plug(standin::powerMate("LATE"));
    hid::RunLoop::runOnce(1);
    // The extra drain would bring out a second report of either knob, so the count of two means
    // once each.
    drain();
    ASSERT_EQ(2u, changes.size());
    EXPECT_EQ(hid::Manager::DeviceAdded, changes[1].event);
    EXPECT_EQ(late, refOf(changes[1].device));
    // The very object that was announced is compared, not just an equal serial number: look-ups
    // and handlers share one device.
    EXPECT_EQ(changes[1].device, manager->findDevice("LATE"));
    EXPECT_EQ(changes[0].device, manager->findDevice("EARLY"));
}

TEST_F(ManagerOSXTest, OnlyTheMatcherUsageReachesTheManager) {
    boost::scoped_ptr<hid::Manager> manager(makeManager());
    manager->start();
    hidtest::LogCapture log;
    // The finest level is set so that an empty log means the device never reached the manager, not
    // that its record was suppressed.
    base::FILELog::reportingLevel() = base::logDEBUG4;
    // Vendor and product are still the knob's, so only the usage can keep this device out.
    standin::plug(standin::powerMate().usagePairs({{0x07, 0x06}}));
    EXPECT_EQ(0, drain()) << "IOKit filters other usages";
    EXPECT_THAT(changes, IsEmpty());
    EXPECT_EQ("", log.text());
}

struct ForeignCase {
    char const* name;
    standin::Properties properties;
    char const* message;
};

TEST_F(ManagerOSXTest, DevicesWithOtherIdsAreOnlyLoggedAtDebug) {
    // Ids are printed as four hexadecimal digits: 0x34 becomes 0x0034, and 0x8086 is not turned
    // into a negative number. A missing id prints as 0x0000 and a missing product name leaves the
    // parentheses empty. The fourth case shows that the right vendor alone is not enough.
    ForeignCase const cases[] = {
        {"media keys", standin::mediaKeys(),
         "Found device vid=0x05AC pid=0x0250, but not adding (Keyboard Media Keys)."},
        {"short ids padded",
         standin::mediaKeys()
             .number("VendorID", 0x12AB)
             .number("ProductID", 0x34)
             .string("Product", "Test Pad"),
         "Found device vid=0x12AB pid=0x0034, but not adding (Test Pad)."},
        {"ids from 0x8000 up",
         standin::mediaKeys().number("VendorID", 0x8086).number("ProductID", 0xABCD),
         "Found device vid=0x8086 pid=0xABCD, but not adding (Keyboard Media Keys)."},
        {"PowerMate vendor, other product", standin::powerMate().number("ProductID", 0x0411),
         "Found device vid=0x077D pid=0x0411, but not adding (Griffin PowerMate)."},
        {"no product name", standin::mediaKeys().remove("Product"),
         "Found device vid=0x05AC pid=0x0250, but not adding ()."},
        {"no ids", standin::mediaKeys().remove("VendorID").remove("ProductID"),
         "Found device vid=0x0000 pid=0x0000, but not adding (Keyboard Media Keys)."},
    };
    for (ForeignCase const& c : cases) {
        // Each device is tried at both levels: DEBUG must give the record, INFO must give nothing.
        for (base::TLogLevel level : {base::logDEBUG, base::logINFO}) {
            boost::scoped_ptr<hid::Manager> manager(makeManager());
            manager->start();
            IOHIDDeviceRef const device = standin::plug(c.properties);
            EXPECT_EQ(0, drain()) << c.name << ": IOKit matches the matcher's pairs only";
            // Should IOKit report one all the same, the ids are checked again.
            hidtest::LogCapture log;
            base::FILELog::reportingLevel() = level;
            hid::ManagerOSX::DeviceMatchingCallback(manager.get(), kIOReturnSuccess, ioManager(),
                                                    device);
            EXPECT_THAT(changes, IsEmpty()) << c.name;
            EXPECT_EQ(1, standin::retainCount(device))
                << c.name << ": the world's alone, no device object's";
            if (level == base::logDEBUG) {
                EXPECT_THAT(log.text(), HasSubstr(std::string(" DEBUG: ") + c.message + "\n"))
                    << c.name;
            } else {
                EXPECT_EQ("", log.text()) << c.name;
            }
            // This device was never listed, so the removal finds no entry and must announce
            // nothing.
            hid::ManagerOSX::DeviceRemovalCallback(manager.get(), kIOReturnSuccess, ioManager(),
                                                   device);
            EXPECT_THAT(changes, IsEmpty()) << c.name << ": its removal is ignored";
            standin::unplug(device);
        }
    }
}

TEST_F(ManagerOSXTest, UnpluggingAListedDeviceRemovesTheSameObject) {
    boost::scoped_ptr<hid::Manager> manager(makeManager());
    manager->start();
    IOHIDDeviceRef const knob = standin::plug(standin::powerMate("K1"));
    IOHIDDeviceRef const other = standin::plug(standin::powerMate("K2"));
    drain();
    ASSERT_EQ(2u, changes.size());
    // A plain pointer, kept only for comparing: a shared one would keep the device alive after the
    // changes are cleared.
    hid::Device* const added = changes[0].device.get();
    bool listedDuringRemoval = false;
    // A second handler beside the recording one. It looks the device up during the removal, which
    // shows that the entry leaves the manager's list only after the handlers have run.
    manager->deviceChanged.connect([&](hid::Manager& m, boost::shared_ptr<hid::Device> const& d,
                                       hid::Manager::ChangeEvent event) {
        if (event == hid::Manager::DeviceRemoved)
            listedDuringRemoval = m.findDevice("K1") == d;
    });
    // Drops the two arrivals, so the removal will be entry 0.
    changes.clear();
    standin::unplug(knob);
    EXPECT_EQ(1, drain());
    ASSERT_EQ(1u, changes.size());
    EXPECT_EQ(hid::Manager::DeviceRemoved, changes[0].event);
    EXPECT_EQ(added, changes[0].device.get());
    EXPECT_TRUE(listedDuringRemoval);
    EXPECT_EQ(nullptr, manager->findDevice("K1"));
    EXPECT_NE(nullptr, manager->findDevice("K2"));
    // The second knob is still listed under its own handle; the removal took out one device and
    // not the whole list.
    EXPECT_EQ(other, refOf(manager->findDevice("K2")));
    changes.clear();
    // Giving up the last recorded reference to the removed device causes no further event.
    EXPECT_EQ(0, drain());
}

TEST_F(ManagerOSXTest, StopClosesEveryDeviceWithoutRemovals) {
    boost::scoped_ptr<hid::Manager> manager(makeManager());
    manager->start();
    IOHIDDeviceRef const first = standin::plug(standin::powerMate("1"));
    IOHIDDeviceRef const second = standin::plug(standin::powerMate("2"));
    drain();
    ASSERT_EQ(2u, changes.size());
    ASSERT_TRUE(changes[0].device->open());
    ASSERT_TRUE(changes[1].device->open());
    // Without the recorded references, nothing in the test keeps the devices open, so it is stop()
    // that has to close them.
    changes.clear();
    standin::clearCalls();
    // Fetched before stop(), which releases the IOKit manager; afterwards the handle serves only
    // to look up its recorded calls and count. Within this test the name hides the fixture's
    // io_context.
    IOHIDManagerRef const io = ioManager();
    manager->stop();
    EXPECT_FALSE(manager->isStarted());
    EXPECT_THAT(standin::callNames(io),
                ElementsAre("IOHIDManagerUnscheduleFromRunLoop", "IOHIDManagerClose", "CFRelease"));
    EXPECT_EQ(0, standin::retainCount(io)) << "released: the next start makes another";
    EXPECT_FALSE(standin::deviceState(first).open);
    EXPECT_FALSE(standin::deviceState(second).open);
    EXPECT_THAT(changes, IsEmpty());
    EXPECT_EQ(nullptr, manager->findDevice("1"));
    // Both devices were listed until the stop, so this removal would be announced if a callback
    // were still registered and scheduled.
    standin::unplug(first);
    EXPECT_EQ(0, drain()) << "no callback after stop";
}

TEST_F(ManagerOSXTest, DestroyingAStartedManagerStopsItFirst) {
    // A plain pointer instead of a scoped one, so that the deletion happens at a chosen point
    // between the recorded calls.
    hid::Manager* manager = makeManager();
    manager->start();
    IOHIDDeviceRef const knob = standin::plug(standin::powerMate());
    drain();
    ASSERT_EQ(1u, changes.size());
    ASSERT_TRUE(changes[0].device->open());
    IOHIDManagerRef const io = ioManager();
    changes.clear();
    // Leaves only the calls of the destructor in the record. They must be the same three, in the
    // same order, as for an explicit stop().
    standin::clearCalls();
    delete manager;
    EXPECT_THAT(standin::callNames(io),
                ElementsAre("IOHIDManagerUnscheduleFromRunLoop", "IOHIDManagerClose", "CFRelease"));
    EXPECT_EQ(0, standin::retainCount(io)) << "the IOKit manager is released";
    EXPECT_FALSE(standin::deviceState(knob).open);
    EXPECT_THAT(changes, IsEmpty());
}

TEST_F(ManagerOSXTest, WithoutAnIOKitManagerStartFails) {
    // Has to come before makeManager(), since the IOKit manager is first requested when the
    // manager is constructed.
    standin::failManagerCreate(true);
    boost::scoped_ptr<hid::Manager> manager(makeManager());
    manager->start();
    EXPECT_FALSE(manager->isStarted());
    EXPECT_EQ("IOHIDManagerCreate failed", manager->startError());
    EXPECT_THAT(standin::managers(), IsEmpty());
    // A failed start leaves the object usable: each further start asks IOKit again, so this one
    // fails in the same way and the third succeeds.
    manager->start();
    EXPECT_FALSE(manager->isStarted()) << "and keeps failing while IOKit makes none";
    standin::failManagerCreate(false);
    manager->start();
    EXPECT_TRUE(manager->isStarted()) << "a later start makes one";
    EXPECT_EQ(1u, standin::managers().size());
}

struct FailedOpenCase {
    IOReturn result;
    char const* record;
};

// IOHIDManagerOpen returns the first device's failed open; the manager is open
// all the same. One knob that another program holds, or a user not at the
// console, must not turn discovery off: the other knob and later arrivals work.
TEST_F(ManagerOSXTest, AKnobThatCannotOpenIsOneErrorRecordAndTheOthersWork) {
    FailedOpenCase const cases[] = {
        {kIOReturnExclusiveAccess,
         " ERROR: A HID device could not be opened: IOHIDManagerOpen failed: (iokit/common) "
         "exclusive access and device already open (0xe00002c5); the other devices and those "
         "plugged in later are used.\n"},
        {kIOReturnNotPrivileged,
         " ERROR: A HID device could not be opened: IOHIDManagerOpen failed: (iokit/common) "
         "privilege violation (0xe00002c1); the other devices and those plugged in later are "
         "used.\n"},
    };
    for (FailedOpenCase const& c : cases) {
        // This result is what makes IOHIDManagerOpen report a failure, although the other knob can
        // be opened.
        IOHIDDeviceRef const held = standin::plug(standin::powerMate("HELD"), c.result);
        IOHIDDeviceRef const free = standin::plug(standin::powerMate("FREE"));
        boost::scoped_ptr<hid::Manager> manager(makeManager());
        hidtest::LogCapture log;
        base::FILELog::reportingLevel() = base::logINFO;
        manager->start();
        EXPECT_TRUE(manager->isStarted());
        // Read straight after start(), before the arrivals are delivered, so the one record can
        // only come from opening the manager.
        std::string const text = log.text();
        EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
        EXPECT_THAT(text, HasSubstr(c.record));
        drain();
        // The held knob is listed too: a failed open does not take a device out of discovery.
        ASSERT_EQ(2u, changes.size());
        boost::shared_ptr<hid::Device> const knob = manager->findDevice("FREE");
        ASSERT_TRUE(knob);
        EXPECT_TRUE(knob->open());
        int reports = 0;
        // Counts the reports that get through, which takes more than a successful open: the device
        // must also be scheduled on the loop that drain() runs.
        knob->inputReportReceived.connect([&reports](hid::Device const&) { ++reports; });
        ASSERT_TRUE(standin::sendInputReport(free, {0x00, 0x01}));
        drain();
        EXPECT_EQ(1, reports) << "the knob that opened works";
        IOHIDDeviceRef const late = standin::plug(standin::powerMate("LATE"));
        drain();
        ASSERT_EQ(3u, changes.size());
        EXPECT_EQ(late, refOf(changes[2].device));
        // Clears the recorded references before the manager goes; the three knobs are then
        // unplugged, so the next case does not find them.
        changes.clear();
        hidtest::OutputCapture out(hidtest::OutputCapture::StandardOutput);
        manager.reset();
        standin::unplug(held);
        standin::unplug(free);
        standin::unplug(late);
    }
}

// IOKit's unschedule drops a manager's first enumeration and keeps its device
// set: the same manager started again would report none of the devices
// already plugged in.
TEST_F(ManagerOSXTest, AManagerStartedAgainAddsTheDevicesAlreadyPluggedIn) {
    // The handle is not kept because the knob stays plugged in across both starts, with no new
    // arrival to help the second one.
    standin::plug(standin::powerMate("THERE"));
    boost::scoped_ptr<hid::Manager> manager(makeManager());
    manager->start();
    drain();
    ASSERT_EQ(1u, changes.size());
    // Dropped between the two starts, so the single change found afterwards is from the second.
    changes.clear();
    manager->stop();
    manager->start();
    drain();
    ASSERT_EQ(1u, changes.size());
    EXPECT_EQ(hid::Manager::DeviceAdded, changes[0].event);
    EXPECT_EQ("THERE", changes[0].device->serialNumber());
    EXPECT_EQ(1u, standin::managers().size()) << "the first start's IOKit manager is released";
}

TEST_F(ManagerOSXTest, AStartThatFailedThenAStartThatWorksAddsTheKnob) {
    standin::plug(standin::powerMate());
    // Only one call is made to fail: the second start below succeeds without anything being reset.
    standin::failCall("CFDictionaryCreateMutable");
    boost::scoped_ptr<hid::Manager> manager(makeManager());
    manager->start();
    EXPECT_FALSE(manager->isStarted());
    // The knob was there all along, so any matching or callback left behind by the failed start
    // would show as an event.
    EXPECT_EQ(0, drain()) << "no arrival for a manager that did not start";

    manager->start();
    EXPECT_TRUE(manager->isStarted()) << "a later start calls the hook again";
    drain();
    EXPECT_EQ(1u, changes.size());
}

TEST_F(ManagerOSXTest, CallbacksWithAForeignContextStop) {
    // In this style the child process repeats the test from its beginning up to the statement in
    // question, so it builds its own manager and knob first.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    boost::scoped_ptr<hid::Manager> manager(makeManager());
    IOHIDDeviceRef const knob = standin::plug(standin::powerMate());
    // The right sender, used in the first two checks so that only the null context can stop them.
    // The last two turn this round: a valid context, with the knob's handle as a sender that does
    // not match.
    void* const sender = ioManager();
    EXPECT_DEATH(hid::ManagerOSX::DeviceMatchingCallback(nullptr, kIOReturnSuccess, sender, knob),
                 "self != 0.*DeviceMatchingCallback");
    EXPECT_DEATH(hid::ManagerOSX::DeviceRemovalCallback(nullptr, kIOReturnSuccess, sender, knob),
                 "self != 0.*DeviceRemovalCallback");
    EXPECT_DEATH(
        hid::ManagerOSX::DeviceMatchingCallback(manager.get(), kIOReturnSuccess, knob, knob),
        "self->managerRef == sender.*DeviceMatchingCallback");
    EXPECT_DEATH(
        hid::ManagerOSX::DeviceRemovalCallback(manager.get(), kIOReturnSuccess, knob, knob),
        "self->managerRef == sender.*DeviceRemovalCallback");
}

// The OSC listener can hold the last reference to a device that is unplugged
// meanwhile. The device was opened, and must be closed, on the main thread.
TEST_F(ManagerOSXTest, ADeviceDroppedLastOnAnotherThreadIsClosedOnTheOpeningThread) {
    boost::scoped_ptr<hid::Manager> manager(makeManager());
    manager->start();
    IOHIDDeviceRef const knob = standin::plug(standin::powerMate());
    drain();
    ASSERT_EQ(1u, changes.size());
    // A second owner beside the manager, standing for the reference another thread may hold while
    // the knob is unplugged.
    boost::shared_ptr<hid::Device> held = changes[0].device;
    changes.clear();
    ASSERT_TRUE(held->open());
    // Taken on this thread, because the call returns the loop of whichever thread makes it.
    CFRunLoopRef const mainLoop = CFRunLoopGetCurrent();

    standin::unplug(knob);
    drain();
    ASSERT_EQ(1u, changes.size());
    changes.clear(); // the manager has let go; `held` is the last reference

    // Set up before the thread starts: writing to the unplugged knob prints an error to standard
    // output instead of throwing, and that text is checked below.
    hidtest::OutputCapture out(hidtest::OutputCapture::StandardOutput);
    std::thread listener([&held] {
        hid::uint8_t const led[2] = {0x00, 0x10};
        held->setOutputReport(led, sizeof led);
        // Drops the last reference on the listener thread. The device is not closed there; closing
        // waits until the main loop runs.
        held.reset();
    });
    listener.join();
    EXPECT_THAT(out.take(), HasSubstr("! HID error e00002d9 in virtual void "
                                      "hid::DeviceOSX::setOutputReport"))
        << "the LED written to the unplugged knob";
    EXPECT_TRUE(standin::deviceState(knob).open) << "not closed on the listener thread";

    // From here on the record holds only what the next slice does, so the three calls below must
    // come from the deferred close.
    standin::clearCalls();
    hid::RunLoop::runOnce(5);
    EXPECT_THAT(lifecycleCalls(knob),
                ElementsAre("IOHIDDeviceUnscheduleFromRunLoop", "IOHIDDeviceClose", "CFRelease"));
    for (standin::Call const& call : standin::calls())
        if (call.object == knob) {
            // Checked for every call on this knob and not just for the close: leaving the run loop
            // and the release also belong on the opening thread.
            EXPECT_EQ(std::this_thread::get_id(), call.thread) << call.function;
            if (call.function == "IOHIDDeviceUnscheduleFromRunLoop") {
                EXPECT_EQ(mainLoop, call.loop);
            }
        }
}

// Closed on another thread (without the handle), the device still leaves the
// run loop of its open: IOKits differ in whether the loop and mode named
// matter, so the close names those of the open.
TEST_F(ManagerOSXTest, AnOpenDeviceClosedOnAnotherThreadLeavesTheLoopItWasScheduledOn) {
    IOHIDDeviceRef const knob = standin::plug(standin::powerMate());
    // Made directly and not by a manager, so dropping the last reference destroys the device on
    // the thread that drops it, without a detour through the main loop.
    boost::shared_ptr<hid::DeviceOSX> device = boost::make_shared<hid::DeviceOSX>(io);
    device->setDeviceRef(knob);
    ASSERT_TRUE(device->open());
    // Noted before the other thread runs; asked there, the same call would name that thread's own
    // loop.
    CFRunLoopRef const mainLoop = CFRunLoopGetCurrent();
    standin::clearCalls();
    // The thread is joined at once, so the close is complete before anything is checked, and
    // `device` is never used by two threads at the same time.
    std::thread([&device] { device.reset(); }).join();
    EXPECT_THAT(takeErrors(), IsEmpty());
    // Nothing is left scheduled: a remaining entry would let the run loop call back into a
    // destroyed device.
    EXPECT_THAT(standin::deviceState(knob).scheduled, IsEmpty());
    for (standin::Call const& call : standin::calls())
        if (call.function == "IOHIDDeviceUnscheduleFromRunLoop") {
            // The loop of the opening thread, although the close ran on a thread with another one,
            // so the device must have remembered where it was scheduled.
            EXPECT_EQ(mainLoop, call.loop);
            EXPECT_EQ("kCFRunLoopDefaultMode", call.mode);
        }
}

} // namespace

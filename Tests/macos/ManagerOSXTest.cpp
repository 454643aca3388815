// hid::ManagerOSX and hid::FactoryOSX through the stand-in: start and stop,
// arrivals and removals, the id check and its DEBUG record, failures, and
// where a device is closed when its last reference goes.
#include "StandInFixture.h"

#include "hid/Factory.h"
#include "hid/MacOS/DeviceOSX.h"
#include "hid/MacOS/FactoryOSX.h"
#include "hid/MacOS/ManagerOSX.h"
#include "hid/RunLoop.h"

#include "LogCapture.h"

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
    EXPECT_THAT(standin::callNames(ioManager()), ElementsAre("IOHIDManagerCreate"));
}

TEST_F(ManagerOSXTest, StartMatchesTheUsageRegistersSchedulesThenOpens) {
    boost::scoped_ptr<hid::Manager> manager(makeManager());
    manager->start();
    EXPECT_TRUE(manager->isStarted());
    EXPECT_THAT(standin::callNames(ioManager()),
                ElementsAre("IOHIDManagerCreate", "IOHIDManagerSetDeviceMatching",
                            "IOHIDManagerRegisterDeviceMatchingCallback",
                            "IOHIDManagerRegisterDeviceRemovalCallback",
                            "IOHIDManagerScheduleWithRunLoop", "IOHIDManagerOpen"));
    for (standin::Call const& call : standin::calls()) {
        if (call.function == "IOHIDManagerRegisterDeviceMatchingCallback" ||
            call.function == "IOHIDManagerRegisterDeviceRemovalCallback") {
            EXPECT_TRUE(call.callback);
            EXPECT_EQ(manager.get(), call.context) << "the manager is the callbacks' context";
        }
    }
    EXPECT_THAT(
        standin::managerScheduled(ioManager()),
        ElementsAre(std::make_pair(CFRunLoopGetCurrent(), std::string("kCFRunLoopDefaultMode"))));
    CFDictionaryRef const matching = standin::managerMatching(ioManager());
    ASSERT_NE(nullptr, matching);
    EXPECT_EQ(1, standin::retainCount(matching)) << "released once IOKit has it";
    EXPECT_EQ(2, CFDictionaryGetCount(matching));
    int page = 0;
    int usage = 0;
    CFNumberGetValue(
        static_cast<CFNumberRef>(CFDictionaryGetValue(matching, CFSTR("DeviceUsagePage"))),
        kCFNumberIntType, &page);
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(matching, CFSTR("DeviceUsage"))),
                     kCFNumberIntType, &usage);
    EXPECT_EQ(0x0C, page);
    EXPECT_EQ(0x01, usage);
}

TEST_F(ManagerOSXTest, DevicesPresentAtStartAndPluggedLaterAreEachAddedOnce) {
    IOHIDDeviceRef const early = standin::plug(standin::powerMate("EARLY"));
    boost::scoped_ptr<hid::Manager> manager(makeManager());
    manager->start();
    EXPECT_THAT(changes, IsEmpty()) << "arrivals come through the run loop";
    hid::RunLoop::runOnce(1);
    ASSERT_EQ(1u, changes.size());
    EXPECT_EQ(hid::Manager::DeviceAdded, changes[0].event);
    EXPECT_EQ(early, refOf(changes[0].device));
    EXPECT_EQ("EARLY", changes[0].device->serialNumber());
    EXPECT_FALSE(changes[0].device->isOpen()) << "the manager does not open its devices";

    IOHIDDeviceRef const late = standin::plug(standin::powerMate("LATE"));
    hid::RunLoop::runOnce(1);
    drain();
    ASSERT_EQ(2u, changes.size());
    EXPECT_EQ(hid::Manager::DeviceAdded, changes[1].event);
    EXPECT_EQ(late, refOf(changes[1].device));
    EXPECT_EQ(changes[1].device, manager->findDevice("LATE"));
    EXPECT_EQ(changes[0].device, manager->findDevice("EARLY"));
}

TEST_F(ManagerOSXTest, OnlyTheMatcherUsageReachesTheManager) {
    boost::scoped_ptr<hid::Manager> manager(makeManager());
    manager->start();
    hidtest::LogCapture log;
    base::FILELog::reportingLevel() = base::logDEBUG4;
    standin::plug(standin::powerMate().number("DeviceUsagePage", 0x07).number("DeviceUsage", 6));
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
        for (base::TLogLevel level : {base::logDEBUG, base::logINFO}) {
            boost::scoped_ptr<hid::Manager> manager(makeManager());
            manager->start();
            hidtest::LogCapture log;
            base::FILELog::reportingLevel() = level;
            IOHIDDeviceRef const device = standin::plug(c.properties);
            EXPECT_EQ(1, drain()) << c.name;
            EXPECT_THAT(changes, IsEmpty()) << c.name;
            EXPECT_EQ(2, standin::retainCount(device))
                << c.name << ": the world's and the IOKit manager's, no device object's";
            if (level == base::logDEBUG) {
                EXPECT_THAT(log.text(), HasSubstr(std::string(" DEBUG: ") + c.message + "\n"))
                    << c.name;
            } else {
                EXPECT_EQ("", log.text()) << c.name;
            }
            standin::unplug(device);
            drain();
            EXPECT_THAT(changes, IsEmpty()) << c.name << ": its removal is ignored";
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
    hid::Device* const added = changes[0].device.get();
    bool listedDuringRemoval = false;
    manager->deviceChanged.connect([&](hid::Manager& m, boost::shared_ptr<hid::Device> const& d,
                                       hid::Manager::ChangeEvent event) {
        if (event == hid::Manager::DeviceRemoved)
            listedDuringRemoval = m.findDevice("K1") == d;
    });
    changes.clear();
    standin::unplug(knob);
    EXPECT_EQ(1, drain());
    ASSERT_EQ(1u, changes.size());
    EXPECT_EQ(hid::Manager::DeviceRemoved, changes[0].event);
    EXPECT_EQ(added, changes[0].device.get());
    EXPECT_TRUE(listedDuringRemoval);
    EXPECT_EQ(nullptr, manager->findDevice("K1"));
    EXPECT_NE(nullptr, manager->findDevice("K2"));
    EXPECT_EQ(other, refOf(manager->findDevice("K2")));
    changes.clear();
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
    changes.clear();
    standin::clearCalls();
    manager->stop();
    EXPECT_FALSE(manager->isStarted());
    EXPECT_THAT(standin::callNames(ioManager()),
                ElementsAre("IOHIDManagerUnscheduleFromRunLoop", "IOHIDManagerClose"));
    EXPECT_EQ(0, standin::deviceState(first).openCount);
    EXPECT_EQ(0, standin::deviceState(second).openCount);
    EXPECT_THAT(changes, IsEmpty());
    EXPECT_EQ(nullptr, manager->findDevice("1"));
    standin::unplug(first);
    EXPECT_EQ(0, drain()) << "no callback after stop";
}

TEST_F(ManagerOSXTest, DestroyingAStartedManagerStopsItFirst) {
    hid::Manager* manager = makeManager();
    manager->start();
    IOHIDDeviceRef const knob = standin::plug(standin::powerMate());
    drain();
    ASSERT_EQ(1u, changes.size());
    ASSERT_TRUE(changes[0].device->open());
    IOHIDManagerRef const io = ioManager();
    changes.clear();
    standin::clearCalls();
    delete manager;
    EXPECT_THAT(standin::callNames(io),
                ElementsAre("IOHIDManagerUnscheduleFromRunLoop", "IOHIDManagerClose", "CFRelease"));
    EXPECT_EQ(0, standin::retainCount(io)) << "the IOKit manager is released";
    EXPECT_EQ(0, standin::deviceState(knob).openCount);
    EXPECT_THAT(changes, IsEmpty());
}

TEST_F(ManagerOSXTest, WithoutAnIOKitManagerStartFails) {
    standin::failManagerCreate(true);
    boost::scoped_ptr<hid::Manager> manager(makeManager());
    standin::failManagerCreate(false);
    manager->start();
    EXPECT_FALSE(manager->isStarted());
    EXPECT_EQ("IOHIDManagerCreate failed", manager->startError());
    EXPECT_THAT(standin::managers(), IsEmpty());
    manager->start();
    EXPECT_FALSE(manager->isStarted()) << "and keeps failing";
}

TEST_F(ManagerOSXTest, AFailedOpenLeavesTheManagerStoppedAndLogsNothing) {
    boost::scoped_ptr<hid::Manager> manager(makeManager());
    standin::setManagerOpenResult(kIOReturnNotPrivileged);
    hidtest::LogCapture log;
    base::FILELog::reportingLevel() = base::logDEBUG4;
    manager->start();
    EXPECT_FALSE(manager->isStarted());
    EXPECT_EQ("IOHIDManagerOpen failed: (iokit/common) privilege violation (0xe00002c1)",
              manager->startError());
    EXPECT_EQ("", log.text());

    standin::setManagerOpenResult(kIOReturnSuccess);
    standin::plug(standin::powerMate());
    manager->start();
    EXPECT_TRUE(manager->isStarted()) << "a later start calls the hook again";
    drain();
    EXPECT_EQ(1u, changes.size());
}

TEST_F(ManagerOSXTest, CallbacksWithAForeignContextStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    boost::scoped_ptr<hid::Manager> manager(makeManager());
    IOHIDDeviceRef const knob = standin::plug(standin::powerMate());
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
    boost::shared_ptr<hid::Device> held = changes[0].device;
    changes.clear();
    ASSERT_TRUE(held->open());
    CFRunLoopRef const mainLoop = CFRunLoopGetCurrent();

    standin::unplug(knob);
    drain();
    ASSERT_EQ(1u, changes.size());
    changes.clear(); // the manager has let go; `held` is the last reference

    macostest::StreamCapture out(macostest::StreamCapture::StandardOutput);
    std::thread listener([&held] {
        hid::uint8_t const led[2] = {0x00, 0x10};
        held->setOutputReport(led, sizeof led);
        held.reset();
    });
    listener.join();
    EXPECT_THAT(out.take(), HasSubstr("! HID error e00002d9 in virtual void "
                                      "hid::DeviceOSX::setOutputReport"))
        << "the LED written to the unplugged knob";
    EXPECT_EQ(1, standin::deviceState(knob).openCount) << "not closed on the listener thread";

    standin::clearCalls();
    hid::RunLoop::runOnce(5);
    EXPECT_THAT(lifecycleCalls(knob),
                ElementsAre("IOHIDDeviceRegisterInputReportCallback",
                            "IOHIDDeviceUnscheduleFromRunLoop", "CFRelease(mode)",
                            "IOHIDDeviceClose", "CFRelease"));
    for (standin::Call const& call : standin::calls())
        if (call.object == knob) {
            EXPECT_EQ(std::this_thread::get_id(), call.thread) << call.function;
            if (call.function == "IOHIDDeviceUnscheduleFromRunLoop") {
                EXPECT_EQ(mainLoop, call.loop);
            }
        }
}

// Why the handle matters: closed on another thread, the device is
// unscheduled from that thread's run loop, where it never was.
TEST_F(ManagerOSXTest, AnOpenDeviceClosedOnAnotherThreadIsUnscheduledFromTheWrongLoop) {
    IOHIDDeviceRef const knob = standin::plug(standin::powerMate());
    boost::shared_ptr<hid::DeviceOSX> device = boost::make_shared<hid::DeviceOSX>(io);
    device->setDeviceRef(knob);
    ASSERT_TRUE(device->open());
    std::thread([&device] { device.reset(); }).join();
    std::vector<std::string> const errors = takeErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_THAT(errors[0],
                HasSubstr("IOHIDDeviceUnscheduleFromRunLoop: not scheduled on that run loop"));
    EXPECT_THAT(standin::deviceState(knob).scheduled,
                ElementsAre(std::make_pair(CFRunLoopGetCurrent(), std::string("runloop_PM-0001"))))
        << "left scheduled on the main thread's run loop";
}

} // namespace

// ManagerLinux against the real libudev, with umockdev faking sysfs and uevents.
#include "BackendFixture.h"
#include "support/LogCapture.h"

#include "hid/Linux/DeviceLinux.h"
#include "hid/RunLoop.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using hid::Manager;
using hidtest::FakeKnob;
using hidtest::KnobSpec;
using hidtest::LinuxBackendTest;

using LinuxManager = LinuxBackendTest;

TEST_F(LinuxManager, KnobPresentAtStartIsAnnouncedFromTheRunLoopOnce) {
    fake.plug("PM-1", 7);
    manager->start();
    ASSERT_TRUE(manager->isStarted());
    EXPECT_TRUE(changes.empty()) << "nothing is announced inside start()";

    ASSERT_TRUE(runUntilChanges(1));
    EXPECT_EQ(Manager::DeviceAdded, changes[0].event);
    EXPECT_EQ("PM-1", changes[0].device->serialNumber());
    EXPECT_EQ(changes[0].device, manager->findDevice("PM-1"));

    // The extra time gives a duplicate from the monitor the chance to arrive; checking at once
    // would prove nothing.
    runFor(0.3);
    EXPECT_EQ(1u, changes.size()) << "listed once, not again by the monitor";
}

TEST_F(LinuxManager, HotplugAddsAndRemovesTheSameDeviceObject) {
    manager->start();
    // Running the loop with nothing plugged in gets the initial listing out of the way, so the
    // arrival below can come only through the monitor.
    runFor(0.1);
    ASSERT_TRUE(changes.empty());

    FakeKnob& knob = fake.plug("PM-1", 7);
    ASSERT_TRUE(runUntilChanges(1));
    boost::shared_ptr<hid::Device> added = changes[0].device;
    EXPECT_EQ(Manager::DeviceAdded, changes[0].event);
    EXPECT_EQ(0x077D, added->vendorID());
    EXPECT_EQ(0x0410, added->productID());

    bool listedDuringRemoval = false;
    // This slot looks the device up while the removal is being announced: findDevice() must still
    // return it then, and return null once the announcement is over.
    manager->deviceChanged.connect(
        [&](Manager& m, boost::shared_ptr<hid::Device> const& d, Manager::ChangeEvent e) {
            if (e == Manager::DeviceRemoved)
                listedDuringRemoval = m.findDevice("PM-1") == d;
        });
    knob.unplug();
    // The number is the total of changes since the test began, not of further ones: 2 means the
    // arrival plus this removal. The assertion also guards the index used next.
    ASSERT_TRUE(runUntilChanges(2));
    EXPECT_EQ(Manager::DeviceRemoved, changes[1].event);
    EXPECT_EQ(added, changes[1].device);
    EXPECT_TRUE(listedDuringRemoval);
    EXPECT_EQ(nullptr, manager->findDevice("PM-1"));

    runFor(0.3);
    EXPECT_EQ(2u, changes.size()) << "the input device's and USB device's removals are ignored";
}

TEST_F(LinuxManager, SecondKnobIsAddedBesideTheFirstAndOutlivesItsRemoval) {
    FakeKnob& first = fake.plug("PM-1", 7);
    manager->start();
    ASSERT_TRUE(runUntilChanges(1));
    fake.plug("PM-2", 8);
    ASSERT_TRUE(runUntilChanges(2));
    EXPECT_EQ("PM-2", changes[1].device->serialNumber());
    EXPECT_NE(changes[0].device, changes[1].device);

    first.unplug();
    ASSERT_TRUE(runUntilChanges(3));
    EXPECT_EQ(Manager::DeviceRemoved, changes[2].event);
    EXPECT_EQ(changes[0].device, changes[2].device);
    EXPECT_EQ(nullptr, manager->findDevice("PM-1"));
    EXPECT_EQ(changes[1].device, manager->findDevice("PM-2"));
}

TEST_F(LinuxManager, ReplugWithANewNodeIsANewDevice) {
    FakeKnob& knob = fake.plug("PM-1", 7);
    manager->start();
    ASSERT_TRUE(runUntilChanges(1));
    knob.unplug();
    ASSERT_TRUE(runUntilChanges(2));
    // Same serial number, different event node: the manager must build a new object and not revive
    // the old one, which the test still holds through changes[0].
    fake.plug("PM-1", 9);
    ASSERT_TRUE(runUntilChanges(3));
    EXPECT_EQ(Manager::DeviceAdded, changes[2].event);
    EXPECT_NE(changes[0].device, changes[2].device);
    EXPECT_EQ(changes[2].device, manager->findDevice("PM-1"));
}

// Most PowerMates have no serial number: the port they are plugged into is
// what tells them apart, and it stays the same when one comes back there.
TEST_F(LinuxManager, APlugIntoTheSamePortHasTheSamePhysicalPathOnANewNode) {
    // The arguments are serial number, event number and port. The port reappears in the physical
    // path, so port 3 gives "usb-0:3:1.0" and port 4 gives "usb-0:4:1.0".
    FakeKnob& knob = fake.plug("", 7, 3);
    fake.plug("", 8, 4);
    manager->start();
    ASSERT_TRUE(runUntilChanges(2));
    EXPECT_EQ("pci-0000:00:14.0-usb-0:3:1.0", changes[0].device->physicalPath());
    EXPECT_EQ("pci-0000:00:14.0-usb-0:4:1.0", changes[1].device->physicalPath());
    knob.unplug();
    ASSERT_TRUE(runUntilChanges(3));
    // Only the event number differs from the first plug, so location() moves to event9 while
    // physicalPath() must stay equal.
    fake.plug("", 9, 3);
    ASSERT_TRUE(runUntilChanges(4));
    EXPECT_EQ(Manager::DeviceAdded, changes[3].event);
    EXPECT_EQ("/dev/input/event9", changes[3].device->location());
    EXPECT_EQ(changes[0].device->physicalPath(), changes[3].device->physicalPath());
}

// udev reports "change" when it applies its rules again (udevadm trigger),
// as after a rule that grants access is installed.
TEST_F(LinuxManager, AChangeOfAListedNodeIsAnnouncedForTheSameDeviceObject) {
    FakeKnob& knob = fake.plug("PM-1", 7);
    manager->start();
    ASSERT_TRUE(runUntilChanges(1));
    knob.change();
    ASSERT_TRUE(runUntilChanges(2));
    // A change is one event of its own, not a removal followed by an arrival, so whoever holds the
    // device object can keep it.
    EXPECT_EQ(Manager::DeviceChanged, changes[1].event);
    EXPECT_EQ(changes[0].device, changes[1].device);
    EXPECT_EQ(changes[0].device, manager->findDevice("PM-1"));
    runFor(0.3);
    EXPECT_EQ(2u, changes.size());
}

struct OtherDevice {
    char const* name;
    std::uint16_t vendorID;
    std::uint16_t productID;
    // Without a value the device has no product name, and the record then ends in empty
    // parentheses.
    std::optional<std::string> product;
    // The text expected after "DEBUG: ", without the line end; the test adds both.
    char const* record;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the struct's raw bytes.
void PrintTo(OtherDevice const& d, std::ostream* os) {
    *os << d.name;
}

class LinuxManagerOtherIds : public LinuxBackendTest,
                             public ::testing::WithParamInterface<OtherDevice> {};

TEST_P(LinuxManagerOtherIds, MakeOnlyTheDebugRecord) {
    OtherDevice const& other = GetParam();
    hidtest::LogCapture log;
    base::FILELog::reportingLevel() = base::logDEBUG;

    KnobSpec spec;
    spec.vendorID = other.vendorID;
    spec.productID = other.productID;
    spec.product = other.product;
    // One device is there before start() and one comes later, so both the initial listing and the
    // monitor have to turn it away.
    FakeKnob& atStart = fake.plug(spec);
    manager->start();
    runFor(0.3);
    // Only the event number changes, which the record does not contain, so both arrivals must log
    // identical text.
    spec.eventNumber = 8;
    FakeKnob& later = fake.plug(spec);
    runFor(0.3);
    // Removing devices that were never added must bring neither a change nor another record.
    atStart.unplug();
    later.unplug();
    runFor(0.3);

    EXPECT_TRUE(changes.empty());
    std::string const text = log.text();
    std::string const record = std::string("DEBUG: ") + other.record + "\n";
    std::size_t first = text.find(record);
    ASSERT_NE(std::string::npos, first) << text;
    EXPECT_NE(std::string::npos, text.find(record, first + 1)) << "one per arrival: " << text;
    // Searching on from just past the second match must find nothing, so there are exactly two
    // records. Had the second search failed, npos + 1 wraps to 0 and this search finds the first
    // record again, so this check fails as well.
    EXPECT_EQ(std::string::npos, text.find(record, text.find(record, first + 1) + 1)) << text;
}

// OtherGriffinProduct shares the vendor ID of the PowerMate, so a match on the vendor alone would
// fail here. ForgedName carries a line break and an escape character; the record must show them as
// \n and \x1b, so that a device's name cannot start a log line of its own. The names become test
// names and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Devices, LinuxManagerOtherIds,
    ::testing::Values(
        OtherDevice{"Receiver", 0x046d, 0xc52b, std::string("USB Receiver"),
                    "Found device vid=0x046D pid=0xC52B, but not adding (USB Receiver)."},
        OtherDevice{"OtherGriffinProduct", 0x077d, 0x0411, std::string("Griffin SoundKnob"),
                    "Found device vid=0x077D pid=0x0411, but not adding (Griffin SoundKnob)."},
        OtherDevice{"NoProductName", 0x12ab, 0x0034, std::nullopt,
                    "Found device vid=0x12AB pid=0x0034, but not adding ()."},
        OtherDevice{"ForgedName", 0x046d, 0xc52c,
                    std::string("Receiver\n- 00:00:00.000000 INFO: Device lost.\x1b[2J"),
                    "Found device vid=0x046D pid=0xC52C, but not adding (Receiver\\n- "
                    "00:00:00.000000 INFO: Device lost.\\x1b[2J)."}),
    [](::testing::TestParamInfo<OtherDevice> const& info) { return info.param.name; });

TEST_F(LinuxManager, OtherIdsWriteNothingAtInfo) {
    hidtest::LogCapture log;
    base::FILELog::reportingLevel() = base::logINFO;
    KnobSpec spec;
    // Only the vendor ID departs from the defaults of KnobSpec, and that alone must keep the knob
    // out.
    spec.vendorID = 0x046d;
    fake.plug(spec);
    manager->start();
    runFor(0.3);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ("", log.text());
}

TEST_F(LinuxManager, StopClosesAndDropsDevicesWithoutRemovals) {
    FakeKnob& first = fake.plug("PM-1", 7);
    FakeKnob& second = fake.plug("PM-2", 8);
    manager->start();
    ASSERT_TRUE(runUntilChanges(2));
    // Both devices are opened so that stop() has descriptors to close; the open counts of the fake
    // knobs show whether it did.
    ASSERT_TRUE(changes[0].device->open());
    ASSERT_TRUE(changes[1].device->open());
    EXPECT_EQ(1, first.openCount());

    manager->stop();
    EXPECT_FALSE(manager->isStarted());
    // The entries in changes still share ownership, so the objects can be asked after the manager
    // has dropped them.
    EXPECT_FALSE(changes[0].device->isOpen());
    EXPECT_FALSE(changes[1].device->isOpen());
    EXPECT_EQ(0, first.openCount());
    EXPECT_EQ(0, second.openCount());
    EXPECT_EQ(nullptr, manager->findDevice("PM-1"));

    first.unplug();
    fake.plug("PM-3", 9);
    runFor(0.3);
    EXPECT_EQ(2u, changes.size()) << "a stopped manager announces nothing";

    manager->start();
    // A restart lists afresh what is present: PM-2 is announced again and PM-3 for the first time,
    // which makes 2 + 2 = 4. PM-1 went away while nobody listened and gets no removal.
    ASSERT_TRUE(runUntilChanges(4));
    EXPECT_TRUE(manager->findDevice("PM-2"));
    EXPECT_TRUE(manager->findDevice("PM-3"));
}

/// Lowers the soft limit of open descriptors to what is open now, so the next
/// descriptor cannot be made; restores it afterwards.
class NoMoreDescriptors {
public:
    NoMoreDescriptors() {
        getrlimit(RLIMIT_NOFILE, &_saved);
        // dup() returns the lowest free number, so every number below it is in use. If it is 5, a
        // soft limit of 5 allows 0 to 4 and the next descriptor fails with EMFILE.
        int const next = ::dup(0);
        ::close(next);
        // The copy keeps the hard limit as it was; lowering that too could not be undone without
        // privileges.
        rlimit limit = _saved;
        limit.rlim_cur = static_cast<rlim_t>(next);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~NoMoreDescriptors() { setrlimit(RLIMIT_NOFILE, &_saved); }

private:
    rlimit _saved;
};

TEST_F(LinuxManager, StartThatCannotMakeTheMonitorFailsWithAReasonAndCanBeRetried) {
    fake.plug("PM-1", 7);
    // Once started and stopped first: the sanitizers' checks of what start()
    // runs are then cached and need no descriptor of their own.
    manager->start();
    ASSERT_TRUE(runUntilChanges(1));
    manager->stop();
    {
        // The inner scope restores the limit before the checks and the retry, which need
        // descriptors again.
        NoMoreDescriptors exhausted;
        manager->start();
    }
    EXPECT_FALSE(manager->isStarted());
    EXPECT_EQ("cannot create the udev monitor: Too many open files", manager->startError());
    hid::RunLoop::runOnce(0.05); // nothing was left watched
    EXPECT_EQ(1u, changes.size());

    manager->start();
    EXPECT_TRUE(manager->isStarted());
    // A start that succeeds clears the reason left by the failed one.
    EXPECT_EQ("", manager->startError());
    // stop() dropped the knob, so the retry announces it again as the second change.
    ASSERT_TRUE(runUntilChanges(2));
}

TEST_F(LinuxManager, DestroyingAStartedManagerStopsIt) {
    FakeKnob& knob = fake.plug("PM-1", 7);
    manager->start();
    ASSERT_TRUE(runUntilChanges(1));
    // This copy keeps the device alive past its manager, so that its state can still be checked.
    boost::shared_ptr<hid::Device> device = changes[0].device;
    ASSERT_TRUE(device->open());
    manager.reset();
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(0, knob.openCount());
    // Destruction, like stop(), closes the devices without announcing removals, so the arrival
    // stays the only change.
    EXPECT_EQ(1u, changes.size());
    hid::RunLoop::runOnce(0.05); // nothing of the manager is watched any more
}

} // namespace

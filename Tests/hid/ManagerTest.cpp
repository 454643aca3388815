/*
 * Exercises the matcher that selects devices by vendor and product, the manager that keeps the
 * list of present devices, and the factory that creates both managers and devices. The fake
 * manager lets a test plug, change and unplug devices by hand. Each event goes through the
 * deviceChanged signal, whose slot in the fixture stores the event and looks the device up again,
 * so tests can tell whether it was listed at that moment. Stopping closes and drops the devices
 * without any event.
 */
#include "support/FakeManager.h"

#include "hid/DeviceIDMatcher.h"
#include "hid/Factory.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace {

using hid::DeviceIDMatcher;
using hid::Manager;
using hidtest::FakeDevice;
using hidtest::FakeManager;

TEST(DeviceIDMatcher, MatchesExactlyTheAddedPairs) {
    DeviceIDMatcher matcher(0x0C, 0x01);
    EXPECT_EQ(0x0C, matcher.usagePage());
    EXPECT_EQ(0x01, matcher.usage());
    EXPECT_FALSE(matcher.match(DeviceIDMatcher::ID(1917, 1040))) << "empty set matches nothing";
    matcher.add(1917, 1040);
    // Adding the same pair again is harmless; the ids form a set and the size stays 1.
    matcher.add(1917, 1040);
    EXPECT_EQ(1u, matcher.ids().size());
    struct Case {
        unsigned short vendor, product;
        // The swapped pair 1040, 1917 must fail, which shows that vendor and product are compared
        // by position.
        bool match;
    } const cases[] = {{1917, 1040, true}, {1917, 1041, false}, {1040, 1917, false}, {0, 0, false}};
    for (Case const& c : cases)
        EXPECT_EQ(c.match, matcher.match(DeviceIDMatcher::ID(c.vendor, c.product)))
            << c.vendor << ":" << c.product;
}

class ManagerTest : public ::testing::Test {
protected:
    ManagerTest() : matcher(0x0C, 0x01), manager(io, matcher) {
        // The same pair as 1917 and 1040 above, written in hexadecimal.
        matcher.add(0x077D, 0x0410);
        manager.deviceChanged.connect(
            [this](Manager& m, boost::shared_ptr<hid::Device> const& d, Manager::ChangeEvent e) {
                EXPECT_EQ(&manager, &m);
                events.emplace_back(d, e);
                // Looks the device up while the signal is being emitted, which also requires that
                // the manager can be queried from inside a slot.
                foundDuringSlot = m.findDevice(d->serialNumber());
            });
    }

    boost::shared_ptr<FakeDevice> knob(std::string const& serial = "PM-0001") {
        return boost::make_shared<FakeDevice>(io, FakeDevice::powerMate(serial));
    }

    // Members are built in the order of declaration, so io and matcher must stay ahead of manager,
    // whose constructor takes both.
    boost::asio::io_context io;
    DeviceIDMatcher matcher;
    FakeManager manager;
    std::vector<std::pair<boost::shared_ptr<hid::Device>, Manager::ChangeEvent>> events;
    boost::shared_ptr<hid::Device> foundDuringSlot;
};

TEST_F(ManagerTest, StartRunsTheHookOnceWhenItSucceedsAndAgainAfterAFailure) {
    manager.start();
    manager.start();
    EXPECT_EQ(1, manager.startCalls());
    EXPECT_TRUE(manager.isStarted());
    EXPECT_EQ("", manager.startError());

    FakeManager failing(io, matcher);
    failing.failStart(true, "no udev");
    failing.start();
    failing.start();
    // A failed start leaves the manager stopped, so the second call tries again, while a
    // successful one turns further calls into no-ops.
    EXPECT_EQ(2, failing.startCalls());
    EXPECT_FALSE(failing.isStarted());
    EXPECT_EQ("no udev", failing.startError());
}

TEST_F(ManagerTest, StopOnAStoppedManagerDoesNothing) {
    manager.addDevice(knob());
    manager.stop();
    EXPECT_EQ(0, manager.stopCalls());
    // The device was added without a start, and stop returned early, so the list is not emptied.
    EXPECT_EQ(1u, manager.devices().size());
}

TEST_F(ManagerTest, StopClosesEveryDeviceInListOrderAndEmitsNothing) {
    manager.start();
    std::vector<std::string> closed;
    boost::shared_ptr<FakeDevice> a = knob("A");
    boost::shared_ptr<FakeDevice> b = knob("B");
    for (boost::shared_ptr<FakeDevice> const& d : {a, b}) {
        d->open();
        // Captures a raw pointer because the device owns this callback; capturing the shared
        // pointer would form a cycle and the device would never be freed.
        d->onClose = [&closed, raw = d.get()] { closed.push_back(raw->serialNumber()); };
        manager.plug(d);
    }
    // Drops the two arrival events so that an empty list afterwards proves that stop emitted none.
    events.clear();
    manager.stop();
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), closed);
    EXPECT_TRUE(manager.devices().empty());
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(manager.isStarted());
    EXPECT_EQ(1, manager.stopCalls());
}

TEST_F(ManagerTest, SlotsFindTheDeviceOnArrivalAndStillOnRemoval) {
    manager.start();
    boost::shared_ptr<FakeDevice> d = knob("S1");
    manager.plug(d);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(Manager::DeviceAdded, events[0].second);
    EXPECT_EQ(d, foundDuringSlot);

    // Clears the result of the arrival, or the check after the removal could pass on the old
    // value.
    foundDuringSlot.reset();
    manager.unplug(d);
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(Manager::DeviceRemoved, events[1].second);
    EXPECT_EQ(d, events[1].first);
    // The removal slot still finds the device, and the lookup after unplug does not, so it leaves
    // the list only after the signal was emitted.
    EXPECT_EQ(d, foundDuringSlot);
    EXPECT_FALSE(manager.findDevice("S1"));
}

TEST_F(ManagerTest, AChangeOfAListedDeviceIsAnnouncedAndKeepsItListed) {
    manager.start();
    boost::shared_ptr<FakeDevice> d = knob("C1");
    manager.plug(d);
    manager.changeDevice(d);
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(Manager::DeviceChanged, events[1].second);
    EXPECT_EQ(d, events[1].first);
    EXPECT_EQ(std::vector<boost::shared_ptr<hid::Device>>{d}, manager.devices());
}

TEST_F(ManagerTest, RemovalGoesByObjectIdentity) {
    manager.start();
    boost::shared_ptr<FakeDevice> first = knob("same");
    boost::shared_ptr<FakeDevice> second = knob("same");
    manager.plug(first);
    manager.plug(second);
    events.clear();
    // Both devices have the same serial number, so removing by serial could take the wrong one.
    // The first must remain.
    manager.removeDevice(second);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(second, events[0].first);
    ASSERT_EQ(1u, manager.devices().size());
    EXPECT_EQ(first, manager.devices()[0]);
}

TEST_F(ManagerTest, DroppedDeviceIsDestroyedWithTheListsLastReference) {
    manager.start();
    boost::weak_ptr<FakeDevice> watch;
    {
        boost::shared_ptr<FakeDevice> d = knob();
        watch = d;
        manager.plug(d);
    }
    events.clear();
    // The stored event and the last lookup each own the device. Unless both are released, it would
    // outlive the list and the final check would fail.
    foundDuringSlot.reset();
    EXPECT_FALSE(watch.expired());
    manager.stop();
    EXPECT_TRUE(watch.expired());
}

using ManagerDeathTest = ManagerTest;

TEST_F(ManagerDeathTest, EmptyOrUnlistedDevicesAreProgrammingErrors) {
    EXPECT_DEATH(manager.addDevice(boost::shared_ptr<hid::Device>()), "device != 0.*addDevice");
    // This device was created just for the call and never listed, so the search for it fails.
    EXPECT_DEATH(manager.removeDevice(knob()), "it != end.*removeDevice");
    EXPECT_DEATH(manager.changeDevice(knob()), "changeDevice");
}

TEST(Factory, InstalledOnceAndNeverReplaced) {
    // No backend is linked into this program, so the test backend's factory
    // is the first one installed.
    EXPECT_EQ(nullptr, hid::Factory::instance());
    EXPECT_TRUE(hidtest::FakeFactory::installInstance());
    hid::Factory* installed = hid::Factory::instance();
    ASSERT_NE(nullptr, installed);
    // A second installation is refused with false and leaves the first factory in place, so
    // pointers obtained earlier stay usable.
    EXPECT_FALSE(hidtest::FakeFactory::installInstance());
    EXPECT_EQ(installed, hid::Factory::instance());

    boost::asio::io_context io;
    DeviceIDMatcher matcher(0x0C, 0x01);
    // Declared after io and matcher, so manager and device are destroyed before the objects they
    // were created with.
    std::unique_ptr<hid::Manager> manager(installed->createManager(io, matcher));
    std::unique_ptr<hid::Device> device(installed->createDevice(io));
    EXPECT_FALSE(manager->isStarted());
    EXPECT_FALSE(device->isOpen());
}

} // namespace

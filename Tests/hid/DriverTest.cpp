/*
 * Exercises the life of a driver bound to a device. Binding creates the control groups and then
 * runs the attach hook; from then on each delivered report reaches the handler, which updates a
 * group and passes its change set to observers. Unbinding stops the reports but leaves the groups
 * registered, and rebinding replaces them. The driver does not own the device, so tests also
 * destroy either side while bound. One test runs a report and a binding on two threads to check
 * the locking.
 */
#include "support/FakeDevice.h"

#include "hid/Driver.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using hid::ChangeSet;
using hid::ControlGroup;
using hid::ControlKey;
using hidtest::FakeDevice;

/// A driver that records its hooks and, per report, writes byte 0 as a bool
/// into control 0 of group 1 and notifies.
class RecordingDriver : public hid::Driver {
public:
    std::vector<std::string> calls;
    int groupsToCreate = 1;
    // Runs inside the report handler before it asks for device and group, which lets a test act in
    // the middle of a dispatch. An empty function is skipped.
    std::function<void()> duringReport;

    using hid::Driver::addControlGroup;
    using hid::Driver::notifyValuesChanged;
    using hid::Driver::removeControlGroup;

protected:
    void createControlGroups() override {
        calls.push_back("create");
        // Ids start at 1, so groupsToCreate = 2 registers groups 1 and 2. The report handler needs
        // group 1 and would dereference an empty pointer with a count of 0.
        for (int id = 1; id <= groupsToCreate; ++id)
            addControlGroup(boost::make_shared<ControlGroup>(id, 2));
    }
    void handleDeviceAttached() override { calls.push_back("attached"); }
    void handleDeviceDetaching() override { calls.push_back("detaching"); }
    void handleInputReportReceived() override {
        calls.push_back("report");
        if (duringReport)
            duringReport();
        boost::shared_ptr<hid::Device> dev = device();
        boost::shared_ptr<ControlGroup> group = controlGroup(1);
        // Clearing first makes the emitted set hold just this report's changes, since notifying
        // does not clear it.
        group->clearChanges();
        group->setValue<bool>(0, dev->inputReport().at(0) == 1);
        notifyValuesChanged(group);
    }
};

class DriverTest : public ::testing::Test {
protected:
    // Declared first so that it is destroyed last: the device is built on it, and the driver goes
    // before the device.
    boost::asio::io_context io;
    boost::shared_ptr<FakeDevice> device = boost::make_shared<FakeDevice>(io);
    RecordingDriver driver;
};

TEST_F(DriverTest, UnbindingANeverBoundDriverOnlyCallsDetaching) {
    driver.setDevice(boost::shared_ptr<hid::Device>());
    // The detach hook runs on any unbinding, bound or not, so an override must cope with having no
    // device.
    EXPECT_EQ(std::vector<std::string>{"detaching"}, driver.calls);
    EXPECT_FALSE(driver.device());
    EXPECT_FALSE(driver.controlGroup(1));
}

TEST_F(DriverTest, BindingCreatesGroupsThenAttachesOnceAndDeliversReports) {
    driver.groupsToCreate = 2;
    driver.setDevice(device);
    EXPECT_EQ((std::vector<std::string>{"create", "attached"}), driver.calls);
    EXPECT_EQ(device, driver.device());
    EXPECT_TRUE(driver.controlGroup(1));
    EXPECT_TRUE(driver.controlGroup(2));
    EXPECT_FALSE(driver.controlGroup(3));

    device->deliver({1});
    EXPECT_EQ("report", driver.calls.back());
    EXPECT_TRUE(driver.controlGroup(1)->getValue<bool>(0));
}

TEST_F(DriverTest, RebindingDropsEarlierGroupsButObserversKeepTheirCopy) {
    driver.setDevice(device);
    boost::shared_ptr<ControlGroup> old = driver.controlGroup(1);
    driver.setDevice(boost::shared_ptr<hid::Device>());
    // Groups are dropped on the next binding, not on unbinding, so observers can still read the
    // last values in between.
    EXPECT_EQ(old, driver.controlGroup(1)) << "groups stay registered after unbinding";
    driver.setDevice(device);
    ASSERT_TRUE(driver.controlGroup(1));
    EXPECT_NE(old, driver.controlGroup(1));
    device->deliver({1});
    // Both groups have id 1, but the report reaches just the newly registered one.
    EXPECT_FALSE(old->getValue<bool>(0)) << "the dropped group is no longer updated";
    EXPECT_TRUE(driver.controlGroup(1)->getValue<bool>(0));
}

TEST_F(DriverTest, AfterUnbindingReportsNoLongerArriveButTheDeviceIsStillNamed) {
    driver.setDevice(device);
    driver.setDevice(boost::shared_ptr<hid::Device>());
    driver.calls.clear();
    device->deliver({1});
    EXPECT_TRUE(driver.calls.empty());
    // The fixture still owns the device, so the driver's weak reference can be locked even though
    // no reports arrive any more.
    EXPECT_EQ(device, driver.device()) << "the weak reference is kept while the device lives";
}

TEST_F(DriverTest, BoundDeviceNamesTheDeviceFromItsBindingToItsUnbindingOnly) {
    // inDetaching starts out non-empty on purpose: finding it empty later proves that the detach
    // hook ran and saw no bound device.
    boost::shared_ptr<hid::Device> inAttached, inDetaching = device;
    struct HookDriver : RecordingDriver {
        boost::shared_ptr<hid::Device>* attached;
        boost::shared_ptr<hid::Device>* detaching;
        void handleDeviceAttached() override { *attached = boundDeviceUnderLock(); }
        void handleDeviceDetaching() override { *detaching = boundDeviceUnderLock(); }
    } hooks;
    // The hooks write through these pointers without a check, so both must be set before the first
    // setDevice.
    hooks.attached = &inAttached;
    hooks.detaching = &inDetaching;
    EXPECT_FALSE(hooks.boundDevice()) << "never bound";
    hooks.setDevice(device);
    EXPECT_EQ(device, hooks.boundDevice());
    EXPECT_EQ(device, inAttached) << "bound when the attach hook runs";
    hooks.setDevice(boost::shared_ptr<hid::Device>());
    EXPECT_FALSE(hooks.boundDevice()) << "unbound, although the device lives";
    EXPECT_FALSE(inDetaching) << "already unbound when the detach hook runs";
    EXPECT_EQ(device, hooks.device()) << "device() goes on naming it";

    boost::shared_ptr<FakeDevice> other = boost::make_shared<FakeDevice>(io);
    hooks.setDevice(device);
    hooks.setDevice(other);
    EXPECT_EQ(other, hooks.boundDevice()) << "binding again replaces the bound device";
    other.reset();
    // The attach hook stored the second device here when it was bound. Both owners must let go
    // before the device object is destroyed.
    inAttached.reset();
    EXPECT_FALSE(hooks.boundDevice()) << "the bound device object is gone";
}

TEST_F(DriverTest, DeviceDestroyedWhileBoundDisappearsFromTheDriver) {
    driver.setDevice(device);
    // This is the last owning reference, so the device dies here although the driver is still
    // bound to it.
    device.reset();
    EXPECT_FALSE(driver.device());
}

TEST_F(DriverTest, DriverDestroyedWhileBoundIsNoLongerCalled) {
    {
        RecordingDriver shortLived;
        shortLived.setDevice(device);
        EXPECT_EQ(1u, device->inputReportReceived.num_slots());
    }
    // Destroying the driver must also remove its slot, or the next report would call into a dead
    // object.
    EXPECT_EQ(0u, device->inputReportReceived.num_slots());
    device->deliver({1}); // must not reach the destroyed driver
}

TEST_F(DriverTest, NotifyEmitsTheGroupsOwnSetToEveryObserverOnlyWhenNotEmpty) {
    driver.setDevice(device);
    std::vector<ChangeSet const*> seen;
    // The keys are copied during the call because the pointers in seen refer to the group's live
    // set, which later changes would alter.
    std::vector<std::vector<ControlKey>> keys;
    for (int i = 0; i < 2; ++i)
        driver.valuesChanged.connect([&](hid::Driver const& d, ChangeSet const& set) {
            EXPECT_EQ(&driver, &d);
            seen.push_back(&set);
            keys.emplace_back(set.begin(), set.end());
        });
    boost::shared_ptr<ControlGroup> group = driver.controlGroup(1);
    // The new group has no changes, so notifying returns false and reaches no observer.
    EXPECT_FALSE(driver.notifyValuesChanged(group));
    EXPECT_TRUE(seen.empty());

    group->trigger(1);
    group->setValue<bool>(0, true);
    EXPECT_TRUE(driver.notifyValuesChanged(group));
    ASSERT_EQ(2u, seen.size());
    // Equal addresses show that observers get the group's own set by reference, without a copy. A
    // slot that needs the keys later has to copy them.
    EXPECT_EQ(&group->changes(), seen[0]);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ((std::vector<ControlKey>{{1, 0}, {1, 1}}), keys[0]);
    EXPECT_FALSE(group->changes().empty()) << "notifying does not clear the set";
}

TEST_F(DriverTest, GroupRegisteredAgainUnderItsIdReplacesTheFirst) {
    driver.setDevice(device);
    boost::shared_ptr<ControlGroup> second = boost::make_shared<ControlGroup>(1, 4);
    driver.addControlGroup(second);
    EXPECT_EQ(second, driver.controlGroup(1));
    // A different object with the same id 1 is enough to remove the registered group.
    driver.removeControlGroup(boost::make_shared<ControlGroup>(1, 1));
    EXPECT_FALSE(driver.controlGroup(1)) << "removal goes by id, whichever object is held";
}

TEST_F(DriverTest, DefaultNamesOfADriverThatOverridesNothing) {
    EXPECT_EQ("<default>", driver.controlGroupName(ControlKey(0, 0)));
    EXPECT_EQ("<undefined>", driver.controlName(ControlKey(5, 9)));
}

// A report is being dispatched (shared hold) on one thread while another
// thread binds (upgradeable hold waiting for exclusive). The dispatching
// thread's nested shared hold in device() must still be granted.
TEST_F(DriverTest, NestedSharedHoldIsGrantedWhileAnotherThreadWaitsToUpgrade) {
    driver.setDevice(device);
    boost::shared_ptr<FakeDevice> other = boost::make_shared<FakeDevice>(io);
    std::promise<void> inside;
    std::atomic<bool> binderStarted{false};
    std::thread binder;
    bool once = false;
    // Runs on the thread that dispatches the report. The flag keeps a second report from starting
    // another binder, since assigning over a joinable thread would end the process.
    driver.duringReport = [&] {
        if (once)
            return;
        once = true;
        binder = std::thread([&] {
            binderStarted = true;
            driver.setDevice(other);
        });
        // Waits until the binder thread really runs, so that the pause below is not spent on
        // thread start-up.
        while (!binderStarted)
            std::this_thread::yield();
        // Give the binder time to take its upgradeable hold and block on the upgrade.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    // The report is delivered on its own thread so that this one stays free to notice a deadlock
    // by timeout.
    std::future<void> done = std::async(std::launch::async, [&] { device->deliver({1}); });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "nested shared hold deadlocked against a waiting upgrade";
        // Returning normally would hang: the future's destructor waits for the stuck thread.
        // Ending the process at once is the only way to report the failure.
        std::_Exit(1);
    }
    // Must come before the join. The binder thread is assigned on the dispatching thread, and get
    // makes that assignment visible here and rethrows any exception from it.
    done.get();
    // The binding can finish only after the dispatch has let go, so the bound device is checked
    // after the join.
    binder.join();
    EXPECT_EQ(other, driver.device());
}

TEST_F(DriverTest, BindingAnotherDeviceWithoutUnbindingLeavesTheFirstOneSilent) {
    driver.setDevice(device);
    boost::shared_ptr<FakeDevice> other = boost::make_shared<FakeDevice>(io);
    driver.setDevice(other);
    // Binding a second device disconnects the first by itself; without that, reports of both would
    // reach the handler.
    EXPECT_EQ(0u, device->inputReportReceived.num_slots());
    driver.calls.clear();
    device->deliver({1});
    EXPECT_TRUE(driver.calls.empty());
    other->deliver({1});
    EXPECT_EQ(std::vector<std::string>{"report"}, driver.calls);
}

using DriverDeathTest = DriverTest;

TEST_F(DriverDeathTest, EmptyOrUnknownGroupsAreProgrammingErrors) {
    boost::shared_ptr<ControlGroup> none;
    EXPECT_DEATH(driver.addControlGroup(none), "group != 0.*addControlGroup");
    EXPECT_DEATH(driver.removeControlGroup(none), "group != 0.*removeControlGroup");
    // No device was bound, so the driver has no groups at all and the id 42 cannot be found.
    EXPECT_DEATH(driver.removeControlGroup(boost::make_shared<ControlGroup>(42, 1)),
                 "\\(false\\).*removeControlGroup");
    EXPECT_DEATH(driver.notifyValuesChanged(none), "\\(group\\).*notifyValuesChanged");
}

} // namespace

// Counts heap allocations on the input-report path: a warmed-up control group
// and driver must not allocate per report.
#include "support/AllocationCounter.h"
#include "support/FakeDevice.h"

#include "hid/Driver.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

namespace {

using hid::ControlGroup;

/// Decodes {button, delta} the way a knob driver does: one bool, three
/// floats and a pulse per report.
class KnobLikeDriver : public hid::Driver {
protected:
    // The ids used per report run from 0 to 5: a bool at 0, floats at 1 to 3 and a pulse at 4 or
    // 5. The size of 6 must cover the highest of them.
    void createControlGroups() override { addControlGroup(boost::make_shared<ControlGroup>(0, 6)); }
    void handleInputReportReceived() override {
        boost::shared_ptr<hid::Device> dev = device();
        hid::ByteArray const& report = dev->inputReport();
        boost::shared_ptr<ControlGroup> group = controlGroup(0);
        group->clearChanges();
        group->setValue<bool>(0, report[0] == 1);
        // The cast makes the byte a signed step: 1 adds 1, 0xFF adds -1 and 0x80 adds -128. One
        // pass over the test's four reports therefore moves the sum by 1 - 1 + 3 - 128 = -125.
        _sum += static_cast<signed char>(report[1]);
        group->setValue<float>(1, static_cast<float>(_sum) / 100.0f);
        // The remainder keeps the sign of the sum, so -125 gives -25 and the control gets -0.25.
        group->setValue<float>(2, static_cast<float>(_sum % 100) / 100.0f);
        group->setValue<float>(3, static_cast<float>(-_sum) / 100.0f);
        group->trigger(report[1] < 128 ? 4 : 5);
        notifyValuesChanged(group);
    }

private:
    int _sum = 0;
};

TEST(Allocation, WarmedUpReportPathAllocatesNothing) {
    boost::asio::io_context io;
    boost::shared_ptr<hidtest::FakeDevice> device = boost::make_shared<hidtest::FakeDevice>(io);
    KnobLikeDriver driver;
    driver.setDevice(device);
    long observed = 0;
    driver.valuesChanged.connect(
        [&](hid::Driver const&, hid::ChangeSet const& changes) { observed += changes.size(); });

    hid::ByteArray const reports[] = {{1, 1}, {0, 0xFF}, {1, 3}, {0, 0x80}};
    // One pass over all four reports uses both button states and both pulse controls, so one-time
    // allocations happen before the count is taken.
    for (hid::ByteArray const& r : reports) // warm up
        device->deliver(r);

    long const before = hidtest::allocationCount();
    for (int i = 0; i < 400; ++i)
        device->deliver(reports[i % 4]);
    long const allocations = hidtest::allocationCount() - before;

    EXPECT_EQ(0, allocations) << "allocations per 400 reports";
    // Guards against a zero count that merely means nothing ran. Each of the 404 reports, warm-up
    // included, records at least its pulse.
    EXPECT_GT(observed, 400);
}

TEST(Allocation, ChangeSetInsertsWithinItsCapacityAllocateNothing) {
    hid::ChangeSet set;
    set.reserve(6);
    long const before = hidtest::allocationCount();
    for (int round = 0; round < 100; ++round) {
        set.clear();
        // Eight inserts carry six distinct ids, as 3 and 5 come twice. The unsorted order forces
        // inserts in front of existing keys while the size stays within the reserved 6.
        for (int c : {5, 1, 3, 0, 4, 2, 3, 5})
            set.insert(hid::ControlKey(0, c));
    }
    EXPECT_EQ(0, hidtest::allocationCount() - before);
    EXPECT_EQ(6u, set.size());
}

} // namespace

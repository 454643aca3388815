// The input-report path of a DeviceOSX allocates nothing: IOKit writes into
// the storage reserved at open, and storing the report only sets its length.
#include "StandInFixture.h"

#include "hid/Factory.h"

#include "support/AllocationCounter.h"

#include <boost/scoped_ptr.hpp>

namespace {

using macostest::StandInTest;

class AllocationTest : public StandInTest {};

TEST_F(AllocationTest, ReportsCostNoAllocationInTheCallback) {
    hid::DeviceIDMatcher matcher(0x0C, 0x01);
    matcher.add(0x077D, 0x0410);
    IOHIDDeviceRef const knob = standin::plug(standin::powerMate());
    boost::scoped_ptr<hid::Manager> manager(hid::Factory::instance()->createManager(io, matcher));
    boost::shared_ptr<hid::Device> device;
    // The device arrives here only when drain() runs the announcement, so it is still null right
    // after start().
    manager->deviceChanged.connect([&](hid::Manager&, boost::shared_ptr<hid::Device> const& d,
                                       hid::Manager::ChangeEvent) { device = d; });
    manager->start();
    drain();
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->open());
    long sum = 0;
    // The slot adds up the report sizes, which proves that the reports really reach a listener.
    device->inputReportReceived.connect(
        [&sum](hid::Device const& d) { sum += static_cast<long>(d.inputReport().size()); });

    long before = 0;
    long during = 0;
    // The first hook takes the count as the callback begins and the second adds the difference as
    // it ends, so allocations made by the test itself stay out.
    standin::setReportCallbackHooks([&] { before = hidtest::allocationCount(); },
                                    [&] { during += hidtest::allocationCount() - before; });
    ASSERT_TRUE(standin::sendInputReport(knob, {0, 1})); // warms the signal up
    drain();
    // This discards what the first report cost.
    during = 0;
    for (int i = 0; i < 200; ++i) {
        // The lengths cycle from 1 to 6 (i = 5 gives 6, i = 6 gives 1 again), so growing and
        // shrinking reports are both covered.
        ASSERT_TRUE(standin::sendInputReport(knob, standin::Bytes(1 + i % 6, 0x01)));
        ASSERT_EQ(1, drain());
    }
    // The hooks refer to local variables and must be gone before those are.
    standin::setReportCallbackHooks(nullptr, nullptr);
    EXPECT_EQ(0, during);
    EXPECT_GT(sum, 200);
    device.reset();
    manager->stop();
}

} // namespace

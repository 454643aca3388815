// ManagerOSX with a factory of another backend installed: a device that is
// not a DeviceOSX is a programming error, no device at all is ignored.
#include "StandInFixture.h"

#include "hid/Factory.h"
#include "hid/MacOS/ManagerOSX.h"

#include "support/FakeDevice.h"

#include <gmock/gmock.h>

#include <boost/scoped_ptr.hpp>

namespace {

using macostest::StandInTest;

/// Installed during static initialisation, as a backend's factory is; this
/// program links no FactoryOSX.
class ForeignFactory : public hid::Factory {
public:
    hid::Device* createDevice(boost::asio::io_context& io) const override {
        // The two results the tests need: null, which the manager has to ignore, and a device that
        // is no DeviceOSX, which has to stop the program.
        return makeNothing ? nullptr : new hidtest::FakeDevice(io);
    }
    hid::Manager* createManager(boost::asio::io_context& io,
                                hid::DeviceIDMatcher const& matcher) const override {
        return new hid::ManagerOSX(io, matcher);
    }
    static bool makeNothing;
    static bool const installed;
};

bool ForeignFactory::makeNothing = false;
// Dynamic initialisation runs this before main, so the tests reach this factory through
// Factory::instance().
bool const ForeignFactory::installed = hid::Factory::install(new ForeignFactory);

class ForeignFactoryTest : public StandInTest {
protected:
    ForeignFactoryTest() : matcher(0x0C, 0x01) { matcher.add(0x077D, 0x0410); }
    void TearDown() override {
        // The flag is static and outlives the fixture; left set, it would make the factory return
        // null in the next test too.
        ForeignFactory::makeNothing = false;
        StandInTest::TearDown();
    }
    hid::DeviceIDMatcher matcher;
};

TEST_F(ForeignFactoryTest, NoDeviceFromTheFactoryAddsNothing) {
    ASSERT_TRUE(ForeignFactory::installed);
    ForeignFactory::makeNothing = true;
    boost::scoped_ptr<hid::Manager> manager(hid::Factory::instance()->createManager(io, matcher));
    int changes = 0;
    manager->deviceChanged.connect([&](hid::Manager&, boost::shared_ptr<hid::Device> const&,
                                       hid::Manager::ChangeEvent) { ++changes; });
    manager->start();
    IOHIDDeviceRef const knob = standin::plug(standin::powerMate());
    // One delivered event shows that the arrival reached the manager, so the zero changes below
    // mean it was dropped there and not merely filtered out earlier.
    EXPECT_EQ(1, drain());
    EXPECT_EQ(0, changes);
    standin::unplug(knob);
    drain();
    EXPECT_EQ(0, changes);
}

TEST_F(ForeignFactoryTest, ADeviceOfAnotherBackendStops) {
    // The threadsafe style runs the test again in a fresh process up to the death statement. The
    // manager is started and drained only inside that statement, so the parent process never
    // delivers the arrival.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    boost::scoped_ptr<hid::Manager> manager(hid::Factory::instance()->createManager(io, matcher));
    standin::plug(standin::powerMate());
    EXPECT_DEATH(
        {
            manager->start();
            drain();
        },
        "deviceOSX.*DeviceMatchingCallback");
}

} // namespace

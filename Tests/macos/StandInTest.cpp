// The stand-in catches the faults the backend's tests rely on it to catch.
#include "StandInFixture.h"

#include <gmock/gmock.h>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class StandInSelfTest : public macostest::StandInTest {};

TEST_F(StandInSelfTest, OverReleaseAndUseAfterReleaseAreReported) {
    IOHIDDeviceRef const device = standin::createDevice(standin::powerMate());
    long const live = standin::liveObjects();
    CFRelease(device);
    EXPECT_LT(standin::liveObjects(), live) << "the device and its properties are gone";
    CFRelease(device);
    CFGetTypeID(device);
    std::vector<std::string> const errors = takeErrors();
    ASSERT_EQ(2u, errors.size());
    EXPECT_THAT(errors[0], HasSubstr("CFRelease: IOHIDDevice used after its last release"));
    EXPECT_THAT(errors[1], HasSubstr("CFGetTypeID: IOHIDDevice used after its last release"));
}

TEST_F(StandInSelfTest, AModeWithNothingInItReturnsAtOnce) {
    EXPECT_EQ(kCFRunLoopRunFinished, CFRunLoopRunInMode(CFSTR("nothing here"), 10, true));
}

TEST_F(StandInSelfTest, ARemovedDeviceStaysValidUntilItsRemovalIsDelivered) {
    IOHIDManagerRef const manager = IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone);
    static std::vector<long> counts;
    counts.clear();
    IOHIDManagerRegisterDeviceRemovalCallback(
        manager,
        [](void*, IOReturn, void*, IOHIDDeviceRef device) {
            counts.push_back(CFGetRetainCount(device));
        },
        nullptr);
    IOHIDManagerScheduleWithRunLoop(manager, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    IOHIDDeviceRef const device = standin::plug(standin::mediaKeys());
    ASSERT_EQ(kIOReturnSuccess, IOHIDManagerOpen(manager, kIOHIDOptionsTypeNone));
    standin::unplug(device);
    drain();
    EXPECT_THAT(counts, ElementsAre(1));
    IOHIDManagerClose(manager, kIOHIDOptionsTypeNone);
    CFRelease(manager);
}

} // namespace

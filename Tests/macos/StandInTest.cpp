// The stand-in catches the faults the backend's tests rely on it to catch.
#include "StandInFixture.h"

#include <gmock/gmock.h>

#include <thread>
#include <type_traits>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class StandInSelfTest : public macostest::StandInTest {};

TEST_F(StandInSelfTest, OverReleaseAndUseAfterReleaseAreReported) {
    // createDevice leaves the test with a reference it must release itself, unlike plug, whose
    // devices the world's reset releases.
    IOHIDDeviceRef const device = standin::createDevice(standin::powerMate());
    long const live = standin::liveObjects();
    CFRelease(device);
    EXPECT_LT(standin::liveObjects(), live) << "the device and its properties are gone";
    CFRelease(device);
    CFGetTypeID(device);
    // Taking the errors keeps TearDown from reporting them. That there are exactly two also shows
    // that the first, rightful release is not reported.
    std::vector<std::string> const errors = takeErrors();
    ASSERT_EQ(2u, errors.size());
    EXPECT_THAT(errors[0], HasSubstr("CFRelease: IOHIDDevice used after its last release"));
    EXPECT_THAT(errors[1], HasSubstr("CFGetTypeID: IOHIDDevice used after its last release"));
}

TEST_F(StandInSelfTest, AModeWithNothingInItReturnsAtOnce) {
    // The result tells an empty mode from one that waited: a mode with a source but nothing to do
    // would use up the ten seconds and report a timeout.
    EXPECT_EQ(kCFRunLoopRunFinished, CFRunLoopRunInMode(CFSTR("nothing here"), 10, true));
}

TEST_F(StandInSelfTest, ARemovedDeviceStaysValidUntilItsRemovalIsDelivered) {
    IOHIDManagerRef const manager = IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone);
    // The callback is a plain function pointer, so its lambda can capture nothing and writes to a
    // static instead. That outlives the test body, hence the clearing when the test is repeated in
    // one process.
    static std::vector<long> counts;
    counts.clear();
    IOHIDManagerRegisterDeviceRemovalCallback(
        manager,
        [](void*, IOReturn, void*, IOHIDDeviceRef device) {
            // The count has to be read inside the callback, as the device need not outlive the
            // delivery.
            counts.push_back(CFGetRetainCount(device));
        },
        nullptr);
    IOHIDManagerSetDeviceMatching(manager, nullptr);
    IOHIDManagerScheduleWithRunLoop(manager, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    IOHIDDeviceRef const device = standin::plug(standin::mediaKeys());
    ASSERT_EQ(kIOReturnSuccess, IOHIDManagerOpen(manager, kIOHIDOptionsTypeNone));
    // No slice has run since the device was plugged in, so the removal is still waiting when the
    // drain starts.
    standin::unplug(device);
    drain();
    // One entry means one removal callback, and its value means that one reference still held the
    // device while the callback ran.
    EXPECT_THAT(counts, ElementsAre(1));
    IOHIDManagerClose(manager, kIOHIDOptionsTypeNone);
    CFRelease(manager);
}

TEST_F(StandInSelfTest, ANumberPropertyHoldsItsValueAsItsTypeWould) {
    IOHIDDeviceRef const device =
        standin::createDevice(standin::Properties()
                                  .number("LocationID", 0xFA130000)
                                  .number("Wide", 0xFA130000, kCFNumberSInt64Type)
                                  .number("Int", 7, kCFNumberIntType));
    CFNumberRef const narrow =
        static_cast<CFNumberRef>(IOHIDDeviceGetProperty(device, CFSTR("LocationID")));
    SInt64 value = 0;
    // 0xFA130000 is 4195549184, too large for a signed 32-bit number, so it is stored as
    // -99418112. Reading it as 64 bits extends the sign and does not bring the unsigned value
    // back.
    ASSERT_TRUE(CFNumberGetValue(narrow, kCFNumberSInt64Type, &value));
    EXPECT_EQ(static_cast<SInt32>(0xFA130000), value) << "as IOKit hands a 32-bit property over";
    EXPECT_EQ(kCFNumberSInt32Type, CFNumberGetType(narrow));
    CFNumberRef const wide =
        static_cast<CFNumberRef>(IOHIDDeviceGetProperty(device, CFSTR("Wide")));
    // Stored as 64 bits, the same number stays positive, 4195549184.
    ASSERT_TRUE(CFNumberGetValue(wide, kCFNumberSInt64Type, &value));
    EXPECT_EQ(0xFA130000, value);
    EXPECT_EQ(kCFNumberSInt64Type, CFNumberGetType(wide));
    EXPECT_EQ(kCFNumberSInt32Type, CFNumberGetType(static_cast<CFNumberRef>(
                                       IOHIDDeviceGetProperty(device, CFSTR("Int")))))
        << "the fixed-width type it is stored as";
    // The numbers read above are borrowed from the device, so it may go only after the last of
    // them has been used.
    CFRelease(device);
}

// The SDK's declarations, where code that compiles against the stand-in
// would not compile on a Mac.
static_assert(std::is_enum<CFNumberType>::value && !std::is_convertible<int, CFNumberType>::value,
              "CFNumberType is an enum type: a plain integer does not convert");
// The check is on implicit conversion only: an explicit cast from an integer still compiles.
static_assert(std::is_enum<CFRunLoopRunResult>::value &&
                  !std::is_convertible<int, CFRunLoopRunResult>::value,
              "CFRunLoopRunResult is an enum type");
// Where a 64-bit integer is a plain long, the width is the same but the type is not, and
// overloads, templates and format strings tell them apart. Comparing sizes would not notice.
static_assert(std::is_same<SInt64, long long>::value &&
                  std::is_same<UInt64, unsigned long long>::value,
              "SInt64 and UInt64 are long long, as in MacTypes.h");

TEST_F(StandInSelfTest, ADeviceHasOneOpenFlagWhoeverOpensIt) {
    IOHIDDeviceRef const device = standin::plug(standin::powerMate());
    // Opens do not nest: after two of them the first close already clears the flag, and the second
    // close has nothing left to close. Two users of one device reference therefore have to agree
    // on who closes it.
    EXPECT_EQ(kIOReturnSuccess, IOHIDDeviceOpen(device, kIOHIDOptionsTypeNone));
    EXPECT_EQ(kIOReturnSuccess, IOHIDDeviceOpen(device, kIOHIDOptionsTypeNone));
    EXPECT_EQ(kIOReturnSuccess, IOHIDDeviceClose(device, kIOHIDOptionsTypeNone));
    EXPECT_FALSE(standin::deviceState(device).open) << "one close closes it";
    EXPECT_EQ(kIOReturnNotOpen, IOHIDDeviceClose(device, kIOHIDOptionsTypeNone));
}

/// Records the result each matching callback gets, per device.
std::vector<std::pair<IOHIDDeviceRef, IOReturn>> gMatched;

// The manager is returned even when the open fails, so the open's own result goes out through the
// pointer. Callbacks arrive only once the caller runs the loop, and the caller ends with
// closeAndRelease.
IOHIDManagerRef openManagerOnEveryDevice(IOReturn* result) {
    gMatched.clear();
    IOHIDManagerRef const manager = IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone);
    IOHIDManagerSetDeviceMatching(manager, nullptr);
    // With no captures allowed in a C callback, the records go to the global gMatched, which is
    // why it is cleared before each use.
    IOHIDManagerRegisterDeviceMatchingCallback(
        manager,
        [](void*, IOReturn r, void*, IOHIDDeviceRef device) { gMatched.emplace_back(device, r); },
        nullptr);
    IOHIDManagerScheduleWithRunLoop(manager, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    *result = IOHIDManagerOpen(manager, kIOHIDOptionsTypeNone);
    return manager;
}

// Takes the manager off the loop before closing it, and gives up the reference from
// IOHIDManagerCreate last, since both calls before it still need the manager. The loop and mode
// are those it was scheduled with.
void closeAndRelease(IOHIDManagerRef manager) {
    IOHIDManagerUnscheduleFromRunLoop(manager, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    IOHIDManagerClose(manager, kIOHIDOptionsTypeNone);
    CFRelease(manager);
}

TEST_F(StandInSelfTest, TheManagerOpensEachMatchedDeviceAndReturnsTheFirstFailure) {
    // The second argument to plug is the result that opening this device will give.
    IOHIDDeviceRef const keyboard = standin::plug(standin::mediaKeys(), kIOReturnNotPermitted);
    IOHIDDeviceRef const seized = standin::plug(standin::mediaKeys(), kIOReturnExclusiveAccess);
    IOHIDDeviceRef const knob = standin::plug(standin::powerMate());
    IOReturn result = kIOReturnSuccess;
    IOHIDManagerRef const manager = openManagerOnEveryDevice(&result);
    // The opens give not permitted, exclusive access and success, in the order of plugging. The
    // first failure is what comes back, yet the third device is opened all the same.
    EXPECT_EQ(kIOReturnNotPermitted, result);
    EXPECT_TRUE(standin::managerIsOpen(manager)) << "open all the same";
    EXPECT_FALSE(standin::deviceState(keyboard).open);
    EXPECT_TRUE(standin::deviceState(seized).open)
        << "IOKit marks a seized device open all the same";
    EXPECT_FALSE(standin::sendInputReport(seized, {0x01})) << "but it sends us nothing";
    EXPECT_TRUE(standin::deviceState(knob).open);
    drain();
    // All three are reported as successes although two of the opens failed. For devices already
    // present, the failure shows only in what IOHIDManagerOpen returned, not in the callback.
    EXPECT_EQ(3u, gMatched.size());
    for (std::pair<IOHIDDeviceRef, IOReturn> const& matched : gMatched)
        EXPECT_EQ(kIOReturnSuccess, matched.second) << "devices present at the open";

    // Cleared so that the list below holds just the two devices that arrive while the manager is
    // open.
    gMatched.clear();
    IOHIDDeviceRef const late = standin::plug(standin::mediaKeys(), kIOReturnNotPermitted);
    IOHIDDeviceRef const lateKnob = standin::plug(standin::powerMate("LATE"));
    drain();
    EXPECT_THAT(gMatched, ElementsAre(std::make_pair(late, kIOReturnNotPermitted),
                                      std::make_pair(lateKnob, kIOReturnSuccess)))
        << "a later device's callback gets the manager's open of it";
    EXPECT_TRUE(standin::deviceState(lateKnob).open);
    closeAndRelease(manager);
    EXPECT_FALSE(standin::deviceState(knob).open) << "closing the manager closes its devices";
}

// IOKit files a registration under a hash of {context, callback, ...}: a
// NULL callback, meant to remove it, looks under another hash and misses.
TEST_F(StandInSelfTest, ANullCallbackMissesTheRegistrationItMeansToRemove) {
    IOHIDDeviceRef const device = standin::plug(standin::powerMate());
    // The callback writes down the number its context points to, so the list shows which
    // registrations were called and in what order.
    static std::vector<int> seen;
    seen.clear();
    int first = 1;
    int second = 2;
    // Two separate buffers make it visible which of them a report is written to.
    std::uint8_t firstBuffer[8] = {};
    std::uint8_t secondBuffer[8] = {};
    IOHIDReportCallback const record = [](void* context, IOReturn, void*, IOHIDReportType, uint32_t,
                                          uint8_t*,
                                          CFIndex) { seen.push_back(*static_cast<int*>(context)); };
    IOHIDDeviceScheduleWithRunLoop(device, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    IOHIDDeviceRegisterInputReportCallback(device, firstBuffer, 8, record, &first);
    IOHIDDeviceRegisterInputReportCallback(device, secondBuffer, 8, record, &second);
    ASSERT_EQ(kIOReturnSuccess, IOHIDDeviceOpen(device, kIOHIDOptionsTypeNone));

    // Buffer and context are those of the first registration; only the callback differs, and that
    // is enough to miss it.
    IOHIDDeviceRegisterInputReportCallback(device, firstBuffer, 0, nullptr, &first);
    EXPECT_THAT(standin::deviceState(device).contexts, ElementsAre(&first, &second))
        << "the removal missed";
    EXPECT_EQ(secondBuffer, standin::deviceState(device).buffer)
        << "the buffer of the last registration with a callback stays in use";
    // Callback and context are the same as before, so the list stays at two. The call still has an
    // effect, as it puts firstBuffer back in use in place of secondBuffer.
    IOHIDDeviceRegisterInputReportCallback(device, firstBuffer, 8, record, &first);
    EXPECT_THAT(standin::deviceState(device).contexts, ElementsAre(&first, &second))
        << "registered again, the same callback and context are not added twice";
    EXPECT_EQ(firstBuffer, standin::deviceState(device).buffer) << "but the buffer is the new one";

    // The device has one buffer for all its registrations. Both callbacks run for this report, but
    // its byte lands in firstBuffer only, and the second registration's own buffer stays zero.
    ASSERT_TRUE(standin::sendInputReport(device, {0x07}));
    drain();
    EXPECT_THAT(seen, ElementsAre(1, 2)) << "every registration is called";
    EXPECT_EQ(0x07, firstBuffer[0]);
    EXPECT_EQ(0x00, secondBuffer[0]);
    // The device outlives this function and still holds pointers to the local buffers and
    // contexts, so it is unscheduled and closed before they go out of scope.
    IOHIDDeviceUnscheduleFromRunLoop(device, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    IOHIDDeviceClose(device, kIOHIDOptionsTypeNone);
    EXPECT_FALSE(standin::sendInputReport(device, {0x08})) << "closed, it calls none of them";
}

// IOKit's unschedule takes the device from wherever it is scheduled, whatever
// loop and mode it names.
TEST_F(StandInSelfTest, UnschedulingTakesADeviceFromWhereverItIsScheduled) {
    IOHIDDeviceRef const device = standin::plug(standin::powerMate());
    IOHIDDeviceScheduleWithRunLoop(device, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    CFRunLoopRef other = nullptr;
    // Each thread has a run loop of its own, so a second thread is a way to get one on which the
    // device was never scheduled.
    std::thread([&other] { other = CFRunLoopGetCurrent(); }).join();
    IOHIDDeviceUnscheduleFromRunLoop(device, other, CFSTR("another mode"));
    EXPECT_THAT(standin::deviceState(device).scheduled, ::testing::IsEmpty());
    // Naming the wrong loop and mode is not recorded as misuse either.
    EXPECT_THAT(takeErrors(), ::testing::IsEmpty());
}

// IOKit matches a dictionary's usage page and usage against any one of the
// device's top-level collections, not only its primary one.
TEST_F(StandInSelfTest, TheUsageMatchesAnyOneOfTheDevicesUsagePairs) {
    // The wanted pair {0x0C, 0x01} comes second here, so a match against the first pair alone
    // would miss this device.
    IOHIDDeviceRef const second =
        standin::plug(standin::powerMate("SECOND").usagePairs({{0x01, 0x02}, {0x0C, 0x01}}));
    // Page 0x0C and usage 0x01 are both present, but in different pairs: {0x0C, 0x02} fails on the
    // usage and {0x01, 0x01} on the page. Checking each key by itself would wrongly accept this
    // device.
    standin::plug(standin::powerMate("SPLIT").usagePairs({{0x0C, 0x02}, {0x01, 0x01}}));
    IOHIDManagerRef const manager = IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone);
    // These callbacks make the dictionary retain its keys and values, so the test can release both
    // numbers as soon as they are set.
    CFMutableDictionaryRef const matching = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    int const page = 0x0C;
    int const usage = 0x01;
    CFNumberRef const pageNumber = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &page);
    CFNumberRef const usageNumber = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &usage);
    CFDictionarySetValue(matching, CFSTR("DeviceUsagePage"), pageNumber);
    CFDictionarySetValue(matching, CFSTR("DeviceUsage"), usageNumber);
    CFRelease(pageNumber);
    CFRelease(usageNumber);
    gMatched.clear();
    IOHIDManagerSetDeviceMatching(manager, matching);
    CFRelease(matching);
    IOHIDManagerRegisterDeviceMatchingCallback(
        manager,
        [](void*, IOReturn r, void*, IOHIDDeviceRef device) { gMatched.emplace_back(device, r); },
        nullptr);
    // The manager is never opened in this test: setting the matching and scheduling are enough for
    // the callbacks to come.
    IOHIDManagerScheduleWithRunLoop(manager, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    drain();
    EXPECT_THAT(gMatched, ElementsAre(std::make_pair(second, kIOReturnSuccess)))
        << "the page and the usage of one pair, not of two";
    closeAndRelease(manager);
}

/// A manager of every device, its matching callbacks counted in gMatched,
/// scheduled and opened.
void startEveryDevice(IOHIDManagerRef manager) {
    // Unlike openManagerOnEveryDevice, this takes an existing manager, so that a test can start
    // the same one twice. Clearing gMatched is left to the caller.
    IOHIDManagerSetDeviceMatching(manager, nullptr);
    IOHIDManagerRegisterDeviceMatchingCallback(
        manager,
        [](void*, IOReturn r, void*, IOHIDDeviceRef device) { gMatched.emplace_back(device, r); },
        nullptr);
    IOHIDManagerScheduleWithRunLoop(manager, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    IOHIDManagerOpen(manager, kIOHIDOptionsTypeNone);
}

// IOKit enumerates when the matching is set and reports that first
// enumeration from a run-loop source of the manager's, which unscheduling
// frees; the device set stays, so what is found later is no first
// enumeration: started again, the manager reports none of the devices there.
TEST_F(StandInSelfTest, AManagerStartedAgainReportsNoneOfTheDevicesAlreadyThere) {
    IOHIDDeviceRef const knob = standin::plug(standin::powerMate());
    IOHIDManagerRef const manager = IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone);
    gMatched.clear();
    startEveryDevice(manager);
    drain();
    EXPECT_THAT(gMatched, ElementsAre(std::make_pair(knob, kIOReturnSuccess)));
    // The manager is stopped but not released: the second start has to meet the device set it kept
    // from the first.
    IOHIDManagerUnscheduleFromRunLoop(manager, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    IOHIDManagerClose(manager, kIOHIDOptionsTypeNone);

    gMatched.clear();
    startEveryDevice(manager);
    // Zero sources handled shows that no enumeration was even waiting, which an empty gMatched
    // alone would not prove.
    EXPECT_EQ(0, drain());
    EXPECT_THAT(gMatched, ::testing::IsEmpty()) << "the knob is there, and not reported";
    EXPECT_TRUE(standin::deviceState(knob).open) << "though the open manager opened it";
    // This arrival shows that the restarted manager does deliver callbacks, so the silence about
    // the knob is not that of a manager that has stopped working.
    IOHIDDeviceRef const late = standin::plug(standin::powerMate("LATE"));
    drain();
    EXPECT_THAT(gMatched, ElementsAre(std::make_pair(late, kIOReturnSuccess)))
        << "later arrivals are";
    closeAndRelease(manager);
}

TEST_F(StandInSelfTest, AManagerUnscheduledBeforeItsFirstEnumerationIsDeliveredNeverReportsIt) {
    standin::plug(standin::powerMate());
    IOHIDManagerRef const manager = IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone);
    gMatched.clear();
    startEveryDevice(manager);
    // Nothing has run the loop since the start, so the first enumeration is still waiting and is
    // lost here. Scheduling again does not bring it back, so code that needs the devices already
    // present has to run the loop before it unschedules.
    IOHIDManagerUnscheduleFromRunLoop(manager, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    IOHIDManagerScheduleWithRunLoop(manager, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    EXPECT_EQ(0, drain());
    EXPECT_THAT(gMatched, ::testing::IsEmpty());
    closeAndRelease(manager);
}

} // namespace

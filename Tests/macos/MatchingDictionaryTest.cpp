// hid::createDeviceMatchingDictionary: its three shapes and its three failures.
#include "StandInFixture.h"

#include "hid/MacOS/MatchingDictionary.h"
#include "support/OutputCapture.h"

#include <functional>

namespace {

using hidtest::OutputCapture;
using macostest::StandInTest;

class MatchingDictionaryTest : public StandInTest {};

// Each expected failure text is this signature, then ": " and the message, compared in full, so a
// change to the function's name or parameter types has to be repeated here.
char const kSignature[] =
    "CFMutableDictionaryRef hid::createDeviceMatchingDictionary(hid::uint32_t, hid::uint32_t)";

/// The value under `key` as an int, or -1 when there is none.
long long valueOf(CFDictionaryRef dictionary, char const* key) {
    // The value is borrowed from the dictionary, so nothing is released here.
    CFTypeRef const value = CFDictionaryGetValue(dictionary, StandInCFStringMakeConstant(key));
    if (!value)
        return -1;
    EXPECT_EQ(CFNumberGetTypeID(), CFGetTypeID(value));
    // The function creates each number and the dictionary retains it. A count of 1 shows that the
    // creating reference was given up; a leaked one would make it 2.
    EXPECT_EQ(1, standin::retainCount(value)) << key << ": held by the dictionary alone";
    int number = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &number));
    return number;
}

struct ShapeCase {
    hid::uint32_t usagePage;
    hid::uint32_t usage;
    // The marker is what valueOf returns for a missing key. The numbers in the table are never
    // negative, so the two cannot be confused.
    long long expectedPage; // -1: absent
    long long expectedUsage;
};

TEST_F(MatchingDictionaryTest, HasTheUsagePageAndUsageThatAreNotZero) {
    ShapeCase const cases[] = {
        {0, 0, -1, -1},      // matches every device
        {0, 1, -1, -1},      // no usage without a usage page
        {0x0C, 0, 0x0C, -1}, // the whole consumer page
        {0x0C, 1, 0x0C, 1},  // consumer control, as the tool asks
        {0xFF00, 0xFFFF, 0xFF00, 0xFFFF},
    };
    for (ShapeCase const& c : cases) {
        OutputCapture err(OutputCapture::StandardError);
        CFMutableDictionaryRef const dictionary =
            hid::createDeviceMatchingDictionary(c.usagePage, c.usage);
        ASSERT_NE(nullptr, dictionary);
        EXPECT_EQ(1, standin::retainCount(dictionary)) << "owned by the caller";
        // Each comparison adds 0 or 1: {0x0C, 0} gives 1 + 0 = 1 entry and {0, 1} gives none. The
        // count also catches a stray key that the two lookups below would not ask for.
        EXPECT_EQ((c.expectedPage >= 0) + (c.expectedUsage >= 0), CFDictionaryGetCount(dictionary));
        EXPECT_EQ(c.expectedPage, valueOf(dictionary, "DeviceUsagePage"));
        EXPECT_EQ(c.expectedUsage, valueOf(dictionary, "DeviceUsage"));
        CFRelease(dictionary);
        EXPECT_EQ("", err.take());
    }
}

struct FailureCase {
    char const* failing;
    // The number of calls to the failing function that still succeed first: with 1, the usage
    // page's number is made and the usage's is not.
    int skip;
    bool dictionary;
    long long expectedPage;
    char const* message;
};

TEST_F(MatchingDictionaryTest, EachFailurePrintsItsMessageAndReturnsWhatWasBuilt) {
    FailureCase const cases[] = {
        {"CFDictionaryCreateMutable", 0, false, -1, "CFDictionaryCreateMutable failed."},
        {"CFNumberCreate", 0, true, -1, "CFNumberCreate(usage page) failed."},
        {"CFNumberCreate", 1, true, 0x0C, "CFNumberCreate(usage) failed."},
    };
    for (FailureCase const& c : cases) {
        standin::failCall(c.failing, c.skip);
        OutputCapture err(OutputCapture::StandardError);
        CFMutableDictionaryRef const dictionary = hid::createDeviceMatchingDictionary(0x0C, 1);
        EXPECT_EQ(std::string(kSignature) + ": " + c.message, err.take())
            << "one message, without a line end";
        // Only a failed dictionary gives null. When a number fails, the caller still gets the
        // dictionary and has to release it.
        ASSERT_EQ(c.dictionary, dictionary != nullptr) << c.message;
        if (dictionary) {
            EXPECT_EQ(c.expectedPage, valueOf(dictionary, "DeviceUsagePage"));
            // The usage is absent in both cases with a dictionary: a failed page ends the building
            // before it, and in the other case its own number failed.
            EXPECT_EQ(-1, valueOf(dictionary, "DeviceUsage"));
            CFRelease(dictionary);
        }
    }
}

} // namespace

// The property readers and the CFString conversions, through the stand-in.
#include "StandInFixture.h"

#include "hid/MacOS/DeviceProperties.h"
#include "hid/MacOS/StringConversion.h"

#include <functional>

namespace {

using macostest::StandInTest;
using standin::Properties;

// Checks how numbers and text are read from HID device properties and how strings convert between
// std::string and CFString. A table case changes one property of a PowerMate; readFrom() then
// makes a device from the set, runs the reader on it and releases it. A value that is missing, of
// the wrong type or out of range must come back as zero or as an empty string. The last tests call
// the conversions directly and release the strings they create.
struct StringCase {
    char const* name;
    std::function<void(Properties&)> set;
    std::string expected;
};

class DevicePropertiesTest : public StandInTest {
protected:
    /// Reads through `read` the property of a device made from `properties`.
    template <typename Result>
    Result readFrom(Properties const& properties,
                    std::function<Result(IOHIDDeviceRef)> const& read) {
        // This device belongs to the caller, so it is released below. The value is taken out first
        // and does not depend on the device afterwards.
        IOHIDDeviceRef const device = standin::createDevice(properties);
        Result const value = read(device);
        CFRelease(device);
        return value;
    }

    /// Sets each case on a PowerMate's properties and reads it back with `read`.
    template <std::size_t N>
    void expectEach(StringCase const (&cases)[N], std::string (*read)(IOHIDDeviceRef)) {
        for (StringCase const& c : cases) {
            // Built anew for each case, so a property removed or replaced by one case does not
            // affect the next.
            Properties properties = standin::powerMate();
            c.set(properties);
            // The result type is spelled out because it cannot be deduced from a plain function
            // pointer passed as a std::function.
            EXPECT_EQ(c.expected, readFrom<std::string>(properties, read)) << c.name;
        }
    }
};

// `set` changes the property set before the device is made. `expected` is 16 bits wide and
// unsigned, like the ids being read.
struct NumberCase {
    char const* name;
    std::function<void(Properties&)> set;
    unsigned short expected;
};

TEST_F(DevicePropertiesTest, NumericPropertiesReadAsTheirValueOrZero) {
    // Values that do not fit give 0, not a near match. 0x1077D cut to 16 bits would be 0x077D, a
    // real vendor id; 2.5 must not become 2; and the text "1917" is not parsed, although 1917 is
    // 0x077D. Numbers that fit are accepted whatever integer type they are stored in.
    NumberCase const cases[] = {
        {"PowerMate vendor", [](Properties& s) { s.number("VendorID", 0x077D); }, 0x077D},
        {"vendor from 0x8000 up", [](Properties& s) { s.number("VendorID", 0x8086); }, 0x8086},
        {"smallest past signed 16 bits",
         [](Properties& s) { s.number("VendorID", 0x8000, kCFNumberSInt64Type); }, 0x8000},
        {"largest 16-bit", [](Properties& s) { s.number("VendorID", 0xFFFF); }, 0xFFFF},
        {"zero", [](Properties& s) { s.number("VendorID", 0); }, 0},
        {"past 16 bits is not truncated", [](Properties& s) { s.number("VendorID", 0x1077D); }, 0},
        {"negative", [](Properties& s) { s.number("VendorID", -1); }, 0},
        {"stored as signed 16 bits",
         [](Properties& s) { s.number("VendorID", 42, kCFNumberSInt16Type); }, 42},
        {"fractional", [](Properties& s) { s.real("VendorID", 2.5); }, 0},
        {"a string", [](Properties& s) { s.string("VendorID", "1917"); }, 0},
        {"a dictionary", [](Properties& s) { s.dictionary("VendorID"); }, 0},
        {"missing", [](Properties& s) { s.remove("VendorID"); }, 0},
    };
    for (NumberCase const& c : cases) {
        Properties properties = standin::powerMate();
        c.set(properties);
        EXPECT_EQ(c.expected, readFrom<unsigned short>(properties, hid::getVendorID)) << c.name;
    }
}

TEST_F(DevicePropertiesTest, EachNumericReaderUsesItsKey) {
    // Three different values in an otherwise empty set, so a reader that used another reader's key
    // would return the wrong number.
    Properties properties;
    properties.number("VendorID", 1).number("ProductID", 2).number("MaxInputReportSize", 3);
    EXPECT_EQ(1, readFrom<unsigned short>(properties, hid::getVendorID));
    EXPECT_EQ(2, readFrom<unsigned short>(properties, hid::getProductID));
    EXPECT_EQ(3, readFrom<unsigned short>(properties, hid::getMaxInputReportSize));
    EXPECT_EQ(0x8086, (readFrom<unsigned short>(
                          Properties().number("Custom", 0x8086), [](IOHIDDeviceRef d) {
                              // Calls the template with a key that has no named reader, and with a
                              // value past 32767 to show that the unsigned range holds here too.
                              return hid::getProperty<unsigned short>(d, CFSTR("Custom"));
                          })));
}

std::string longText() {
    std::string text;
    // One round is 18 bytes in UTF-8 but 11 units in UTF-16, so the text has 90000 bytes against a
    // CFString length of 55000. A buffer sized by that length would be too small.
    for (int i = 0; i < 5000; ++i)
        text += "Knöb ノブ 🎛 "; // one-, two-, three- and four-byte sequences
    return text;
}

TEST_F(DevicePropertiesTest, StringPropertiesComeBackAsUtf8OrEmpty) {
    std::string const utf8 = "Grïffin — ノブ 🎛";
    // A number under a text key gives an empty string and is not turned into "1040". A missing
    // product and an empty one therefore read the same.
    StringCase const cases[] = {
        {"ASCII", [](Properties& s) { s.string("Product", "Griffin PowerMate"); },
         "Griffin PowerMate"},
        {"beyond ASCII", [&](Properties& s) { s.string("Product", utf8); }, utf8},
        {"long", [](Properties& s) { s.string("Product", longText()); }, longText()},
        {"empty", [](Properties& s) { s.string("Product", ""); }, ""},
        {"a number", [](Properties& s) { s.number("Product", 1040); }, ""},
        {"a dictionary", [](Properties& s) { s.dictionary("Product"); }, ""},
        {"missing", [](Properties& s) { s.remove("Product"); }, ""},
    };
    expectEach(cases, hid::getProduct);
}

TEST_F(DevicePropertiesTest, TheLocationIDReadsAsEightHexDigitsOrEmpty) {
    // Zero is a valid location and reads as "0x00000000", while an unreadable one gives an empty
    // string. A negative number is accepted only as SInt32, where it stands for an id with its top
    // bit set: -1 reads as 0xffffffff there but is refused as SInt16 or SInt64.
    StringCase const cases[] = {
        {"Intel Mac port", [](Properties& s) { s.number("LocationID", 0x14200000); }, "0x14200000"},
        {"Apple silicon bus 0", [](Properties& s) { s.number("LocationID", 0x00100000); },
         "0x00100000"},
        {"zero", [](Properties& s) { s.number("LocationID", 0); }, "0x00000000"},
        {"from 0x80000000 up, negative as IOKit's SInt32",
         [](Properties& s) { s.number("LocationID", 0xFA130000); }, "0xfa130000"},
        {"largest, -1 as SInt32", [](Properties& s) { s.number("LocationID", -1); }, "0xffffffff"},
        {"largest as SInt64",
         [](Properties& s) { s.number("LocationID", 0xFFFFFFFF, kCFNumberSInt64Type); },
         "0xffffffff"},
        {"past 32 bits",
         [](Properties& s) { s.number("LocationID", 0x100000000, kCFNumberSInt64Type); }, ""},
        {"negative as SInt64",
         [](Properties& s) { s.number("LocationID", -1, kCFNumberSInt64Type); }, ""},
        {"negative as SInt16",
         [](Properties& s) { s.number("LocationID", -1, kCFNumberSInt16Type); }, ""},
        {"fractional", [](Properties& s) { s.real("LocationID", 2.5); }, ""},
        {"a string", [](Properties& s) { s.string("LocationID", "0x14200000"); }, ""},
        {"a dictionary", [](Properties& s) { s.dictionary("LocationID"); }, ""},
        {"missing", [](Properties& s) { s.remove("LocationID"); }, ""},
    };
    expectEach(cases, hid::getLocationID);
}

TEST_F(DevicePropertiesTest, EachStringReaderUsesItsKey) {
    // One letter per property, so a swapped key shows up at once in the comparison.
    Properties properties;
    properties.string("Manufacturer", "m").string("Product", "p").string("SerialNumber", "s");
    EXPECT_EQ("m", readFrom<std::string>(properties, hid::getManufacturer));
    EXPECT_EQ("p", readFrom<std::string>(properties, hid::getProduct));
    EXPECT_EQ("s", readFrom<std::string>(properties, hid::getSerialNumber));
}

TEST_F(DevicePropertiesTest, CFStringsRoundTripWhateverTheirLength) {
    // Ranges from a single ASCII byte to the 90000-byte text, with characters of two, three and
    // four bytes in between.
    std::string const texts[] = {"a", "runloop_PM-0001", "Grïffin", "ノブ", "🎛🎛", longText()};
    for (std::string const& text : texts) {
        CFStringRef const string = hid::createCFString(text);
        ASSERT_NE(nullptr, string) << text;
        EXPECT_EQ(1, standin::retainCount(string)) << "a new string, owned by the caller";
        EXPECT_EQ(text, hid::toStdString(string));
        // Reads the string a second way, so that errors in the two conversions that cancel each
        // other out do not go unnoticed.
        EXPECT_EQ(text, standin::text(string));
        CFRelease(string);
    }
    // CFStringGetLength counts UTF-16 units; the conversion must not trust it
    // as a byte count.
    CFStringRef const emoji = hid::createCFString("🎛");
    // One character takes two UTF-16 units but four bytes in UTF-8, so a conversion that made room
    // for two bytes would lose half of it.
    EXPECT_EQ(2, CFStringGetLength(emoji));
    EXPECT_EQ(std::string("🎛").size(), hid::toStdString(emoji).size());
    CFRelease(emoji);
}

TEST_F(DevicePropertiesTest, TheEmptyStringIsTheConstantEmptyCFString) {
    // Counted before the conversion, so that even an object whose pointer is not returned would be
    // noticed.
    long const live = standin::liveObjects();
    CFStringRef const empty = hid::createCFString("");
    EXPECT_EQ(CFSTR(""), empty);
    EXPECT_EQ(live, standin::liveObjects()) << "no new object for an empty string";
    EXPECT_EQ("", hid::toStdString(empty));
    CFRelease(empty); // the caller's release leaves the constant alone
    EXPECT_EQ(0, CFStringGetLength(CFSTR("")));
}

TEST_F(DevicePropertiesTest, BytesThatAreNotUtf8MakeNoString) {
    // The byte 0xff does not occur in UTF-8 at all. The result is null, so there is nothing to
    // release, and callers have to check for it.
    EXPECT_EQ(nullptr, hid::createCFString("\xff\xfe"));
    // The lead byte 0xe3 announces three bytes, but only one more follows. The valid text before
    // it does not save the string: no shortened version is made.
    EXPECT_EQ(nullptr, hid::createCFString("cut \xe3\x83"));
}

} // namespace

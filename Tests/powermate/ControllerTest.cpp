// The PowerMate driver on the test backend: decoding of input reports into the
// six controls, the LED report and the rotation reset.
#include "support/FakeDevice.h"

#include "driver/PowerMateController.h"
#include "driver/RotationAccumulator.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using powermate::Controller;

/// Each emission of valuesChanged as text, keys in the order received:
/// "0=true 1=0.05 4=pulse" (group 0 implied; any other group is spelt out).
class Emissions {
public:
    explicit Emissions(Controller& controller) {
        controller.valuesChanged.connect([this](hid::Driver const& d, hid::ChangeSet const& set) {
            std::ostringstream out;
            char const* separator = "";
            for (hid::ControlKey const& key : set) {
                out << separator;
                separator = " ";
                if (key.first != 0)
                    out << key.first << '.';
                boost::shared_ptr<hid::ControlGroup> g = d.controlGroup(key.first);
                out << key.second << '=';
                switch (g->valueType(key.second)) {
                case hid::control::kBoolType:
                    out << (g->getValue<bool>(key.second) ? "true" : "false");
                    break;
                case hid::control::kFloatType:
                    out << g->getValue<float>(key.second);
                    break;
                default:
                    out << "pulse";
                }
            }
            _texts.push_back(out.str());
        });
    }
    /// The emissions since the last call.
    std::vector<std::string> take() {
        std::vector<std::string> texts;
        texts.swap(_texts);
        return texts;
    }

private:
    std::vector<std::string> _texts;
};

struct Bound {
    Bound() : device(boost::make_shared<hidtest::FakeDevice>(io)), emissions(controller) {
        device->open();
        controller.setDevice(device);
    }
    float value(int control) { return controller.controlGroup(0)->getValue<float>(control); }

    boost::asio::io_context io;
    boost::shared_ptr<hidtest::FakeDevice> device;
    Controller controller;
    Emissions emissions;
};

using Strings = std::vector<std::string>;

struct ReportCase {
    char const* name;
    std::vector<hid::ByteArray> setup; // delivered first, emissions ignored
    hid::ByteArray report;
    Strings expected; // emissions of `report`: none, or one
};

void PrintTo(ReportCase const& c, std::ostream* os) {
    *os << c.name;
}

class Decoding : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Decoding, EmitsTheChangedControls) {
    ReportCase const& c = GetParam();
    Bound b;
    for (hid::ByteArray const& r : c.setup)
        b.device->deliver(r);
    b.emissions.take();
    b.device->deliver(c.report);
    EXPECT_EQ(c.expected, b.emissions.take());
}

// Rotation values are the step counts divided by 100 in single precision.
INSTANTIATE_TEST_SUITE_P(
    Reports, Decoding,
    ::testing::Values(
        ReportCase{"FirstReportAfterAttachWithNothingSet", {}, {0, 0}, {}},
        ReportCase{"PressOnly", {}, {1, 0}, {"0=true"}},
        ReportCase{"ButtonByteTwoIsReleased", {{1, 0}}, {2, 0}, {"0=false"}},
        ReportCase{"ButtonByteTwoFromFreshChangesNothing", {}, {2, 0}, {}},
        ReportCase{"FiveStepsClockwise", {}, {0, 5}, {"1=0.05 2=0.05 3=0.05 4=pulse"}},
        ReportCase{"OneStepCounterClockwise", {}, {0, 0xFF}, {"1=-0.01 2=-0.01 3=0.99 5=pulse"}},
        ReportCase{"Byte0x80IsMinus128", {}, {0, 0x80}, {"1=-1.28 2=-1 3=0.99 5=pulse"}},
        // 0 + 127 leaves the cyclic range at once and wraps to 0, which is not a
        // change from the empty control.
        ReportCase{"Byte0x7FIsPlus127", {}, {0, 0x7F}, {"1=1.27 2=1 4=pulse"}},
        ReportCase{"BoundedAtTopStaysAndStillPulses", {{0, 100}}, {0, 3}, {"1=1.03 3=0 4=pulse"}},
        ReportCase{"BoundedAtBottomStaysAndStillPulses",
                   {{0, 0x9C}}, // -100
                   {0, 0xFF},
                   {"1=-1.01 3=0.98 5=pulse"}},
        ReportCase{"CyclicNinetyNinePlusOneIsHundred", {{0, 99}}, {0, 1}, {"1=1 2=1 3=1 4=pulse"}},
        ReportCase{"CyclicHundredPlusOneIsZero", {{0, 100}}, {0, 1}, {"1=1.01 3=0 4=pulse"}},
        ReportCase{"CyclicZeroMinusOneIsNinetyNine",
                   {{0, 1}, {0, 0xFF}},
                   {0, 0xFF},
                   {"1=-0.01 2=-0.01 3=0.99 5=pulse"}},
        ReportCase{"CyclicOvershootIsNotCarried", {{0, 95}}, {0, 10}, {"1=1.05 2=1 3=0 4=pulse"}},
        ReportCase{"CyclicUndershootIsNotCarried",
                   {{0, 3}},
                   {0, 0xF6}, // -10
                   {"1=-0.07 2=-0.07 3=0.99 5=pulse"}},
        ReportCase{"PressAndTurnTogether", {}, {1, 2}, {"0=true 1=0.02 2=0.02 3=0.02 4=pulse"}},
        ReportCase{"RepeatedStateEmitsNothing", {{1, 0}}, {1, 0}, {}},
        ReportCase{
            "BytesAfterTheSecondAreIgnored", {}, {0, 1, 0xFF, 7}, {"1=0.01 2=0.01 3=0.01 4=pulse"}},
        ReportCase{"OneByteReportHasNoRotation", {}, {1}, {"0=true"}},
        ReportCase{"EmptyReportReadsAsReleasedAndStill", {{1, 0}}, {}, {"0=false"}}),
    [](::testing::TestParamInfo<ReportCase> const& info) { return std::string(info.param.name); });

TEST(Controller, FirstReportAfterAttachLeavesEveryControlNull) {
    Bound b;
    b.device->deliver({0, 0});
    boost::shared_ptr<hid::ControlGroup> group = b.controller.controlGroup(0);
    ASSERT_TRUE(group);
    for (int control = 0; control < 6; ++control)
        EXPECT_EQ(0, group->valueType(control)) << control;
    EXPECT_TRUE(b.emissions.take().empty());
}

TEST(Controller, ResetRotationEmitsNothingAndTheNextReportRecordsZero) {
    Bound b;
    for (int i = 0; i < 2; ++i)
        b.device->deliver({0, 125});
    EXPECT_FLOAT_EQ(2.5f, b.value(1));
    float const bounded = b.value(2);
    float const cyclic = b.value(3);
    b.emissions.take();

    b.controller.resetRotation();
    EXPECT_TRUE(b.emissions.take().empty());

    b.device->deliver({0, 0});
    EXPECT_EQ(Strings{"1=0"}, b.emissions.take()) << "bounded and cyclic keep their values";
    EXPECT_EQ(bounded, b.value(2));
    EXPECT_EQ(cyclic, b.value(3));

    b.device->deliver({0, 1});
    EXPECT_FLOAT_EQ(0.01f, b.value(1)) << "the rotation continues from 0";
}

TEST(Controller, ResetFromAFractionThenDeltaZeroRecordsControlOne) {
    Bound b;
    b.device->deliver({0, 37});
    b.emissions.take();
    b.controller.resetRotation();
    b.device->deliver({0, 0});
    EXPECT_EQ(Strings{"1=0"}, b.emissions.take());
}

TEST(Controller, BindingAgainZeroesTheAccumulatorsAndMakesAFreshGroup) {
    Bound b;
    b.device->deliver({1, 40});
    boost::shared_ptr<hid::ControlGroup> old = b.controller.controlGroup(0);
    b.controller.setDevice(boost::shared_ptr<hid::Device>());
    boost::shared_ptr<hidtest::FakeDevice> second = boost::make_shared<hidtest::FakeDevice>(b.io);
    b.controller.setDevice(second);
    EXPECT_NE(old, b.controller.controlGroup(0));
    b.emissions.take();

    second->deliver({0, 0xFF});
    EXPECT_EQ(Strings{"1=-0.01 2=-0.01 3=0.99 5=pulse"}, b.emissions.take());
}

TEST(Controller, Names) {
    Controller controller;
    EXPECT_EQ("Button", controller.controlName({0, 0}));
    EXPECT_EQ("Rotation", controller.controlName({0, 1}));
    for (int control = 2; control < 6; ++control)
        EXPECT_EQ("<undefined>", controller.controlName({0, control}));
    EXPECT_EQ("", controller.controlName({1, 0}));
    EXPECT_EQ("", controller.controlName({-1, 1}));
    EXPECT_EQ("<default>", controller.controlGroupName({0, 0}));
    EXPECT_EQ("<default>", controller.controlGroupName({7, 3}));
}

TEST(ControllerLed, SendsReportIdZeroAndTheBrightness) {
    Bound b;
    for (int brightness : {255, 127, 0})
        b.controller.setLedBrightness(hid::uint8_t(brightness));
    EXPECT_EQ((std::vector<hid::ByteArray>{{0x00, 255}, {0x00, 127}, {0x00, 0}}),
              b.device->outputReports());
}

TEST(ControllerLed, NothingIsSentWithoutABoundOrAnOpenDevice) {
    boost::asio::io_context io;
    boost::shared_ptr<hidtest::FakeDevice> device = boost::make_shared<hidtest::FakeDevice>(io);
    device->open();
    Controller unbound;
    unbound.setLedBrightness(200); // no device: dropped silently
    EXPECT_TRUE(device->outputReports().empty());

    Controller controller;
    controller.setDevice(device);
    device->close();
    controller.setLedBrightness(200);
    EXPECT_TRUE(device->outputReports().empty());
}

// Without a device, a reset and an LED command send nothing and leave the
// controller sound: bound afterwards it counts from 0 and shows the level.
TEST(ControllerLed, ResetWorksWithoutADevice) {
    Controller controller;
    controller.resetRotation();
    controller.setLedBrightness(1);
    EXPECT_FALSE(controller.device());

    boost::asio::io_context io;
    boost::shared_ptr<hidtest::FakeDevice> device = boost::make_shared<hidtest::FakeDevice>(io);
    device->open();
    controller.setDevice(device);
    EXPECT_EQ((std::vector<hid::ByteArray>{{0x00, 1}}), device->outputReports());
    device->deliver({0, 5});
    EXPECT_FLOAT_EQ(0.05f, controller.controlGroup(0)->getValue<float>(Controller::kRotation));
}

// A knob bound again, or another knob, shows the level commanded last; a
// controller never commanded leaves the LED alone.
TEST(ControllerLed, EachDeviceBoundIsSetToTheLevelCommandedLast) {
    Bound b;
    EXPECT_TRUE(b.device->outputReports().empty()) << "no command yet";
    b.controller.setLedBrightness(200);
    b.controller.setLedBrightness(40);
    b.controller.setDevice(boost::shared_ptr<hid::Device>());
    b.controller.setLedBrightness(90); // while unbound: kept
    boost::shared_ptr<hidtest::FakeDevice> next = boost::make_shared<hidtest::FakeDevice>(b.io);
    next->open();
    b.controller.setDevice(next);
    EXPECT_EQ((std::vector<hid::ByteArray>{{0x00, 200}, {0x00, 40}}), b.device->outputReports());
    EXPECT_EQ((std::vector<hid::ByteArray>{{0x00, 90}}), next->outputReports());
    b.controller.setDevice(b.device);
    EXPECT_EQ((std::vector<hid::ByteArray>{{0x00, 200}, {0x00, 40}, {0x00, 90}}),
              b.device->outputReports());
}

// The short report while nothing pulses, the long one (the whole state)
// while something does; the state is what the getter gives.
TEST(ControllerLed, PulseSettingsSendTheLongReportWithTheWholeState) {
    using powermate::LedSetting;
    using What = LedSetting::What;
    Bound b;
    b.controller.setLed({What::Brightness, 30});
    b.controller.setLed({What::PulseTable, 1});
    b.controller.setLed({What::PulseSpeed, 100});
    b.controller.setLed({What::PulseAsleep, 1});
    b.controller.setLed({What::PulseSpeed, 0});
    b.controller.setLed({What::PulseAsleep, 0});
    EXPECT_EQ((std::vector<hid::ByteArray>{{0x00, 30},
                                           {0x00, 30},
                                           {0x00, 30, 100, 0, 1, 0x02},
                                           {0x00, 30, 100, 0, 1, 0x03},
                                           {0x00, 30, 100, 0, 1, 0x01},
                                           {0x00, 30}}),
              b.device->outputReports());
    hid::LedState const state = b.controller.ledState();
    EXPECT_EQ(30, state.brightness);
    EXPECT_EQ(100, state.pulseSpeed);
    EXPECT_EQ(1, state.pulseTable);
    EXPECT_FALSE(state.pulses());
}

// Following: each change of the value sets the brightness, a command shows
// until the value changes next, and a binding starts from the fresh state.
TEST(ControllerLed, FollowsTheBoundedRotationAndACommandShowsUntilItChanges) {
    Bound b;
    b.controller.setLedFollows(powermate::LedFollows::Bounded);
    b.controller.setDevice(boost::shared_ptr<hid::Device>());
    b.controller.setDevice(b.device); // bound again: the fresh state, 0.0
    b.device->deliver({0, 100});      // 1.0
    b.device->deliver({0, 50});       // at the limit: unchanged
    b.controller.setLedBrightness(5);
    b.device->deliver({1, 0});    // the button: not followed
    b.device->deliver({0, 0x9C}); // -100: back to 0.0
    EXPECT_EQ((std::vector<hid::ByteArray>{{0x00, 127}, {0x00, 255}, {0x00, 5}, {0x00, 127}}),
              b.device->outputReports());
}

// A command on another thread while devices are bound on this one: whatever
// the order, the device bound last ends at the level commanded last.
TEST(ControllerLed, ABindingAndACommandOnAnotherThreadEndAtTheLastLevel) {
    boost::asio::io_context io;
    Controller controller;
    std::vector<boost::shared_ptr<hidtest::FakeDevice>> devices;
    for (int i = 0; i < 200; ++i) {
        devices.push_back(boost::make_shared<hidtest::FakeDevice>(io));
        devices.back()->open();
    }
    std::thread commands([&] {
        for (int level = 0; level < 256; ++level)
            controller.setLedBrightness(hid::uint8_t(level));
    });
    for (boost::shared_ptr<hidtest::FakeDevice> const& device : devices)
        controller.setDevice(device);
    commands.join();
    std::vector<hid::ByteArray> const last = devices.back()->outputReports();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ((hid::ByteArray{0x00, 255}), last.back());
}

// The rotation sum wraps around past the signed 32-bit range (two's
// complement) instead of overflowing.
TEST(RotationAccumulator, WrapsAroundAtTheEndsOfTheSigned32BitRange) {
    powermate::RotationAccumulator sum;
    EXPECT_EQ(INT32_MAX, sum.add(INT32_MAX));
    EXPECT_EQ(INT32_MIN, sum.add(1));
    EXPECT_EQ(INT32_MAX, sum.add(-1));
    EXPECT_EQ(INT32_MIN + 126, sum.add(127));
    sum.reset();
    EXPECT_EQ(0, sum.value());
    EXPECT_EQ(INT32_MIN, sum.add(INT32_MIN));
    EXPECT_EQ(INT32_MAX, sum.add(-1));
    EXPECT_EQ(INT32_MAX - 128, sum.add(-128));
}

// A reset from another thread while reports are handled is neither lost nor
// torn: afterwards the rotation counts at most the steps that started after the
// reset began and at least those that started after it returned. (An
// unsynchronised read-add-write would undo the reset, and the thread sanitizer
// reports the race.)
TEST(Controller, ResetFromAnotherThreadIsNeitherLostNorTorn) {
    Bound b;
    constexpr int kReports = 20000;
    std::atomic<int> handled{0};
    std::atomic<int> before{-1};
    std::atomic<int> after{-1};
    std::atomic<bool> go{false};
    std::thread resetter([&] {
        while (!go.load())
            std::this_thread::yield();
        while (handled.load() < kReports / 4)
            std::this_thread::yield();
        before.store(handled.load());
        b.controller.resetRotation();
        after.store(handled.load());
    });
    hid::ByteArray const step = {0, 1};
    go.store(true);
    for (int i = 0; i < kReports; ++i) {
        b.device->deliver(step);
        handled.fetch_add(1);
    }
    resetter.join();
    b.device->deliver({0, 0});

    long const rotation = std::lround(b.value(1) * 100.0f);
    // A step in progress when `before` was read may land before the reset.
    EXPECT_LE(rotation, kReports - before.load());
    EXPECT_GE(rotation, kReports - after.load() - 1);
    EXPECT_LT(rotation, kReports) << "the reset took effect";
}

} // namespace

namespace {

using powermate::Turning;

TEST(Turning, AccelerationCurve) {
    Turning accelerated;
    accelerated.acceleration = true;
    struct Case {
        hid::int32_t steps, counted;
    };
    Case const table[] = {{0, 0},   {1, 1},     {2, 4},   {3, 9},   {4, 16},  {5, 20},
                          {10, 40}, {127, 508}, {-1, -1}, {-2, -4}, {-3, -9}, {-128, -512}};
    for (Case const& c : table) {
        EXPECT_EQ(c.counted, accelerated.counted(c.steps)) << c.steps;
        EXPECT_EQ(c.steps, Turning().counted(c.steps)) << c.steps;
    }
}

// The rotation, bounded and cyclic values after the reports' steps, for each
// way of turning.
TEST(Turning, ResolutionAccelerationAndExactCyclic) {
    struct Case {
        char const* name;
        hid::int32_t resolution;
        bool acceleration, exactCyclic;
        std::vector<int> steps; // one report each
        float rotation, bounded, cyclic;
    };
    Case const table[] = {
        {"default", 100, false, false, {5, 3}, 0.08f, 0.08f, 0.08f},
        {"finer", 1000, false, false, {5, 3}, 0.008f, 0.008f, 0.008f},
        {"coarser", 24, false, false, {6, 6}, 0.5f, 0.5f, 0.5f},
        {"coarserBoundedAtTop", 24, false, false, {20, 20}, 40.0f / 24, 1.0f, 0.0f},
        {"coarserWrapsBelowToTheLastStep",
         24,
         false,
         false,
         {-1},
         -1.0f / 24,
         -1.0f / 24,
         23.0f / 24},
        {"accelerated", 100, true, false, {1, 2, 3}, 0.14f, 0.14f, 0.14f},
        {"acceleratedBackwards", 100, true, false, {-4}, -0.16f, -0.16f, 0.99f},
        {"defaultDropsTheOvershoot", 100, false, false, {95, 10}, 1.05f, 1.0f, 0.0f},
        {"exactKeepsTheOvershoot", 100, false, true, {95, 10}, 1.05f, 1.0f, 0.05f},
        {"exactBelowZero", 100, false, true, {-7}, -0.07f, -0.07f, 0.93f},
        {"exactManyTurns", 100, false, true, {127, 127, 127, 19}, 4.0f, 1.0f, 0.0f},
        {"exactWithResolution", 10, false, true, {25}, 2.5f, 1.0f, 0.5f},
    };
    for (Case const& c : table) {
        Turning turning;
        turning.resolution = c.resolution;
        turning.acceleration = c.acceleration;
        turning.exactCyclic = c.exactCyclic;
        boost::asio::io_context io;
        auto device = boost::make_shared<hidtest::FakeDevice>(io);
        Controller controller(turning);
        device->open();
        controller.setDevice(device);
        for (int steps : c.steps)
            device->deliver({0, static_cast<hid::uint8_t>(steps & 0xFF)});
        boost::shared_ptr<hid::ControlGroup> const group = controller.controlGroup(0);
        EXPECT_FLOAT_EQ(c.rotation, group->getValue<float>(Controller::kRotation)) << c.name;
        EXPECT_FLOAT_EQ(c.bounded, group->getValue<float>(Controller::kBoundedRotation)) << c.name;
        EXPECT_FLOAT_EQ(c.cyclic, group->getValue<float>(Controller::kCyclicRotation)) << c.name;
    }
}

} // namespace

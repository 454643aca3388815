// The manager, a device and the PowerMate driver together, driven only
// through the main loop's slices of the (stand-in) run loop, wired as the
// tool wires them.
#include "StandInFixture.h"

#include "hid/Factory.h"
#include "hid/RunLoop.h"

#include <gmock/gmock.h>

#include <boost/scoped_ptr.hpp>

#include <chrono>
#include <functional>
#include <thread>

#if DIALWIRE_TEST_WITH_POWERMATE
#include "app/DeviceWiring.h"
#include "bridge/PowerMate2OSC.h"
#include "driver/PowerMateController.h"
#include "support/BridgeHarness.h"
#include "support/LogCapture.h"
#include "support/UdpPeer.h"

#include <memory>
#include <sstream>
using Knob = powermate::Controller;
#else
#include "hid/ControlGroup.h"
#include "hid/Driver.h"

#include <boost/make_shared.hpp>
#include <boost/thread/lock_types.hpp>

// Stands in for powermate::Controller when the tool's driver is not built:
// the button and the summed rotation, and the LED report.
class Knob : public hid::Driver {
public:
    static constexpr hid::int32_t kGroupId = 0;
    enum ControlId : hid::int32_t { kButton = 0, kRotation = 1 };
    void setLedBrightness(hid::uint8_t brightness) {
        // The shared lock is held for both the look-up and the write, so code that needs the mutex
        // exclusively waits until the report is out. The copied pointer keeps the device alive
        // meanwhile, and without a bound device the call does nothing.
        boost::shared_lock<hid::SharedMutex> lock(mutex());
        if (boost::shared_ptr<hid::Device> const bound = device()) {
            hid::uint8_t const report[2] = {0x00, brightness};
            bound->setOutputReport(report, sizeof report);
        }
    }

protected:
    void createControlGroups() override {
        addControlGroup(boost::make_shared<hid::ControlGroup>(kGroupId, 2));
    }
    // The sum belongs to one device: a newly bound knob starts again from zero.
    void handleDeviceAttached() override { _steps = 0; }
    void handleInputReportReceived() override {
        hid::ByteArray const& report = device()->inputReport();
        boost::shared_ptr<hid::ControlGroup> const group = controlGroup(kGroupId);
        // Clearing comes before the two values are set, so changes left from the previous report
        // are not announced again with this one.
        group->clearChanges();
        // Short reports are tolerated: an empty one reads as a released button, and one of fewer
        // than two bytes adds no rotation.
        group->setValue<bool>(kButton, !report.empty() && report[0] == 1);
        // The second byte is a signed step count. 0x03 adds 3 and 0xFE adds -2, so after both the
        // sum is 1 and the rotation below is 0.01.
        _steps += report.size() > 1 ? static_cast<signed char>(report[1]) : 0;
        group->setValue<float>(kRotation, static_cast<float>(_steps) / 100.0f);
        notifyValuesChanged(group);
    }

private:
    int _steps = 0;
};
#endif

namespace {

using macostest::StandInTest;
using ::testing::ElementsAre;

class IntegrationTest : public StandInTest {
protected:
    IntegrationTest() : matcher(0x0C, 0x01) { matcher.add(0x077D, 0x0410); }

    /// Runs main-loop slices of 0.1 s until `done`, for at most 10 s.
    static bool runUntil(std::function<bool()> const& done) {
        // The steady clock keeps the limit at 10 s even if the system time is changed while the
        // test runs.
        std::chrono::steady_clock::time_point const end =
            std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < end)
            hid::RunLoop::runOnce(0.1);
        // Asked once more, so a condition met in the very last slice counts as success; false
        // means the time ran out.
        return done();
    }

    hid::DeviceIDMatcher matcher;
};

TEST_F(IntegrationTest, AKnobIsBoundTurnedLitAndLostThroughTheRunLoop) {
    // Plugged in before any manager exists, so the knob has to come from the first discovery and
    // not from a later arrival.
    IOHIDDeviceRef const knob = standin::plug(standin::powerMate("PM-7"));
    Knob controller;
    std::vector<std::string> events;
    std::vector<std::pair<bool, float>> values;
    // Each notification adds one entry with both values, so two reports give two entries that can
    // be checked in order.
    controller.valuesChanged.connect([&](hid::Driver const& driver, hid::ChangeSet const&) {
        boost::shared_ptr<hid::ControlGroup> const group = driver.controlGroup(Knob::kGroupId);
        values.emplace_back(group->getValue<bool>(Knob::kButton),
                            group->getValue<float>(Knob::kRotation));
    });
    {
        // The manager lives in an inner block, so it is gone before the controller and the vectors
        // that its handler captures by reference, and before the last slice of the run loop.
        boost::scoped_ptr<hid::Manager> manager(
            hid::Factory::instance()->createManager(io, matcher));
        // The tool's device-change handler.
        manager->deviceChanged.connect([&](hid::Manager&,
                                           boost::shared_ptr<hid::Device> const& device,
                                           hid::Manager::ChangeEvent event) {
            if (event == hid::Manager::DeviceAdded) {
                events.push_back("added " + device->serialNumber());
                // Open is tried on each added device, but only the first that opens is bound; a
                // further knob does not replace it.
                if (device->open() && !controller.device())
                    controller.setDevice(device);
            } else {
                events.push_back("removed " + device->serialNumber());
                // Objects are compared, not serial numbers, so losing another knob leaves the
                // bound one alone. The empty pointer makes the driver give up its device.
                if (controller.device() == device)
                    controller.setDevice(boost::shared_ptr<hid::Device>());
            }
        });
        manager->start();
        ASSERT_TRUE(runUntil([&] { return controller.device() != nullptr; }));

        // The device is scheduled where the manager scheduled it: in the
        // default mode, which the main loop runs.
        ASSERT_TRUE(standin::sendInputReport(knob, {0x01, 0x03}));
        ASSERT_TRUE(standin::sendInputReport(knob, {0x00, 0xFE}));
        // Waits for both reports before looking at either, since sending only queues them for the
        // run loop.
        ASSERT_TRUE(runUntil([&] { return values.size() == 2; }));
        ASSERT_EQ(2u, values.size());
        EXPECT_TRUE(values[0].first);
        EXPECT_FLOAT_EQ(0.03f, values[0].second);
        EXPECT_FALSE(values[1].first);
        // The rotation is a running sum: 3 steps, then 2 back, leave 1 step, which is 0.01.
        EXPECT_FLOAT_EQ(0.01f, values[1].second);

        // The LED, from the OSC listener's thread.
        std::thread listener([&controller] { controller.setLedBrightness(0x80); });
        // Joined before the calls are read, so the write is finished and its record complete.
        listener.join();
        std::vector<standin::Call> sets;
        for (standin::Call const& call : standin::calls())
            if (call.function == "IOHIDDeviceSetReport")
                sets.push_back(call);
        ASSERT_EQ(1u, sets.size());
        EXPECT_EQ(kIOHIDReportTypeOutput, sets[0].reportType);
        EXPECT_EQ((standin::Bytes{0x00, 0x80}), sets[0].bytes);
        // The report is written on the thread that asked for it and is not handed to the main
        // loop.
        EXPECT_NE(std::this_thread::get_id(), sets[0].thread);

        standin::unplug(knob);
        // Unplugging alone does not reach the handler; the loop has to run until the removal has
        // unbound the driver.
        ASSERT_TRUE(runUntil([&] { return !controller.device(); }));
        EXPECT_THAT(events, ElementsAre("added PM-7", "removed PM-7"));
        std::vector<std::string> const names = standin::callNames(knob);
        // Without this check, stepping back two names from the end could leave the vector.
        ASSERT_GE(names.size(), 2u);
        EXPECT_THAT(std::vector<std::string>(names.end() - 2, names.end()),
                    ElementsAre("IOHIDDeviceClose", "CFRelease"))
            << "closed, then released, as the last reference went";
        EXPECT_EQ(0, standin::retainCount(knob));
        manager->stop();
    }
    // Gives whatever is still queued a last slice while the controller exists and the manager does
    // not.
    hid::RunLoop::runOnce(0);
}

#if DIALWIRE_TEST_WITH_POWERMATE
/// The records that say which number a knob took or lost.
std::vector<std::string> numberRecords(std::string const& log) {
    // Each record is cut from the phrase onwards, which drops the log's own prefix: a line ending
    // in "Using this knob as /powermate/1." yields just those words. Lines with neither phrase are
    // skipped, and the order of the log is kept.
    std::vector<std::string> records;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        for (char const* said : {"Using this knob as ", "Lost the knob "})
            if (std::string::size_type const at = line.find(said); at != std::string::npos)
                records.push_back(line.substr(at));
    return records;
}

TEST_F(IntegrationTest, WithAllAKnobWithoutSerialGetsItsNumberBackOnlyInTheSamePort) {
    hidtest::LogCapture log; // before the listener thread starts, after it stops
    pmtest::UdpPeer receiver;
    unsigned short listenPort = 0;
    std::unique_ptr<PowerMate2OSC> bridge =
        pmtest::makeBridge(io, receiver.port(), &listenPort, PowerMate2OSC::Knobs::Numbered);
    {
        // The wiring refers to the bridge and is captured by the manager's handler. Hence its
        // place: made after the bridge and before the manager, it is destroyed after the manager
        // and before the bridge.
        dialwire::DeviceWiring wiring(*bridge);
        boost::scoped_ptr<hid::Manager> manager(
            hid::Factory::instance()->createManager(io, matcher));
        manager->deviceChanged.connect([&wiring](hid::Manager& m,
                                                 boost::shared_ptr<hid::Device> const& device,
                                                 hid::Manager::ChangeEvent event) {
            wiring.handleDeviceChange(m, device, event);
        });
        manager->start();
        // Most PowerMates report an empty serial number. 0xFA130000 comes from
        // IOKit as a negative 32-bit number.
        auto plugAt = [](long long location) {
            // With an empty serial number, the location is the one property in which these knobs
            // differ.
            IOHIDDeviceRef const knob =
                standin::plug(standin::powerMate("").number(kIOHIDLocationIDKey, location));
            // Each arrival is handled before the next one is plugged in, so the numbers follow the
            // order of plugging.
            drain();
            return knob;
        };
        auto unplug = [](IOHIDDeviceRef knob) {
            standin::unplug(knob);
            drain();
        };
        IOHIDDeviceRef const first = plugAt(0x14200000);
        IOHIDDeviceRef second = plugAt(0xFA130000);
        unplug(first);
        // The other knob still holds number 2 here. The first port gets back number 1, which it
        // had before.
        IOHIDDeviceRef const firstAgain = plugAt(0x14200000);
        unplug(second);
        second = plugAt(0xFA130000);
        unplug(second);
        // Number 2 is unused at this point but remains tied to the port 0xFA130000, and number 1
        // is in use, so a knob in a new port gets 3.
        IOHIDDeviceRef const elsewhere = plugAt(0x14300000);
        EXPECT_THAT(numberRecords(log.text()),
                    ElementsAre("Using this knob as /powermate/1.",
                                "Using this knob as /powermate/2.", "Lost the knob /powermate/1.",
                                "Using this knob as /powermate/1.", "Lost the knob /powermate/2.",
                                "Using this knob as /powermate/2.", "Lost the knob /powermate/2.",
                                "Using this knob as /powermate/3."));
        // The log has been compared already; these two removals would add further "Lost the knob"
        // records.
        unplug(firstAgain);
        unplug(elsewhere);
        manager->stop();
    }
    hid::RunLoop::runOnce(0);
    // Ended by hand after the last slice, while the receiver and the log capture still exist.
    bridge.reset();
}
#endif

} // namespace

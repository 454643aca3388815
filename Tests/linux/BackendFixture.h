#pragma once

#include "support/FakePowerMate.h"

#include "hid/DeviceIDMatcher.h"
#include "hid/Manager.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hidtest {

/// A started-on-demand Linux manager matching the PowerMate, over a faked
/// testbed, recording every change it announces. The testbed outlives the
/// manager and every device the fixture holds.
class LinuxBackendTest : public ::testing::Test {
protected:
    struct Change {
        boost::shared_ptr<hid::Device> device;
        hid::Manager::ChangeEvent event;
    };

    LinuxBackendTest();
    ~LinuxBackendTest() override;

    /// Runs run-loop slices of 50 ms until `done` holds, for at most
    /// `seconds`; returns `done()`.
    bool runUntil(std::function<bool()> const& done, double seconds = 5.0);
    /// Runs slices for about `seconds`.
    void runFor(double seconds);
    /// Runs slices until `count` changes were announced.
    bool runUntilChanges(std::size_t count, double seconds = 5.0);
    /// Starts the manager and runs slices until the knob with `serial` is added.
    boost::shared_ptr<hid::Device> startAndWaitFor(std::string const& serial);

    FakePowerMate fake;
    boost::asio::io_context io;
    hid::DeviceIDMatcher matcher;
    std::unique_ptr<hid::Manager> manager;
    std::vector<Change> changes;
};

/// The reports delivered by a device, as the slots see them.
class ReportRecorder {
public:
    explicit ReportRecorder(hid::Device& device);
    std::vector<hid::ByteArray> reports;

private:
    boost::signals2::scoped_connection _connection;
};

} // namespace hidtest

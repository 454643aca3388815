/*
 * Exercises what a device guarantees around its backend hooks: opening and closing are idempotent,
 * a hook runs just when the state really has to change, and a failed open leaves the device
 * closed. Delivered reports are stored first and then announced through a signal, so slots read
 * the data from the device they are handed. The fake device counts hook calls and injects failures
 * and reports.
 */
#include "support/FakeDevice.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

namespace {

using hidtest::FakeDevice;

class DeviceTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
};

TEST_F(DeviceTest, OpenTwiceRunsTheHookOnce) {
    FakeDevice device(io);
    EXPECT_TRUE(device.open());
    EXPECT_TRUE(device.open());
    EXPECT_EQ(1, device.openCalls());
    EXPECT_TRUE(device.isOpen());
}

TEST_F(DeviceTest, FailedOpenLeavesTheDeviceClosedAndCloseCallsNoHook) {
    FakeDevice device(io);
    device.failOpen(true);
    EXPECT_FALSE(device.open());
    EXPECT_FALSE(device.isOpen());
    // The failed open left nothing to close, so the close hook must not run.
    device.close();
    EXPECT_EQ(0, device.closeCalls());
    device.failOpen(false);
    EXPECT_TRUE(device.open()) << "a failed open can be retried";
    // The failed attempt counts too, as the hook ran both times.
    EXPECT_EQ(2, device.openCalls());
}

TEST_F(DeviceTest, CloseRunsTheHookOnlyForAnOpenDevice) {
    FakeDevice device(io);
    device.close();
    EXPECT_EQ(0, device.closeCalls());
    device.open();
    device.close();
    device.close();
    EXPECT_EQ(1, device.closeCalls());
    EXPECT_FALSE(device.isOpen());
}

TEST_F(DeviceTest, ReportIsStoredWithoutSlotsAndAnnouncedToEverySlotInOrder) {
    FakeDevice device(io);
    // No slot is connected yet; the report must still be kept for later readers.
    device.deliver({1, 2, 3});
    EXPECT_EQ((hid::ByteArray{1, 2, 3}), device.inputReport());

    std::vector<std::string> calls;
    device.inputReportReceived.connect([&](hid::Device const& d) {
        // Reads the report through the device inside the slot. Getting 9 proves that the new
        // report was stored before the signal was emitted.
        calls.push_back("first:" + std::to_string(d.inputReport().at(1)));
    });
    device.inputReportReceived.connect([&](hid::Device const& d) {
        EXPECT_EQ(&device, &d);
        calls.push_back("second");
    });
    device.deliver({0, 9});
    EXPECT_EQ((std::vector<std::string>{"first:9", "second"}), calls);
}

TEST_F(DeviceTest, ConnectionKeptByAnObserverReportsDisconnectedOnceTheDeviceIsGone) {
    boost::signals2::connection connection;
    {
        FakeDevice device(io);
        // A connection refers to its signal weakly, so holding one neither keeps the device's
        // signal alive nor dangles after the device is destroyed.
        connection = device.inputReportReceived.connect([](hid::Device const&) {});
        EXPECT_TRUE(connection.connected());
    }
    EXPECT_FALSE(connection.connected());
}

TEST_F(DeviceTest, SerialNumberPredicateComparesExactly) {
    auto withSerial = [&](std::string const& serial) {
        return boost::make_shared<FakeDevice>(io, FakeDevice::powerMate(serial));
    };
    std::string const empty;
    std::string const serial = "ABC";
    EXPECT_TRUE(hid::Device::SerialNumberPredicate(empty)(withSerial("")));
    EXPECT_FALSE(hid::Device::SerialNumberPredicate(empty)(withSerial("ABC")));
    EXPECT_TRUE(hid::Device::SerialNumberPredicate(serial)(withSerial("ABC")));
    EXPECT_FALSE(hid::Device::SerialNumberPredicate(serial)(withSerial("abc")));
    // A trailing space makes a different serial number, and so does the case of the letters above;
    // nothing is trimmed or folded.
    EXPECT_FALSE(hid::Device::SerialNumberPredicate(serial)(withSerial("ABC ")));
}

} // namespace

/*
 * Stands in for a HID device in memory: the test pushes input reports in, and feature and output
 * reports written to it are kept for inspection. Writers and readers of the records share one
 * mutex, and each new record wakes the waiting threads.
 */
#include "support/FakeDevice.h"

#include <boost/thread/lock_guard.hpp>

namespace hidtest {

FakeDevice::Identity FakeDevice::powerMate(std::string const& serial) {
    return Identity{0x077D, 0x0410, "Griffin Technology, Inc.", "Griffin PowerMate", serial};
}

FakeDevice::FakeDevice(boost::asio::io_context& io, Identity identity)
    : hid::Device(io), _identity(std::move(identity)) {
    _inputReport.reserve(64);
}

FakeDevice::~FakeDevice() {
    // Closed here because a virtual call made from the base destructor would no longer reach this
    // class's handleClose().
    close();
}

hid::ByteArray FakeDevice::getFeatureReport(hid::uint8_t reportID, std::size_t length) {
    if (!isOpen())
        return hid::ByteArray();
    hid::ByteArray report(length, 0);
    // The rest stays zero: ID 2 with length 3 gives {2, 0, 0}.
    if (length > 0)
        report[0] = reportID;
    return report;
}

void FakeDevice::setFeatureReport(hid::uint8_t const* const data, std::size_t length) {
    if (length == 0 || !isOpen())
        return;
    boost::lock_guard<boost::mutex> lock(_recordMutex);
    _featureReports.emplace_back(data, data + length);
    _recorded.notify_all();
}

void FakeDevice::setOutputReport(hid::uint8_t const* const data, std::size_t length) {
    // Empty reports and writes to a closed device leave no record, so they never count towards
    // waitForOutputReports().
    if (length == 0 || !isOpen())
        return;
    boost::lock_guard<boost::mutex> lock(_recordMutex);
    _outputReports.emplace_back(data, data + length);
    _recorded.notify_all();
}

void FakeDevice::deliver(hid::ByteArray const& bytes) {
    _inputReport.assign(bytes.begin(), bytes.end());
    notifyInputReportReceived();
}

std::vector<hid::ByteArray> FakeDevice::outputReports() const {
    boost::lock_guard<boost::mutex> lock(_recordMutex);
    return _outputReports;
}

std::vector<hid::ByteArray> FakeDevice::featureReports() const {
    boost::lock_guard<boost::mutex> lock(_recordMutex);
    return _featureReports;
}

bool FakeDevice::waitForOutputReports(std::size_t count, std::chrono::milliseconds timeout) const {
    boost::unique_lock<boost::mutex> lock(_recordMutex);
    // `count` is the total since construction, so reports already recorded satisfy it at once.
    return _recorded.wait_for(lock, boost::chrono::milliseconds(timeout.count()),
                              [&] { return _outputReports.size() >= count; });
}

bool FakeDevice::handleOpen() {
    // Failed opens count too.
    ++_openCalls;
    return !_failOpen;
}

void FakeDevice::handleClose() {
    ++_closeCalls;
    if (onClose)
        onClose();
}

} // namespace hidtest

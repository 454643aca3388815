/*
 * Drives a Linux manager over the faked testbed from the test's own thread. Nothing moves unless
 * loop slices run, so the waiting helpers repeat short slices until a condition holds or time is
 * up. Meanwhile the manager's signal appends its changes to a list, which tests wait on and index
 * into.
 */
#include "BackendFixture.h"

#include "hid/Factory.h"
#include "hid/RunLoop.h"

#include <chrono>

namespace hidtest {

LinuxBackendTest::LinuxBackendTest() : matcher(0x0C, 0x01) {
    matcher.add(0x077D, 0x0410);
    manager.reset(hid::Factory::instance()->createManager(io, matcher));
    manager->deviceChanged.connect([this](hid::Manager&,
                                          boost::shared_ptr<hid::Device> const& device,
                                          hid::Manager::ChangeEvent event) {
        changes.push_back({device, event});
    });
}

LinuxBackendTest::~LinuxBackendTest() {
    // The manager goes first, so its slot, which captures this, cannot append to the list once it
    // is cleared.
    manager.reset();
    changes.clear();
    // Deletions posted from other threads run now, before the testbed goes.
    for (int i = 0; i < 20; ++i)
        hid::RunLoop::runOnce(0);
}

bool LinuxBackendTest::runUntil(std::function<bool()> const& done, double seconds) {
    auto const deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        // A slice may overrun the deadline by up to 50 ms.
        hid::RunLoop::runOnce(0.05);
    }
    return true;
}

void LinuxBackendTest::runFor(double seconds) {
    runUntil([] { return false; }, seconds);
}

bool LinuxBackendTest::runUntilChanges(std::size_t count, double seconds) {
    return runUntil([&] { return changes.size() >= count; }, seconds);
}

boost::shared_ptr<hid::Device> LinuxBackendTest::startAndWaitFor(std::string const& serial) {
    manager->start();
    runUntil([&] { return manager->findDevice(serial) != nullptr; });
    // Null when the wait timed out, so callers check the result before using it.
    return manager->findDevice(serial);
}

ReportRecorder::ReportRecorder(hid::Device& device)
    : _connection(device.inputReportReceived.connect(
          [this](hid::Device const& d) { reports.push_back(d.inputReport()); })) {}

} // namespace hidtest

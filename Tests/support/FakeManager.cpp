/*
 * Turns test calls into device events of a hid::Manager: plug() and unplug() check state, matcher
 * and device list before they call addDevice() or removeDevice(). The start and stop hooks count
 * their calls, and start can be scripted to fail.
 */
#include "support/FakeManager.h"

#include <algorithm>

namespace hidtest {

FakeManager::FakeManager(boost::asio::io_context& io, hid::DeviceIDMatcher const& matcher)
    : hid::Manager(io, matcher) {}

FakeManager::~FakeManager() {
    // Must happen here: once the base class's destructor runs, a virtual call no longer reaches
    // this class's handleStop().
    stop();
}

bool FakeManager::plug(boost::shared_ptr<hid::Device> const& device) {
    if (!isStarted() ||
        !matcher().match(hid::DeviceIDMatcher::ID(device->vendorID(), device->productID())))
        return false;
    addDevice(device);
    return true;
}

bool FakeManager::unplug(boost::shared_ptr<hid::Device> const& device) {
    if (std::find(devices().begin(), devices().end(), device) == devices().end())
        return false;
    removeDevice(device);
    return true;
}

bool FakeManager::handleStart() {
    ++_startCalls;
    if (_failStart)
        setStartError(_failReason);
    return !_failStart;
}

void FakeManager::handleStop() {
    ++_stopCalls;
}

hid::Device* FakeFactory::createDevice(boost::asio::io_context& io) const {
    return new FakeDevice(io);
}

hid::Manager* FakeFactory::createManager(boost::asio::io_context& io,
                                         hid::DeviceIDMatcher const& matcher) const {
    return new FakeManager(io, matcher);
}

bool FakeFactory::installInstance() {
    return install(new FakeFactory);
}

} // namespace hidtest

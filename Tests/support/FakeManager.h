#pragma once

#include "support/FakeDevice.h"

#include "hid/Factory.h"
#include "hid/Manager.h"

#include <boost/shared_ptr.hpp>

namespace hidtest {

/// A manager of the test backend: the test plugs and unplugs devices; only
/// those whose ids the matcher accepts are added, as a platform backend does.
class FakeManager : public hid::Manager {
public:
    FakeManager(boost::asio::io_context& io, hid::DeviceIDMatcher const& matcher);
    ~FakeManager() override;

    /// Adds `device` when the manager is started and the matcher accepts its
    /// ids; returns whether it was added.
    bool plug(boost::shared_ptr<hid::Device> const& device);
    /// Removes `device` when it is listed; returns whether it was.
    bool unplug(boost::shared_ptr<hid::Device> const& device);

    /// The result of the next handleStart() calls, and the reason given when false.
    void failStart(bool fail, std::string reason = "scripted failure") {
        _failStart = fail;
        _failReason = std::move(reason);
    }
    int startCalls() const { return _startCalls; }
    int stopCalls() const { return _stopCalls; }

    using hid::Manager::addDevice;
    using hid::Manager::changeDevice;
    using hid::Manager::removeDevice;

protected:
    bool handleStart() override;
    void handleStop() override;

private:
    bool _failStart = false;
    std::string _failReason;
    int _startCalls = 0;
    int _stopCalls = 0;
};

/// The test backend's factory. It is not installed as the process-wide
/// factory unless a test calls install().
class FakeFactory : public hid::Factory {
public:
    hid::Device* createDevice(boost::asio::io_context& io) const override;
    hid::Manager* createManager(boost::asio::io_context& io,
                                hid::DeviceIDMatcher const& matcher) const override;
    /// Installs a FakeFactory as the process-wide factory (once).
    static bool installInstance();
};

} // namespace hidtest

#pragma once

#include "hid/Device.h"
#include "hid/DeviceIDMatcher.h"

#include <boost/asio/io_context.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/mutex.hpp>

#include <string>
#include <vector>

namespace hid {

/// Keeps the devices that passed the matcher and announces every arrival,
/// change and removal through deviceChanged. A platform backend derives from
/// it, runs the discovery in handleStart()/handleStop() and calls addDevice(),
/// changeDevice() and removeDevice() from its platform notifications.
///
/// Threading: start(), stop() and isStarted() serialise on the manager's mutex
/// (not recursive: hooks and slots must not call them). addDevice(),
/// changeDevice(), removeDevice(), devices() and findDevice() take no lock;
/// they run on the thread that started the manager, which is also the thread
/// the slots run on.
class Manager : private boost::noncopyable {
public:
    /// DeviceChanged: the platform reports that a listed device changed (its
    /// permissions, say), so an open that failed before may succeed now.
    enum ChangeEvent { DeviceAdded = 0, DeviceRemoved = 1, DeviceChanged = 2 };

    using DeviceChangedSignal =
        boost::signals2::signal<void(Manager&, boost::shared_ptr<Device> const&, ChangeEvent)>;

    /// Does not stop the manager: backends' destructors call stop() first.
    virtual ~Manager();

    /// Starts discovery unless it runs. Success shows in isStarted().
    void start();
    /// Ends discovery, closes every listed device in list order and drops
    /// them all, without DeviceRemoved. Nothing when stopped.
    void stop();
    bool isStarted() const;

    /// Why the last start() failed, in words for a log record; empty when the
    /// manager started or the backend gave no reason.
    std::string startError() const;

    /// The first listed device whose serial number equals `serialNumber`, or empty.
    boost::shared_ptr<Device> findDevice(std::string const& serialNumber) const;
    /// The listed devices in order of arrival. During DeviceRemoved the device
    /// going is still listed.
    std::vector<boost::shared_ptr<Device>> const& devices() const { return _devices; }

    DeviceChangedSignal deviceChanged;

protected:
    /// A stopped manager with no devices. Keeps references to both arguments.
    Manager(boost::asio::io_context& ioService, DeviceIDMatcher const& matcher);

    /// Appends `device` (not empty) and emits DeviceAdded.
    void addDevice(boost::shared_ptr<Device> const& device);
    /// Emits DeviceRemoved for `device`, which must be listed (same object),
    /// then takes it out of the list.
    void removeDevice(boost::shared_ptr<Device> const& device);
    /// Emits DeviceChanged for `device`, which must be listed (same object).
    void changeDevice(boost::shared_ptr<Device> const& device);

    boost::asio::io_context& ioService() const { return _ioService; }
    DeviceIDMatcher const& matcher() const { return _matcher; }

    /// For handleStart(): records why discovery could not start.
    void setStartError(std::string const& reason) { _startError = reason; }

    /// Install the platform's matching, register for arrivals and removals and
    /// begin discovery; true when discovery runs.
    virtual bool handleStart() = 0;
    /// End discovery and the platform's notifications.
    virtual void handleStop() = 0;

private:
    DeviceIDMatcher const& _matcher;
    std::vector<boost::shared_ptr<Device>> _devices;
    bool _started;
    mutable boost::mutex _mutex;
    boost::asio::io_context& _ioService;
    std::string _startError;
};

} // namespace hid

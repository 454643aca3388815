#pragma once

#include "hid/ChangeSet.h"
#include "hid/ControlGroup.h"
#include "hid/Device.h"
#include "hid/SharedMutex.h"
#include "hid/Types.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/weak_ptr.hpp>

#include <map>
#include <string>

namespace hid {

/// Abstract base of every device driver. A driver is bound to at most one
/// device, keeps its state as control groups registered under their ids, and
/// announces each batch of changed controls through valuesChanged.
///
/// Locking: a reader/writer lock (SharedMutex: a shared hold, taken for every
/// report, is one atomic operation) guards the device reference and the bound
/// state. setDevice() holds it upgradeable (exclusive only while it binds or
/// unbinds, not while it runs the hooks); report dispatch, device(),
/// boundDevice() and concrete drivers' cross-thread operations hold it shared;
/// code that holds it already reads them with deviceUnderLock() and
/// boundDeviceUnderLock(). Shared holds may nest on one thread, also while another
/// thread waits to upgrade; a thread's first shared hold waits behind such an
/// upgrade, so a stream of them from another thread never holds setDevice()
/// up. Slots of valuesChanged run under the shared hold and must not call
/// setDevice().
///
/// The driver never owns its device: it keeps a weak reference.
class Driver : private boost::noncopyable {
public:
    using ValuesChangedSignal = boost::signals2::signal<void(Driver const&, ChangeSet const&)>;

    Driver();
    /// Disconnects from the bound device first.
    virtual ~Driver();

    /// "<default>" for every key unless overridden.
    virtual std::string controlGroupName(ControlKey const& key) const;
    /// "<undefined>" for every key unless overridden.
    virtual std::string controlName(ControlKey const& key) const;

    /// Binds the driver to `device`, or unbinds it when `device` is empty.
    /// Binding drops every registered group, then calls createControlGroups()
    /// and handleDeviceAttached(); unbinding disconnects from the device's
    /// reports and calls handleDeviceDetaching(). Binding while bound replaces
    /// the earlier device: its reports no longer reach the driver. The bound
    /// state changes under the exclusive hold, so an operation under a shared
    /// hold sees the driver bound or unbound throughout, never a change.
    void setDevice(boost::shared_ptr<Device> const& device);

    /// The device last bound, while it exists: empty before the first binding
    /// and once that device object is gone. Unbinding does not clear it (the
    /// groups of the last binding stay registered too), so it does not say
    /// whether the driver is bound: boundDevice() does. Callable from any
    /// thread.
    boost::shared_ptr<Device> device() const;

    /// The device the driver is bound to: from a binding until the unbinding
    /// or the next binding, while that device object exists; empty otherwise.
    /// This is the one record of whether the driver is bound. Callable from
    /// any thread.
    boost::shared_ptr<Device> boundDevice() const;

    /// The group registered under `groupId`, or empty. Takes no lock: call it
    /// on the thread that delivers the reports.
    boost::shared_ptr<ControlGroup> controlGroup(int32_t groupId) const;

    /// Emitted by notifyValuesChanged() with the group's change set (not a copy).
    ValuesChangedSignal valuesChanged;

protected:
    /// Creates the driver's groups and registers them with addControlGroup().
    virtual void createControlGroups() = 0;
    virtual void handleDeviceAttached();
    virtual void handleDeviceDetaching();
    /// Called for every input report of the bound device, under the shared hold.
    virtual void handleInputReportReceived();

    /// Registers `group` under its id, replacing an earlier group of that id.
    void addControlGroup(boost::shared_ptr<ControlGroup> const& group);
    /// Removes the group registered under `group`'s id; there must be one.
    void removeControlGroup(boost::shared_ptr<ControlGroup> const& group);
    /// Emits valuesChanged when `group` has changes; true when it emitted.
    bool notifyValuesChanged(boost::shared_ptr<ControlGroup> const& group);

    /// The driver's lock, for concrete drivers' shared holds.
    SharedMutex& mutex() const { return _mutex; }
    /// The bound device, as device() gives it, for a caller that already holds
    /// mutex() (shared, upgradeable or exclusive): takes no lock of its own.
    boost::shared_ptr<Device> deviceUnderLock() const { return _device.lock(); }
    /// The bound device, as boundDevice() gives it, for a caller that already
    /// holds mutex().
    boost::shared_ptr<Device> boundDeviceUnderLock() const {
        return _bound ? _device.lock() : boost::shared_ptr<Device>();
    }

private:
    void dispatchInputReport();

    mutable SharedMutex _mutex;
    boost::weak_ptr<Device> _device;
    boost::signals2::connection _inputConnection;
    std::map<int32_t, boost::shared_ptr<ControlGroup>> _controlGroups;
    bool _bound = false; ///< from a binding until the unbinding; written exclusive
};

} // namespace hid

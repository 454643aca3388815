/*
 * Ties a driver to one device's report signal and passes each report to the concrete driver's
 * hook. setDevice() swaps the connection under the exclusive hold, then rebuilds the groups under
 * the upgradeable one. Each report takes the shared hold in dispatchInputReport(), and the hook
 * can announce a group's changes through notifyValuesChanged().
 */
#include "hid/Driver.h"

#include "base/Assert.h"

#include <boost/bind/bind.hpp>
#include <boost/thread/lock_types.hpp>

namespace hid {

Driver::Driver() = default;

Driver::~Driver() {
    // The connected slot holds a bare pointer to this driver, so the connection must not outlast
    // it.
    _inputConnection.disconnect();
}

std::string Driver::controlGroupName(ControlKey const&) const {
    return "<default>";
}

std::string Driver::controlName(ControlKey const&) const {
    return "<undefined>";
}

void Driver::setDevice(boost::shared_ptr<Device> const& device) {
    boost::upgrade_lock<SharedMutex> lock(_mutex);
    if (!device) {
        {
            // Waits until the current shared holders leave, so a report being dispatched finishes
            // before the connection and flag change.
            boost::upgrade_to_unique_lock<SharedMutex> exclusive(lock);
            _inputConnection.disconnect();
            _bound = false;
        }
        // Back under the upgradeable hold, so other threads can read again. The weak reference is
        // kept: the hook still reaches the device through deviceUnderLock(), while
        // boundDeviceUnderLock() is already empty.
        handleDeviceDetaching();
        return;
    }
    {
        boost::upgrade_to_unique_lock<SharedMutex> exclusive(lock);
        _device = device;
        _bound = true;
        // A caller that binds without unbinding first must not leave the
        // previous device's reports flowing into this driver.
        _inputConnection.disconnect();
        _inputConnection =
            device->inputReportReceived.connect(boost::bind(&Driver::dispatchInputReport, this));
    }
    _controlGroups.clear();
    createControlGroups();
    handleDeviceAttached();
}

boost::shared_ptr<Device> Driver::device() const {
    boost::shared_lock<SharedMutex> lock(_mutex);
    return deviceUnderLock();
}

boost::shared_ptr<Device> Driver::boundDevice() const {
    boost::shared_lock<SharedMutex> lock(_mutex);
    return boundDeviceUnderLock();
}

boost::shared_ptr<ControlGroup> Driver::controlGroup(int32_t groupId) const {
    std::map<int32_t, boost::shared_ptr<ControlGroup>>::const_iterator it =
        _controlGroups.find(groupId);
    return it == _controlGroups.end() ? boost::shared_ptr<ControlGroup>() : it->second;
}

void Driver::handleDeviceAttached() {}

void Driver::handleDeviceDetaching() {}

void Driver::handleInputReportReceived() {}

void Driver::addControlGroup(boost::shared_ptr<ControlGroup> const& group) {
    BASE_ASSERT(group != 0);
    _controlGroups[group->id()] = group;
}

void Driver::removeControlGroup(boost::shared_ptr<ControlGroup> const& group) {
    BASE_ASSERT(group != 0);
    std::map<int32_t, boost::shared_ptr<ControlGroup>>::iterator it =
        _controlGroups.find(group->id());
    if (it == _controlGroups.end())
        BASE_ASSERT(false);
    _controlGroups.erase(it);
}

bool Driver::notifyValuesChanged(boost::shared_ptr<ControlGroup> const& group) {
    BASE_ASSERT(group);
    if (group->changes().empty())
        return false;
    // The set is not cleared here: unless clearChanges() runs in between, the next call announces
    // the same keys again.
    valuesChanged(*this, group->changes());
    return true;
}

void Driver::dispatchInputReport() {
    boost::shared_lock<SharedMutex> lock(_mutex);
    handleInputReportReceived();
}

} // namespace hid

#include "DeviceWiring.h"

#include "PowerMate2OSC.h"

#include "base/Log.h"
#include "base/LogEscape.h"
#include "hid/Device.h"

#include <string>
#include <utility>

namespace {

bool isPowerMate(hid::Device const& device) {
    return device.vendorID() == DeviceWiring::kGriffinVendor &&
           device.productID() == DeviceWiring::kPowerMateProduct;
}

std::string locationOf(hid::Device const& device) {
    return device.location().empty() ? "" : " at " + device.location();
}

std::string serialOf(hid::Device const& device) {
    return device.serialNumber().empty() ? "" : ", serial number " + device.serialNumber();
}

} // namespace

DeviceWiring::DeviceWiring(PowerMate2OSC& bridge, DeviceSelection selection)
    : _bridge(bridge), _selection(std::move(selection)) {}

void DeviceWiring::handleDeviceChange(hid::Manager const& manager,
                                      boost::shared_ptr<hid::Device> const& device,
                                      hid::Manager::ChangeEvent event) {
    switch (event) {
    case hid::Manager::DeviceAdded:
        // The strings come from the device: escaped, they cannot forge records
        // or reach the terminal as escape sequences.
        LOG(base::logINFO) << "Device found:";
        LOG(base::logINFO) << "\tVendor:  " << base::escapeForLog(device->manufacturerName());
        LOG(base::logINFO) << "\tProduct: " << base::escapeForLog(device->productName());
        LOG(base::logINFO) << "\tSN#:     " << base::escapeForLog(device->serialNumber());
        if (!isPowerMate(*device)) {
            device->open();
            return;
        }
        if (!device->open()) {
            reportRefusedOpen(*device);
            LOG(base::logINFO) << "Not using this knob: it could not be opened.";
            return;
        }
        if (std::string const reason = whyNotUsed(*device); !reason.empty()) {
            LOG(base::logINFO) << "Not using this knob: " << reason << ".";
            return;
        }
        bind(device);
        LOG(base::logINFO) << "Using this knob.";
        break;
    case hid::Manager::DeviceChanged:
        // A knob that did not open is tried again (a udev rule may have
        // granted access since); said only when it is taken.
        if (isPowerMate(*device) && _bound.expired() && whyNotUsed(*device).empty() &&
            device->open()) {
            bind(device);
            LOG(base::logINFO) << "Using the knob " << describe(*device) << ", now that it opened.";
        }
        break;
    case hid::Manager::DeviceRemoved:
        LOG(base::logINFO) << "Device lost.";
        // Only the bound knob's removal unbinds: unplugging a second knob must
        // not silence the one still in use.
        if (_bound.lock() == device) {
            _bound.reset();
            _bridge.controller().setDevice(boost::shared_ptr<hid::Device>());
            _bridge.handleKnobLost();
            bindSpare(manager, device);
        }
        break;
    }
}

std::string DeviceWiring::whyNotUsed(hid::Device const& device) const {
    if (!_selection.matches(device))
        return "it is not the one --device names (" + base::escapeForLog(_selection.spec()) + ")";
    if (!_bound.expired())
        return "another knob is in use (one knob at a time)";
    return std::string();
}

void DeviceWiring::bind(boost::shared_ptr<hid::Device> const& device) {
    _bound = device;
    _bridge.controller().setDevice(device);
}

void DeviceWiring::bindSpare(hid::Manager const& manager,
                             boost::shared_ptr<hid::Device> const& gone) {
    for (boost::shared_ptr<hid::Device> const& listed : manager.devices()) {
        if (listed == gone || !isPowerMate(*listed) || !whyNotUsed(*listed).empty() ||
            !listed->open())
            continue;
        bind(listed);
        LOG(base::logINFO) << "Using the knob " << describe(*listed) << ", still plugged in.";
        return;
    }
}

std::string DeviceWiring::describe(hid::Device const& device) {
    return base::escapeForLog(device.productName() + locationOf(device) + serialOf(device));
}

void DeviceWiring::reportRefusedOpen(hid::Device const& device) {
    std::string const reason = device.openError().empty() ? "refused" : device.openError();
    LOG(base::logERROR) << "Cannot open the PowerMate" << base::escapeForLog(locationOf(device))
                        << " (" << base::escapeForLog(device.productName() + serialOf(device))
                        << "): " << reason
                        << ". Install dialwire's udev rule (on a machine without a desktop login,"
                           " the group rule) and replug the knob; see 'man dialwire'.";
}

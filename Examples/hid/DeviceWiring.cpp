#include "DeviceWiring.h"

#include "PowerMate2OSC.h"

#include "base/Log.h"
#include "hid/Device.h"

#include <string>
#include <utility>

DeviceWiring::DeviceWiring(PowerMate2OSC& bridge, DeviceSelection selection)
    : _bridge(bridge), _selection(std::move(selection)) {}

void DeviceWiring::handleDeviceChange(hid::Manager const&,
                                      boost::shared_ptr<hid::Device> const& device,
                                      hid::Manager::ChangeEvent event) {
    powermate::Controller& controller = _bridge.controller();
    switch (event) {
    case hid::Manager::DeviceAdded:
        LOG(base::logINFO) << "Device found:";
        LOG(base::logINFO) << "\tVendor:  " << device->manufacturerName();
        LOG(base::logINFO) << "\tProduct: " << device->productName();
        LOG(base::logINFO) << "\tSN#:     " << device->serialNumber();
        if (device->vendorID() != kGriffinVendor || device->productID() != kPowerMateProduct) {
            device->open();
            return;
        }
        if (!device->open())
            reportRefusedOpen(*device);
        if (std::string const reason = whyNotUsed(*device); !reason.empty()) {
            LOG(base::logINFO) << "Not using this knob: " << reason << ".";
            return;
        }
        controller.setDevice(device);
        LOG(base::logINFO) << "Using this knob.";
        break;
    case hid::Manager::DeviceRemoved:
        // Only the bound knob's removal unbinds: unplugging a second knob must
        // not silence the one still in use.
        if (controller.device() == device)
            controller.setDevice(boost::shared_ptr<hid::Device>());
        LOG(base::logINFO) << "Device lost.";
        break;
    }
}

std::string DeviceWiring::whyNotUsed(hid::Device const& device) const {
    if (!_selection.matches(device))
        return "it is not the one --device names (" + _selection.spec() + ")";
    if (_bridge.controller().device())
        return "another knob is in use (one knob at a time)";
    return std::string();
}

void DeviceWiring::reportRefusedOpen(hid::Device const& device) {
    std::string const location = device.location().empty() ? "" : " at " + device.location();
    std::string const serial =
        device.serialNumber().empty() ? "" : ", serial number " + device.serialNumber();
    std::string const reason = device.openError().empty() ? "refused" : device.openError();
    LOG(base::logERROR) << "Cannot open the PowerMate" << location << " (" << device.productName()
                        << serial << "): " << reason
                        << ". Install dialwire's udev rule (on a machine without a desktop login,"
                           " the group rule) and replug the knob; see 'man dialwire'.";
}

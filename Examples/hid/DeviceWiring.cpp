#include "DeviceWiring.h"

#include "PowerMate2OSC.h"

#include "base/Log.h"
#include "base/LogEscape.h"
#include "hid/Device.h"

DeviceWiring::DeviceWiring(PowerMate2OSC& bridge) : _bridge(bridge) {}

void DeviceWiring::handleDeviceChange(hid::Manager const& manager,
                                      boost::shared_ptr<hid::Device> const& device,
                                      hid::Manager::ChangeEvent event) {
    powermate::Controller& controller = _bridge.controller();
    switch (event) {
    case hid::Manager::DeviceAdded:
        // The strings come from the device: escaped, they cannot forge records
        // or reach the terminal as escape sequences.
        LOG(base::logINFO) << "Device found:";
        LOG(base::logINFO) << "\tVendor:  " << base::escapeForLog(device->manufacturerName());
        LOG(base::logINFO) << "\tProduct: " << base::escapeForLog(device->productName());
        LOG(base::logINFO) << "\tSN#:     " << base::escapeForLog(device->serialNumber());
        [[fallthrough]];
    case hid::Manager::DeviceChanged:
        // Every device is opened, and again when it changed (a udev rule may
        // have granted access since); one that fails (the error line says
        // why) is not bound.
        if (device->open())
            bindIfFree(device);
        break;
    case hid::Manager::DeviceRemoved:
        LOG(base::logINFO) << "Device lost.";
        // Only the bound knob's removal unbinds: unplugging a second knob must
        // not silence the one still in use.
        if (_bound.lock() == device) {
            _bound.reset();
            controller.setDevice(boost::shared_ptr<hid::Device>());
            _bridge.handleKnobLost();
            bindSpare(manager, device);
        }
        break;
    }
}

bool DeviceWiring::bindIfFree(boost::shared_ptr<hid::Device> const& device) {
    powermate::Controller& controller = _bridge.controller();
    if (device->vendorID() != kGriffinVendor || device->productID() != kPowerMateProduct)
        return false;
    if (!_bound.expired())
        return false; // busy: serves one knob at a time
    if (!device->open())
        return false;
    _bound = device;
    controller.setDevice(device);
    return true;
}

void DeviceWiring::bindSpare(hid::Manager const& manager,
                             boost::shared_ptr<hid::Device> const& gone) {
    for (boost::shared_ptr<hid::Device> const& listed : manager.devices())
        if (listed != gone && bindIfFree(listed))
            return;
}

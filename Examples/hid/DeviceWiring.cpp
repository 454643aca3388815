#include "DeviceWiring.h"

#include "PowerMate2OSC.h"

#include "base/Log.h"
#include "hid/Device.h"

DeviceWiring::DeviceWiring(PowerMate2OSC& bridge) : _bridge(bridge) {}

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
        device->open();
        if (device->vendorID() != kGriffinVendor || device->productID() != kPowerMateProduct)
            return;
        if (controller.device())
            return; // busy: serves one knob at a time
        controller.setDevice(device);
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

#pragma once

#include "DeviceSelection.h"

#include "hid/Manager.h"

#include <boost/shared_ptr.hpp>

namespace hid {
class Device;
}
class PowerMate2OSC;

/// Connects the device manager to the bridge: reports every device that
/// arrives, opens it and binds the first selected PowerMate to the bridge's
/// controller, saying for each PowerMate whether it is used and why not; the
/// removal of the bound knob unbinds it.
///
/// Threading: handleDeviceChange() runs on the thread that delivers the
/// manager's signal (the run loop's thread). The bridge must outlive the
/// wiring, and the wiring the manager's connection to it.
class DeviceWiring {
public:
    static constexpr unsigned short kGriffinVendor = 0x077D;
    static constexpr unsigned short kPowerMateProduct = 0x0410;

    /// Only knobs that `selection` matches are bound.
    explicit DeviceWiring(PowerMate2OSC& bridge, DeviceSelection selection = DeviceSelection());

    DeviceWiring(DeviceWiring const&) = delete;
    DeviceWiring& operator=(DeviceWiring const&) = delete;

    /// The slot of the manager's deviceChanged.
    void handleDeviceChange(hid::Manager const& manager,
                            boost::shared_ptr<hid::Device> const& device,
                            hid::Manager::ChangeEvent event);

private:
    /// Why the PowerMate `device` is not to be bound; empty when it is.
    std::string whyNotUsed(hid::Device const& device) const;
    /// The ERROR record after a refused open: the node, the knob, the reason
    /// and what to do.
    static void reportRefusedOpen(hid::Device const& device);

    PowerMate2OSC& _bridge;
    DeviceSelection const _selection;
};

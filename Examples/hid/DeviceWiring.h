#pragma once

#include "DeviceSelection.h"

#include "hid/Manager.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace hid {
class Device;
}
class PowerMate2OSC;

/// Connects the device manager to the bridge: reports every device that
/// arrives (its strings escaped) and opens it, and binds a selected PowerMate
/// that opened to the bridge's controller while none is bound, saying for each
/// PowerMate whether it is used and why not. When the bound knob goes, the
/// bridge forgets its state (PowerMate2OSC::handleKnobLost()) and a selected
/// PowerMate still plugged in takes over. A listed PowerMate that did not open
/// is tried again when the manager reports it changed.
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
    void bind(boost::shared_ptr<hid::Device> const& device);
    /// Once the bound knob `gone` is unbound: binds the first other listed
    /// PowerMate that is selected and open or opens now.
    void bindSpare(hid::Manager const& manager, boost::shared_ptr<hid::Device> const& gone);
    /// The product name, the location and the serial number, escaped.
    static std::string describe(hid::Device const& device);
    /// The ERROR record after a refused open: the node, the knob, the reason
    /// and what to do.
    static void reportRefusedOpen(hid::Device const& device);

    PowerMate2OSC& _bridge;
    DeviceSelection const _selection;
    // The knob bound to the controller. Kept here rather than read back from
    // the controller, which goes on naming an unbound device while it lives
    // (as it does during its own removal).
    boost::weak_ptr<hid::Device> _bound;
};

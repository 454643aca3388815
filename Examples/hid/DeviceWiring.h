#pragma once

#include "hid/Manager.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace hid {
class Device;
}
class PowerMate2OSC;

/// Connects the device manager to the bridge: reports every device that
/// arrives (its strings escaped) and opens it, and binds a PowerMate that
/// opened to the bridge's controller while none is bound. When the bound knob
/// goes, the bridge forgets its state (PowerMate2OSC::handleKnobLost()) and a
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

    explicit DeviceWiring(PowerMate2OSC& bridge);

    DeviceWiring(DeviceWiring const&) = delete;
    DeviceWiring& operator=(DeviceWiring const&) = delete;

    /// The slot of the manager's deviceChanged.
    void handleDeviceChange(hid::Manager const& manager,
                            boost::shared_ptr<hid::Device> const& device,
                            hid::Manager::ChangeEvent event);

private:
    /// Binds `device` when it is a PowerMate, no knob is bound and it is open
    /// or opens now; returns whether it bound.
    bool bindIfFree(boost::shared_ptr<hid::Device> const& device);
    /// Once the bound knob `gone` is unbound: binds the first other listed
    /// device that bindIfFree() takes.
    void bindSpare(hid::Manager const& manager, boost::shared_ptr<hid::Device> const& gone);

    PowerMate2OSC& _bridge;
    // The knob bound to the controller. Kept here rather than read back from
    // the controller, which goes on naming an unbound device while it lives
    // (as it does during its own removal).
    boost::weak_ptr<hid::Device> _bound;
};

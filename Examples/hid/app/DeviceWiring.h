#pragma once

#include "app/DeviceSelection.h"
#include "app/KnobNumbers.h"
#include "bridge/KnobObserver.h"

#include "hid/Manager.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <unordered_map>

namespace hid {
class Device;
}
class PowerMate2OSC;

namespace dialwire {

/// Connects the device manager to the bridge: reports every device that
/// arrives (its strings escaped) and opens it, and binds PowerMates that
/// opened to the bridge's knobs, saying for each PowerMate whether it is used
/// (and as which knob) and why not. A listed PowerMate that did not open is
/// tried again when the manager reports it changed. When a bound knob goes,
/// its knob forgets its state (PowerMateKnob::handleKnobLost()).
///
/// With the bridge's Knobs::One, a selected PowerMate is bound to the one knob
/// while none is, and when it goes, a selected PowerMate still plugged in
/// takes over. With Knobs::Numbered every PowerMate is bound, to the knob
/// whose number KnobNumbers gives it (its own again when it comes back), and
/// an unplug says which number was lost and releases the knob
/// (PowerMate2OSC::releaseKnob()). The bound knobs are looked up by device,
/// so an event costs the same however many numbers were given.
///
/// Threading: handleDeviceChange() runs on the thread that delivers the
/// manager's signal (the run loop's thread). The bridge must outlive the
/// wiring, and the wiring the manager's connection to it.
class DeviceWiring {
public:
    static constexpr unsigned short kGriffinVendor = 0x077D;
    static constexpr unsigned short kPowerMateProduct = 0x0410;

    /// Only knobs that `selection` matches are bound (with Knobs::One).
    explicit DeviceWiring(PowerMate2OSC& bridge, DeviceSelection selection = DeviceSelection());

    DeviceWiring(DeviceWiring const&) = delete;
    DeviceWiring& operator=(DeviceWiring const&) = delete;

    /// What to do about a knob that could not be opened with the errno value
    /// `error`: a sentence that begins with a space, or empty when there is
    /// nothing to advise (0: no reason known).
    static std::string openAdvice(int error);

    /// The slot of the manager's deviceChanged.
    void handleDeviceChange(hid::Manager const& manager,
                            boost::shared_ptr<hid::Device> const& device,
                            hid::Manager::ChangeEvent event);

    /// Tells `observer` of every binding and unbinding from now on (null:
    /// nobody). It must outlive the wiring or be replaced first.
    void setKnobObserver(KnobObserver* observer) { _observer = observer; }

private:
    /// Tells the observer, if any, of knob `number` bound to `device` (null:
    /// unbound).
    void tellObserver(int number, hid::Device const* device);

    /// Why the PowerMate `device` is not to be bound; empty when it is.
    std::string whyNotUsed(hid::Device const& device) const;
    /// The number of the knob `device` is bound to; 0 for none.
    int numberOf(boost::shared_ptr<hid::Device> const& device) const;
    /// Binds `device` to its knob; returns the knob's number.
    int bind(boost::shared_ptr<hid::Device> const& device);
    /// Unbinds knob `number`, whose device `device` went; returns the knob's
    /// prefix.
    std::string unbind(int number, boost::shared_ptr<hid::Device> const& device);
    /// " as /powermate/N" for knob `number` when the bridge numbers its knobs;
    /// empty otherwise.
    std::string asKnob(int number);
    /// Once the bound knob `gone` is unbound: binds the first other listed
    /// PowerMate that is selected and open or opens now.
    void bindSpare(hid::Manager const& manager, boost::shared_ptr<hid::Device> const& gone);
    /// The product name, the location and the serial number, escaped.
    static std::string describe(hid::Device const& device);
    /// The ERROR record after a refused open: the node, the knob, the reason
    /// and what to do.
    static void reportRefusedOpen(hid::Device const& device);

    PowerMate2OSC& _bridge;
    bool const _numbered;
    DeviceSelection const _selection;
    KnobNumbers _numbers;
    // With Knobs::Numbered, the knob number of each device bound, so that an
    // event finds its knob however many numbers were given. Only an index:
    // whether a knob is bound, and to what, its driver says (boundDevice()).
    std::unordered_map<hid::Device const*, int> _knobOf;
    KnobObserver* _observer = nullptr;
    std::unordered_map<int, KnobState> _told; // the state last told, by knob number
};

} // namespace dialwire

/*
 * Turns the manager's device events into bindings between plugged-in knobs and the bridge's knobs.
 * An arriving PowerMate is opened, checked against the selection and bound; a change retries one
 * that is not bound yet; a removal unbinds and, with one knob at a time, looks for a spare. bind()
 * and unbind() update the slot in _bound, the controller's device and the observer together, so
 * these stay in step. Knob N sits at index N - 1 of _bound and _told.
 */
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

// An unknown location gives an empty string, so callers can append the result without a check.
std::string locationOf(hid::Device const& device) {
    return device.location().empty() ? "" : " at " + device.location();
}

std::string serialOf(hid::Device const& device) {
    return device.serialNumber().empty() ? "" : ", serial number " + device.serialNumber();
}

} // namespace

// _bound starts with one empty slot because whyNotUsed() reads _bound[0] before any knob has been
// bound.
DeviceWiring::DeviceWiring(PowerMate2OSC& bridge, DeviceSelection selection)
    : _bridge(bridge), _numbered(bridge.knobs() == PowerMate2OSC::Knobs::Numbered),
      _selection(std::move(selection)), _bound(1) {}

void DeviceWiring::handleDeviceChange(hid::Manager const& manager,
                                      boost::shared_ptr<hid::Device> const& device,
                                      hid::Manager::ChangeEvent event) {
    switch (event) {
    case hid::Manager::DeviceAdded: {
        // The strings come from the device: escaped, they cannot forge records
        // or reach the terminal as escape sequences.
        LOG(base::logINFO) << "Device found:";
        LOG(base::logINFO) << "\tVendor:  " << base::escapeForLog(device->manufacturerName());
        LOG(base::logINFO) << "\tProduct: " << base::escapeForLog(device->productName());
        LOG(base::logINFO) << "\tSN#:     " << base::escapeForLog(device->serialNumber());
        // Other devices are opened too, but the result is ignored and they are never bound.
        if (!isPowerMate(*device)) {
            device->open();
            return;
        }
        // Opened before the selection is checked, so a refused open is reported even for a knob
        // that would not be used anyway.
        if (!device->open()) {
            reportRefusedOpen(*device);
            LOG(base::logINFO) << "Not using this knob: it could not be opened.";
            return;
        }
        if (std::string const reason = whyNotUsed(*device); !reason.empty()) {
            LOG(base::logINFO) << "Not using this knob: " << reason << ".";
            return;
        }
        int const number = bind(device); // not inside LOG: a disabled record evaluates nothing
        LOG(base::logINFO) << "Using this knob" << asKnob(number) << ".";
        break;
    }
    // The numberOf() test keeps a bound knob from being bound again: take() passes over an entry
    // that is present, so a second call would give the same knob a second number. open() comes
    // last, so it is tried only on a PowerMate that is wanted.
    case hid::Manager::DeviceChanged:
        // A knob that did not open is tried again (a udev rule may have
        // granted access since); said only when it is taken.
        if (isPowerMate(*device) && numberOf(device) == 0 && whyNotUsed(*device).empty() &&
            device->open()) {
            int const number = bind(device);
            LOG(base::logINFO) << "Using the knob " << describe(*device) << asKnob(number)
                               << ", now that it opened.";
        }
        break;
    case hid::Manager::DeviceRemoved:
        LOG(base::logINFO) << "Device lost.";
        // Only a bound knob's removal unbinds: unplugging another knob must
        // not silence the one still in use.
        if (int const number = numberOf(device)) {
            // Must come before bindSpare(): while _bound[0] still holds the lost device,
            // whyNotUsed() turns down every spare because another knob is in use.
            unbind(number);
            if (_numbered)
                LOG(base::logINFO) << "Lost the knob " << _bridge.knob(number).prefix() << ".";
            else
                bindSpare(manager, device);
        }
        break;
    }
}

std::string DeviceWiring::whyNotUsed(hid::Device const& device) const {
    if (!_selection.matches(device))
        return "it is not the one --device names (" + base::escapeForLog(_selection.spec()) + ")";
    // A slot also counts as free once its device object is destroyed, even without an unbind().
    // Numbered knobs have no such limit.
    if (!_numbered && !_bound[0].expired())
        return "another knob is in use (one knob at a time)";
    return std::string();
}

// Gives the knob's number, or 0 when it is not bound: a device in _bound[2] is knob 3. Empty and
// expired slots lock to null, so `device` must not be null or it would match one of them.
int DeviceWiring::numberOf(boost::shared_ptr<hid::Device> const& device) const {
    for (std::size_t i = 0; i < _bound.size(); ++i)
        if (_bound[i].lock() == device)
            return static_cast<int>(i) + 1;
    return 0;
}

// Without numbering the number is 1. Otherwise take() gives an old number back or the next new
// one, which is what PowerMate2OSC::knob() demands before it makes a knob. The slots grow to fit:
// number 3 with two slots makes three.
int DeviceWiring::bind(boost::shared_ptr<hid::Device> const& device) {
    int const number =
        _numbered ? _numbers.take(device->serialNumber(), device->physicalPath()) : 1;
    if (_bound.size() < static_cast<std::size_t>(number))
        _bound.resize(static_cast<std::size_t>(number));
    _bound[static_cast<std::size_t>(number) - 1] = device;
    _bridge.knob(number).controller().setDevice(device);
    tellObserver(number, device.get());
    return number;
}

// `number` must come from numberOf(), since it indexes _bound unchecked. Releasing the number lets
// take() give it to the same knob when it returns.
void DeviceWiring::unbind(int number) {
    _bound[static_cast<std::size_t>(number) - 1].reset();
    PowerMateKnob& knob = _bridge.knob(number);
    knob.controller().setDevice(boost::shared_ptr<hid::Device>());
    knob.handleKnobLost();
    if (_numbered)
        _numbers.release(number);
    tellObserver(number, nullptr);
}

// _told keeps the last description of each number. On a loss `device` is null and only `connected`
// changes, so the observer still learns the product, serial number, node and port of the knob that
// left.
void DeviceWiring::tellObserver(int number, hid::Device const* device) {
    if (!_observer)
        return;
    if (_told.size() < static_cast<std::size_t>(number))
        _told.resize(static_cast<std::size_t>(number));
    KnobState& state = _told[static_cast<std::size_t>(number) - 1];
    state.number = number;
    state.connected = device != nullptr;
    if (device) {
        state.product = device->productName();
        state.serial = device->serialNumber();
        state.node = device->location();
        state.port = device->physicalPath();
    }
    _observer->knobChanged(state);
}

std::string DeviceWiring::asKnob(int number) {
    return _numbered ? " as " + _bridge.knob(number).prefix() : std::string();
}

// Takes the first listed knob that passes, in the manager's order. Skipping `gone` prevents
// binding the knob that is being removed, should the list still contain it.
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

/*
 * Turns the manager's added, changed and removed events into bindings between PowerMates and the
 * bridge's knobs. An arrival is logged, opened, checked with whyNotUsed() and bound; a change
 * retries a PowerMate that is not bound; a removal unbinds the knob and, when the bridge has just
 * one, looks for a spare. The controller's boundDevice() decides whether a knob is bound, while
 * _knobOf only leads from a device to its number. bind() and unbind() keep controller, number and
 * observer in step, so a binding should change only through them.
 */
#include "app/DeviceWiring.h"

#include "bridge/PowerMate2OSC.h"

#include "base/Log.h"
#include "base/LogEscape.h"
#include "hid/Device.h"

#include <cerrno>
#include <string>
#include <utility>

namespace dialwire {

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
    : _bridge(bridge), _numbered(bridge.knobs() == PowerMate2OSC::Knobs::Numbered),
      _selection(std::move(selection)) {}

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
        // Where it is, after the identity: the node (or on macOS the USB
        // location), the name --device and a udev rule take.
        if (!device->location().empty())
            LOG(base::logINFO) << "\tNode:    " << base::escapeForLog(device->location());
        else if (!device->physicalPath().empty())
            LOG(base::logINFO) << "\tUSB at:  " << base::escapeForLog(device->physicalPath());
        // Other devices are opened as well, but the result is ignored and they never reach bind().
        if (!isPowerMate(*device)) {
            device->open();
            return;
        }
        // The open comes before the selection check, so a refused open is reported even for a knob
        // that --device does not name.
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
    // The order of the tests matters: open() comes last, so a change event does not open a knob
    // that is already bound or not wanted.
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
            std::string const prefix = unbind(number, device);
            if (_numbered)
                LOG(base::logINFO) << "Lost the knob " << prefix << ".";
            else
                bindSpare(manager, device);
        }
        break;
    }
}

// The selection is tested first, so a knob that --device excludes gets that reason even while
// another knob is in use. With numbered knobs the second test is skipped, as each PowerMate gets a
// knob of its own.
std::string DeviceWiring::whyNotUsed(hid::Device const& device) const {
    if (!_selection.matches(device))
        return "it is not the one --device names (" + base::escapeForLog(_selection.spec()) + ")";
    if (!_numbered && _bridge.knob().controller().boundDevice())
        return "another knob is in use (one knob at a time)";
    return std::string();
}

int DeviceWiring::numberOf(boost::shared_ptr<hid::Device> const& device) const {
    int number = 1;
    if (_numbered) {
        auto const found = _knobOf.find(device.get());
        if (found == _knobOf.end())
            return 0;
        number = found->second;
    }
    // The number found so far is only a candidate; the controller has the last word. With one
    // knob, a second PowerMate also arrives here with number 1, but boundDevice() is not that
    // device, so the result is 0 and unplugging it leaves the bound knob alone.
    return _bridge.knob(number).controller().boundDevice() == device ? number : 0;
}

int DeviceWiring::bind(boost::shared_ptr<hid::Device> const& device) {
    int const number =
        _numbered ? _numbers.take(device->serialNumber(), device->physicalPath()) : 1;
    // The key is a bare address, which a later device may reuse. Assignment overwrites a stale
    // number, where emplace() would keep it.
    if (_numbered)
        _knobOf[device.get()] = number; // replaces the entry of a device gone unseen
    _bridge.knob(number).controller().setDevice(device);
    // The observer is told last, once the controller holds the device; unbind() likewise tells it
    // after the controller has let go.
    tellObserver(number, device.get());
    return number;
}

std::string DeviceWiring::unbind(int number, boost::shared_ptr<hid::Device> const& device) {
    _knobOf.erase(device.get());
    PowerMateKnob& knob = _bridge.knob(number);
    // The prefix is copied and the knob reset before releaseKnob() below, after which the
    // reference is not used again.
    std::string prefix = knob.prefix();
    knob.controller().setDevice(boost::shared_ptr<hid::Device>());
    knob.handleKnobLost();
    // With one knob nothing is given back: knob 1 stays in place for bindSpare() or the next
    // arrival.
    if (_numbered) {
        _numbers.release(number);
        _bridge.releaseKnob(number);
    }
    tellObserver(number, nullptr);
    return prefix;
}

void DeviceWiring::tellObserver(int number, hid::Device const* device) {
    if (!_observer)
        return;
    KnobState& state = _told[number];
    state.number = number;
    state.connected = device != nullptr;
    // On a loss only `connected` changes, so the observer still receives the product, serial
    // number, node and port of the knob that went.
    if (device) {
        state.product = device->productName();
        state.serial = device->serialNumber();
        state.node = device->location();
        state.port = device->physicalPath();
    }
    // `state` refers into _told, so its entry may be erased only after this call.
    _observer->knobChanged(state);
    if (!device && _numbered)
        _told.erase(number); // a number given back keeps nothing here
}

std::string DeviceWiring::asKnob(int number) {
    return _numbered ? " as " + _bridge.knob(number).prefix() : std::string();
}

void DeviceWiring::bindSpare(hid::Manager const& manager,
                             boost::shared_ptr<hid::Device> const& gone) {
    // This relies on unbind() having run: while the controller still held the lost device,
    // whyNotUsed() would turn down every candidate. The lost device is skipped in case the manager
    // still lists it. A candidate that does not open is passed over, and the first that does ends
    // the search.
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
    // For a product "PowerMate" at /dev/input/event5 with neither serial number nor error text,
    // the record reads "Cannot open the PowerMate at /dev/input/event5 (PowerMate): refused." and
    // the advice follows directly, bringing its own leading space.
    LOG(base::logERROR) << "Cannot open the PowerMate" << base::escapeForLog(locationOf(device))
                        << " (" << base::escapeForLog(device.productName() + serialOf(device))
                        << "): " << reason << "." << openAdvice(device.openErrorNumber());
}

std::string DeviceWiring::openAdvice(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return " Install dialwire's udev rule (on a machine without a desktop login, the group "
               "rule) and replug the knob; see 'man dialwire'.";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return " It went away before it could be opened; plug it in again to use it.";
    case EMFILE:
        return " Dialwire has as many files open as it may ('ulimit -n' raises the limit).";
    case ENFILE:
        return " The system has as many files open as it may.";
    case EIO:
        return " The knob does not answer; replug it, or try another USB port or cable.";
    default:
        return std::string();
    }
}

} // namespace dialwire

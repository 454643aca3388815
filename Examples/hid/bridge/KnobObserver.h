#pragma once

#include <string>

namespace dialwire {

/// What the wiring tells about a knob whenever its device is bound or unbound.
struct KnobState {
    /// The knob's number (1 with the one knob).
    int number = 1;
    bool connected = false;
    /// The bound device's product name, serial number, event node and USB port
    /// (hid::Device::physicalPath()); those of the device last bound once it
    /// went, empty before the first.
    std::string product;
    std::string serial;
    std::string node;
    std::string port;
};

/// Told of every binding and unbinding of a knob (DeviceWiring).
///
/// Threading: knobChanged() runs on the main thread, inside the device
/// manager's signal; it may allocate but must not block.
class KnobObserver {
public:
    virtual void knobChanged(KnobState const& state) = 0;

protected:
    ~KnobObserver() = default;
};

} // namespace dialwire

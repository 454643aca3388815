#pragma once

#include "RotationAccumulator.h"
#include "Turning.h"

#include "hid/Driver.h"
#include "hid/Types.h"

#include <boost/thread/mutex.hpp>

#include <string>

namespace powermate {

/// The driver of the Griffin PowerMate, a USB knob with a push button and an LED.
///
/// Bound to a device it has one control group, id kGroupId, of six controls:
/// the button (bool), the absolute, bounded (-1.0 to 1.0) and cyclic (0.0 to
/// 1.0) rotation (floats, the step counts divided by 100) and the increment and
/// decrement pulses (triggered, no value). Each input report updates them and
/// announces the changed ones through valuesChanged.
///
/// Input report: byte 0 is the button (exactly 1 means pressed), byte 1 the
/// rotation since the previous report as a signed 8-bit number. Bytes missing
/// from a shorter report read as 0; bytes after the second are ignored.
///
/// Threading: binding and input reports on the thread that delivers them;
/// setLedBrightness() and resetRotation() from any thread. The input-report
/// path does not allocate.
class Controller : public hid::Driver {
public:
    static constexpr hid::int32_t kGroupId = 0;
    /// Control ids within group kGroupId.
    enum ControlId : hid::int32_t {
        kButton = 0,
        kRotation = 1,
        kBoundedRotation = 2,
        kCyclicRotation = 3,
        kIncrement = 4,
        kDecrement = 5,
        kControlsCount = 6,
    };

    Controller();
    /// With steps counted and scaled as `turning` says (see Turning).
    explicit Controller(Turning const& turning);

    /// "Button" and "Rotation" for controls 0 and 1 of group 0, the driver's
    /// default "<undefined>" for its other controls, "" for any other group.
    std::string controlName(hid::ControlKey const& key) const override;

    /// Sends the LED output report {0x00, brightness} to the bound device; does
    /// nothing when none is bound (also not to a device unbound that still
    /// lives) or it is not open. The level is kept: each
    /// device bound later is set to the level commanded last. Holds the
    /// driver's lock shared while it sends. Thread-safe.
    void setLedBrightness(hid::uint8_t brightness);

    /// Sets the absolute rotation to 0; nothing is recorded or emitted, the next
    /// report continues from 0. The bounded and cyclic rotations are kept.
    /// Thread-safe and lock-free: a reset is never torn or lost against a report
    /// being handled on another thread.
    void resetRotation();
    /// The steps the last input report counted (after acceleration). On the
    /// thread of the reports.
    hid::int32_t lastSteps() const { return _lastSteps; }

protected:
    void createControlGroups() override;
    /// Zeroes the three accumulators and sets the LED to the level commanded
    /// last, if any.
    void handleDeviceAttached() override;
    /// Stops LED output until the next binding.
    void handleDeviceDetaching() override;
    void handleInputReportReceived() override;

private:
    void sendLed(hid::uint8_t brightness);

    /// Absolute rotation in steps; wraps around past the signed 32-bit range.
    RotationAccumulator _rotation;
    Turning const _turning;
    hid::int32_t _lastSteps = 0;
    hid::int32_t _boundedRotation; ///< -resolution to resolution
    hid::int32_t _cyclicRotation;  ///< 0 to resolution
    /// Held while the LED level is stored and sent, so that a binding and a
    /// command on another thread leave the device at the level stored last.
    boost::mutex _ledMutex;
    int _ledBrightness; ///< 0 to 255; -1 until the first command
    bool _attached;     ///< from a binding until the unbinding; under _ledMutex
};

} // namespace powermate

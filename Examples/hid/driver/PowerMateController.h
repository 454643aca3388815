#pragma once

#include "driver/LedFollows.h"
#include "driver/LedSetting.h"
#include "driver/RotationAccumulator.h"
#include "driver/Turning.h"

#include "hid/Driver.h"
#include "hid/LedState.h"
#include "hid/Types.h"

#include <boost/thread/mutex.hpp>

#include <atomic>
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
/// the LED's operations and resetRotation() from any thread. The input-report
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

    /// Sets the LED's brightness: setLed() with LedSetting::What::Brightness.
    void setLedBrightness(hid::uint8_t brightness);
    /// Applies `setting` to the LED's state and sends the whole state to the
    /// bound device: the short output report {0x00, brightness} while no pulse
    /// setting is on, the long one of hid::LedState otherwise. Sends nothing
    /// when no device is bound (boundDevice(): also not to a device unbound
    /// that still lives) or it is not open. The state is kept: each device
    /// bound later is sent the state of the last command, once there was one.
    /// Holds the driver's lock shared while it sends. Thread-safe.
    void setLed(LedSetting const& setting);
    /// Replaces the whole LED state and sends it as setLed() does.
    /// Thread-safe.
    void setLedState(hid::LedState const& state);
    /// The LED's state as last set (a command, or the value it follows); the
    /// defaults of hid::LedState before any. Thread-safe (takes the LED mutex
    /// only), so a server thread may read it at any time.
    hid::LedState ledState() const;
    /// Whether the LED's state was ever set (a command, or the value it
    /// follows). Thread-safe.
    bool ledGiven() const;

    /// What the LED shows by itself from the next report or binding on (off
    /// by default). While it follows a value, each change of that value sets
    /// the brightness; a brightness command in between shows until the value
    /// changes next. Each binding sets the brightness from the fresh state
    /// (bounded 0.0: 127, cyclic 0.0: 0, button up: 0). Thread-safe.
    void setLedFollows(LedFollows follows) { _follows.store(follows); }
    LedFollows ledFollows() const { return _follows.load(); }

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
    /// Zeroes the three accumulators and sends the LED state of the last
    /// command, if any (with the followed value's brightness).
    void handleDeviceAttached() override;
    void handleInputReportReceived() override;

private:
    void sendLed();
    /// The brightness that shows the followed value; -1 when nothing is
    /// followed. Main thread, under the driver's lock.
    int followedBrightness(bool buttonDown) const;
    /// Sets the brightness to what it follows, when that changed since the
    /// last time, and sends the state.
    void follow(int brightness);

    /// Absolute rotation in steps; wraps around past the signed 32-bit range.
    RotationAccumulator _rotation;
    Turning const _turning;
    hid::int32_t _lastSteps = 0;
    hid::int32_t _boundedRotation; ///< -resolution to resolution
    hid::int32_t _cyclicRotation;  ///< 0 to resolution
    std::atomic<LedFollows> _follows{LedFollows::Nothing};
    /// Held while the LED state is stored and sent, so that a binding and a
    /// command on another thread leave the device at the state stored last.
    mutable boost::mutex _ledMutex;
    hid::LedState _led;
    bool _ledGiven; ///< whether _led was ever set; under _ledMutex
    int _followed;  ///< brightness last set by following, -1 for none; under _ledMutex
};

} // namespace powermate

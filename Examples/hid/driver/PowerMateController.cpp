/*
 * Decodes the knob's input reports into the values of one control group and keeps the LED state
 * that goes back to the device. handleInputReportReceived() reads the button and the signed turn,
 * updates three rotation counts, announces the changes and then lets the LED follow if asked to.
 * LED commands change _led under _ledMutex, taken after the driver's lock, and reach the device
 * through sendLed(). Without a device the state is only stored, and handleDeviceAttached() sends
 * it later.
 */
#include "driver/PowerMateController.h"

#include "base/Assert.h"
#include "hid/ControlGroup.h"
#include "hid/Device.h"

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/lock_types.hpp>

#include <algorithm>

namespace powermate {

namespace {

// Reads the byte as two's complement: 1 stays 1, 255 gives -1 and 128 gives -128.
hid::int32_t signedByte(hid::uint8_t byte) {
    return byte < 128 ? hid::int32_t(byte) : hid::int32_t(byte) - 256;
}

// With the default resolution exactly the division by 100.0f the values
// were always made with.
float scaled(hid::int32_t steps, hid::int32_t resolution) {
    return static_cast<float>(steps) / static_cast<float>(resolution);
}

// `steps` modulo `resolution`, from 0 to resolution - 1 also for negative
// steps.
hid::int32_t modulo(hid::int32_t steps, hid::int32_t resolution) {
    // The remainder takes the sign of `steps` in C++: -30 with a resolution of 100 leaves -30,
    // which becomes 70.
    hid::int32_t const rest = steps % resolution;
    return rest < 0 ? rest + resolution : rest;
}

} // namespace

Controller::Controller() : Controller(Turning()) {}

Controller::Controller(Turning const& turning)
    : _turning(turning), _boundedRotation(0), _cyclicRotation(0), _ledGiven(false), _followed(-1) {}

std::string Controller::controlName(hid::ControlKey const& key) const {
    if (key.first != kGroupId)
        return std::string();
    if (key.second == kButton)
        return "Button";
    if (key.second == kRotation)
        return "Rotation";
    return hid::Driver::controlName(key);
}

void Controller::setLedBrightness(hid::uint8_t brightness) {
    setLed(LedSetting{LedSetting::What::Brightness, brightness});
}

void Controller::setLed(LedSetting const& setting) {
    boost::shared_lock<hid::SharedMutex> lock(mutex());
    boost::lock_guard<boost::mutex> led(_ledMutex);
    setting.applyTo(_led);
    // Set even when no device is bound, so that the next one attached receives this state.
    _ledGiven = true;
    sendLed();
}

void Controller::setLedState(hid::LedState const& state) {
    boost::shared_lock<hid::SharedMutex> lock(mutex());
    boost::lock_guard<boost::mutex> led(_ledMutex);
    _led = state;
    _ledGiven = true;
    sendLed();
}

hid::LedState Controller::ledState() const {
    boost::lock_guard<boost::mutex> led(_ledMutex);
    return _led;
}

bool Controller::ledGiven() const {
    boost::lock_guard<boost::mutex> led(_ledMutex);
    return _ledGiven;
}

// Under the driver's lock (shared, or upgradeable while binding) and _ledMutex.
// Without pulsing the short report goes out: the LED value a brightness alone
// has always been.
void Controller::sendLed() {
    boost::shared_ptr<hid::Device> const bound = boundDeviceUnderLock();
    if (!bound)
        return;
    hid::uint8_t report[hid::LedState::kReportSize];
    _led.toReport(report);
    bound->setOutputReport(report, _led.pulses() ? hid::LedState::kReportSize
                                                 : hid::LedState::kBrightnessReportSize);
}

int Controller::followedBrightness(bool buttonDown) const {
    switch (_follows.load()) {
    case LedFollows::Bounded:
        // With a resolution of 100, -100 gives 0, 0 gives 100 * 255 / 200 = 127 and 100 gives 255.
        return (_boundedRotation + _turning.resolution) * 255 / (2 * _turning.resolution);
    case LedFollows::Cyclic:
        // With a resolution of 100, 50 gives 127 and 100 gives 255; with exactCyclic the count
        // ends at 99, which gives 252.
        return _cyclicRotation * 255 / _turning.resolution;
    case LedFollows::Button:
        return buttonDown ? 255 : 0;
    case LedFollows::Nothing:
        break;
    }
    return -1;
}

// Under the driver's lock and _ledMutex.
void Controller::follow(int brightness) {
    // An unchanged brightness sends nothing, so a brightness set by command stays until the
    // followed value next changes.
    if (brightness < 0 || brightness == _followed)
        return;
    _followed = brightness;
    _led.brightness = static_cast<hid::uint8_t>(brightness);
    _ledGiven = true;
    sendLed();
}

void Controller::resetRotation() {
    // The bounded count is left as it is; the cyclic one follows at the next report if exactCyclic
    // is set, and otherwise stays too.
    _rotation.reset();
}

void Controller::createControlGroups() {
    addControlGroup(boost::make_shared<hid::ControlGroup>(kGroupId, std::size_t(kControlsCount)));
}

void Controller::handleDeviceAttached() {
    _rotation.reset();
    _boundedRotation = 0;
    _cyclicRotation = 0;
    boost::lock_guard<boost::mutex> led(_ledMutex);
    // Forgets what the previous device was shown; otherwise follow() would skip an equal
    // brightness and leave the new device without the state.
    _followed = -1;
    int const followed = followedBrightness(false);
    if (followed >= 0)
        follow(followed); // sends the state
    else if (_ledGiven)
        sendLed();
}

void Controller::handleInputReportReceived() {
    // Copy the two bytes that matter; a fixed array keeps this path free of
    // allocations.
    hid::uint8_t report[2] = {0, 0};
    {
        boost::shared_ptr<hid::Device> const bound = deviceUnderLock(); // under the shared hold
        BASE_ASSERT(bound);
        hid::ByteArray const& input = bound->inputReport();
        // A report shorter than two bytes leaves zeros behind, which read as button up and no
        // turn.
        std::copy_n(input.begin(), std::min<std::size_t>(input.size(), 2), report);
    }

    boost::shared_ptr<hid::ControlGroup> const group = controlGroup(kGroupId);
    BASE_ASSERT(group);
    group->clearChanges();
    bool const buttonDown = report[0] == 1;
    group->setValue<bool>(kButton, buttonDown);

    hid::int32_t const delta = _turning.counted(signedByte(report[1]));
    // Stored before the changes are announced, because PowerMateKnob::limitRate() reads
    // lastSteps() while it handles them.
    _lastSteps = delta;
    hid::int32_t const rotation = _rotation.add(delta);
    hid::int32_t const resolution = _turning.resolution;

    if (_turning.exactCyclic) {
        _cyclicRotation = modulo(rotation, resolution);
    } else {
        // The two ends wrap to 0 and resolution - 1, the overshoot dropped.
        hid::int32_t cyclic = _cyclicRotation + delta;
        // With a resolution of 100, +2 from 98 stays at 100, +3 wraps to 0, and -3 from 1 gives
        // 99.
        if (cyclic > resolution)
            cyclic = 0;
        else if (cyclic < 0)
            cyclic = resolution - 1;
        _cyclicRotation = cyclic;
    }

    // Turns past an end are not remembered: at 100, +5 stays at 100 and a following -1 gives 99 at
    // once.
    _boundedRotation = std::clamp(_boundedRotation + delta, -resolution, resolution);

    group->setValue<float>(kRotation, scaled(rotation, resolution));
    group->setValue<float>(kBoundedRotation, scaled(_boundedRotation, resolution));
    group->setValue<float>(kCyclicRotation, scaled(_cyclicRotation, resolution));
    // One pulse per report however large the turn; its size is found only in the rotation values
    // and lastSteps().
    if (delta > 0)
        group->trigger(kIncrement);
    else if (delta < 0)
        group->trigger(kDecrement);

    notifyValuesChanged(group);
    // After the bundle, so that following never delays it.
    if (_follows.load() != LedFollows::Nothing) {
        // Taken only now, so _ledMutex is not held while the slots of valuesChanged run.
        boost::lock_guard<boost::mutex> led(_ledMutex);
        follow(followedBrightness(buttonDown));
    }
}

} // namespace powermate

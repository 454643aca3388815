/*
 * Decodes a knob's input reports into button, rotation and pulse values, and drives its LED. Each
 * report's steps go into three counts, one absolute, one cyclic and one clamped, before the
 * changes are announced and the LED follows, if told to. Commands, bindings and following all send
 * through sendLed(), with the driver's lock taken before _ledMutex; the opposite order could
 * deadlock. _led and _ledGiven outlast a binding, so the next device can be brought to the stored
 * state.
 */
#include "PowerMateController.h"

#include "base/Assert.h"
#include "hid/ControlGroup.h"
#include "hid/Device.h"

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <algorithm>

namespace powermate {

namespace {

constexpr hid::int32_t kBoundedLimit = 100;
constexpr hid::int32_t kCyclicTop = 100;
// Where the cyclic rotation lands when it falls below 0. It is not kCyclicTop:
// the two ends of the range wrap to 0 and 99.
constexpr hid::int32_t kCyclicWrapBelow = 99;

// Reads the byte as two's complement: 127 stays 127, 128 becomes -128 and 255 becomes -1.
hid::int32_t signedByte(hid::uint8_t byte) {
    return byte < 128 ? hid::int32_t(byte) : hid::int32_t(byte) - 256;
}

float hundredths(hid::int32_t steps) {
    return static_cast<float>(steps) / 100.0f;
}

} // namespace

// -1 lies outside the levels 0 to 255, so the first followed level differs from it and is sent.
Controller::Controller()
    : _boundedRotation(0), _cyclicRotation(0), _ledGiven(false), _followed(-1) {}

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

// The setting is stored even when no device is bound: sendLed() then does nothing, and
// handleDeviceAttached() sends the state later.
void Controller::setLed(LedSetting const& setting) {
    boost::shared_lock<boost::shared_mutex> lock(mutex());
    boost::lock_guard<boost::mutex> led(_ledMutex);
    setting.applyTo(_led);
    _ledGiven = true;
    sendLed();
}

void Controller::setLedState(hid::LedState const& state) {
    boost::shared_lock<boost::shared_mutex> lock(mutex());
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

// Scales the followed value to 0 to 255, multiplying before the integer division to keep
// precision. Bounded -100, 0 and 100 give 0, 127 and 255; cyclic 50 gives 127. The result -1 means
// that nothing is followed, and follow() ignores it.
int Controller::followedBrightness(bool buttonDown) const {
    switch (_follows.load()) {
    case LedFollows::Bounded:
        return (_boundedRotation + kBoundedLimit) * 255 / (2 * kBoundedLimit);
    case LedFollows::Cyclic:
        return _cyclicRotation * 255 / kCyclicTop;
    case LedFollows::Button:
        return buttonDown ? 255 : 0;
    case LedFollows::Nothing:
        break;
    }
    return -1;
}

// Under the driver's lock and _ledMutex.
void Controller::follow(int brightness) {
    // An unchanged level is not sent again, so turning on past the end of the bounded range causes
    // no LED traffic. setLed() leaves _followed alone, so a commanded level stands until the
    // followed one changes.
    if (brightness < 0 || brightness == _followed)
        return;
    _followed = brightness;
    _led.brightness = static_cast<hid::uint8_t>(brightness);
    _ledGiven = true;
    sendLed();
}

void Controller::resetRotation() {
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
    // Forgetting the last followed level makes follow() send to the new device even if the level
    // is the same. The rotations are already zero here, so a bounded follow starts at 127, a
    // cyclic or button one at 0.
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
        // The copy is limited to the bytes that arrived; an empty report leaves both at 0, meaning
        // button up and no turn.
        std::copy_n(input.begin(), std::min<std::size_t>(input.size(), 2), report);
    }

    boost::shared_ptr<hid::ControlGroup> const group = controlGroup(kGroupId);
    BASE_ASSERT(group);
    // Clears the marks of the previous report, so that only changes from this one are announced.
    group->clearChanges();
    bool const buttonDown = report[0] == 1;
    group->setValue<bool>(kButton, buttonDown);

    hid::int32_t const delta = signedByte(report[1]);
    // Uses the sum that add() returns, since resetRotation() may run on another thread before a
    // second read.
    hid::int32_t const rotation = _rotation.add(delta);

    // Steps beyond an end are dropped, not carried over: 98 plus 5 gives 0, and 2 minus 5 gives
    // 99. The value 100 itself is kept; one more step gives 0.
    hid::int32_t cyclic = _cyclicRotation + delta;
    if (cyclic > kCyclicTop)
        cyclic = 0;
    else if (cyclic < 0)
        cyclic = kCyclicWrapBelow;
    _cyclicRotation = cyclic;

    // The stored count itself is clamped, so turning back works at once: however far the knob went
    // past 100, one step down gives 99.
    _boundedRotation = std::clamp(_boundedRotation + delta, -kBoundedLimit, kBoundedLimit);

    group->setValue<float>(kRotation, hundredths(rotation));
    group->setValue<float>(kBoundedRotation, hundredths(_boundedRotation));
    group->setValue<float>(kCyclicRotation, hundredths(_cyclicRotation));
    // Triggers once per report, whatever the size of the turn: a delta of 5 is one increment.
    if (delta > 0)
        group->trigger(kIncrement);
    else if (delta < 0)
        group->trigger(kDecrement);

    notifyValuesChanged(group);
    // After the bundle, so that following never delays it.
    if (_follows.load() != LedFollows::Nothing) {
        boost::lock_guard<boost::mutex> led(_ledMutex);
        follow(followedBrightness(buttonDown));
    }
}

} // namespace powermate

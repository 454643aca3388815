#include "PowerMateController.h"

#include "base/Assert.h"
#include "hid/ControlGroup.h"
#include "hid/Device.h"

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/lock_types.hpp>

#include <algorithm>

namespace powermate {

namespace {

constexpr hid::int32_t kBoundedLimit = 100;
constexpr hid::int32_t kCyclicTop = 100;
// Where the cyclic rotation lands when it falls below 0. It is not kCyclicTop:
// the two ends of the range wrap to 0 and 99.
constexpr hid::int32_t kCyclicWrapBelow = 99;

hid::int32_t signedByte(hid::uint8_t byte) {
    return byte < 128 ? hid::int32_t(byte) : hid::int32_t(byte) - 256;
}

float hundredths(hid::int32_t steps) {
    return static_cast<float>(steps) / 100.0f;
}

} // namespace

Controller::Controller()
    : _boundedRotation(0), _cyclicRotation(0), _ledBrightness(-1), _attached(false) {}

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
    boost::shared_lock<hid::SharedMutex> lock(mutex());
    boost::lock_guard<boost::mutex> led(_ledMutex);
    _ledBrightness = brightness;
    sendLed(brightness);
}

int Controller::ledBrightness() {
    boost::lock_guard<boost::mutex> led(_ledMutex);
    return _ledBrightness;
}

// Under the driver's lock (shared, or upgradeable while binding) and _ledMutex.
void Controller::sendLed(hid::uint8_t brightness) {
    if (!_attached)
        return;
    boost::shared_ptr<hid::Device> const bound = deviceUnderLock();
    if (!bound)
        return;
    hid::uint8_t const report[2] = {0x00, brightness};
    bound->setOutputReport(report, sizeof report);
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
    _attached = true;
    if (_ledBrightness >= 0)
        sendLed(static_cast<hid::uint8_t>(_ledBrightness));
}

void Controller::handleDeviceDetaching() {
    boost::lock_guard<boost::mutex> led(_ledMutex);
    _attached = false;
}

void Controller::handleInputReportReceived() {
    // Copy the two bytes that matter; a fixed array keeps this path free of
    // allocations.
    hid::uint8_t report[2] = {0, 0};
    {
        boost::shared_ptr<hid::Device> const bound = deviceUnderLock(); // under the shared hold
        BASE_ASSERT(bound);
        hid::ByteArray const& input = bound->inputReport();
        std::copy_n(input.begin(), std::min<std::size_t>(input.size(), 2), report);
    }

    boost::shared_ptr<hid::ControlGroup> const group = controlGroup(kGroupId);
    BASE_ASSERT(group);
    group->clearChanges();
    group->setValue<bool>(kButton, report[0] == 1);

    hid::int32_t const delta = signedByte(report[1]);
    hid::int32_t const rotation = _rotation.add(delta);

    hid::int32_t cyclic = _cyclicRotation + delta;
    if (cyclic > kCyclicTop)
        cyclic = 0;
    else if (cyclic < 0)
        cyclic = kCyclicWrapBelow;
    _cyclicRotation = cyclic;

    _boundedRotation = std::clamp(_boundedRotation + delta, -kBoundedLimit, kBoundedLimit);

    group->setValue<float>(kRotation, hundredths(rotation));
    group->setValue<float>(kBoundedRotation, hundredths(_boundedRotation));
    group->setValue<float>(kCyclicRotation, hundredths(_cyclicRotation));
    if (delta > 0)
        group->trigger(kIncrement);
    else if (delta < 0)
        group->trigger(kDecrement);

    notifyValuesChanged(group);
}

} // namespace powermate

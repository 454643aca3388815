/*
 * Decides once, a fixed delay after construction, whether to log that no PowerMate is listed;
 * secondsLeft() bounds the run loop's sleep so that check() runs on time.
 */
#include "app/WaitingNotice.h"

#include "app/DeviceWiring.h"

#include "base/Log.h"
#include "hid/Device.h"
#include "hid/Manager.h"
#include "hid/RunLoop.h"

#include <algorithm>

namespace dialwire {

WaitingNotice::WaitingNotice(hid::Manager const& manager)
    : _manager(manager), _due(std::chrono::steady_clock::now() + kDelay) {}

double WaitingNotice::secondsLeft() const {
    if (_done)
        return hid::RunLoop::kNoTimeout;
    std::chrono::duration<double> const left = _due - std::chrono::steady_clock::now();
    // A due time 20 ms past gives 0, not -0.02.
    return std::max(0.0, left.count());
}

void WaitingNotice::check() {
    if (_done || std::chrono::steady_clock::now() < _due)
        return;
    // Set before the returns below, so that every outcome ends the notice and its timeout.
    _done = true;
    if (!_manager.isStarted()) // an ERROR has said that no knob will be found
        return;
    for (auto const& device : _manager.devices())
        if (device->vendorID() == DeviceWiring::kGriffinVendor &&
            device->productID() == DeviceWiring::kPowerMateProduct)
            return;
    LOG(base::logINFO) << "Waiting for a PowerMate (plug it in; see 'dialwire --list' and "
                          "'man dialwire' if it is not found).";
}

} // namespace dialwire

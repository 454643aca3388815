/*
 * Sums dial steps and tracks the button until SYN_REPORT closes the frame, then queue() stores the
 * result and nextReport() hands it out in byte-sized parts. The button exists as last read, as
 * queued and as last reported, so a lost report can be told from a delivered one. Callers drain
 * nextReport() after each true result, since the next queued frame overwrites what is left.
 */
#include "hid/Linux/PowerMateEventDecoder.h"

#include <linux/input.h>

#include <algorithm>
#include <limits>

namespace hid {

void PowerMateEventDecoder::reset(bool button) {
    _button = button;
    _reportedButton = button;
    _frameDelta = 0;
    _frameHasInput = false;
    _pending = false;
    _pendingDelta = 0;
}

bool PowerMateEventDecoder::handleEvent(input_event const& event) {
    if (event.type == EV_KEY && event.code == BTN_0) {
        _button = event.value != 0;
        _frameHasInput = true;
    } else if (event.type == EV_REL && event.code == REL_DIAL) {
        // Widened before adding, because the int sum could overflow before the clamp saw it.
        _frameDelta = static_cast<int>(std::clamp<long long>(
            static_cast<long long>(_frameDelta) + event.value, std::numeric_limits<int>::min(),
            std::numeric_limits<int>::max()));
        _frameHasInput = true;
    } else if (event.type == EV_SYN && event.code == SYN_REPORT) {
        bool const hadInput = _frameHasInput;
        int const delta = _frameDelta;
        _frameHasInput = false;
        _frameDelta = 0;
        if (hadInput) {
            queue(delta);
            return true;
        }
    }
    return false;
}

bool PowerMateEventDecoder::resynchronise(bool button) {
    _frameHasInput = false;
    _frameDelta = 0;
    _pending = false;
    _button = button;
    // A press whose report was dropped above still differs here, so it is sent again.
    if (button == _reportedButton)
        return false;
    queue(0);
    return true;
}

bool PowerMateEventDecoder::nextReport(uint8_t (&report)[kReportSize]) {
    if (!_pending)
        return false;
    // A delta of 300 leaves as 127, 127 and 46.
    int const part = std::clamp(_pendingDelta, -128, 127);
    _pendingDelta -= part;
    report[0] = _pendingButton ? 1 : 0;
    report[1] = static_cast<uint8_t>(static_cast<int8_t>(part));
    _reportedButton = _pendingButton;
    _pending = _pendingDelta != 0;
    return true;
}

void PowerMateEventDecoder::queue(int delta) {
    _pending = true;
    _pendingButton = _button;
    _pendingDelta = std::clamp(delta, kMinFrameDelta, kMaxFrameDelta);
}

} // namespace hid

#pragma once

#include "hid/Types.h"

#include <cstddef>

struct input_event;

namespace hid {

/// Turns a PowerMate's evdev events into input reports in the knob's own
/// layout, {button ? 1 : 0, REL_DIAL delta as a signed byte}.
///
/// Events are taken in the order the node's read() gives them (DeviceLinux
/// reads the node itself, not through libevdev's event queue). Each SYN_REPORT
/// frame that holds BTN_0 or REL_DIAL gives one report; a frame whose delta is
/// beyond -128..127 gives several, each carrying the button, the parts adding
/// up to the delta. The knob never turns by more than -128..127 in a frame, so
/// a frame's delta is clamped to kMinFrameDelta..kMaxFrameDelta (at most
/// kMaxReportsPerFrame reports): a corrupt frame cannot flood the bridge with
/// millions of reports, and summing its REL_DIAL values never overflows.
/// Frames with neither code (the echo of an LED write) give none, and every
/// other type and code is ignored. The button is the state of BTN_0 as the
/// events give it: pressed after a BTN_0 event with a non-zero value, released
/// after one with value 0.
///
/// Reports are pulled one at a time with nextReport(), so the caller can stop
/// between them. Pure: no I/O; never allocates or throws. Not thread-safe: use
/// it on one thread.
class PowerMateEventDecoder {
public:
    static constexpr std::size_t kReportSize = 2;
    /// The most reports one frame gives, and the range of a frame's delta that
    /// they carry (-2048..2032).
    static constexpr int kMaxReportsPerFrame = 16;
    static constexpr int kMinFrameDelta = -128 * kMaxReportsPerFrame;
    static constexpr int kMaxFrameDelta = 127 * kMaxReportsPerFrame;

    /// Starts afresh: no frame under way, no report pending, and `button` the
    /// device's state (which counts as reported).
    void reset(bool button);

    /// Takes one event. True when it completed a frame that gives reports;
    /// reports still pending from an earlier frame are replaced.
    bool handleEvent(input_event const& event);

    /// After SYN_DROPPED: drops the frame under way and any pending report and
    /// takes `button`, the device's state read anew (EVIOCGKEY), as the
    /// button's. True when a report {button, 0} is due because
    /// the button differs from the one last reported.
    bool resynchronise(bool button);

    /// Writes the next pending report into `report`; false when none is pending.
    bool nextReport(uint8_t (&report)[kReportSize]);

private:
    void queue(int delta);

    bool _button = false;
    bool _reportedButton = false;

    // The frame being read; the delta saturates at the 32-bit range.
    int _frameDelta = 0;
    bool _frameHasInput = false;

    // What is left to report of the last completed frame.
    bool _pending = false;
    bool _pendingButton = false;
    int _pendingDelta = 0;
};

} // namespace hid

// Timers: from the write of a press frame to the long press, and where the
// double-press window ends (second presses at fixed delays).
#include "Harness.h"

#include "support/Percentiles.h"

#include <cstdint>
#include <stdexcept>
#include <thread>

namespace e2ebench {

namespace {

/// `when` plus `ms` milliseconds on CLOCK_MONOTONIC.
timespec after(timespec when, long ms) {
    advance(when, ms * 1000000L);
    return when;
}

/// Presses, turns the knob 90 ms into the hold (a wake-up between the press
/// and its deadline), holds until the long press came and releases,
/// `presses` times, with the tool idle in between (its loop waiting without a
/// deadline). The delay is from the press frame's write to the long press's
/// receive stamp.
void measureLongPress() {
    std::unique_ptr<ChildProcess> child = start(Program::Tool);
    std::vector<double> delays, afterBundle;
    for (int i = 0; i < gOptions.presses; ++i) {
        gBench->receiver.clear();
        std::this_thread::sleep_for(milliseconds(50));
        timespec pressed;
        clock_gettime(CLOCK_MONOTONIC, &pressed);
        std::int64_t const written = realtimeNs();
        gBench->knob->press();
        sleepUntil(after(pressed, 90));
        gBench->knob->turn(1);
        std::vector<std::int64_t> const stamps = gBench->receiver.waitFor(3, 3000);
        if (stamps.size() < 3)
            throw std::runtime_error("no long press: " + child->err());
        delays.push_back(double(stamps[2] - written) / 1e6);
        afterBundle.push_back(double(stamps[2] - stamps[0]) / 1e6);
        gBench->knob->release();
        if (gBench->receiver.waitFor(4, 3000).size() < 4)
            throw std::runtime_error("no release: " + child->err());
    }
    Percentiles const press = Percentiles::of(delays);
    Percentiles const handled = Percentiles::of(afterBundle);
    gFigures.longPressP50 = press.p50;
    gFigures.longPressMax = press.max;
    gFigures.longPresses = int(press.count);
    gFigures.handledP50 = handled.p50;
    gFigures.handledMax = handled.max;
    stop(child);
}

/// A press, its release at 95 ms and a second press `delayMs` after the first
/// (all times from the first press frame's write): whether the second press's
/// bundle carried the double press (it is then larger than the first's).
bool secondPressIsDouble(int delayMs) {
    gBench->receiver.clear();
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    gBench->knob->press();
    if (gBench->receiver.waitFor(1, 3000).empty())
        throw std::runtime_error("no press bundle");
    std::size_t const single = gBench->receiver.lastSize();
    sleepUntil(after(start, 95));
    gBench->knob->release();
    sleepUntil(after(start, delayMs));
    gBench->knob->press();
    if (gBench->receiver.waitFor(3, 3000).size() < 3)
        throw std::runtime_error("no second press bundle");
    bool const isDouble = gBench->receiver.lastSize() > single;
    gBench->knob->release();
    gBench->receiver.waitFor(4, 3000);
    std::this_thread::sleep_for(milliseconds(400)); // the second window closes
    return isDouble;
}

} // namespace

void timers(benchmark::State& state) {
    bool const measured = measureOnce(state, [&] {
        measureLongPress();
        std::unique_ptr<ChildProcess> child = start(Program::Tool);
        gFigures.doublePress.clear();
        for (int delay : {150, 190, 210, 250, 285}) {
            Figures::Probe probe{delay, 0, 5};
            for (int i = 0; i < probe.tries; ++i)
                probe.doubles += secondPressIsDouble(delay) ? 1 : 0;
            gFigures.doublePress.push_back(probe);
        }
        stop(child);
    });
    if (!measured)
        return;
    state.counters["long_press_p50_ms"] = gFigures.longPressP50;
    state.counters["long_press_max_ms"] = gFigures.longPressMax;
}

} // namespace e2ebench

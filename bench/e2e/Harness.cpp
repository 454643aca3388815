/*
 * Runs the measured programs as child processes and feeds them knob frames through the Bench that
 * gBench points to. Starting a program ends with a few warm-up turns whose datagrams must come
 * back, so a caller gets a child that already answers, or an exception. Frames go from turns()
 * into the knob's node, and the shared receiver collects the datagrams they cause. gBench and its
 * knob must therefore be set before anything here builds or sends frames or starts a child.
 */
#include "Harness.h"

#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace e2ebench {

Options gOptions;
Figures gFigures;
Bench* gBench = nullptr;

namespace {

/// Sends `count` frames one by one and waits until all their datagrams came.
void turnAndWait(int count) {
    gBench->receiver.clear();
    for (int i = 0; i < count; ++i)
        gBench->knob->send(turns(1));
    if (gBench->receiver.waitFor(std::size_t(count), 5000).size() < std::size_t(count))
        throw std::runtime_error("no datagram for a turn: the knob is not bound");
}

} // namespace

std::vector<input_event> turns(int count) {
    std::vector<input_event> events;
    for (int i = 0; i < count; ++i) {
        events.push_back(hidtest::makeEvent(EV_REL, REL_DIAL, gBench->direction));
        events.push_back(hidtest::makeEvent(EV_SYN, SYN_REPORT, 0));
        // The sign outlives the call, so frames sent one at a time alternate too: three calls of
        // turns(1) give 1, -1, 1 from a fresh Bench.
        gBench->direction = -gBench->direction;
    }
    return events;
}

void sleepUntil(timespec const& when) {
    // clock_nanosleep returns its error instead of setting errno. The deadline is absolute, so
    // resuming after a signal does not lengthen the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

void advance(timespec& t, long ns) {
    t.tv_nsec += ns;
    // Carries whole seconds, as tv_nsec must stay below 1e9: 999800000 + 500000 becomes 300000 and
    // one second more. Expects ns not to be negative.
    while (t.tv_nsec >= 1000000000) {
        t.tv_nsec -= 1000000000;
        ++t.tv_sec;
    }
}

std::unique_ptr<ChildProcess> start(Program program, std::vector<std::string> argv) {
    if (program == Program::Tool) {
        argv.push_back(gOptions.dialwire);
        argv.insert(argv.end(), gOptions.dialwireArgs.begin(), gOptions.dialwireArgs.end());
    } else
        argv.insert(argv.end(), {gOptions.baseline, gBench->knob->devnode()});
    auto child = std::make_unique<ChildProcess>(argv);
    if (program == Program::Tool &&
        !child->waitForErr("Ready to output on port 8000, listen on port: 7999."))
        throw std::runtime_error("dialwire did not start: " + child->err());
    if (!gBench->knob->waitForOpenCount(1, milliseconds(5000), child->pid()))
        throw std::runtime_error("the node was not opened: " + child->err());
    turnAndWait(20);
    std::size_t const size = gBench->receiver.lastSize();
    (program == Program::Tool ? gFigures.toolDatagram : gFigures.baselineDatagram) = size;
    return child;
}

std::unique_ptr<ChildProcess> startTool(std::vector<std::string> const& args,
                                        std::vector<hidtest::FakeKnob*> const& knobs) {
    std::vector<std::string> argv{gOptions.dialwire};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = std::make_unique<ChildProcess>(argv);
    if (!child->waitForErr("Ready to output"))
        throw std::runtime_error("dialwire did not start: " + child->err());
    for (hidtest::FakeKnob* knob : knobs)
        if (!knob->waitForOpenCount(1, milliseconds(10000), child->pid()))
            throw std::runtime_error("a knob's node was not opened: " + child->err());
    turnAndWait(20);
    // The warm-up turned only the bench's own knob. Counting afresh, one frame per knob must now
    // bring at least as many datagrams as there are knobs.
    gBench->receiver.clear();
    for (hidtest::FakeKnob* knob : knobs)
        knob->send(turns(1));
    if (gBench->receiver.waitFor(knobs.size(), 10000).size() < knobs.size())
        throw std::runtime_error("a knob is not bound: " + child->err());
    return child;
}

void stop(std::unique_ptr<ChildProcess>& child) {
    child->stop(SIGINT);
    child.reset();
}

void sendPacedTurns(int frames, long intervalNs) {
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < frames; ++i) {
        std::vector<input_event> const events = turns(1);
        sleepUntil(next);
        gBench->knob->send(events);
        // Steps from the planned time, not from now, so a late write does not shift the later
        // ones; overdue frames go out without a sleep until the schedule is caught up.
        advance(next, intervalNs);
    }
}

std::string fixed(double value, int decimals) {
    if (std::isnan(value))
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

double callgrindSummary(std::string const& path) {
    // Stays NaN when the file cannot be opened or has no such line.
    double total = NAN;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("summary:", 0) == 0)
            total = std::stod(line.substr(8));
    return total;
}

} // namespace e2ebench

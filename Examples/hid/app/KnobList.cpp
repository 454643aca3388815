/*
 * Finds the PowerMates plugged in, tries whether each can be opened, and prints the result as a
 * table. collect() runs the manager until arrivals pause and fills the list that text() formats,
 * so it has to come first. listKnobs() joins the two and turns a failed start into exit status 1.
 */
#include "app/KnobList.h"

#include "app/DeviceWiring.h"
#include "app/KnobNumbers.h"

#include "base/LogEscape.h"
#include "base/QueuedWriter.h"
#include "hid/Device.h"
#include "hid/Manager.h"
#include "hid/RunLoop.h"

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <chrono>

namespace dialwire {

namespace {

using Clock = std::chrono::steady_clock;

/// How long the run loop must stay without an arrival before the listing is
/// taken as complete, and the longest it waits for that.
constexpr auto kQuiet = std::chrono::milliseconds(300);
constexpr auto kLongest = std::chrono::seconds(3);

std::string orDash(std::string const& text) {
    return text.empty() ? "-" : text;
}

std::string padded(std::string text, std::size_t width) {
    // The max() keeps resize() from cutting off a text longer than `width`.
    text.resize(std::max(text.size(), width), ' ');
    return text;
}

} // namespace

bool KnobList::collect(hid::Manager& manager) {
    auto lastArrival = Clock::now();
    // Connected before start(), so that devices announced during the start count as arrivals too.
    // The slot writes to lastArrival by reference; being declared later, the connection is cut
    // before that variable goes out of scope.
    boost::signals2::scoped_connection const arrivals = manager.deviceChanged.connect(
        [&lastArrival](hid::Manager&, boost::shared_ptr<hid::Device> const&,
                       hid::Manager::ChangeEvent) { lastArrival = Clock::now(); });
    manager.start();
    if (!manager.isStarted()) {
        _startError = manager.startError();
        return false;
    }
    // Backends deliver the devices present through the run loop, one source a
    // slice (macOS: IOKit's matching callbacks); none tells when the last came.
    auto const started = Clock::now();
    // Each event restarts the quiet period: one at 250 ms moves the earliest end to 550 ms, but 3
    // s after the start the wait ends regardless. Each pass hands runOnce() 0.1 s, a third of the
    // quiet period.
    for (auto now = started; now - lastArrival < kQuiet && now - started < kLongest;
         now = Clock::now())
        hid::RunLoop::runOnce(std::chrono::duration<double>(kQuiet).count() / 3);

    KnobNumbers numbers;
    for (boost::shared_ptr<hid::Device> const& device : manager.devices()) {
        // The same test as isPowerMate() in DeviceWiring.cpp; the two must agree, or the listing
        // and a running dialwire would differ on what a PowerMate is.
        if (device->vendorID() != DeviceWiring::kGriffinVendor ||
            device->productID() != DeviceWiring::kPowerMateProduct)
            continue;
        ListedKnob knob;
        knob.node = device->location().empty() ? device->physicalPath() : device->location();
        knob.serial = device->serialNumber();
        knob.port = device->physicalPath();
        knob.opens = device->open();
        if (knob.opens) {
            // Only the answer was wanted, so the knob is closed at once. A refused knob takes no
            // number and keeps 0, which text() shows as "-".
            device->close();
            // A dialwire --all numbers the knobs it opens, in order of arrival.
            knob.number = numbers.take(knob.serial, knob.port);
        } else {
            knob.openError = device->openError().empty() ? "refused" : device->openError();
        }
        _knobs.push_back(knob);
    }
    manager.stop();
    return true;
}

std::string KnobList::text() const {
    if (_knobs.empty())
        return "No PowerMate is plugged in (or the system does not show it; see 'man "
               "dialwire').\n";
    std::vector<std::vector<std::string>> rows{
        {"--all", "node", "serial", "USB port", "this user can open it"}};
    // Strings are escaped before the widths are measured, so the columns fit what is printed.
    for (ListedKnob const& knob : _knobs)
        rows.push_back(
            {knob.number ? "/powermate/" + std::to_string(knob.number) : "-",
             orDash(base::escapeForLog(knob.node)), orDash(base::escapeForLog(knob.serial)),
             orDash(base::escapeForLog(knob.port)), knob.opens ? "yes" : "no: " + knob.openError});
    // The headings are row 0, so they set the number of columns and count towards the widths.
    std::vector<std::size_t> widths(rows[0].size(), 0);
    for (auto const& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    std::string text = std::to_string(_knobs.size()) +
                       (_knobs.size() == 1 ? " PowerMate" : " PowerMates") + " plugged in:\n";
    for (auto const& row : rows) {
        std::string line;
        // Every column but the last is padded to its widest cell plus two blanks: with an
        // 8-character serial number as the widest, "-" is filled up to 10. The last stays as it
        // is, so lines get no trailing padding.
        for (std::size_t i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? padded(row[i], widths[i] + 2) : row[i];
        text += line + "\n";
    }
    bool const refused = std::any_of(_knobs.begin(), _knobs.end(),
                                     [](ListedKnob const& knob) { return !knob.opens; });
    if (refused)
        text += "A knob this user cannot open needs dialwire's udev rule (or the group "
                "rule); see PERMISSIONS in 'man dialwire'.\n";
    return text;
}

int listKnobs(hid::Manager& manager, std::FILE* out) {
    KnobList list;
    if (!list.collect(manager)) {
        std::fprintf(stderr, "dialwire: device discovery could not start%s%s.\n",
                     list.startError().empty() ? "" : ": ", list.startError().c_str());
        return 1;
    }
    // The backend's error lines of refused opens go first, not into the table.
    base::QueuedWriter::drainAll();
    std::fputs(list.text().c_str(), out);
    std::fflush(out);
    return 0;
}

} // namespace dialwire

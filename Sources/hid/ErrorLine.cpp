/*
 * Formats HID error lines and hands each one, already whole, to a single queued writer on standard
 * output that the print functions share. ErrorRun does only the counting: its caller passes a
 * report's fields on to those functions.
 */
#include "hid/ErrorLine.h"

#include "base/QueuedWriter.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace hid {

namespace {

std::string droppedLinesNotice(unsigned long dropped) {
    return "! Standard output was not being read: " + std::to_string(dropped) +
           (dropped == 1 ? " HID error line was" : " HID error lines were") + " dropped.\n";
}

base::QueuedWriter& standardOutput() {
    static base::QueuedWriter& writer =
        base::QueuedWriter::lastingUntilExit(STDOUT_FILENO, &droppedLinesNotice);
    return writer;
}

void writeLine(unsigned code, char const* function, std::string const& text) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", code);
    standardOutput().write(std::string("! HID error ") + hex + " in " + function + ": " + text +
                           "\n");
}

} // namespace

void printHidError(unsigned code, char const* function, char const* text) {
    writeLine(code, function, text);
}

void printHidErrorRepeats(unsigned code, char const* function, char const* text,
                          unsigned long repeats) {
    writeLine(code, function, std::string(text) + " (" + std::to_string(repeats) + " more times)");
}

ErrorRun::Report ErrorRun::note(int error) {
    Report report;
    // Zero never counts as a repeat, so a run of successes reports nothing. For the errors 5, 5,
    // 5, 0 the reports are: print 5, nothing, nothing, then repeated 5 with repeats 2.
    if (error != 0 && error == _error) {
        ++_repeats;
        return report;
    }
    report = end();
    report.print = error;
    _error = error;
    return report;
}

ErrorRun::Report ErrorRun::end() {
    Report report;
    report.repeated = _error;
    report.repeats = _repeats;
    _error = 0;
    _repeats = 0;
    return report;
}

} // namespace hid

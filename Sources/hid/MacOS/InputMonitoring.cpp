/*
 * Turns a refused permission into advice for the user. The filter is in here, so a caller may pass
 * whatever result an open gave.
 */
#include "hid/MacOS/InputMonitoring.h"

#include "base/Log.h"

namespace hid {

void reportMissingInputMonitoring(IOReturn result) {
    if (result != kIOReturnNotPermitted)
        return;
    LOG(base::logERROR)
        << "macOS did not permit opening the HID device: the program that runs dialwire "
           "needs the Input Monitoring permission (System Settings → Privacy & "
           "Security → Input Monitoring). Grant it, then start dialwire again.";
}

} // namespace hid

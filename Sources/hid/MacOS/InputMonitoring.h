#pragma once

#include <IOKit/IOReturn.h>

namespace hid {

/// When `result` is kIOReturnNotPermitted, the code with which macOS refuses
/// to open an input device for a program that lacks the Input Monitoring
/// permission, logs one ERROR record saying how to grant it; otherwise does
/// nothing. Thread-safe.
void reportMissingInputMonitoring(IOReturn result);

} // namespace hid

// The stand-in's error texts for the codes the tests script.
#include <IOKit/IOReturn.h>
#include <mach/mach_error.h>

// Translates an IOReturn code into a fixed text through a single switch, with no state and no
// allocation. The strings are literals with static storage, so a caller must neither free nor
// modify them; the const_cast is there only because the declared return type is a plain char*. A
// code that gains a script in the tests needs its own case here to be told apart by its text.
extern "C" char* mach_error_string(mach_error_t error_value) {
    switch (error_value) {
    case kIOReturnSuccess:
        return const_cast<char*>("(os/kern) successful");
    case kIOReturnError:
        return const_cast<char*>("(iokit/common) general error");
    case kIOReturnNoMemory:
        return const_cast<char*>("(iokit/common) memory allocation error");
    case kIOReturnNoDevice:
        return const_cast<char*>("(iokit/common) no such device");
    case kIOReturnNotPrivileged:
        return const_cast<char*>("(iokit/common) privilege violation");
    case kIOReturnBadArgument:
        return const_cast<char*>("(iokit/common) invalid argument");
    case kIOReturnExclusiveAccess:
        return const_cast<char*>("(iokit/common) exclusive access and device already open");
    case kIOReturnUnsupported:
        return const_cast<char*>("(iokit/common) unsupported function");
    case kIOReturnNotOpen:
        return const_cast<char*>("(iokit/common) device not open");
    case kIOReturnTimeout:
        return const_cast<char*>("(iokit/common) I/O Timeout");
    case kIOReturnNotAttached:
        return const_cast<char*>("(iokit/common) device not attached");
    case kIOReturnNotPermitted:
        return const_cast<char*>("(iokit/common) not permitted");
    // Codes without a case share this one text, so the result is never null.
    default:
        return const_cast<char*>("unknown error code");
    }
}

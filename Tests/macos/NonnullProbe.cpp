// Compiled, never run, by the StandInDeclarations tests: as on a Mac under
// -Werror, a literal NULL where the IOKit headers declare a pointer non-null
// does not compile, and the same call with a buffer does.
#include <IOKit/hid/IOHIDDevice.h>

void unregister(IOHIDDeviceRef device, uint8_t* buffer, void* context) {
#if PROBE_NULL_BUFFER
    static_cast<void>(buffer);
    IOHIDDeviceRegisterInputReportCallback(device, nullptr, 0, nullptr, context);
#else
    IOHIDDeviceRegisterInputReportCallback(device, buffer, 0, nullptr, context);
#endif
}

#include "hid/MacOS/ManagerOSX.h"

#include "hid/DeviceHandle.h"
#include "hid/Factory.h"
#include "hid/MacOS/DeviceOSX.h"
#include "hid/MacOS/DeviceProperties.h"
#include "hid/MacOS/InputMonitoring.h"
#include "hid/MacOS/MatchingDictionary.h"

#include "base/Assert.h"
#include "base/Log.h"
#include "base/LogEscape.h"

#include <IOKit/IOReturn.h>
#include <mach/mach_error.h>

#include <iomanip>

namespace hid {

ManagerOSX::ManagerOSX(boost::asio::io_context& ioService, DeviceIDMatcher const& matcher)
    : Manager(ioService, matcher),
      managerRef(IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone)) {}

ManagerOSX::~ManagerOSX() {
    stop();
    if (managerRef) {
        CFRelease(managerRef);
        managerRef = 0;
    }
}

bool ManagerOSX::handleStart() {
    // A new IOKit manager for every start but the first: one unscheduled
    // keeps its device set but drops its first enumeration, so started again
    // it would report none of the devices already plugged in (IOKitUser,
    // IOHIDManager.c).
    if (!managerRef)
        managerRef = IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone);
    if (!managerRef) {
        setStartError("IOHIDManagerCreate failed");
        return false;
    }
    // IOHIDManagerOpen opens every device that matches: match the matcher's
    // pairs only, never a whole usage.
    CFArrayRef const matching = createDeviceMatchingArray(matcher());
    if (!matching) {
        // NULL would match every HID device.
        setStartError("the device matching dictionaries could not be made");
        return false;
    }
    IOHIDManagerSetDeviceMatchingMultiple(managerRef, matching);
    CFRelease(matching);
    IOHIDManagerRegisterDeviceMatchingCallback(managerRef, DeviceMatchingCallback, this);
    IOHIDManagerRegisterDeviceRemovalCallback(managerRef, DeviceRemovalCallback, this);
    IOHIDManagerScheduleWithRunLoop(managerRef, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    IOReturn const result = IOHIDManagerOpen(managerRef, kIOHIDOptionsTypeNone);
    if (result != kIOReturnSuccess) {
        // The first device that failed to open (one another program holds,
        // a user not at the console, no Input Monitoring). IOKit's manager is
        // open all the same: the devices that opened and later arrivals
        // reach the callbacks, so discovery goes on.
        if (result == kIOReturnNotPermitted) {
            reportMissingInputMonitoring(result);
        } else {
            LOG(base::logERROR) << "A HID device could not be opened: IOHIDManagerOpen failed: "
                                << mach_error_string(result) << " (0x" << std::hex
                                << static_cast<unsigned>(result)
                                << "); the other devices and those plugged in later are used.";
        }
    }
    return true;
}

void ManagerOSX::handleStop() {
    IOHIDManagerUnscheduleFromRunLoop(managerRef, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    IOHIDManagerClose(managerRef, kIOHIDOptionsTypeNone);
    CFRelease(managerRef);
    managerRef = 0;
}

void ManagerOSX::DeviceMatchingCallback(void* context, IOReturn /*result*/, void* sender,
                                        IOHIDDeviceRef device) {
    ManagerOSX* const self = static_cast<ManagerOSX*>(context);
    BASE_ASSERT(self != 0);
    BASE_ASSERT(self->managerRef == sender);

    unsigned short const vendorID = getVendorID(device);
    unsigned short const productID = getProductID(device);
    if (self->matcher().match(DeviceIDMatcher::ID(vendorID, productID))) {
        Device* const created = Factory::instance()->createDevice(self->ioService());
        if (!created)
            return;
        boost::shared_ptr<Device> const handle = makeDeviceHandle(created);
        DeviceOSX* const deviceOSX = dynamic_cast<DeviceOSX*>(created);
        BASE_ASSERT(deviceOSX);
        deviceOSX->setDeviceRef(device);
        self->addDevice(handle);
        return;
    }
    LOG(base::logDEBUG) << "Found device vid="
                        << "0x" << std::hex << std::uppercase << std::setfill('0') << std::setw(4)
                        << vendorID << " pid="
                        << "0x" << std::setw(4) << productID << ", but not adding ("
                        << base::escapeForLog(getProduct(device)) << ").";
}

void ManagerOSX::DeviceRemovalCallback(void* context, IOReturn /*result*/, void* sender,
                                       IOHIDDeviceRef device) {
    ManagerOSX* const self = static_cast<ManagerOSX*>(context);
    BASE_ASSERT(self != 0);
    BASE_ASSERT(self->managerRef == sender);
    boost::shared_ptr<Device> const listed = self->deviceForRef(device);
    if (listed)
        self->removeDevice(listed);
}

boost::shared_ptr<Device> ManagerOSX::deviceForRef(IOHIDDeviceRef device) const {
    for (boost::shared_ptr<Device> const& listed : devices()) {
        DeviceOSX const* const deviceOSX = dynamic_cast<DeviceOSX const*>(listed.get());
        if (deviceOSX && deviceOSX->deviceRef() == device)
            return listed;
    }
    return boost::shared_ptr<Device>();
}

} // namespace hid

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
#include <sstream>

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
    if (!managerRef) {
        setStartError("IOHIDManagerCreate failed");
        return false;
    }
    // IOHIDManagerOpen opens every device that matches, and fails if one of
    // them fails: match the matcher's pairs only, never a whole usage.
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
        reportMissingInputMonitoring(result);
        // The IOKit manager stays open after a failed open: undo, so that a
        // manager that did not start gets no callbacks and opens nothing.
        handleStop();
        std::ostringstream reason;
        reason << "IOHIDManagerOpen failed: " << mach_error_string(result) << " (0x" << std::hex
               << static_cast<unsigned>(result) << ")";
        setStartError(reason.str());
        return false;
    }
    return true;
}

void ManagerOSX::handleStop() {
    IOHIDManagerUnscheduleFromRunLoop(managerRef, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    IOHIDManagerClose(managerRef, kIOHIDOptionsTypeNone);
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

/*
 * Finds input event nodes through libudev and keeps the manager's device list in step with them.
 * Starting opens a netlink monitor and queues the nodes already present in _pending; dispatch()
 * then works through that queue before it reads monitor messages. Both sources lead to arrived(),
 * which filters by vendor and product id and adds a device bound to its node. The syspath is the
 * key that ties later change and remove events to a listed device.
 */
#include "hid/Linux/ManagerLinux.h"

#include "hid/DeviceHandle.h"
#include "hid/Factory.h"

#include "base/Assert.h"
#include "base/Log.h"
#include "base/LogEscape.h"

#include <libudev.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <ios>

namespace hid {

namespace {

std::string text(char const* value) {
    return value ? std::string(value) : std::string();
}

// Parses a sysfs id written in hex without a prefix: "077d" gives 0x077d. A missing attribute
// gives 0, and the mask keeps the low 16 bits of a longer value.
uint16_t hexAttribute(udev_device* device, char const* name) {
    char const* value = udev_device_get_sysattr_value(device, name);
    if (!value)
        return 0;
    return static_cast<uint16_t>(std::strtoul(value, nullptr, 16) & 0xffff);
}

// The input subsystem also holds parents such as "input5" and nodes such as "mouse0" or "js0";
// only names that start with "event" and have a device node pass.
bool isEventNode(udev_device* device) {
    char const* sysname = udev_device_get_sysname(device);
    return udev_device_get_devnode(device) && sysname && std::strncmp(sysname, "event", 5) == 0;
}

DeviceLinux::Identity identityOf(udev_device* node) {
    DeviceLinux::Identity identity;
    identity.devnode = text(udev_device_get_devnode(node));
    identity.syspath = text(udev_device_get_syspath(node));
    identity.idPath = text(udev_device_get_property_value(node, "ID_PATH"));
    // Parents belong to the child: no unref.
    if (udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device")) {
        identity.vendorID = hexAttribute(usb, "idVendor");
        identity.productID = hexAttribute(usb, "idProduct");
        identity.manufacturer = text(udev_device_get_sysattr_value(usb, "manufacturer"));
        identity.product = text(udev_device_get_sysattr_value(usb, "product"));
        // A node without a USB parent takes its ids and name from the input device above it;
        // manufacturer and serial then stay empty.
        identity.serial = text(udev_device_get_sysattr_value(usb, "serial"));
    } else if (udev_device* input =
                   udev_device_get_parent_with_subsystem_devtype(node, "input", nullptr)) {
        identity.vendorID = hexAttribute(input, "id/vendor");
        identity.productID = hexAttribute(input, "id/product");
        identity.product = text(udev_device_get_sysattr_value(input, "name"));
    }
    return identity;
}

} // namespace

ManagerLinux::ManagerLinux(boost::asio::io_context& ioService, DeviceIDMatcher const& matcher)
    : Manager(ioService, matcher) {}

// Stopped here, while the handleStop() of this class can still be reached; once the base
// destructor runs, virtual calls no longer get to it.
ManagerLinux::~ManagerLinux() {
    stop();
}

// Shared exit for each failed step of handleStart(): whatever was acquired so far is released, so
// a failed start leaves no monitor or context behind.
bool ManagerLinux::fail(std::string const& what, int error) {
    setStartError(what + ": " + std::strerror(error));
    release();
    return false;
}

// Works on a half-finished start too, since null members are skipped, and can be repeated because
// the pointers are reset. The monitor goes before the context it was created from.
void ManagerLinux::release() {
    _pending.clear();
    if (_monitor)
        udev_monitor_unref(_monitor);
    _monitor = nullptr;
    if (_udev)
        udev_unref(_udev);
    _udev = nullptr;
}

bool ManagerLinux::handleStart() {
    // Cleared so that an old errno is not reported as the cause; if the call sets none, ENOMEM
    // stands in.
    errno = 0;
    _udev = udev_new();
    if (!_udev)
        return fail("udev_new failed", errno ? errno : ENOMEM);

    // With udevd running, take its events: a node is announced once udev has
    // set it up (permissions, links). Without it, the kernel's uevents.
    bool const udevd = ::access("/run/udev/control", F_OK) == 0;
    errno = 0;
    _monitor = udev_monitor_new_from_netlink(_udev, udevd ? "udev" : "kernel");
    if (!_monitor)
        return fail("cannot create the udev monitor", errno ? errno : ENOMEM);
    int rc = udev_monitor_filter_add_match_subsystem_devtype(_monitor, "input", nullptr);
    // These libudev calls return a negative errno, hence the sign change.
    if (rc < 0)
        return fail("cannot filter the udev monitor", -rc);
    rc = udev_monitor_enable_receiving(_monitor);
    if (rc < 0)
        return fail("cannot enable the udev monitor", -rc);

    // Listed after the monitor runs, so nothing plugged meanwhile is missed; a
    // node both listed and announced by the monitor is added once.
    udev_enumerate* enumerate = udev_enumerate_new(_udev);
    if (!enumerate)
        return fail("cannot list input devices", errno ? errno : ENOMEM);
    udev_enumerate_add_match_subsystem(enumerate, "input");
    udev_enumerate_add_match_sysname(enumerate, "event*");
    rc = udev_enumerate_scan_devices(enumerate);
    if (rc < 0) {
        udev_enumerate_unref(enumerate);
        return fail("cannot list input devices", -rc);
    }
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        char const* syspath = udev_list_entry_get_name(entry);
        if (!udevd) {
            // The syspath is copied, because the entry's name belongs to `enumerate` and is gone
            // after the unref below.
            _pending.emplace_back(syspath);
            continue;
        }
        // A node udev has not set up yet arrives through the monitor later.
        if (udev_device* device = udev_device_new_from_syspath(_udev, syspath)) {
            if (udev_device_get_is_initialized(device))
                _pending.emplace_back(syspath);
            udev_device_unref(device);
        }
    }
    udev_enumerate_unref(enumerate);

    RunLoopSource::watch(this);
    return true;
}

void ManagerLinux::handleStop() {
    // The watch ends before the monitor is released, because release() closes the descriptor being
    // watched.
    RunLoopSource::unwatch(this);
    release();
}

int ManagerLinux::descriptor() const {
    return _monitor ? udev_monitor_get_fd(_monitor) : -1;
}

// Handles one queued node or one monitor message per call. While _pending holds entries, monitor
// messages wait in the socket, so listed nodes are dealt with before later events.
void ManagerLinux::dispatch(short) {
    if (!_pending.empty()) {
        std::string syspath = _pending.front();
        _pending.pop_front();
        // Null when the node has vanished since it was listed; the entry is then simply dropped.
        if (udev_device* device = udev_device_new_from_syspath(_udev, syspath.c_str())) {
            arrived(device);
            udev_device_unref(device);
        }
        return;
    }
    // Null for a message that failed the filter or a receive error (such as
    // an overflowed socket); either way nothing is left to read for it.
    udev_device* device = udev_monitor_receive_device(_monitor);
    if (!device)
        return;
    char const* action = udev_device_get_action(device);
    if (action && std::strcmp(action, "add") == 0)
        arrived(device);
    else if (action && std::strcmp(action, "remove") == 0)
        removed(device);
    else if (action && std::strcmp(action, "change") == 0)
        changed(device);
    udev_device_unref(device);
}

boost::shared_ptr<Device> ManagerLinux::deviceForSyspath(std::string const& syspath) const {
    for (boost::shared_ptr<Device> const& device : devices()) {
        DeviceLinux const* linuxDevice = dynamic_cast<DeviceLinux const*>(device.get());
        if (linuxDevice && linuxDevice->syspath() == syspath)
            return device;
    }
    return boost::shared_ptr<Device>();
}

void ManagerLinux::arrived(udev_device* node) {
    if (!isEventNode(node))
        return;
    DeviceLinux::Identity const identity = identityOf(node);
    // A node that was both listed and announced ends here the second time, as does an "add" for a
    // device already present.
    if (deviceForSyspath(identity.syspath))
        return;
    if (!matcher().match(std::make_pair(identity.vendorID, identity.productID))) {
        // setw applies to the next value only, so it is repeated for the product id, while hex,
        // uppercase and the fill character persist.
        LOG(base::logDEBUG) << "Found device vid=0x" << std::hex << std::uppercase
                            << std::setfill('0') << std::setw(4) << identity.vendorID << " pid=0x"
                            << std::setw(4) << identity.productID << ", but not adding ("
                            << base::escapeForLog(identity.product) << ").";
        return;
    }
    Device* created = Factory::instance()->createDevice(ioService());
    if (!created)
        return;
    boost::shared_ptr<Device> device = makeDeviceHandle(created);
    DeviceLinux* deviceLinux = dynamic_cast<DeviceLinux*>(created);
    BASE_ASSERT(deviceLinux);
    // Bound before addDevice(), so the device already has its syspath when it enters the list and
    // deviceForSyspath() can find it.
    deviceLinux->setIdentity(identity);
    addDevice(device);
}

// A listed node that changed (udev applied a new rule, say, as after "udevadm
// trigger") may open now where it failed before. A node not listed yet is
// taken as an arrival: udev may not have set it up when the manager started.
void ManagerLinux::changed(udev_device* node) {
    if (boost::shared_ptr<Device> device = deviceForSyspath(text(udev_device_get_syspath(node))))
        changeDevice(device);
    else
        arrived(node);
}

void ManagerLinux::removed(udev_device* node) {
    // The local shared_ptr keeps the device alive while it is taken off the list. A node that was
    // never added, for instance one the matcher refused, finds nothing and is ignored.
    boost::shared_ptr<Device> device = deviceForSyspath(text(udev_device_get_syspath(node)));
    if (device)
        removeDevice(device);
}

} // namespace hid

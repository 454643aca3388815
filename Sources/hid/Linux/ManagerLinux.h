#pragma once

#include "hid/Linux/DeviceLinux.h"
#include "hid/Linux/RunLoopSource.h"
#include "hid/Manager.h"

#include <deque>
#include <string>

struct udev;
struct udev_device;
struct udev_monitor;

namespace hid {

/// The device manager on Linux, on libudev.
///
/// Discovery: every evdev node of subsystem "input" (sysname eventN) is a
/// candidate. Its identity comes from the USB device above it: idVendor and
/// idProduct go through the matcher's exact pairs; manufacturer, product and
/// serial become the device's strings. A node without a USB device above it
/// is judged by its input device's id/vendor, id/product and name.
///
/// The matcher's usage page and usage are not used: the kernel's powermate
/// driver exposes an evdev node, not HID usages (the PowerMate is on the HID
/// layer's ignore list and has no hidraw node), so there is nothing to check
/// them against; the vendor and product pairs alone decide.
///
/// At start the nodes present are listed and then announced one per run-loop
/// slice, like later arrivals; a udev monitor on "input" follows hotplug (the
/// "udev" source when udevd runs, so devices arrive once udev has set them up,
/// the kernel's uevents otherwise). The removal of a listed node calls
/// removeDevice(); other removals are ignored. A "change" of a listed node
/// calls changeDevice(); of a node not listed, it counts as an arrival.
/// Strings from the device reach the log escaped (base::escapeForLog).
///
/// Threading: start, stop and every notification on the run loop's thread.
class ManagerLinux : public Manager, private RunLoopSource {
public:
    ManagerLinux(boost::asio::io_context& ioService, DeviceIDMatcher const& matcher);
    /// Stops the manager first (closing and dropping its devices).
    ~ManagerLinux() override;

protected:
    /// Opens udev and its monitor, lists the nodes present and starts
    /// watching. On failure gives the reason through setStartError() and
    /// returns false, with nothing left open.
    bool handleStart() override;
    /// Stops watching and lets go of udev; listed nodes not yet announced are
    /// forgotten.
    void handleStop() override;

private:
    int descriptor() const override;
    bool hasPendingWork() const override { return !_pending.empty(); }
    void dispatch(short revents) override;

    void arrived(udev_device* device);
    void removed(udev_device* device);
    void changed(udev_device* device);
    boost::shared_ptr<Device> deviceForSyspath(std::string const& syspath) const;
    bool fail(std::string const& what, int error);
    void release();

    udev* _udev = nullptr;
    udev_monitor* _monitor = nullptr;
    std::deque<std::string> _pending; // syspaths listed at start, not yet announced
};

} // namespace hid

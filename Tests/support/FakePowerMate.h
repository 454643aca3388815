#pragma once

// A Griffin PowerMate faked with umockdev: sysfs, the evdev node (a pty), its
// ioctls and the uevents, so that the real libudev and libevdev run against it.
//
// Every process that creates a FakePowerMate must run under umockdev's preload
// (umockdev-wrapper); programs it starts inherit the preload and the testbed
// through the environment and see the same devices. Use one FakePowerMate per
// process, from one thread: uevents must come from a single thread.

#include "support/ChildProcess.h"

#include <linux/input.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace hidtest {

/// What a plugged knob looks like. The defaults are a Griffin PowerMate.
struct KnobSpec {
    /// N of /dev/input/eventN, also used for inputN. Unique per testbed, and
    /// never reused after an unplug (umockdev cannot replug a node).
    int eventNumber = 7;
    /// P of the USB port 1-P the knob is plugged into, which udev's ID_PATH
    /// ("pci-0000:00:14.0-usb-0:P:1.0") names; 0 for eventNumber. A knob
    /// plugged in again keeps it when it comes back on the same port.
    int usbPort = 0;
    std::uint16_t vendorID = 0x077d;
    std::uint16_t productID = 0x0410;
    /// The USB device's string attributes; nullopt leaves the attribute out.
    /// Any bytes, control characters included, as a forged device may send.
    std::optional<std::string> manufacturer = std::string("Griffin Technology, Inc.");
    std::optional<std::string> product = std::string("Griffin PowerMate");
    std::optional<std::string> serial;
};

/// An input event of `type`, `code` and `value`, its time stamp left zero
/// (FakeKnob::send() fills it in).
input_event makeEvent(unsigned short type, unsigned short code, int value);

/// One plugged knob. Made by FakePowerMate::plug(), owned by the FakePowerMate;
/// the reference stays valid (also after unplug()) until the FakePowerMate goes.
///
/// The frame writers put struct input_event records, each frame ended by
/// SYN_REPORT, into the pty master: the program reads them from the node.
class FakeKnob {
public:
    FakeKnob(FakeKnob const&) = delete;
    FakeKnob& operator=(FakeKnob const&) = delete;
    ~FakeKnob();

    /// One frame: REL_DIAL `delta`.
    void turn(int delta);
    /// One frame: BTN_0 down, or up. Also the key state that EVIOCGKEY reports.
    void press();
    void release();
    /// One frame holding both BTN_0 (`pressed`) and REL_DIAL (`delta`).
    void pressAndTurn(bool pressed, int delta);
    /// Writes `events` as they stand (no SYN_REPORT added); time stamps are filled in.
    void send(std::vector<input_event> events);
    /// Writes EV_SYN/SYN_DROPPED, as the kernel does when a client's buffer
    /// overflowed, after setting the key state that the resynchronisation
    /// (EVIOCGKEY) will read.
    void dropEvents(bool pressedNow);

    /// The MSC_PULSELED values the program wrote to the node since the last
    /// call, in order. Waits up to `wait` for the first one; returns what came.
    std::vector<int> readLed(std::chrono::milliseconds wait = std::chrono::milliseconds(1000));

    /// Unplugs like the kernel does: the node hangs up and then answers ENODEV
    /// to read, write and ioctl; then "remove" uevents and removal, bottom-up
    /// (event node, input device, interface, USB device). Idempotent.
    void unplug();
    /// Removes the node (its link to the pty), leaving the devices in sysfs:
    /// opening it fails with ENOENT, as for a knob that went away between
    /// udev's report and the open. Sends no uevent.
    void removeNode();
    /// Makes opening the node fail with EACCES: mode 0000 on the node. A root
    /// process still opens it unless it lacks CAP_DAC_OVERRIDE (see
    /// ScopedNoFileAccessOverride and FakePowerMate::spawn).
    void denyAccess();
    /// Undoes denyAccess(): the node's mode as it was. Sends no uevent.
    void allowAccess();
    /// Sends the node's "change" uevent, as udev does when it applies its
    /// rules again (udevadm trigger).
    void change();
    /// Makes the program's reads of the node, or its writes, fail with
    /// `error` while the knob stays plugged, like a device that develops a
    /// fault; 0 lets them through again. Frames written meanwhile still wait
    /// in the pty, so the node polls readable and the program meets the error.
    void failReads(int error) { _readError = error; }
    void failWrites(int error) { _writeError = error; }
    /// Makes the next `count` evdev queries (EVIOCG*) fail with EINTR, as
    /// evdev's do when a signal arrives while they wait for the device's lock.
    void interruptQueries(int count) { _interruptedQueries = count; }
    /// How many reads failReads() made fail. (A read the program started
    /// before the call may still succeed after it.)
    int failedReads() const { return _failedReads.load(); }

    /// Number of descriptors of the node that process `pid` (0: this process)
    /// holds open, also after an unplug.
    int openCount(pid_t pid = 0) const;
    /// Waits until openCount(pid) == n, up to `timeout`; returns whether it got there.
    bool waitForOpenCount(int n,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(2000),
                          pid_t pid = 0) const;
    /// How many EVIOCGKEY queries the node answered (libevdev asks at open and
    /// when it resynchronises after SYN_DROPPED).
    int keyStateQueries() const { return _keyQueries.load(); }

    bool pressed() const { return _pressed.load(); }
    bool plugged() const { return !_unplugged.load(); }
    KnobSpec const& spec() const { return _spec; }
    std::string devnode() const;    ///< /dev/input/eventN
    std::string syspath() const;    ///< /sys/devices/.../inputN/eventN
    std::string usbSyspath() const; ///< /sys/devices/.../usb1/1-P
    int usbPort() const;            ///< P of the USB port 1-P
    std::string idPath() const;     ///< udev's ID_PATH of the node
    /// /dev/input/by-id/usb-<manufacturer>_<product>[_<serial>]-event-if00, as
    /// udev names it; empty when a knob plugged earlier took the name.
    std::string const& byIdLink() const { return _byIdLink; }

private:
    friend class FakePowerMate;
    FakeKnob(UMockdevTestbed* testbed, std::string const& rootDir, KnobSpec spec, bool withLink);
    static std::string linkName(KnobSpec const& spec);

    void writeFrame(std::vector<input_event> events);
    void writeAll(void const* data, std::size_t size);
    std::string description() const;
    void attach(std::string const& path);

    static int handleIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    static int handleRead(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    static int handleWrite(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    int answerReadWrite(UMockdevIoctlClient* client, int error);
    int answerEvdevIoctl(UMockdevIoctlClient* client, unsigned long request);

    UMockdevTestbed* _testbed;
    std::string _rootDir;
    KnobSpec _spec;
    UMockdevIoctlBase* _handler;
    int _master = -1;
    std::vector<unsigned char> _ledBytes;
    std::string _byIdLink;
    std::string _pty;     // the slave behind the node, /dev/pts/N
    int _deniedMode = -1; // the node's mode before denyAccess()
    std::atomic<bool> _pressed{false};
    std::atomic<bool> _unplugged{false};
    std::atomic<int> _keyQueries{0};
    std::atomic<int> _readError{0};
    std::atomic<int> _writeError{0};
    std::atomic<int> _interruptedQueries{0};
    std::atomic<int> _failedReads{0};
};

/// The testbed with its knobs.
class FakePowerMate {
public:
    /// Creates the testbed. Throws std::runtime_error when the process does not
    /// run under umockdev's preload. A long $TMPDIR is replaced by /tmp first:
    /// umockdev's AF_UNIX socket paths must stay under 108 bytes.
    FakePowerMate();
    /// Removes the testbed. Close the program's descriptors of the nodes first
    /// (a read on a node whose testbed is gone aborts the process).
    ~FakePowerMate();
    FakePowerMate(FakePowerMate const&) = delete;
    FakePowerMate& operator=(FakePowerMate const&) = delete;

    /// Plugs a knob: adds its four devices, with the node's ioctls already
    /// answered, and sends their "add" uevents (top-down), so a program
    /// enumerating later finds it and one monitoring now sees it arrive.
    FakeKnob& plug(KnobSpec const& spec);
    /// A PowerMate with serial `serial` (no serial attribute when empty) on
    /// eventN, on USB port `usbPort` (0: port N).
    FakeKnob& plug(std::string const& serial, int eventNumber, int usbPort = 0);

    /// The testbed's root directory ($UMOCKDEV_DIR).
    std::string const& rootDir() const { return _rootDir; }

    /// Starts `argv` as a child that inherits the preload and the testbed
    /// through the environment: ChildProcess::spawn, which see.
    static pid_t spawn(std::vector<std::string> const& argv, int stdoutFd = -1, int stderrFd = -1,
                       bool withoutFileAccessOverride = false) {
        return ChildProcess::spawn(argv, stdoutFd, stderrFd, withoutFileAccessOverride);
    }

private:
    UMockdevTestbed* _testbed;
    std::string _rootDir;
    std::vector<std::unique_ptr<FakeKnob>> _knobs;
    std::set<std::string> _linkNames;
};

/// Drops CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from the calling thread's
/// effective capabilities for the object's lifetime (capabilities are per
/// thread on Linux), so that file modes bind even a root test. Nothing to do
/// for an ordinary user.
class ScopedNoFileAccessOverride {
public:
    ScopedNoFileAccessOverride();
    ~ScopedNoFileAccessOverride();
    ScopedNoFileAccessOverride(ScopedNoFileAccessOverride const&) = delete;
    ScopedNoFileAccessOverride& operator=(ScopedNoFileAccessOverride const&) = delete;

private:
    bool _changed = false;
    std::uint32_t _effective[2] = {0, 0};
};

} // namespace hidtest

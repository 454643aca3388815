/*
 * Emulates a USB knob so that a program using the real udev and evdev interfaces can find, read
 * and drive it. Plugging adds a device description to a umockdev testbed, whose event node is a
 * pty; test calls write input_event records into the pty's master, and readLed() collects what the
 * program wrote. Callbacks on the testbed's worker thread answer ioctls and make chosen reads and
 * writes fail, so the changing state they share with the test thread is atomic. Unplugging sets a
 * flag that turns later answers into ENODEV, then hangs up the pty and removes the devices. The
 * testbed must go before the knobs.
 */
#include "support/FakePowerMate.h"

#include <umockdev.h>

#include <linux/capability.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace hidtest {

namespace {

constexpr char const* kUsbParent = "/devices/pci0000:00/0000:00:14.0/usb1";
// The testbed's root lies below $TMPDIR, and the socket paths add "/ioctl" and the node's path to
// it, so only a short prefix leaves them room in sockaddr_un.
constexpr std::size_t kMaxTmpDirLength = 32;

// The mask keeps the result at exactly four digits, so 0x77d gives "077d".
std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xffffu);
    return text;
}

// udev's ID_VENDOR/ID_MODEL encoding: anything but alphanumerics and a few
// punctuation characters becomes '_'.
std::string udevName(std::string const& text) {
    std::string out;
    for (char c : text) {
        bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '-' || c == '.' || c == '_';
        out += keep ? c : '_';
    }
    return out;
}

// A sysfs attribute line of a device description: "A: name=value", or, for
// a value with bytes the text form cannot hold, "H: name=<hex bytes>".
std::string attributeLine(std::string const& name, std::string const& value) {
    // An empty value counts as text and gives "A: name=". Bytes from 0x80 up pass as text too; a
    // control character, 0x7f or a backslash switches the whole value to hex, so a serial of
    // "a\nb" becomes "H: serial=610A62".
    bool const text = std::all_of(value.begin(), value.end(), [](char c) {
        unsigned char const byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte != 0x7f && byte != '\\';
    });
    if (text)
        return "A: " + name + "=" + value + "\n";
    std::string hex;
    char digits[3];
    for (char c : value) {
        // The cast prevents sign extension: where char is signed, 0xE9 would otherwise print as
        // FFFFFFE9 and be cut to "FF".
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
        hex += digits;
    }
    return "H: " + name + "=" + hex + "\n";
}

// A udev property holds no line breaks: control characters become '_'.
std::string propertyText(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '_';
    return text;
}

// P of the USB port 1-P that a knob of `spec` is plugged into.
int usbPortOf(KnobSpec const& spec) {
    return spec.usbPort > 0 ? spec.usbPort : spec.eventNumber;
}

// Bits beyond the buffer are dropped, since the program chooses the buffer's size. BTN_0 is 0x100,
// thus bit 0 of byte 32, and shows up only in a buffer of at least 33 bytes.
void setBit(unsigned char* bits, std::size_t size, unsigned bit) {
    if (bit / 8 < size)
        bits[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
}

[[noreturn]] void fail(std::string const& what) {
    throw std::runtime_error("FakePowerMate: " + what);
}

// Version 3 of the interface splits each capability set into two 32-bit words, hence the array of
// two. Pid 0 in the header means the calling thread.
bool capabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool setCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

constexpr std::uint32_t kFileOverrides =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH); // both in the first word

} // namespace

input_event makeEvent(unsigned short type, unsigned short code, int value) {
    input_event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.code = code;
    ev.value = value;
    return ev;
}

// ---------------------------------------------------------------------------
// FakeKnob

FakeKnob::FakeKnob(UMockdevTestbed* testbed, std::string const& rootDir, KnobSpec spec,
                   bool withLink)
    : _testbed(testbed), _rootDir(rootDir), _spec(std::move(spec)),
      _handler(umockdev_ioctl_base_new()) {
    // An empty _byIdLink stands for "no link" from here on: description(), unplug() and the attach
    // below all test for it.
    if (withLink)
        _byIdLink = linkName(_spec);
    // `this` is the callbacks' user data; they cast it back to the knob, and the destructor finds
    // the connections by it.
    g_signal_connect(_handler, "handle-ioctl", G_CALLBACK(&FakeKnob::handleIoctl), this);
    g_signal_connect(_handler, "handle-read", G_CALLBACK(&FakeKnob::handleRead), this);
    g_signal_connect(_handler, "handle-write", G_CALLBACK(&FakeKnob::handleWrite), this);

    // Handlers first: a program that opens the node as soon as the "add"
    // uevent arrives must already get its ioctls answered. The emulation is
    // keyed by the path opened, so the by-id link needs one of its own (if
    // its socket path fits into sockaddr_un).
    attach(devnode());
    if (!_byIdLink.empty() &&
        (_rootDir + "/ioctl" + _byIdLink).size() < sizeof(sockaddr_un::sun_path))
        attach(_byIdLink);

    // Sends the "add" uevents, top-down.
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(_testbed, description().c_str(), &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        fail("cannot add knob: " + message);
    }

    // The testbed's end of the pty: what is written here the program reads from the node, and what
    // the program writes to the node arrives here.
    _master = umockdev_testbed_get_dev_fd(_testbed, devnode().c_str());
    if (_master < 0)
        fail("no pty behind " + devnode());
    // Fully raw: the records are binary, and bytes such as 0x03 or 0x11 must
    // not be taken for INTR or XON on their way through the line discipline.
    termios ios;
    if (tcgetattr(_master, &ios) == 0) {
        cfmakeraw(&ios);
        tcsetattr(_master, TCSANOW, &ios);
    }

    char pty[256];
    // readlink() adds no terminator, so the string is built from the returned length.
    ssize_t length = ::readlink((_rootDir + devnode()).c_str(), pty, sizeof pty - 1);
    if (length <= 0)
        fail("node " + devnode() + " is not a pty link");
    _pty.assign(pty, static_cast<std::size_t>(length));
}

FakeKnob::~FakeKnob() {
    // Matching by user data takes out all three callbacks at once. It comes before the unref
    // because another holder may keep the handler alive, and it must not call into a destroyed
    // knob.
    g_signal_handlers_disconnect_matched(_handler, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         this);
    g_object_unref(_handler);
}

void FakeKnob::attach(std::string const& path) {
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(_testbed, path.c_str(), _handler, &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        fail("cannot attach ioctl handler to " + path + ": " + message);
    }
}

std::string FakeKnob::devnode() const {
    return "/dev/input/event" + std::to_string(_spec.eventNumber);
}

int FakeKnob::usbPort() const {
    return usbPortOf(_spec);
}

std::string FakeKnob::usbSyspath() const {
    return std::string("/sys") + kUsbParent + "/1-" + std::to_string(usbPort());
}

// For event number 7 on port 3 this is
// /sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/input/input7/event7. unplug() cuts the
// parents' paths out of this string, so its layout has to match the one description() builds.
std::string FakeKnob::syspath() const {
    std::string n = std::to_string(_spec.eventNumber);
    std::string port = std::to_string(usbPort());
    return usbSyspath() + "/1-" + port + ":1.0/input/input" + n + "/event" + n;
}

// As udev's path_id names a USB interface: the PCI controller, then the port.
std::string FakeKnob::idPath() const {
    return "pci-0000:00:14.0-usb-0:" + std::to_string(usbPort()) + ":1.0";
}

// udev's ID_SERIAL: vendor_model[_serial], with the ids for missing names.
std::string FakeKnob::linkName(KnobSpec const& spec) {
    // The default names give
    // /dev/input/by-id/usb-Griffin_Technology__Inc._Griffin_PowerMate-event-if00, where comma and
    // space each became '_'; a serial "A1" adds "_A1" before "-event-if00". A missing or empty
    // manufacturer with vendor 0x077d contributes "077d".
    auto nameOr = [](std::optional<std::string> const& name, std::uint16_t id) {
        return name && !name->empty() ? udevName(*name) : hex4(id);
    };
    std::string id =
        nameOr(spec.manufacturer, spec.vendorID) + "_" + nameOr(spec.product, spec.productID);
    if (spec.serial && !spec.serial->empty())
        id += "_" + udevName(*spec.serial);
    return "/dev/input/by-id/usb-" + id + "-event-if00";
}

// Builds four blocks separated by blank lines, each parent before its child: USB device,
// interface, input device, event node. The testbed adds them in this order, which makes the "add"
// uevents run top-down.
std::string FakeKnob::description() const {
    std::string n = std::to_string(_spec.eventNumber);
    std::string port = std::to_string(usbPort());
    std::string usb = std::string(kUsbParent) + "/1-" + port;
    std::string interface = usb + "/1-" + port + ":1.0";
    std::string input = interface + "/input/input" + n;
    std::string event = input + "/event" + n;
    std::string vid = hex4(_spec.vendorID);
    std::string pid = hex4(_spec.productID);
    std::string name = _spec.product.value_or("");
    // evdev minors start at 64 under the input major 13, so event7 is 13:71.
    std::string minor = std::to_string(64 + _spec.eventNumber);

    std::string d;
    d += "P: " + usb + "\n";
    d += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
    d += "E: PRODUCT=" + vid + "/" + pid + "/100\n";
    d += "A: idVendor=" + vid + "\nA: idProduct=" + pid + "\nA: bcdDevice=0100\n";
    d += "A: busnum=1\nA: devnum=" + n + "\n";
    // An absent string leaves the attribute out, while an empty one still yields an attribute with
    // no content. The input device's name below differs: it is written in both cases, empty if
    // need be.
    if (_spec.manufacturer)
        d += attributeLine("manufacturer", *_spec.manufacturer);
    if (_spec.product)
        d += attributeLine("product", *_spec.product);
    if (_spec.serial)
        d += attributeLine("serial", *_spec.serial);
    d += "\n";

    d += "P: " + interface + "\n";
    d += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=powermate\n";
    d += "A: bInterfaceClass=03\nA: bInterfaceNumber=00\n\n";

    d += "P: " + input + "\n";
    d += "E: SUBSYSTEM=input\n";
    d += "E: PRODUCT=3/" + vid + "/" + pid + "/100\n";
    // propertyText() matters here because the description is line based: a line break in the
    // product name would otherwise end the property and start a line of its own.
    d += "E: NAME=\"" + propertyText(name) + "\"\n";
    d += "E: PHYS=\"usb-0000:00:14.0-" + port + "/input0\"\n";
    d += attributeLine("name", name);
    d += "A: phys=usb-0000:00:14.0-" + port + "/input0\n\n";

    d += "P: " + event + "\n";
    d += "N: input/event" + n + "\n";
    // Link names in "S:" lines are relative to /dev, so the five characters of "/dev/" are cut
    // off; DEVLINKS below takes the full path.
    if (!_byIdLink.empty())
        d += "S: " + _byIdLink.substr(5) + "\n";
    d += "E: SUBSYSTEM=input\n";
    d += "E: DEVNAME=/dev/input/event" + n + "\n";
    d += "E: MAJOR=13\nE: MINOR=" + minor + "\n";
    if (!_byIdLink.empty())
        d += "E: DEVLINKS=" + _byIdLink + "\n";
    d += "E: ID_INPUT=1\nE: ID_BUS=usb\n";
    d += "E: ID_PATH=" + idPath() + "\n";
    d += "E: ID_VENDOR_ID=" + vid + "\nE: ID_MODEL_ID=" + pid + "\n";
    if (_spec.serial)
        d += "E: ID_SERIAL_SHORT=" + propertyText(*_spec.serial) + "\n";
    d += "A: dev=13:" + minor + "\n";
    return d;
}

// --- frames

void FakeKnob::writeAll(void const* data, std::size_t size) {
    // After unplug() the master is -1, so each frame writer ends in this exception instead of
    // writing to a closed pty.
    if (_unplugged || _master < 0)
        fail("write to an unplugged knob");
    char const* p = static_cast<char const*>(data);
    while (size > 0) {
        ssize_t n = ::write(_master, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A full pty is no error: wait up to 100 ms for room, then try again, until the program
        // has read enough for the rest to fit.
        if (n < 0 && errno == EAGAIN) {
            pollfd pfd = {_master, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
            continue;
        }
        // A write of 0 bytes counts as a failure too, so the loop cannot spin without progress.
        if (n <= 0)
            fail(std::string("write to pty master: ") + std::strerror(errno));
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// All events of one call carry the same time, as those of one kernel frame do, and go out from one
// contiguous buffer. An empty vector writes nothing.
void FakeKnob::send(std::vector<input_event> events) {
    timeval now;
    gettimeofday(&now, nullptr);
    for (input_event& ev : events) {
        ev.input_event_sec = now.tv_sec;
        ev.input_event_usec = now.tv_usec;
    }
    writeAll(events.data(), events.size() * sizeof(input_event));
}

void FakeKnob::writeFrame(std::vector<input_event> events) {
    events.push_back(makeEvent(EV_SYN, SYN_REPORT, 0));
    send(std::move(events));
}

void FakeKnob::turn(int delta) {
    writeFrame({makeEvent(EV_REL, REL_DIAL, delta)});
}

void FakeKnob::press() {
    // Set before the frame goes out, so that a program which reacts to it with EVIOCGKEY already
    // gets the new state from the worker thread. The other writers that change the key keep the
    // same order.
    _pressed = true;
    writeFrame({makeEvent(EV_KEY, BTN_0, 1)});
}

void FakeKnob::release() {
    _pressed = false;
    writeFrame({makeEvent(EV_KEY, BTN_0, 0)});
}

void FakeKnob::pressAndTurn(bool pressed, int delta) {
    _pressed = pressed;
    writeFrame({makeEvent(EV_KEY, BTN_0, pressed ? 1 : 0), makeEvent(EV_REL, REL_DIAL, delta)});
}

void FakeKnob::dropEvents(bool pressedNow) {
    _pressed = pressedNow;
    // Goes through send() rather than writeFrame(), so no SYN_REPORT follows; the next ordinary
    // frame brings one.
    send({makeEvent(EV_SYN, SYN_DROPPED, 0)});
}

// Each round empties the pty without blocking, decodes the complete records and returns as soon as
// one held an LED value. Values that arrive later wait for the next call, and other events are
// discarded. A `wait` of 0 still makes one full round; on an unplugged knob only bytes read
// earlier can be decoded.
std::vector<int> FakeKnob::readLed(std::chrono::milliseconds wait) {
    std::vector<int> values;
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Drain what is there. A master whose node nobody holds open reports
        // POLLHUP and reads EIO: that simply means no data.
        for (;;) {
            if (_master < 0)
                break;
            pollfd pfd = {_master, POLLIN, 0};
            if (::poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN))
                break;
            unsigned char buffer[512];
            ssize_t n = ::read(_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            _ledBytes.insert(_ledBytes.end(), buffer, buffer + n);
        }
        // A read may end in the middle of a record. With 24-byte records, 60 buffered bytes give
        // 48 to decode now, and the remaining 12 stay in _ledBytes until their other half arrives.
        std::size_t whole = _ledBytes.size() / sizeof(input_event) * sizeof(input_event);
        for (std::size_t i = 0; i < whole; i += sizeof(input_event)) {
            input_event ev;
            // Copied out because a position in the byte buffer need not be aligned for an
            // input_event.
            std::memcpy(&ev, &_ledBytes[i], sizeof ev);
            if (ev.type == EV_MSC && ev.code == MSC_PULSELED)
                values.push_back(ev.value);
        }
        _ledBytes.erase(_ledBytes.begin(), _ledBytes.begin() + static_cast<long>(whole));
        if (!values.empty() || std::chrono::steady_clock::now() >= deadline)
            return values;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// --- unplugging and access

void FakeKnob::unplug() {
    // The flag goes up before anything is torn down, so the worker thread answers ENODEV from here
    // on, and a second call finds it set and returns.
    if (_unplugged.exchange(true))
        return;
    // Hang up the node: close the master. The testbed owns the descriptor
    // number and closes it when it goes, so put a harmless descriptor there
    // instead of closing the number.
    if (_master >= 0) {
        int placeholder = eventfd(0, EFD_CLOEXEC);
        if (placeholder >= 0) {
            ::dup2(placeholder, _master);
            ::close(placeholder);
        }
        // Keeps writeAll() and readLed() away from the placeholder that now holds the old number.
        _master = -1;
    }
    // umockdev maps the pty back to the node; the pty's number may be handed
    // out again for a later knob, and a stale entry would then collide.
    std::string map = _pty;
    // The map's entries are file names, with '/' replaced: /dev/pts/5 is listed as _dev_pts_5.
    std::replace(map.begin(), map.end(), '/', '_');
    ::unlink((_rootDir + "/dev/.ptymap/" + map).c_str());
    if (!_byIdLink.empty())
        ::unlink((_rootDir + _byIdLink).c_str());

    // The parents come from cutting the path: dropping "/event7" leaves the input device, and
    // cutting at the last "/input/" leaves the interface, ending in "1-3:1.0".
    std::string event = syspath();
    std::string input = event.substr(0, event.rfind('/'));
    std::string interface = input.substr(0, input.rfind("/input/"));
    for (std::string const& path : {event, input, interface, usbSyspath()}) {
        // The uevent is sent while the device still exists, and children go before the parents
        // that contain them.
        umockdev_testbed_uevent(_testbed, path.c_str(), "remove");
        umockdev_testbed_remove_device(_testbed, path.c_str());
    }
}

void FakeKnob::removeNode() {
    std::string node = _rootDir + devnode();
    // Only the link goes, so descriptors the program already holds on the pty keep working. A
    // second call finds no link and throws.
    if (::unlink(node.c_str()) != 0)
        fail("unlink " + node + ": " + std::strerror(errno));
}

void FakeKnob::denyAccess() {
    std::string node = _rootDir + devnode();
    struct stat state;
    // stat() and chmod() follow the node's link and so act on the pty slave. The mode is saved
    // only when none is held: a repeated call would otherwise record 0 as the mode to restore. The
    // mask strips the file type and keeps the permission bits.
    if (_deniedMode < 0 && ::stat(node.c_str(), &state) == 0)
        _deniedMode = static_cast<int>(state.st_mode & 07777);
    if (::chmod(node.c_str(), 0) != 0)
        fail("chmod " + node + ": " + std::strerror(errno));
}

void FakeKnob::allowAccess() {
    if (_deniedMode < 0)
        return;
    std::string node = _rootDir + devnode();
    if (::chmod(node.c_str(), static_cast<mode_t>(_deniedMode)) != 0)
        fail("chmod " + node + ": " + std::strerror(errno));
    // Back to "nothing saved", so the next denyAccess() records the mode afresh and a repeated
    // allowAccess() does nothing.
    _deniedMode = -1;
}

void FakeKnob::change() {
    if (_unplugged)
        fail("change of an unplugged knob");
    umockdev_testbed_uevent(_testbed, syspath().c_str(), "change");
}

// Compares the link behind each entry of /proc/PID/fd with the slave's name. A process that has
// gone, or whose directory cannot be opened, counts as holding none.
int FakeKnob::openCount(pid_t pid) const {
    // The program's descriptors of the node are those of the pty's slave.
    std::string dir = "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/fd";
    GDir* fds = g_dir_open(dir.c_str(), 0, nullptr);
    if (!fds)
        return 0;
    int count = 0;
    while (char const* name = g_dir_read_name(fds)) {
        char target[256];
        ssize_t n = ::readlink((dir + "/" + name).c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        std::string link(target, static_cast<std::size_t>(n));
        // After a hang-up the slave's name reads "/dev/pts/N (deleted)".
        if (link == _pty || link == _pty + " (deleted)")
            ++count;
    }
    g_dir_close(fds);
    return count;
}

bool FakeKnob::waitForOpenCount(int n, std::chrono::milliseconds timeout, pid_t pid) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Waits for exactly `n`, not at least `n`. The count is taken before the clock is checked, so
    // even a zero timeout looks once.
    while (openCount(pid) != n) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// --- the node's side, run in the testbed's worker thread

int FakeKnob::handleRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    FakeKnob* knob = static_cast<FakeKnob*>(self);
    // Read once, so that the error counted and the error answered agree even if failReads()
    // changes it in between. Reads of an unplugged knob are not counted, as their ENODEV is not
    // the scripted error.
    int const error = knob->_readError;
    if (error != 0 && !knob->_unplugged)
        knob->_failedReads.fetch_add(1);
    return knob->answerReadWrite(client, error);
}

int FakeKnob::handleWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    FakeKnob* knob = static_cast<FakeKnob*>(self);
    return knob->answerReadWrite(client, knob->_writeError);
}

// An unplugged node answers ENODEV, a failing one its error; otherwise the
// pty does the work.
int FakeKnob::answerReadWrite(UMockdevIoctlClient* client, int error) {
    if (_unplugged)
        error = ENODEV;
    // FALSE leaves the request to the default handling on the real pty; TRUE says it has been
    // completed here.
    if (error == 0)
        return FALSE;
    umockdev_ioctl_client_complete(client, -1, error);
    return TRUE;
}

// The order of the checks matters: an unplugged knob refuses everything, descriptor flags pass
// through to the pty, other non-evdev requests are refused, and only then may an evdev query be
// interrupted or answered.
int FakeKnob::handleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    FakeKnob* knob = static_cast<FakeKnob*>(self);
    unsigned long request = umockdev_ioctl_client_get_request(client);
    if (knob->_unplugged) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    switch (request) {
    // These do not carry evdev's type 'E', so they must be picked out before the type check below,
    // which would refuse them.
    case FIONBIO:
    case FIOASYNC:
    case FIOCLEX:
    case FIONCLEX: {
        // Descriptor flags: let them act on the real pty.
        int error = 0;
        GError* gerror = nullptr;
        int result = umockdev_ioctl_client_execute(client, &error, &gerror);
        g_clear_error(&gerror);
        umockdev_ioctl_client_complete(client, result, error);
        return TRUE;
    }
    default:
        break;
    }
    // A terminal request such as TCGETS ends here, although a pty lies behind the node.
    if (_IOC_TYPE(request) != 'E') {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    // Takes one interruption off the counter without going below zero. A failed exchange reloads
    // `expected`, so a concurrent interruptQueries() is respected. With a count of 2, two queries
    // get EINTR (2 to 1, 1 to 0) and the third sees 0 and is answered. An interrupted query never
    // reaches answerEvdevIoctl(), so it does not count in _keyQueries.
    int expected = knob->_interruptedQueries.load();
    while (expected > 0 &&
           !knob->_interruptedQueries.compare_exchange_weak(expected, expected - 1)) {
    }
    int result = expected > 0 ? -EINTR : knob->answerEvdevIoctl(client, request);
    if (result < 0)
        umockdev_ioctl_client_complete(client, -1, -result);
    else
        umockdev_ioctl_client_complete(client, result, 0);
    return TRUE;
}

// Returns the ioctl's result, or -errno.
int FakeKnob::answerEvdevIoctl(UMockdevIoctlClient* client, unsigned long request) {
    unsigned nr = _IOC_NR(request);
    std::size_t size = _IOC_SIZE(request);
    // _IOC_READ is seen from the program: without it there is no buffer to fill, and only success
    // or failure is reported.
    if (!(_IOC_DIR(request) & _IOC_READ)) {
        // EVIOCGRAB, EVIOCSCLOCKID and the like: accepted.
        return nr == 0x90 || nr == 0xa0 || nr == 0x91 ? 0 : -EINVAL;
    }
    if (size == 0)
        return 0;
    // Gives access to the program's buffer, whose length is encoded in the request number. Once
    // this succeeds, each branch has to run on to the unref at the end rather than return early.
    UMockdevIoctlData* data =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, nullptr);
    if (!data)
        return -EFAULT;
    unsigned char* out = data->data;
    // Cleared first, so branches only set the bits that apply and an untouched buffer means
    // "none". The default result is the full size, which the bitmap queries return.
    std::memset(out, 0, size);
    int result = static_cast<int>(size);

    // Returns the length including the terminator, cut to the buffer: "Griffin PowerMate" has 17
    // characters, so a 256-byte buffer yields 18, while an 8-byte one yields 8 and holds no
    // terminator.
    auto copyString = [&](std::string const& text) {
        if (text.empty())
            return -ENOENT;
        std::size_t n = std::min(size, text.size() + 1);
        std::memcpy(out, text.c_str(), n);
        return static_cast<int>(n);
    };

    if (nr == 0x01) { // EVIOCGVERSION
        int version = EV_VERSION;
        std::memcpy(out, &version, std::min(size, sizeof version));
        result = 0;
    } else if (nr == 0x02) { // EVIOCGID
        input_id id = {BUS_USB, _spec.vendorID, _spec.productID, 0x0100};
        std::memcpy(out, &id, std::min(size, sizeof id));
        result = 0;
    } else if (nr == 0x06) { // EVIOCGNAME
        result = copyString(_spec.product.value_or(""));
        // A knob without a product name still answers the name query with success: one byte, the
        // terminator.
        if (result == -ENOENT) {
            out[0] = 0;
            result = 1;
        }
    } else if (nr == 0x07) { // EVIOCGPHYS
        result = copyString("usb-0000:00:14.0-" + std::to_string(usbPort()) + "/input0");
    } else if (nr == 0x08) { // EVIOCGUNIQ
        // Holds whatever the spec's serial is; the serial shows only in the USB attribute, the
        // udev property and the link name.
        result = -ENOENT;
    } else if (nr == 0x18) { // EVIOCGKEY
        // Counted whether or not the key is down, so a test can tell that the program asked for
        // the state again after dropEvents().
        _keyQueries.fetch_add(1);
        if (_pressed)
            setBit(out, size, BTN_0);
    } else if (nr == 0x20 + 0) { // EVIOCGBIT(0): event types
        // The number is 0x20 plus the event type, and type 0 asks for the types themselves. The
        // branches after this one list the codes of each type named here, so a new type needs a
        // bit here and a branch of its own.
        setBit(out, size, EV_SYN);
        setBit(out, size, EV_KEY);
        setBit(out, size, EV_REL);
        setBit(out, size, EV_MSC);
    } else if (nr == 0x20 + EV_KEY) {
        setBit(out, size, BTN_0);
    } else if (nr == 0x20 + EV_REL) {
        setBit(out, size, REL_DIAL);
    } else if (nr == 0x20 + EV_MSC) {
        setBit(out, size, MSC_PULSELED);
    } else if (nr == 0x09 || nr == 0x19 || nr == 0x1a || nr == 0x1b ||
               (nr > 0x20 && nr < 0x20 + EV_CNT)) {
        // EVIOCGPROP, EVIOCGLED, EVIOCGSND, EVIOCGSW and the other types' bits: none.
    } else {
        // Requests beyond the type bitmaps, such as the axis queries from 0x40 up, end here.
        result = -EINVAL;
    }
    g_object_unref(data);
    return result;
}

// ---------------------------------------------------------------------------
// FakePowerMate

FakePowerMate::FakePowerMate() {
    // Has to precede the testbed's creation, which picks the root directory. The change stays in
    // the process's environment, so programs started later inherit it.
    char const* tmp = std::getenv("TMPDIR");
    if (tmp && std::strlen(tmp) > kMaxTmpDirLength)
        setenv("TMPDIR", "/tmp", 1);
    _testbed = umockdev_testbed_new();
    // Only meaningful after the testbed exists: the answer is cached.
    if (!umockdev_in_mock_environment()) {
        g_object_unref(_testbed);
        fail("not running under umockdev's preload (start the program with umockdev-wrapper)");
    }
    gchar* root = umockdev_testbed_get_root_dir(_testbed);
    _rootDir = root;
    g_free(root);
}

FakePowerMate::~FakePowerMate() {
    // The testbed first: it stops its worker thread, which runs the knobs'
    // handlers, so nothing calls into a knob once they go.
    g_object_unref(_testbed);
    // A knob's destructor touches only its own ioctl handler, so it can run without the testbed.
    _knobs.clear();
}

FakeKnob& FakePowerMate::plug(KnobSpec const& spec) {
    int const port = usbPortOf(spec);
    // The two checks differ in scope: an event number stays taken after an unplug, while a port
    // becomes free. To plug a knob back in on port 3, unplug it and pass a new event number with
    // usbPort 3.
    for (auto const& knob : _knobs) {
        if (knob->spec().eventNumber == spec.eventNumber)
            fail("event number " + std::to_string(spec.eventNumber) + " used already");
        if (knob->plugged() && knob->usbPort() == port)
            fail("USB port 1-" + std::to_string(port) + " holds a knob already");
    }
    // Like udev, one node per link name: a later knob with the same name gets none.
    bool const withLink = _linkNames.insert(FakeKnob::linkName(spec)).second;
    // The vector holds pointers, so its growth does not move the knobs, and references handed out
    // earlier stay valid.
    _knobs.emplace_back(new FakeKnob(_testbed, _rootDir, spec, withLink));
    return *_knobs.back();
}

FakeKnob& FakePowerMate::plug(std::string const& serial, int eventNumber, int usbPort) {
    KnobSpec spec;
    spec.eventNumber = eventNumber;
    spec.usbPort = usbPort;
    if (!serial.empty())
        spec.serial = serial;
    return plug(spec);
}

// ---------------------------------------------------------------------------
// ScopedNoFileAccessOverride

ScopedNoFileAccessOverride::ScopedNoFileAccessOverride() {
    __user_cap_data_struct data[2];
    // With neither capability in effect there is nothing to drop; _changed stays false and the
    // destructor does nothing.
    if (!capabilities(data) || !(data[0].effective & kFileOverrides))
        return;
    _effective[0] = data[0].effective;
    _effective[1] = data[1].effective;
    // Only the effective set shrinks. The permitted set keeps both capabilities, which is what
    // lets the destructor raise them again.
    data[0].effective &= ~kFileOverrides;
    _changed = setCapabilities(data);
}

ScopedNoFileAccessOverride::~ScopedNoFileAccessOverride() {
    if (!_changed)
        return;
    __user_cap_data_struct data[2];
    // Reads the sets afresh and replaces only the effective words, so the permitted and
    // inheritable sets stay as they are now. Since capabilities belong to a thread, the object
    // must be destroyed on the thread that made it.
    if (!capabilities(data))
        return;
    data[0].effective = _effective[0];
    data[1].effective = _effective[1];
    setCapabilities(data);
}

} // namespace hidtest

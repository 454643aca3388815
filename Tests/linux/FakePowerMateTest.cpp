// The umockdev PowerMate itself: what other tests and scripts rely on.
#include "support/FakePowerMate.h"

#include <gtest/gtest.h>

#include <libevdev/libevdev.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using hidtest::FakeKnob;
using hidtest::FakePowerMate;

/// Runs `script` with sh as a child of the testbed; returns its standard output.
std::string runChild(std::string const& script, bool withoutFileAccessOverride = false) {
    int out[2];
    EXPECT_EQ(0, ::pipe(out));
    // The write end is closed in this process right after the spawn, because read() below returns
    // 0 only once no process holds a write end open.
    pid_t pid = FakePowerMate::spawn({"sh", "-c", script}, out[1], -1, withoutFileAccessOverride);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    // The pipe is drained before waitpid(): a child that fills it would block in write() and never
    // exit if it were waited for first.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    // The status only reaps the child and is not returned, so a script has to print whatever its
    // test wants to judge.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

TEST(FakePowerMate, ByIdLinkOpensTheSameKnobWithItsIoctlsAnswered) {
    FakePowerMate fake;
    FakeKnob& knob = fake.plug("", 7);
    EXPECT_EQ("/dev/input/by-id/usb-Griffin_Technology__Inc._Griffin_PowerMate-event-if00",
              knob.byIdLink());
    int fd = ::open(knob.byIdLink().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    libevdev* evdev = nullptr;
    ASSERT_EQ(0, libevdev_new_from_fd(fd, &evdev));
    EXPECT_STREQ("Griffin PowerMate", libevdev_get_name(evdev));
    EXPECT_EQ(0x077D, libevdev_get_id_vendor(evdev));
    EXPECT_TRUE(libevdev_has_event_code(evdev, EV_KEY, BTN_0));
    EXPECT_TRUE(libevdev_has_event_code(evdev, EV_REL, REL_DIAL));
    EXPECT_TRUE(libevdev_has_event_code(evdev, EV_MSC, MSC_PULSELED));
    EXPECT_EQ(1, knob.openCount());
    // libevdev_free() leaves the descriptor open, so the count drops to 0 only with the close()
    // that follows.
    libevdev_free(evdev);
    ::close(fd);
    EXPECT_EQ(0, knob.openCount());

    // The first knob is still plugged in and holds the link name, which has no serial number in it
    // to tell two such knobs apart.
    EXPECT_EQ("", fake.plug("", 8).byIdLink()) << "the name is taken";
}

TEST(FakePowerMate, ChildSeesTheTestbedAndInheritsNoOtherDescriptor) {
    FakePowerMate fake;
    FakeKnob& knob = fake.plug("PM-1", 7);
    std::string const text =
        runChild("cat " + knob.usbSyspath() + "/serial; echo; ls /proc/self/fd | tr '\\n' ' '");
    // 0, 1 and 2 are the standard streams, so a pipe end leaked into the child would show as a
    // further number.
    EXPECT_EQ("PM-1\n0 1 2 3 ", text) << "3 is ls's own directory";
}

TEST(FakePowerMate, DeniedAccessRefusesAChildWithoutTheOverride) {
    FakePowerMate fake;
    FakeKnob& knob = fake.plug("PM-1", 7);
    knob.denyAccess();
    // The subshell confines a failed exec redirection, which can end the shell that runs it; its
    // exit status then selects the word to print.
    std::string const open =
        "(exec 3<>" + knob.devnode() + ") 2>/dev/null && echo opened || " + "echo refused";
    EXPECT_EQ("refused\n", runChild(open, true));
    if (::geteuid() == 0) {
        EXPECT_EQ("opened\n", runChild(open, false)) << "root overrides file modes";
    }
    knob.allowAccess();
    EXPECT_EQ("opened\n", runChild(open, true));
}

TEST(FakePowerMate, StringsKeepEveryByte) {
    FakePowerMate fake;
    hidtest::KnobSpec spec;
    // Newline, escape, backslash, delete and a two-byte UTF-8 character: each would change if the
    // text were escaped or cut on its way into sysfs.
    spec.product = std::string("Griffin\n\x1b]52;\\x\x7f\xc3\xbc");
    FakeKnob& knob = fake.plug(spec);
    EXPECT_EQ(*spec.product + "\n", runChild("cat " + knob.usbSyspath() + "/product; echo"));
}

TEST(FakePowerMate, UnpluggedNodeHangsUpAndAnswersEnodev) {
    FakePowerMate fake;
    FakeKnob& knob = fake.plug("PM-1", 7);
    int fd = ::open(knob.devnode().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    knob.unplug();
    EXPECT_FALSE(knob.plugged());
    char buffer[24];
    EXPECT_EQ(-1, ::read(fd, buffer, sizeof buffer));
    EXPECT_EQ(ENODEV, errno);
    EXPECT_EQ(-1, ::write(fd, buffer, sizeof buffer));
    EXPECT_EQ(ENODEV, errno);
    // The descriptor outlives the node, so only the close() below ends the count.
    EXPECT_EQ(1, knob.openCount()) << "still counted after the hang-up";
    ::close(fd);
    // A new open fails differently from the old descriptor: the path itself is gone, hence ENOENT
    // and not ENODEV.
    EXPECT_EQ(-1, ::open(knob.devnode().c_str(), O_RDWR));
    EXPECT_EQ(ENOENT, errno);
    knob.unplug(); // twice is harmless
}

} // namespace

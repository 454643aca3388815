// dialwire --list against the fake knob: every PowerMate plugged in, with its
// node, serial number, USB port, whether this user can open it and the number
// --all would give it; status 0, or 1 when discovery cannot start. It works
// while another dialwire runs.
#include "DialwireFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using hidtest::ChildProcess;
using hidtest::FakeKnob;

class KnobList : public e2e::DialwireFixture {
protected:
    /// Runs `dialwire --list` to its end (as an ordinary user would: root's
    /// file access override dropped); its exit status.
    int list() {
        finished = std::make_unique<ChildProcess>(
            std::vector<std::string>{e2e::kDialwireBinary, "--list"}, true);
        return finished->wait();
    }

    /// The row the listing gives `knob`, as a pattern: the --all number (or
    /// "-"), the node, the serial, the USB port and the access, in columns.
    static std::string row(FakeKnob const& knob, std::string const& number,
                           std::string const& access) {
        return number + " +" + knob.devnode() + " +" + knob.spec().serial.value_or("-") + " +" +
               std::regex_replace(knob.idPath(), std::regex(R"([.])"), "\\.") + " +" + access +
               "\n";
    }

    std::unique_ptr<ChildProcess> finished;
};

std::string const kHeader = "--all +node +serial +USB port +this user can open it\n";

TEST_F(KnobList, NoKnobIsOneLineAndStatusZero) {
    EXPECT_EQ(0, list()) << finished->err();
    EXPECT_EQ("No PowerMate is plugged in (or the system does not show it; see 'man "
              "dialwire').\n",
              finished->out());
    EXPECT_EQ("", finished->err());
}

TEST_F(KnobList, OneKnobIsListedWithItsNodeSerialPortAndNumber) {
    FakeKnob& knob = testbed->plug("PM-LIST", 60);
    EXPECT_EQ(0, list()) << finished->err();
    std::regex const expected("1 PowerMate plugged in:\n" + kHeader +
                              row(knob, "/powermate/1", "yes"));
    EXPECT_TRUE(std::regex_match(finished->out(), expected)) << finished->out();
    EXPECT_EQ(0, knob.openCount()) << "nothing of this process holds it";
}

// Numbered as --all would number them: in order of arrival, a knob that
// cannot be opened getting none. The refused knob's reason is in its row, its
// error line before the table, and a hint after it.
TEST_F(KnobList, TwoKnobsAndARefusedOneWhileAnotherDialwireRuns) {
    FakeKnob& first = testbed->plug("PM-ONE", 61);
    FakeKnob& refused = testbed->plug("PM-DENIED", 62);
    refused.denyAccess();
    hidtest::KnobSpec spec;
    spec.eventNumber = 63;
    FakeKnob& noSerial = testbed->plug(spec);
    start({"--all"}, kReady, kListenPort, true);
    waitUntilOpened(first);
    waitUntilOpened(noSerial);

    EXPECT_EQ(0, list()) << finished->err();
    std::regex const expected(
        "! HID error d in [^\n]*: Permission denied\n"
        "3 PowerMates plugged in:\n" +
        kHeader + row(first, "/powermate/1", "yes") + row(refused, "-", "no: Permission denied") +
        row(noSerial, "/powermate/2", "yes") +
        "A knob this user cannot open needs dialwire's udev rule \\(or the group rule\\); see "
        "PERMISSIONS in 'man dialwire'\\.\n");
    EXPECT_TRUE(std::regex_match(finished->out(), expected)) << finished->out();
    EXPECT_EQ("", finished->err());
    EXPECT_EQ(0, e2e::DialwireFixture::dialwire->stop(SIGINT)) << "the other one ran on";
}

// The preload binds each udev monitor to $UMOCKDEV_DIR/event<fd>; a directory
// in its place makes that bind fail, as a monitor that cannot be set up does.
TEST_F(KnobList, DiscoveryThatCannotStartIsStatusOne) {
    testbed->plug("PM-UNSEEN", 64);
    for (int fd = 0; fd < 256; ++fd)
        ASSERT_EQ(0, ::mkdir((testbed->rootDir() + "/event" + std::to_string(fd)).c_str(), 0700));
    EXPECT_EQ(1, list());
    EXPECT_EQ("dialwire: device discovery could not start: cannot enable the udev monitor: "
              "Address already in use.\n",
              finished->err());
    EXPECT_EQ("", finished->out());
}

} // namespace

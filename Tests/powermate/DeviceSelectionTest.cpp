// Which knob --device names: by location (links followed) or by serial number.
#include "app/DeviceSelection.h"

#include "support/FakeDevice.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace dialwire;

namespace {

// Creates two plain files and a symbolic link in a temporary directory, then asks a selection
// built from each spec whether it matches two fake knobs. One knob is placed at the first file
// with serial number PM-5; the other has an empty serial number and is matched only by the empty
// spec.
TEST(DeviceSelection, ByLocationThroughLinksOrBySerialNumber) {
    // This must be a writable array, because mkdtemp replaces the X's in place; the paths below
    // are built from it afterwards.
    char dir[] = "/tmp/dialwire-selection.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string const node = std::string(dir) + "/event5";
    std::string const other = std::string(dir) + "/event6";
    std::string const link = std::string(dir) + "/usb-Griffin_PowerMate-event-if00";
    std::ofstream(node).put('\n');
    std::ofstream(other).put('\n');
    // The target is relative, so it resolves against the link's own directory, not the working
    // directory.
    ASSERT_EQ(0, symlink("event5", link.c_str()));

    boost::asio::io_context io;
    hidtest::FakeDevice::Identity identity = hidtest::FakeDevice::powerMate("PM-5");
    identity.location = node;
    hidtest::FakeDevice const knob(io, identity);
    hidtest::FakeDevice const unplaced(io, hidtest::FakeDevice::powerMate(""));

    struct Case {
        std::string spec;
        bool knob;
        bool unplaced;
    };
    // In the fourth row substr(5) drops "/tmp/", so the path leaves the directory and enters it
    // again: another spelling of the same file.
    Case const table[] = {
        {"", true, true},    // any knob
        {node, true, false}, // the node itself
        {link, true, false}, // a link to it
        {std::string(dir) + "/../" + std::string(dir).substr(5) + "/event5", true, false},
        {other, false, false}, // another node
        {std::string(dir) + "/gone", false, false},
        {"PM-5", true, false}, // its serial number
        {"PM-6", false, false},
    };
    for (Case const& c : table) {
        DeviceSelection const selection(c.spec);
        EXPECT_EQ(c.knob, selection.matches(knob)) << c.spec;
        EXPECT_EQ(c.unplaced, selection.matches(unplaced)) << c.spec;
    }
    EXPECT_TRUE(DeviceSelection().any());

    // rmdir removes only an empty directory, so the link and both files go first.
    std::remove(link.c_str());
    std::remove(node.c_str());
    std::remove(other.c_str());
    rmdir(dir);
}

} // namespace

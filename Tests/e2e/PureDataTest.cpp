// The button as Pd vanilla reads it: real Pd, headless, decoding dialwire's
// bundles with [oscparse]; the patch is the vanilla recipe for the knob.
#include "DialwireFixture.h"
#include "support/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

using hidtest::ChildProcess;
using hidtest::countOf;
using hidtest::FakeKnob;
using std::chrono::milliseconds;

// [netreceive -u -b] gives the datagram's bytes, [oscparse] the address's
// parts and the arguments (every message of a bundle in turn), [route] picks
// the button and the rotation.
char const kPatch[] = "#N canvas 0 0 600 300 12;\n"
                      "#X obj 20 20 netreceive -u -b 8000;\n"
                      "#X obj 20 50 oscparse;\n"
                      "#X obj 20 80 list trim;\n"
                      "#X obj 20 110 route powermate;\n"
                      "#X obj 20 140 route button rotation;\n"
                      "#X obj 20 170 print button;\n"
                      "#X obj 150 170 print rotation;\n"
                      "#X connect 0 0 1 0;\n"
                      "#X connect 1 0 2 0;\n"
                      "#X connect 2 0 3 0;\n"
                      "#X connect 3 0 4 0;\n"
                      "#X connect 4 0 5 0;\n"
                      "#X connect 4 1 6 0;\n";

// Whether a UDP socket of either family is bound to `port` here (Pd binds an
// IPv6 socket that also takes IPv4).
bool boundByAnyFamily(unsigned short port) {
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X ", port);
    for (char const* table : {"/proc/thread-self/net/udp", "/proc/thread-self/net/udp6"}) {
        std::ifstream lines(table);
        std::string line;
        while (std::getline(lines, line))
            if (line.find(hex) != std::string::npos && line.find(hex) < 60)
                return true;
    }
    return false;
}

class PureData : public e2e::DialwireFixture {
protected:
    // Pd starts before the fake knob's testbed: under a live testbed
    // umockdev's preload overflows on Pd's descriptors and ends it.
    void SetUp() override {
        if (!e2e::isolateNetwork())
            GTEST_SKIP() << "needs a network namespace of its own (root)";
        char directory[] = "/tmp/dialwire-pd-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(directory));
        _directory = directory;
        std::ofstream(_directory + "/knob.pd") << kPatch;
        pd = std::make_unique<ChildProcess>(
            std::vector<std::string>{PD_PROGRAM, "-nogui", "-noaudio", "-nomidi", "-stderr",
                                     "-open", _directory + "/knob.pd"});
        for (int i = 0; i < 500 && !boundByAnyFamily(kSendPort); ++i)
            std::this_thread::sleep_for(milliseconds(10));
        ASSERT_TRUE(boundByAnyFamily(kSendPort)) << pd->err();
        testbed = std::make_unique<hidtest::FakePowerMate>();
    }
    void TearDown() override {
        if (pd)
            pd->stop(SIGTERM);
        if (!_directory.empty()) {
            std::remove((_directory + "/knob.pd").c_str());
            rmdir(_directory.c_str());
        }
        DialwireFixture::TearDown();
    }

    std::unique_ptr<ChildProcess> pd;

private:
    std::string _directory;
};

// Pd 0.53's [oscparse] knows no T or F: with the default button type it
// logs "unknown tag 'T'" and passes the button on without its value.
TEST_F(PureData, OscparseDecodesTheButtonAsIntOrFloatButNotAsBool) {
    struct Case {
        char const* type;
        char const* pressed; // what [print button] shows
        char const* released;
    };
    Case const table[] = {
        {"int", "button: 1\n", "button: 0\n"},
        {"float", "button: 1\n", "button: 0\n"},
    };
    FakeKnob& knob = testbed->plug("PM-PD", 64);
    int serial = 0;
    for (Case const& c : table) {
        start({"--button-type", c.type}, kReady);
        waitUntilOpened(knob);
        knob.press();
        knob.release();
        knob.turn(1);
        ++serial;
        EXPECT_TRUE(pd->waitForErr(c.released, serial)) << c.type << "\n" << pd->err();
        EXPECT_TRUE(pd->waitForErr("rotation: 0.01\n")) << c.type << "\n" << pd->err();
        EXPECT_EQ(serial, countOf(pd->err(), c.pressed)) << c.type << "\n" << pd->err();
        expectOrderlyExitOnSigint();
        dialwire.reset();
    }
    EXPECT_EQ(0, countOf(pd->err(), "unknown tag")) << pd->err();

    start({}, kReady);
    waitUntilOpened(knob);
    knob.press();
    EXPECT_TRUE(pd->waitForErr("oscparse: unknown tag 'T'")) << pd->err();
    expectOrderlyExitOnSigint();
}

} // namespace

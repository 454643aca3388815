// The wire format against an OSC implementation written elsewhere: liblo's
// oscdump decodes what the bridge sends, and commands sent with liblo's
// oscsend reach the controller.
#include "support/BridgeHarness.h"
#include "support/ChildProcess.h"
#include "support/OscBytes.h"
#include "support/OscText.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace pmtest;
using hidtest::ChildProcess;
using std::chrono::milliseconds;

/// oscdump -L listening on a free port, ready once it has printed a probe
/// message sent to it.
struct Oscdump {
    // The port may be taken again before oscdump binds it, so up to five are tried. `process`
    // stays null when none worked, and users must test it first.
    Oscdump() {
        for (int attempt = 0; attempt < 5 && !process; ++attempt) {
            port = freeUdpPort();
            process.reset(new ChildProcess({"oscdump", "-L", std::to_string(port)}));
            if (!waitUntilReady())
                process.reset();
        }
    }

    bool waitUntilReady() {
        // UDP datagrams sent before oscdump has bound its port are lost, so the probe is repeated,
        // up to 100 times with a wait of 100 ms for output after each.
        UdpPeer prober;
        for (int i = 0; i < 100; ++i) {
            prober.sendTo(port, message("/probe"));
            while (std::optional<std::string> line = process->readLine(milliseconds(100))) {
                if (line->find("/probe") != std::string::npos) {
                    // Later probes may still be on their way; let them through.
                    while (process->readLine(milliseconds(200)))
                        ;
                    return true;
                }
            }
        }
        return false;
    }

    /// The next line split into its time stamp and the rest.
    std::pair<std::string, std::string> next() {
        // Failures come back as text with an empty stamp, so the caller's comparison fails and
        // prints what was read instead of ending the test.
        std::optional<std::string> line = process->readLine(milliseconds(5000));
        if (!line)
            return {"", "<nothing>"};
        std::string::size_type const space = line->find(' ');
        if (space == std::string::npos)
            return {"", *line};
        return {line->substr(0, space), line->substr(space + 1)};
    }

    std::unique_ptr<ChildProcess> process;
    unsigned short port = 0;
};

/// Seconds since 1900 of an oscdump time stamp "ssssssss.ffffffff".
long long stampSeconds(std::string const& stamp) {
    // The first eight digits are hexadecimal whole seconds: "00000010.80000000" gives 16. The
    // fraction is left out.
    return std::strtoll(stamp.substr(0, 8).c_str(), nullptr, 16);
}

TEST(RealPeers, OscdumpDecodesTheBridgesPackets) {
    if (!ChildProcess::available("oscdump"))
        GTEST_SKIP() << "oscdump (Debian package liblo-tools) is not installed";
    Oscdump dump;
    ASSERT_TRUE(dump.process) << "oscdump did not start";

    hidtest::LogCapture log;
    boost::asio::io_context io;
    unsigned short listenPort = 0;
    std::unique_ptr<PowerMate2OSC> bridge = makeBridge(io, dump.port, &listenPort);
    boost::shared_ptr<hidtest::FakeDevice> device = boost::make_shared<hidtest::FakeDevice>(io);
    bridge->controller().setDevice(device);

    struct Step {
        hid::ByteArray report;
        std::vector<std::string> lines; // as oscdump prints them after the stamp
    };
    // The first byte is the button, the second a signed turn: 0xFE is -2, which takes the rotation
    // from 0.01 to -0.01 and the cyclic value round to 0.99. The last step presses again soon
    // after the release, hence the double press.
    std::vector<Step> const steps = {
        {{0, 1},
         {"/powermate/rotation f 0.010000", "/powermate/rotation/bounded f 0.010000",
          "/powermate/rotation/cyclic f 0.010000", "/powermate/rotation/increment "}},
        {{1, 0xFE},
         {"/powermate/button T #T", "/powermate/rotation f -0.010000",
          "/powermate/rotation/bounded f -0.010000", "/powermate/rotation/cyclic f 0.990000",
          "/powermate/rotation/decrement "}},
        {{0, 0}, {"/powermate/button F #F"}},
        {{1, 0}, {"/powermate/button T #T", "/powermate/button/double "}},
    };
    // Brings the Unix time to the epoch of the stamps, 1900.
    long long const now = static_cast<long long>(std::time(nullptr)) + 2208988800LL;
    for (Step const& step : steps) {
        device->deliver(step.report);
        std::string bundleStamp;
        for (std::string const& expected : step.lines) {
            std::pair<std::string, std::string> const line = dump.next();
            EXPECT_EQ(expected, line.second);
            // The first line sets the stamp, and the other lines of the step must repeat it;
            // separate messages could arrive at different times.
            if (bundleStamp.empty())
                bundleStamp = line.first;
            EXPECT_EQ(bundleStamp, line.first) << "one bundle, one time";
        }
        // liblo shows an immediate bundle with the time of its arrival.
        EXPECT_NEAR(double(now), double(stampSeconds(bundleStamp)), 300.0) << bundleStamp;
    }

    // Still held: the long press, a message of its own.
    std::chrono::steady_clock::time_point const end =
        std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::optional<std::string> longPress;
    // No thread runs the io_context here, so the loop drives the timer of the long press itself.
    // poll() may leave the context stopped when it runs out of work, and without restart() later
    // calls would do nothing. Reading with a 5 ms limit also serves as the pause between rounds.
    while (!longPress && std::chrono::steady_clock::now() < end) {
        io.poll();
        io.restart();
        longPress = dump.process->readLine(milliseconds(5));
    }
    ASSERT_TRUE(longPress);
    EXPECT_NE(std::string::npos, longPress->find(" /powermate/button/long ")) << *longPress;
}

struct OscsendHarness : BridgeHarness {
    OscsendHarness() : BridgeHarness(true) {}
    /// Runs oscsend to the listener; true when it exited with 0.
    bool oscsend(std::vector<std::string> const& command) {
        // The exit status tells only that oscsend sent its datagram. UDP brings no answer, so
        // whether the command arrived has to be read from the device's reports.
        std::vector<std::string> argv = {"oscsend", "127.0.0.1", std::to_string(listenPort)};
        argv.insert(argv.end(), command.begin(), command.end());
        return ChildProcess::run(argv) == 0;
    }
};

TEST(RealPeers, OscsendCommandsReachTheController) {
    if (!ChildProcess::available("oscsend"))
        GTEST_SKIP() << "oscsend (Debian package liblo-tools) is not installed";
    OscsendHarness h;
    using Reports = std::vector<hid::ByteArray>;

    ASSERT_TRUE(h.oscsend({"/powermate/led", "f", "0.5"}));
    ASSERT_TRUE(h.oscsend({"/powermate/led", "f", "1.0"}));
    ASSERT_TRUE(h.oscsend({"/powermate/led", "s", "1"})); // wrong type: dropped
    ASSERT_TRUE(h.oscsend({"/powermate/led", "i", "1"}));
    ASSERT_TRUE(h.oscsend({"/powermate/led", "f", "0.0"}));
    // Five commands, but four reports: the string is dropped, and led 1 directly after 255 shows
    // that it left no trace.
    ASSERT_TRUE(h.device->waitForOutputReports(4, std::chrono::seconds(10)));
    EXPECT_EQ((Reports{{0, 127}, {0, 255}, {0, 1}, {0, 0}}), h.device->outputReports());
    EXPECT_NE(
        std::string::npos,
        h.log.text().find("Error while parsing message: /powermate/led: wrong argument type"));

    h.report(0, 37);
    // Removes the packet of the 37 steps, so the next one read belongs to the single step after
    // the reset.
    h.peer.receive(milliseconds(5000));
    ASSERT_TRUE(h.oscsend({"/powermate/rotation/reset"}));
    // The reset has no report of its own. The LED command sent after it does, and the fifth report
    // therefore means that the reset is done.
    ASSERT_TRUE(h.oscsend({"/powermate/led", "f", "0.5"}));
    ASSERT_TRUE(h.device->waitForOutputReports(5, std::chrono::seconds(10)));
    h.report(0, 1);
    EXPECT_EQ("[tt=1] /powermate/rotation ,f 0.01 | /powermate/rotation/bounded ,f 0.38 | "
              "/powermate/rotation/cyclic ,f 0.38 | /powermate/rotation/increment ,",
              oscText(h.peer.receive(milliseconds(5000)).value_or("")));
}

} // namespace

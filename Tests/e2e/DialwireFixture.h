#pragma once

#include "support/ChildProcess.h"
#include "support/FakePowerMate.h"
#include "support/OscReceiver.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

using hidtest::ChildProcess;

/// The path of the dialwire binary under test.
extern char const* const kDialwireBinary;

/// The start of a log record, as a regular expression: "- HH:MM:SS.uuuuuu ".
/// Inline, so that it is initialised before globals defined after it.
inline std::string const kRecordPattern = R"(- \d\d:\d\d:\d\d\.\d{6} )";

/// A fixture for tests of the dialwire binary against the fake knob. dialwire's
/// default ports are 8000 and 7999: as root each test gets a network namespace
/// of its own; otherwise it is skipped when one of the ports is taken.
/// Members are destroyed in reverse order, so dialwire is gone before the
/// testbed.
class DialwireFixture : public ::testing::Test {
protected:
    static constexpr unsigned short kSendPort = 8000;
    static constexpr unsigned short kListenPort = 7999;

    void SetUp() override;
    void TearDown() override;

    /// The banner's last record with the default ports.
    static constexpr char const* kReady = "Ready to output on port 8000, listen on port: 7999.";

    /// Starts dialwire without arguments and waits for its banner.
    /// `withoutFileAccessOverride`: see hidtest::FakePowerMate::spawn.
    void start(bool withoutFileAccessOverride = false);
    /// Starts dialwire with `args` and waits until standard error holds
    /// `ready` or, when `ready` is empty (as with --quiet), until something is
    /// bound to UDP port `listenPort`.
    void start(std::vector<std::string> const& args, std::string const& ready,
               unsigned short listenPort = kListenPort, bool withoutFileAccessOverride = false);
    /// Waits until dialwire holds `count` descriptors of the knob's node.
    void waitUntilOpened(hidtest::FakeKnob& knob, int count = 1,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    /// Turns the knob by `delta` and waits for its bundle; returns whether it
    /// came. Needs `receiver`.
    bool turnAndWaitForBundle(hidtest::FakeKnob& knob, int delta = 1);
    /// CPU seconds dialwire uses over the next `seconds`.
    double cpuOver(double seconds) const;
    /// Plugs a knob, makes the receiver if there is none, starts dialwire if
    /// it is not running, and waits until a turn of the knob arrives as a
    /// bundle (so the knob is bound).
    hidtest::FakeKnob& plugAndBind(std::string const& serial, int eventNumber);
    /// The messages of the datagrams received after the first `skip`, once
    /// there are `count` of them (with 0, those received so far).
    std::vector<std::vector<std::string>> messagesAfter(std::size_t skip, std::size_t count = 0);
    /// SIGINT (or `signal`), then the orderly end: status 0 and "Exit." as
    /// the last record.
    void expectOrderlyExitOnSigint(int signal = SIGINT);
    /// `program` ended in order: "Exit." once, as the last record.
    static void expectEndedWithExit(ChildProcess& program);

    /// Whether SetUp makes the receiver on the send port; set it in the
    /// derived fixture's constructor.
    bool receiveFromStart = false;

    std::unique_ptr<hidtest::FakePowerMate> testbed;
    std::unique_ptr<OscReceiver> receiver;
    std::unique_ptr<ChildProcess> dialwire;
};

/// OSC datagrams for the listen port.
std::string ledCommand(float level, std::string const& address = "/powermate/led");
std::string oscMessage(std::string const& address);

/// Whether this network namespace has a UDP socket bound to `port` (on any
/// address), from /proc: unlike a test bind, it cannot take the port from the
/// program.
bool udpPortBound(unsigned short port);

/// Sends `datagram` to 127.0.0.1:`port` from a socket of its own.
void sendDatagram(std::string const& datagram, unsigned short port);

} // namespace e2e

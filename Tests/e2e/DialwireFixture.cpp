/*
 * Drives a real dialwire process against a fake knob for end-to-end tests and supplies the OSC and
 * UDP helpers they share. Setup secures the ports and builds the testbed; a test then plugs a
 * knob, starts the process, and waits on its standard error, its open descriptors or the bundles
 * it sends. The process, receiver and testbed are shared through the fixture's members, so the
 * receiver must exist before a turn is awaited and the process before its output or pid is used.
 */
#include "DialwireFixture.h"

#include "support/NetworkNamespace.h"
#include "support/ProcessUsage.h"

#include <osc/OscOutboundPacketStream.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace e2e {

char const* const kDialwireBinary = DIALWIRE_BINARY;

void DialwireFixture::SetUp() {
    // The ports are probed only when isolation fails. A skip returns from here, leaving testbed
    // and receiver null.
    if (!isolateNetwork() && !(udpPortFree(kSendPort) && udpPortFree(kListenPort)))
        GTEST_SKIP() << "UDP port 8000 or 7999 is in use (is a dialwire running?) and this "
                        "test cannot run in a network namespace of its own (not root)";
    testbed = std::make_unique<hidtest::FakePowerMate>();
    if (receiveFromStart)
        receiver = std::make_unique<OscReceiver>(kSendPort);
}

void DialwireFixture::TearDown() {
    // Also runs after a skipped or failed test, when dialwire may never have been created.
    if (dialwire)
        dialwire->stop(SIGKILL);
}

void DialwireFixture::start(bool withoutFileAccessOverride) {
    start({}, kReady, kListenPort, withoutFileAccessOverride);
}

void DialwireFixture::start(std::vector<std::string> const& args, std::string const& ready,
                            unsigned short listenPort, bool withoutFileAccessOverride) {
    std::vector<std::string> argv{kDialwireBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    dialwire = std::make_unique<ChildProcess>(argv, withoutFileAccessOverride);
    if (!ready.empty()) {
        // A failed assertion returns from this function only; the calling test carries on unless
        // it checks for fatal failures.
        ASSERT_TRUE(dialwire->waitForErr(ready)) << dialwire->err();
        return;
    }
    // Polls up to 1000 times at 10 ms, about ten seconds.
    for (int i = 0; i < 1000 && !udpPortBound(listenPort); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(udpPortBound(listenPort)) << "nothing bound to port " << listenPort << "\n"
                                          << dialwire->err();
}

void DialwireFixture::waitUntilOpened(hidtest::FakeKnob& knob, int count,
                                      std::chrono::milliseconds timeout) {
    ASSERT_TRUE(knob.waitForOpenCount(count, timeout, dialwire->pid()))
        << "dialwire holds " << knob.openCount(dialwire->pid()) << " descriptors of "
        << knob.devnode() << ", not " << count << "\n"
        << dialwire->err();
}

bool DialwireFixture::turnAndWaitForBundle(hidtest::FakeKnob& knob, int delta) {
    // Counted before the turn, so earlier datagrams cannot satisfy the wait: with 3 received, it
    // waits for a fourth.
    std::size_t const before = receiver->received().size();
    knob.turn(delta);
    return receiver->waitFor(before + 1).size() > before;
}

double DialwireFixture::cpuOver(double seconds) const {
    return ProcessUsage::cpuOver(dialwire->pid(), seconds);
}

hidtest::FakeKnob& DialwireFixture::plugAndBind(std::string const& serial, int eventNumber) {
    if (!receiver)
        receiver = std::make_unique<OscReceiver>(kSendPort);
    hidtest::FakeKnob& knob = testbed->plug(serial, eventNumber);
    if (!dialwire)
        start();
    waitUntilOpened(knob);
    // An open descriptor does not prove the knob is bound, but a bundle does. This turn leaves one
    // datagram in the receiver and moves the rotation one step, so callers skip it, as in
    // messagesAfter(1, frames).
    EXPECT_TRUE(turnAndWaitForBundle(knob)) << dialwire->err();
    return knob;
}

std::vector<std::vector<std::string>> DialwireFixture::messagesAfter(std::size_t skip,
                                                                     std::size_t count) {
    // With skip 1 and count 36 this waits for 37 datagrams. The result can be shorter after a
    // timeout, or longer if extra ones came, so callers check its size.
    std::vector<Datagram> const got =
        count > 0 ? receiver->waitFor(skip + count) : receiver->received();
    std::vector<std::vector<std::string>> messages;
    for (std::size_t i = skip; i < got.size(); ++i)
        messages.push_back(got[i].messages);
    return messages;
}

void DialwireFixture::expectOrderlyExitOnSigint(int signal) {
    EXPECT_EQ(0, dialwire->stop(signal)) << dialwire->err();
    expectEndedWithExit(*dialwire);
}

void DialwireFixture::expectEndedWithExit(ChildProcess& program) {
    std::string const err = program.err();
    EXPECT_TRUE(std::regex_search(err, std::regex(kRecordPattern + "INFO: Exit\\.\n$"))) << err;
    EXPECT_EQ(1, hidtest::countOf(err, "INFO: Exit.")) << err;
}

std::string ledCommand(float level, std::string const& address) {
    // OSC pads the address and its terminator to a multiple of four, adding at most 4 bytes; the
    // type tags and the float take 4 each, so 12 extra bytes suffice. "/powermate/led" gives 16 +
    // 4 + 4 = 24 bytes in a buffer of 30.
    std::vector<char> buffer(address.size() + 16);
    osc::OutboundPacketStream packet(buffer.data(), buffer.size());
    packet << osc::BeginMessage(address.c_str()) << level << osc::EndMessage;
    // The explicit size keeps the zero bytes inside the packet.
    return std::string(packet.Data(), packet.Size());
}

std::string oscMessage(std::string const& address) {
    std::vector<char> buffer(address.size() + 16);
    osc::OutboundPacketStream packet(buffer.data(), buffer.size());
    packet << osc::BeginMessage(address.c_str()) << osc::EndMessage;
    return std::string(packet.Data(), packet.Size());
}

bool udpPortBound(unsigned short port) {
    // Lines: "sl local_address rem_address st ...", the local address as
    // hexadecimal "AABBCCDD:PPPP".
    std::ifstream table("/proc/thread-self/net/udp");
    std::string line;
    // Drops the column headings.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        std::string::size_type const colon = local.find(':');
        // The port is parsed as hexadecimal: "0100007F:1F3F" yields 7999.
        if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port)
            return true;
    }
    return false;
}

void sendDatagram(std::string const& datagram, unsigned short port) {
    int const fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ssize_t const sent = sendto(fd, datagram.data(), datagram.size(), 0,
                                reinterpret_cast<sockaddr*>(&to), sizeof to);
    // Closed before the assertion, which would otherwise return with the descriptor still open.
    close(fd);
    ASSERT_EQ(static_cast<ssize_t>(datagram.size()), sent);
}

} // namespace e2e

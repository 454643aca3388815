#include "DialwireFixture.h"

#include "NetworkNamespace.h"
#include "ProcessUsage.h"

#include <osc/OscOutboundPacketStream.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace e2e {

char const* const kDialwireBinary = DIALWIRE_BINARY;

void DialwireFixture::SetUp() {
    if (!isolateNetwork() && !(udpPortFree(kSendPort) && udpPortFree(kListenPort)))
        GTEST_SKIP() << "UDP port 8000 or 7999 is in use (is a dialwire running?) and this "
                        "test cannot run in a network namespace of its own (not root)";
    testbed = std::make_unique<hidtest::FakePowerMate>();
}

void DialwireFixture::TearDown() {
    if (dialwire)
        dialwire->stop(SIGKILL);
}

void DialwireFixture::start(bool withoutFileAccessOverride) {
    dialwire = std::make_unique<ChildProcess>(std::vector<std::string>{kDialwireBinary},
                                              withoutFileAccessOverride);
    ASSERT_TRUE(dialwire->waitForErr("Ready to output on port 8000, listen on port: 7999."))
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
    std::size_t const before = receiver->received().size();
    knob.turn(delta);
    return receiver->waitFor(before + 1).size() > before;
}

double DialwireFixture::cpuOver(double seconds) const {
    return ProcessUsage::cpuOver(dialwire->pid(), seconds);
}

std::string ledCommand(float level) {
    char buffer[64];
    osc::OutboundPacketStream packet(buffer, sizeof buffer);
    packet << osc::BeginMessage("/powermate/led") << level << osc::EndMessage;
    return std::string(packet.Data(), packet.Size());
}

std::string oscMessage(std::string const& address) {
    std::vector<char> buffer(address.size() + 16);
    osc::OutboundPacketStream packet(buffer.data(), buffer.size());
    packet << osc::BeginMessage(address.c_str()) << osc::EndMessage;
    return std::string(packet.Data(), packet.Size());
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
    close(fd);
    ASSERT_EQ(static_cast<ssize_t>(datagram.size()), sent);
}

} // namespace e2e

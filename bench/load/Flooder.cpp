/*
 * Sends a fixed blend of valid, wrongly typed and malformed OSC datagrams to a UDP port on
 * loopback as fast as the socket takes them. The blend is built once at construction, and run()
 * points a batch of message headers at its bytes and sends that batch again and again until the
 * time is up. A datagram's kind is found from its place in the batch, so the blend must not change
 * while run() is at work. The returned counts tell what the socket accepted, not what the receiver
 * handled.
 */
#include "Flooder.h"

#include <osc/OscOutboundPacketStream.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace {

// Datagrams per sendmmsg() call: four rounds of the 16, or six rounds of the 10 and the first four
// again.
constexpr unsigned kBatch = 64;

std::string ledCommand(float level) {
    char buffer[64];
    osc::OutboundPacketStream packet(buffer, sizeof buffer);
    packet << osc::BeginMessage("/powermate/led") << level << osc::EndMessage;
    return std::string(packet.Data(), packet.Size());
}

template <typename... Arguments> std::string message(char const* address, Arguments... arguments) {
    char buffer[128];
    osc::OutboundPacketStream packet(buffer, sizeof buffer);
    packet << osc::BeginMessage(address);
    ((packet << arguments), ...);
    packet << osc::EndMessage;
    return std::string(packet.Data(), packet.Size());
}

// OSC sizes go most significant byte first, whatever the machine's own order: 0x7FFFFFF0 becomes
// 7F FF FF F0.
std::string bigEndian32(std::uint32_t value) {
    char const bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    return std::string(bytes, 4);
}

} // namespace

Flooder::Counts& Flooder::Counts::operator+=(Counts const& other) {
    led += other.led;
    reset += other.reset;
    badArguments += other.badArguments;
    malformed += other.malformed;
    failed += other.failed;
    return *this;
}

// Per round of 16: 6 LED commands over the whole range, 2 resets, 3 commands
// with wrong arguments and 5 malformed datagrams; 10 without the LED commands.
std::vector<Flooder::Datagram> Flooder::mix(bool withLed) {
    std::string const led = ledCommand(1.0f);
    // The explicit length 8 keeps the NUL that ends the bundle tag, which a plain string literal
    // would lose; eight zero bytes follow as the time tag.
    std::string const bundleHead = std::string("#bundle\0", 8) + std::string(8, '\0');
    // The malformed ones break different rules: lengths that are no multiple of four (3 and 24 + 2
    // bytes), an address of 20 bytes without a closing NUL, a bundle element whose size reaches
    // far past the datagram, and a run of one repeated byte. The kinds are interleaved, so that a
    // batch cut short still holds several of them.
    std::vector<Datagram> all = {
        {kLed, ledCommand(0.0f)},
        {kMalformed, "abc"},
        {kLed, ledCommand(0.25f)},
        {kReset, message("/powermate/rotation/reset")},
        {kBadArguments, message("/powermate/led", osc::int32(1))},
        {kLed, ledCommand(0.5f)},
        {kMalformed, led + std::string(2, '\0')},
        {kLed, ledCommand(0.75f)},
        {kBadArguments, message("/powermate/led", 0.5f, 0.5f)},
        {kMalformed, "/powermate/ledxxyyyy"},
        {kLed, ledCommand(1.0f)},
        {kReset, message("/powermate/rotation/reset", osc::int32(7))},
        {kMalformed, bundleHead + bigEndian32(0x7FFFFFF0) + led},
        {kBadArguments, message("/powermate/led")},
        {kLed, ledCommand(2.0f)},
        {kMalformed, std::string(64, '\xA5')},
    };
    if (!withLed)
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [](Datagram const& d) { return d.kind == kLed; }),
                  all.end());
    return all;
}

Flooder::Flooder(unsigned short port, bool withLed)
    : _fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), _mix(mix(withLed)) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting a UDP socket sends nothing. It fixes the destination, so the headers in run()
    // need no address, and lets a refusal by the port come back as an error of a later send.
    if (_fd < 0 || connect(_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        throw std::runtime_error("Flooder: cannot connect to 127.0.0.1:" + std::to_string(port));
}

Flooder::~Flooder() {
    close(_fd);
}

Flooder::Counts Flooder::run(double seconds) {
    // One batch holds the mix several times over.
    iovec vectors[kBatch];
    mmsghdr headers[kBatch] = {};
    for (unsigned i = 0; i < kBatch; ++i) {
        Datagram const& d = _mix[i % _mix.size()];
        // The headers borrow the bytes of _mix without copying them. The cast is needed only
        // because iovec has no const pointer; sending just reads.
        vectors[i].iov_base = const_cast<char*>(d.bytes.data());
        vectors[i].iov_len = d.bytes.size();
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }

    Counts counts;
    auto const deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    // The clock is checked between batches, so a run can last a little beyond its time, and zero
    // or negative seconds send nothing.
    while (std::chrono::steady_clock::now() < deadline) {
        int const sent = sendmmsg(_fd, headers, kBatch, 0);
        if (sent <= 0) {
            // ECONNREFUSED from the previous batch, or a full buffer: the
            // batch did not go out.
            counts.failed += kBatch;
            continue;
        }
        // sendmmsg() sends from the front, so the first `sent` entries are those that went out.
        // With 20 of 64 sent from the mix of 16, entries 0 to 19 are counted by kind and 44 as
        // failed; the counts thus grow by 64 per batch in total.
        for (int i = 0; i < sent; ++i) {
            switch (_mix[static_cast<unsigned>(i) % _mix.size()].kind) {
            case kLed:
                ++counts.led;
                break;
            case kReset:
                ++counts.reset;
                break;
            case kBadArguments:
                ++counts.badArguments;
                break;
            case kMalformed:
                ++counts.malformed;
                break;
            }
        }
        counts.failed += kBatch - static_cast<unsigned>(sent);
    }
    return counts;
}

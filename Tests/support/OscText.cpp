/*
 * Renders one OSC datagram as a line of text. oscText parses the bytes and picks the describe
 * overload for a message or for a bundle; the latter calls itself for nested bundles, and both
 * append to the same stream.
 */
#include "support/OscText.h"

#include <osc/OscReceivedElements.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

namespace pmtest {

namespace {

void describe(std::ostringstream& out, osc::ReceivedMessage const& m) {
    out << m.AddressPattern() << " ," << (m.TypeTags() ? m.TypeTags() : "");
    for (osc::ReceivedMessage::const_iterator a = m.ArgumentsBegin(); a != m.ArgumentsEnd(); ++a) {
        out << ' ';
        if (a->IsBool())
            out << (a->AsBool() ? "true" : "false");
        else if (a->IsFloat())
            out << a->AsFloat();
        else if (a->IsInt32())
            out << a->AsInt32();
        else
            out << '?' << a->TypeTag();
    }
}

void describe(std::ostringstream& out, osc::ReceivedBundle const& b) {
    out << "[tt=" << b.TimeTag() << "]";
    char const* separator = " ";
    // The first element follows the time tag after a space, later ones after a bar: a bundle with
    // time tag 1 that holds /a and /b without arguments reads "[tt=1] /a , | /b ,".
    for (osc::ReceivedBundle::const_iterator e = b.ElementsBegin(); e != b.ElementsEnd(); ++e) {
        out << separator;
        separator = " | ";
        if (e->IsBundle())
            describe(out, osc::ReceivedBundle(*e));
        else
            describe(out, osc::ReceivedMessage(*e));
    }
}

} // namespace

std::string oscText(std::string const& datagram) {
    // Copies the bytes into 32-bit words, since a string's buffer promises no such alignment. The
    // count rounds up, so 5 bytes take 2 words, but the packet is still given the real size of 5.
    std::vector<std::uint32_t> aligned((datagram.size() + 3) / 4);
    std::memcpy(aligned.data(), datagram.data(), datagram.size());
    std::ostringstream out;
    try {
        osc::ReceivedPacket packet(reinterpret_cast<char const*>(aligned.data()), datagram.size());
        if (packet.IsBundle())
            describe(out, osc::ReceivedBundle(packet));
        else
            describe(out, osc::ReceivedMessage(packet));
    } catch (osc::Exception const& e) {
        // Drops what was already written to `out`, so the result is either a full rendering or
        // only the error.
        return std::string("malformed: ") + e.what();
    }
    return out.str();
}

} // namespace pmtest

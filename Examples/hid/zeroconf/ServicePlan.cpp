/*
 * Decides which of the announcer's two sockets get registered as services and words a sentence
 * about the others. For each socket, of() asks BindScope how far the bound address reaches:
 * reachable ones join the plan with their interface index and address family, the rest are
 * gathered into a single text. describe() then reads only the finished list.
 */
#include "ServicePlan.h"

#include "BindScope.h"

#include <sstream>

namespace dialwire::zeroconf {

namespace {

constexpr std::size_t kMaxLabel = 63;

std::string cutToLabel(std::string name) {
    if (name.size() <= kMaxLabel)
        return name;
    // The byte at `end` is the first one dropped, so a continuation byte there means the cut
    // splits a character. With 62 ASCII letters and then a two-byte character, name[63] is a
    // continuation byte, `end` steps back to 62 and the whole character goes.
    std::size_t end = kMaxLabel;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end; // never cut inside a UTF-8 sequence
    name.resize(end);
    return name;
}

} // namespace

ServicePlan ServicePlan::of(Announcer::Options const& options) {
    ServicePlan plan;
    plan.name = cutToLabel(options.name.empty() ? std::string("dialwire") : options.name);

    struct Wanted {
        char const* type;
        Announcer::Socket const& socket;
        std::vector<std::string> txt;
    };
    // This order becomes the order of plan.services and of describe()'s text.
    Wanted const wanted[] = {
        {"_oscjson._tcp", options.oscQuery, {"txtvers=1"}},
        {"_osc._udp", options.commands, {"txtvers=1", "version=1.1", "types=ifTF"}},
    };
    std::ostringstream leftOut;
    for (Wanted const& w : wanted) {
        BindScope const scope = BindScope::of(w.socket.address);
        if (scope.kind == BindScope::Kind::Everywhere || scope.kind == BindScope::Kind::Interface) {
            plan.services.push_back(
                {w.type, w.socket.port, scope.interfaceIndex, scope.ipv6, w.txt});
            continue;
        }
        // Brackets keep the address apart from the port: ::1 with port 8080 reads [::1]:8080.
        bool const v6 = w.socket.address.find(':') != std::string::npos;
        leftOut << (leftOut.tellp() > 0 ? "; " : "") << w.type << " ("
                << (v6 ? "[" + w.socket.address + "]" : w.socket.address) << ':' << w.socket.port
                << ") "
                << (scope.kind == BindScope::Kind::LoopbackOnly
                        ? "is bound to loopback, which only this machine reaches"
                        : "is bound to an address no interface has");
    }
    if (leftOut.tellp() > 0)
        plan.leftOut = "Zeroconf: not announced on the network: " + leftOut.str() + ".";
    return plan;
}

std::string ServicePlan::describe() const {
    std::ostringstream text;
    for (std::size_t i = 0; i < services.size(); ++i)
        text << (i == 0 ? "" : " and ") << services[i].type << " on port " << services[i].port;
    return text.str();
}

} // namespace dialwire::zeroconf

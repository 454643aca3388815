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

/// "_osc._udp (127.0.0.1:7999)", "_oscjson._tcp ([::1]:8080)".
std::string socketText(char const* type, Announcer::Socket const& socket) {
    bool const v6 = socket.address.find(':') != std::string::npos;
    return std::string(type) + " (" + (v6 ? "[" + socket.address + "]" : socket.address) + ':' +
           std::to_string(socket.port) + ')';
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
    Wanted const wanted[] = {
        {"_oscjson._tcp", options.oscQuery, {"txtvers=1"}},
        {"_osc._udp", options.commands, {"txtvers=1", "version=1.1", "types=ifTF"}},
    };
    std::ostringstream local;
    std::ostringstream leftOut;
    for (Wanted const& w : wanted) {
        BindScope const scope = BindScope::of(w.socket.address);
        bool const loopback = scope.kind == BindScope::Kind::LoopbackOnly;
        if (scope.kind == BindScope::Kind::Everywhere || scope.kind == BindScope::Kind::Interface ||
            (loopback && scope.interfaceIndex != 0)) {
            plan.services.push_back(
                {w.type, w.socket.port, scope.interfaceIndex, scope.ipv6, loopback, w.txt});
            if (loopback)
                local << (local.tellp() > 0 ? " and " : "") << socketText(w.type, w.socket);
            continue;
        }
        leftOut << (leftOut.tellp() > 0 ? "; " : "") << socketText(w.type, w.socket) << ' '
                << (loopback ? "is bound to loopback, and this machine has no loopback interface"
                             : "is bound to an address no interface has");
    }
    if (local.tellp() > 0)
        plan.thisMachineOnly =
            "Zeroconf: announced to this machine only, bound to loopback: " + local.str() +
            ". To announce on the network, bind to an address others reach "
            "(for example --listen 0.0.0.0).";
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

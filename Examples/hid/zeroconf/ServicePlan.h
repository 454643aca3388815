#pragma once

#include "Announcer.h"

#include <string>
#include <vector>

namespace dialwire::zeroconf {

/// One DNS-SD service to register.
struct PlannedService {
    /// "_oscjson._tcp" or "_osc._udp".
    std::string type;
    unsigned short port = 0;
    /// The interface to announce on; 0 for every interface.
    unsigned interfaceIndex = 0;
    /// Whether the socket is IPv6 (else IPv4 only).
    bool ipv6 = false;
    /// The TXT record's strings, "key=value", in order.
    std::vector<std::string> txt;
};

/// What an announcer registers, worked out once from its options and the
/// machine's interfaces at start.
struct ServicePlan {
    /// The name, cut to one DNS label (63 bytes, at a UTF-8 boundary).
    std::string name;
    /// The services that can be reached from the network, the OSCQuery
    /// server first.
    std::vector<PlannedService> services;
    /// The INFO record's text for the services left out (loopback or an
    /// address no interface has); empty when none is.
    std::string leftOut;

    static ServicePlan of(Announcer::Options const& options);
    /// "_oscjson._tcp on port 8080 and _osc._udp on port 7999".
    std::string describe() const;
};

} // namespace dialwire::zeroconf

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
    /// The interface to announce on; 0 for every interface. With
    /// `thisMachineOnly`, the loopback interface (never 0).
    unsigned interfaceIndex = 0;
    /// Whether the socket is IPv6 (else IPv4 only).
    bool ipv6 = false;
    /// Whether the socket is bound to loopback: announced to this machine
    /// only, never to the network.
    bool thisMachineOnly = false;
    /// The TXT record's strings, "key=value", in order.
    std::vector<std::string> txt;
};

/// What an announcer registers, worked out once from its options and the
/// machine's interfaces at start.
struct ServicePlan {
    /// The name, cut to one DNS label (63 bytes, at a UTF-8 boundary).
    std::string name;
    /// The services to register, the OSCQuery server first: each where its
    /// socket can be reached, on the network or (bound to loopback) on the
    /// loopback interface alone.
    std::vector<PlannedService> services;
    /// The INFO record's text for the services announced to this machine
    /// only (bound to loopback); empty when none is.
    std::string thisMachineOnly;
    /// The INFO record's text for the services left out (bound to an
    /// address no interface has, or to a loopback address on a machine
    /// without a loopback interface); empty when none is.
    std::string leftOut;

    static ServicePlan of(Announcer::Options const& options);
    /// "_oscjson._tcp on port 8080 and _osc._udp on port 7999".
    std::string describe() const;
};

} // namespace dialwire::zeroconf

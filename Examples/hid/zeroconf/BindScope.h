#pragma once

#include <string>

namespace dialwire::zeroconf {

/// Where on the network a socket bound to an address can be reached.
struct BindScope {
    enum class Kind {
        Everywhere,   ///< the wildcard address: every interface
        Interface,    ///< a specific address: the one interface that has it
        LoopbackOnly, ///< a loopback address: this machine only
        Nowhere,      ///< no interface has the address, or it is not one
    };
    Kind kind = Kind::Nowhere;
    /// With Interface: the interface that has the address. With
    /// LoopbackOnly: the loopback interface that has it, else the machine's
    /// first loopback interface (0 and empty when it has none).
    unsigned interfaceIndex = 0;
    std::string interfaceName;
    /// Whether the address is IPv6.
    bool ipv6 = false;

    /// Looks `address` (IPv4 or IPv6 text) up among the machine's
    /// interfaces as they are now (getifaddrs).
    static BindScope of(std::string const& address);
};

} // namespace dialwire::zeroconf

#include "BindScope.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace dialwire::zeroconf {

namespace {

// An interface entry may carry no address at all, hence the null test. `address` must point to an
// in_addr for AF_INET and to an in6_addr otherwise.
bool sameAddress(sockaddr const* sa, int family, void const* address) {
    if (!sa || sa->sa_family != family)
        return false;
    if (family == AF_INET)
        return std::memcmp(&reinterpret_cast<sockaddr_in const*>(sa)->sin_addr, address,
                           sizeof(in_addr)) == 0;
    return std::memcmp(&reinterpret_cast<sockaddr_in6 const*>(sa)->sin6_addr, address,
                       sizeof(in6_addr)) == 0;
}

void useInterface(BindScope& scope, char const* name) {
    scope.interfaceName = name;
    scope.interfaceIndex = if_nametoindex(name);
}

} // namespace

BindScope BindScope::of(std::string const& address) {
    BindScope scope;
    in_addr v4 = {};
    in6_addr v6 = {};
    int family = 0;
    void const* bytes = nullptr;
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        family = AF_INET;
        bytes = &v4;
        if (v4.s_addr == htonl(INADDR_ANY))
            scope.kind = Kind::Everywhere;
        else if ((ntohl(v4.s_addr) >> 24) == 127)
            scope.kind = Kind::LoopbackOnly;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        family = AF_INET6;
        bytes = &v6;
        scope.ipv6 = true;
        if (IN6_IS_ADDR_UNSPECIFIED(&v6))
            scope.kind = Kind::Everywhere;
        else if (IN6_IS_ADDR_LOOPBACK(&v6))
            scope.kind = Kind::LoopbackOnly;
    } else {
        return scope;
    }
    if (scope.kind == Kind::Everywhere)
        return scope;

    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return scope;
    char const* firstLoopback = nullptr;
    for (ifaddrs const* i = list; i; i = i->ifa_next) {
        bool const loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        if (loopback && !firstLoopback)
            firstLoopback = i->ifa_name;
        if (!sameAddress(i->ifa_addr, family, bytes))
            continue;
        if (loopback) {
            scope.kind = Kind::LoopbackOnly;
            useInterface(scope, i->ifa_name);
            break;
        }
        // A loopback address that another interface holds too still
        // reaches this machine only: that interface is never used for it.
        if (scope.kind == Kind::LoopbackOnly)
            continue;
        scope.kind = Kind::Interface;
        useInterface(scope, i->ifa_name);
        break;
    }
    if (scope.kind == Kind::LoopbackOnly && scope.interfaceIndex == 0 && firstLoopback)
        useInterface(scope, firstLoopback);
    freeifaddrs(list);
    return scope;
}

} // namespace dialwire::zeroconf

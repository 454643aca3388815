// The sender's endpoints: parsing numeric addresses, their text and kinds.
#include "osc/SocketAddress.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

using namespace dialwire;

namespace {

TEST(SocketAddress, NumericAddressesOfBothFamilies) {
    // A row gives the input and everything expected of the parsed address; the three flags exclude
    // each other in this table.
    struct Case {
        char const* host;
        unsigned short port;
        int family; // AF_UNSPEC: not numeric
        char const* text;
        bool loopback, multicast, any;
    };
    // The rows with AF_UNSPEC fix what is refused: names, brackets, the short form "127.1" and the
    // empty string. IPv6 text comes out in lower case and in brackets, which keeps its colons
    // apart from the one before the port. The broadcast address counts as none of the three kinds.
    Case const table[] = {
        {"127.0.0.1", 8000, AF_INET, "127.0.0.1:8000", true, false, false},
        {"127.0.0.3", 9000, AF_INET, "127.0.0.3:9000", true, false, false},
        {"10.0.0.2", 1, AF_INET, "10.0.0.2:1", false, false, false},
        {"0.0.0.0", 7999, AF_INET, "0.0.0.0:7999", false, false, true},
        {"239.1.2.3", 9000, AF_INET, "239.1.2.3:9000", false, true, false},
        {"224.0.0.1", 9000, AF_INET, "224.0.0.1:9000", false, true, false},
        {"255.255.255.255", 9000, AF_INET, "255.255.255.255:9000", false, false, false},
        {"::1", 8000, AF_INET6, "[::1]:8000", true, false, false},
        {"::", 7999, AF_INET6, "[::]:7999", false, false, true},
        {"ff02::1", 9000, AF_INET6, "[ff02::1]:9000", false, true, false},
        {"FF15::AB", 9000, AF_INET6, "[ff15::ab]:9000", false, true, false},
        {"2001:db8::7", 65535, AF_INET6, "[2001:db8::7]:65535", false, false, false},
        {"localhost", 8000, AF_UNSPEC, "", false, false, false},
        {"[::1]", 8000, AF_UNSPEC, "", false, false, false},
        {"127.1", 8000, AF_UNSPEC, "", false, false, false},
        {"", 8000, AF_UNSPEC, "", false, false, false},
    };
    for (Case const& c : table) {
        SocketAddress const address = SocketAddress::numeric(c.host, c.port);
        EXPECT_EQ(c.family, address.family()) << c.host;
        EXPECT_EQ(c.family == AF_UNSPEC, address.empty()) << c.host;
        EXPECT_EQ(c.text, address.text()) << c.host;
        EXPECT_EQ(c.loopback, address.isLoopback()) << c.host;
        EXPECT_EQ(c.multicast, address.isMulticast()) << c.host;
        EXPECT_EQ(c.any, address.isAny()) << c.host;
        // A refused address does not keep the port it was given: "localhost" with 8000 reports 0.
        EXPECT_EQ(address.empty() ? 0 : c.port, address.port()) << c.host;
    }
}

TEST(SocketAddress, EqualityTakesFamilyAddressAndPort) {
    // ipv4() takes the address as a number with the first part highest: 0x7F000001 is 127.0.0.1.
    // The next lines change the port, the address and the family in turn.
    EXPECT_EQ(SocketAddress::ipv4(0x7F000001, 8000), SocketAddress::numeric("127.0.0.1", 8000));
    EXPECT_NE(SocketAddress::ipv4(0x7F000001, 8000), SocketAddress::numeric("127.0.0.1", 8001));
    EXPECT_NE(SocketAddress::ipv4(0x7F000001, 8000), SocketAddress::numeric("127.0.0.2", 8000));
    EXPECT_NE(SocketAddress::numeric("::1", 8000), SocketAddress::numeric("127.0.0.1", 8000));
    // Two spellings of one address are equal, so it is not the text that is compared.
    EXPECT_EQ(SocketAddress::numeric("::1", 8000), SocketAddress::numeric("0::1", 8000));
    EXPECT_EQ(SocketAddress(), SocketAddress());
}

TEST(SocketAddress, OfRefusesWhatIsNoInternetAddress) {
    sockaddr_storage storage = {};
    // Long enough, but of a family that is not an Internet one.
    storage.ss_family = AF_UNIX;
    EXPECT_TRUE(SocketAddress::of(reinterpret_cast<sockaddr*>(&storage), sizeof storage).empty());
    storage.ss_family = AF_INET6;
    // The right family with 8 bytes, fewer than a sockaddr_in6 has, so the length must be checked
    // as well as the family.
    EXPECT_TRUE(SocketAddress::of(reinterpret_cast<sockaddr*>(&storage), 8).empty());
    EXPECT_TRUE(SocketAddress::of(nullptr, 0).empty());
}

} // namespace

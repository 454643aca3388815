// What the announcer registers, worked out from its options and the
// machine's interfaces: no daemon needed.

#include "ServicePlan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using dialwire::zeroconf::Announcer;
using dialwire::zeroconf::ServicePlan;
using testing::ElementsAre;
using testing::HasSubstr;

// The ports are fixed so that the expected texts can be written out in full. The name keeps its
// default.
Announcer::Options options(std::string const& query, std::string const& commands) {
    Announcer::Options o;
    o.oscQuery = {query, 8123};
    o.commands = {commands, 7999};
    return o;
}

TEST(ServicePlanTest, TheWildcardAddressAnnouncesBothOnEveryInterfaceWithTheirTxt) {
    ServicePlan const plan = ServicePlan::of(options("0.0.0.0", "0.0.0.0"));
    // An ASSERT, because the elements are indexed below.
    ASSERT_EQ(plan.services.size(), 2u);
    EXPECT_EQ(plan.services[0].type, "_oscjson._tcp");
    EXPECT_EQ(plan.services[0].port, 8123);
    // Index 0 stands for every interface, not for a particular one.
    EXPECT_EQ(plan.services[0].interfaceIndex, 0u);
    EXPECT_THAT(plan.services[0].txt, ElementsAre("txtvers=1"));
    EXPECT_EQ(plan.services[1].type, "_osc._udp");
    EXPECT_EQ(plan.services[1].port, 7999);
    EXPECT_THAT(plan.services[1].txt, ElementsAre("txtvers=1", "version=1.1", "types=ifTF"));
    EXPECT_EQ(plan.leftOut, "");
    EXPECT_EQ(plan.describe(), "_oscjson._tcp on port 8123 and _osc._udp on port 7999");
}

// `announced` is how many services remain, and `why` is a part of the reason given for the one
// left out.
struct LeftOut {
    char const* query;
    char const* commands;
    std::size_t announced;
    char const* why;
};

class ServicePlanLeftOutTest : public testing::TestWithParam<LeftOut> {};

TEST_P(ServicePlanLeftOutTest, AnUnreachableSocketIsLeftOutWithOneReason) {
    ServicePlan const plan = ServicePlan::of(options(GetParam().query, GetParam().commands));
    EXPECT_EQ(plan.services.size(), GetParam().announced);
    EXPECT_THAT(plan.leftOut, HasSubstr(GetParam().why));
    EXPECT_THAT(plan.leftOut, testing::StartsWith("Zeroconf: not announced on the network: "));
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ServicePlanLeftOutTest,
    testing::Values(
        LeftOut{"127.0.0.1", "127.0.0.1", 0,
                "_oscjson._tcp (127.0.0.1:8123) is bound to loopback, which only this machine "
                "reaches; _osc._udp (127.0.0.1:7999) is bound to loopback"},
        LeftOut{"127.0.0.5", "0.0.0.0", 1, "_oscjson._tcp (127.0.0.5:8123) is bound to loopback"},
        LeftOut{"::1", "0.0.0.0", 1, "_oscjson._tcp ([::1]:8123) is bound to loopback"},
        LeftOut{"0.0.0.0", "203.0.113.77", 1,
                "_osc._udp (203.0.113.77:7999) is bound to an address no interface has"},
        LeftOut{"0.0.0.0", "not an address", 1, "is bound to an address no interface has"}));

TEST(ServicePlanTest, ALongNameIsCutToOneLabelAtACharacterBoundary) {
    Announcer::Options o = options("0.0.0.0", "0.0.0.0");
    // A DNS label holds at most 63 bytes. The 62 letters leave room for one more, but the next
    // character takes two, bytes 63 and 64. Cutting at 63 would leave half of it, so the name ends
    // after the letters.
    o.name = std::string(62, 'a') + "\xc3\xa9" + "tail"; // U+00E9 across the 63rd byte
    ServicePlan const plan = ServicePlan::of(o);
    EXPECT_EQ(plan.name, std::string(62, 'a'));
    // An empty name cannot be a label, so the plan falls back to a fixed one.
    o.name = "";
    EXPECT_EQ(ServicePlan::of(o).name, "dialwire");
}

} // namespace

// What the announcer registers, worked out from its options and the
// machine's interfaces: no daemon needed.

#include "ServicePlan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <net/if.h>

namespace {

using dialwire::zeroconf::Announcer;
using dialwire::zeroconf::ServicePlan;
using testing::ElementsAre;

// The two ports are fixed because the expected texts below spell them out. The name is left at its
// default, which the last test overrides.
Announcer::Options options(std::string const& query, std::string const& commands) {
    Announcer::Options o;
    o.oscQuery = {query, 8123};
    o.commands = {commands, 7999};
    return o;
}

TEST(ServicePlanTest, TheWildcardAddressAnnouncesBothOnEveryInterfaceWithTheirTxt) {
    ServicePlan const plan = ServicePlan::of(options("0.0.0.0", "0.0.0.0"));
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(plan.services.size(), 2u);
    EXPECT_EQ(plan.services[0].type, "_oscjson._tcp");
    EXPECT_EQ(plan.services[0].port, 8123);
    // Index 0 stands for every interface, as in the DNS-SD API.
    EXPECT_EQ(plan.services[0].interfaceIndex, 0u);
    EXPECT_THAT(plan.services[0].txt, ElementsAre("txtvers=1"));
    EXPECT_EQ(plan.services[1].type, "_osc._udp");
    EXPECT_EQ(plan.services[1].port, 7999);
    EXPECT_THAT(plan.services[1].txt, ElementsAre("txtvers=1", "version=1.1", "types=ifTF"));
    // Nothing is left out and nothing is confined to this machine, so both messages stay empty.
    EXPECT_EQ(plan.leftOut, "");
    EXPECT_EQ(plan.thisMachineOnly, "");
    EXPECT_EQ(plan.describe(), "_oscjson._tcp on port 8123 and _osc._udp on port 7999");
}

/// The INFO record for the services bound to loopback.
std::string localInfo(std::string const& services) {
    return "Zeroconf: announced to this machine only, bound to loopback: " + services +
           ". To announce on the network, bind to an address others reach (for example --listen "
           "0.0.0.0).";
}

/// Where a service is planned: on every interface or on loopback alone.
enum class Where { Everywhere, Loopback };

struct Planned {
    char const* type;
    Where where;
};

// One pair of bind addresses and the whole plan expected from it. The label becomes part of the
// test's name, so it must be unique and may hold only letters, digits and underscores.
struct ScopeCase {
    char const* label;
    char const* query;
    char const* commands;
    // In the order of the plan, OSCQuery before commands. A service that is left out has no entry,
    // so the length is checked as well.
    std::vector<Planned> planned;
    std::string thisMachineOnly; // the INFO record's text, "" for none
    std::string leftOut;         // likewise
};

class ServicePlanScopeTest : public testing::TestWithParam<ScopeCase> {};

TEST_P(ServicePlanScopeTest, EachServiceIsPlannedInItsSocketsScopeAndTheInfoNamesTheRest) {
    ScopeCase const& c = GetParam();
    unsigned const loopback = if_nametoindex("lo");
    // Looked up at run time, as the number belongs to the machine. Were it 0, it would equal the
    // index for every interface, and the check in the loop could no longer tell the two scopes
    // apart.
    ASSERT_NE(loopback, 0u) << "no loopback interface named lo";
    ServicePlan const plan = ServicePlan::of(options(c.query, c.commands));
    ASSERT_EQ(plan.services.size(), c.planned.size());
    for (std::size_t i = 0; i < c.planned.size(); ++i) {
        // For "CommandsOnLoopback" this is false for _oscjson._tcp, which expects index 0, and
        // true for _osc._udp, which expects the index of lo.
        bool const local = c.planned[i].where == Where::Loopback;
        EXPECT_EQ(plan.services[i].type, c.planned[i].type) << i;
        EXPECT_EQ(plan.services[i].interfaceIndex, local ? loopback : 0u) << i;
        EXPECT_EQ(plan.services[i].thisMachineOnly, local) << i;
    }
    // The two messages are independent: a plan can have either, both or neither.
    EXPECT_EQ(plan.thisMachineOnly, c.thisMachineOnly);
    EXPECT_EQ(plan.leftOut, c.leftOut);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ServicePlanScopeTest,
    testing::Values(
        ScopeCase{"BothOnLoopback",
                  "127.0.0.1",
                  "127.0.0.1",
                  {{"_oscjson._tcp", Where::Loopback}, {"_osc._udp", Where::Loopback}},
                  localInfo("_oscjson._tcp (127.0.0.1:8123) and _osc._udp (127.0.0.1:7999)"),
                  ""},
        ScopeCase{"Ipv6Loopback",
                  "::1",
                  "0.0.0.0",
                  {{"_oscjson._tcp", Where::Loopback}, {"_osc._udp", Where::Everywhere}},
                  localInfo("_oscjson._tcp ([::1]:8123)"),
                  ""},
        ScopeCase{"LoopbackNetwork",
                  "127.0.0.5",
                  "127.0.0.1",
                  {{"_oscjson._tcp", Where::Loopback}, {"_osc._udp", Where::Loopback}},
                  localInfo("_oscjson._tcp (127.0.0.5:8123) and _osc._udp (127.0.0.1:7999)"),
                  ""},
        ScopeCase{"CommandsOnLoopback",
                  "0.0.0.0",
                  "127.0.0.1",
                  {{"_oscjson._tcp", Where::Everywhere}, {"_osc._udp", Where::Loopback}},
                  localInfo("_osc._udp (127.0.0.1:7999)"),
                  ""},
        ScopeCase{"UnknownAddress",
                  "0.0.0.0",
                  "203.0.113.77",
                  {{"_oscjson._tcp", Where::Everywhere}},
                  "",
                  "Zeroconf: not announced on the network: _osc._udp (203.0.113.77:7999) is bound "
                  "to an address no interface has."},
        ScopeCase{"NotAnAddress",
                  "0.0.0.0",
                  "not an address",
                  {{"_oscjson._tcp", Where::Everywhere}},
                  "",
                  "Zeroconf: not announced on the network: _osc._udp (not an address:7999) is "
                  "bound to an address no interface has."},
        ScopeCase{"UnknownAndLoopback",
                  "203.0.113.77",
                  "127.0.0.1",
                  {{"_osc._udp", Where::Loopback}},
                  localInfo("_osc._udp (127.0.0.1:7999)"),
                  "Zeroconf: not announced on the network: _oscjson._tcp (203.0.113.77:8123) is "
                  "bound to an address no interface has."}),
    [](auto const& info) { return std::string(info.param.label); });

TEST(ServicePlanTest, ALongNameIsCutToOneLabelAtACharacterBoundary) {
    Announcer::Options o = options("0.0.0.0", "0.0.0.0");
    // A DNS label holds at most 63 bytes. Here byte 63 is the first half of a two-byte character,
    // so cutting at 63 would leave broken UTF-8. The whole character has to go, and 62 bytes
    // remain.
    o.name = std::string(62, 'a') + "\xc3\xa9" + "tail"; // U+00E9 across the 63rd byte
    ServicePlan const plan = ServicePlan::of(o);
    EXPECT_EQ(plan.name, std::string(62, 'a'));
    // An empty name falls back to the program's own, since a service cannot be registered under an
    // empty label.
    o.name = "";
    EXPECT_EQ(ServicePlan::of(o).name, "dialwire");
}

} // namespace

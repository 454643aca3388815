// dialwire --oscquery announced over Zeroconf, end to end: the binary under
// the fake knob, an Avahi daemon of the test's own, avahi-browse and
// python-zeroconf on a peer host.

#include "e2e/DialwireFixture.h"
#include "zeroconf/MdnsLab.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace {

using e2e::ChildProcess;
using testing::HasSubstr;
using zeroconftest::MdnsLab;

// Every test here starts dialwire only after the bus and the daemon are up, since SetUp ends with
// startAvahi(). The helpers below judge lists that browse() returned, so they can be handed to
// browseUntil() as its condition.
class DialwireAnnouncementTest : public e2e::DialwireFixture {
protected:
    void SetUp() override {
        DialwireFixture::SetUp(); // a network namespace of the test's own
        // A skip in the fixture's SetUp only returns from that function, so it has to be asked for
        // here. Without this the lab would be built in a test that is already given up.
        if (IsSkipped())
            return;
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root (network namespaces)";
        // False because the fixture has already moved the test into its own namespace. A second
        // move would part the lab's links from the network dialwire runs in.
        lab = std::make_unique<MdnsLab>(false);
        if (!lab->ready())
            GTEST_SKIP() << "no lab: " << lab->problem();
        // A fatal failure in SetUp keeps the test body from running, so no test browses without a
        // daemon.
        ASSERT_TRUE(lab->startAvahi());
    }

    void TearDown() override {
        // The fixture goes first, while the daemon and the bus still stand, and the lab is taken
        // down after it. After a skip `lab` may be null, and reset() accepts that.
        DialwireFixture::TearDown();
        lab.reset();
    }

    /// The OSCQuery server's port from its INFO record.
    unsigned serverPort() const {
        std::smatch match;
        std::string const err = dialwire->err();
        if (!std::regex_search(err, match,
                               std::regex(R"(OSCQuery server at http://[0-9.]+:(\d+)/)")))
            return 0;
        return static_cast<unsigned>(std::stoul(match[1]));
    }

    // One matching entry on dw0 is enough. Entries on other interfaces are ignored, unlike in
    // onLoopbackAlone().
    static bool has(std::vector<MdnsLab::Browsed> const& found, unsigned port) {
        for (auto const& b : found)
            if (b.name == "dialwire" && b.port == port && b.interface == "dw0")
                return true;
        return false;
    }

    /// dialwire's service is there on lo alone, resolved to 127.0.0.1, with
    /// `port`.
    static bool onLoopbackAlone(std::vector<MdnsLab::Browsed> const& found, unsigned port) {
        // Keeps an empty list, or one with only foreign services, from passing as "loopback
        // alone".
        bool seen = false;
        for (auto const& b : found) {
            if (b.name != "dialwire")
                continue;
            // A single entry elsewhere decides it: a right one on lo followed by one on dw0 gives
            // false.
            if (b.interface != "lo" || b.address != "127.0.0.1" || b.port != port)
                return false;
            seen = true;
        }
        return seen;
    }

    // An empty list passes too, so the result means something only where the daemon is known to
    // answer.
    static bool none(std::vector<MdnsLab::Browsed> const& found) {
        for (auto const& b : found)
            if (b.name == "dialwire")
                return false;
        return true;
    }

    std::unique_ptr<MdnsLab> lab;
};

TEST_F(DialwireAnnouncementTest, BothServicesAreSeenWithTheirPortsAndGoWhenDialwireEnds) {
    std::string const address = MdnsLab::kAddress;
    start({"--listen", address + ":7999", "--oscquery"}, "Zeroconf: announced", 7999);
    unsigned const port = serverPort();
    ASSERT_NE(port, 0u) << dialwire->err();
    EXPECT_TRUE(lab->browseUntil("_oscjson._tcp", [&](auto const& f) { return has(f, port); }))
        << dialwire->err();
    EXPECT_TRUE(lab->browseUntil("_osc._udp", [&](auto const& f) { return has(f, 7999); }));
    auto const peer = lab->resolveFromPeer("_oscjson._tcp", "dialwire");
    ASSERT_TRUE(peer);
    // This lookup also shows that the peer can resolve dialwire at all, which gives the failed
    // lookup at the end of the test its meaning.
    EXPECT_EQ(peer->port, port);

    expectOrderlyExitOnSigint();
    // Polled, because the daemon may take a moment to drop the services after the process has
    // ended.
    EXPECT_TRUE(lab->browseUntil("_oscjson._tcp", none));
    EXPECT_TRUE(lab->browseUntil("_osc._udp", none));
    EXPECT_FALSE(lab->resolveFromPeer("_osc._udp", "dialwire", 2000));
}

TEST_F(DialwireAnnouncementTest, NoAnnounceKeepsTheServerAndAnnouncesNothing) {
    std::string const address = MdnsLab::kAddress;
    start({"--listen", address + ":7999", "--oscquery", "--no-announce"}, "OSCQuery server at",
          7999);
    // A service published now shows when the daemon would have shown ours.
    auto control = lab->publishLocally("_osc._udp", "control", 9000);
    // The publication lasts only while this process runs, so `control` has to stay in scope until
    // the last browse.
    ASSERT_TRUE(control);
    ASSERT_TRUE(lab->browseUntil("_osc._udp", [](auto const& f) {
        for (auto const& b : f)
            if (b.name == "control")
                return true;
        return false;
    }));
    // Leaves extra time for an announcement that comes later than the control service did.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Browsed once and not polled: browseUntil() would stop at the first empty list and so prove
    // nothing about a late announcement.
    EXPECT_TRUE(none(lab->browse("_oscjson._tcp")));
    EXPECT_TRUE(none(lab->browse("_osc._udp")));
    EXPECT_EQ(dialwire->err().find("Zeroconf"), std::string::npos) << dialwire->err();
    expectOrderlyExitOnSigint();
}

TEST_F(DialwireAnnouncementTest, ByDefaultBothServicesAreAnnouncedToThisMachineOnly) {
    start({"--oscquery"}, "Zeroconf: announced \"dialwire\"", 7999);
    unsigned const port = serverPort();
    ASSERT_NE(port, 0u) << dialwire->err();
    std::string const text = dialwire->err();
    EXPECT_EQ(1, hidtest::countOf(text, "INFO: Zeroconf: announced to this machine only, bound to "
                                        "loopback: _oscjson._tcp (127.0.0.1:" +
                                            std::to_string(port) +
                                            ") and _osc._udp (127.0.0.1:7999). To announce on "
                                            "the network, bind to an address others reach"))
        << text;

    // Takes a copy of each list browsed. Polling stops at the first list that meets the condition,
    // so this ends up holding that one, and the URL below is built from it.
    std::vector<MdnsLab::Browsed> query;
    EXPECT_TRUE(lab->browseUntil("_oscjson._tcp", [&](auto const& f) {
        query = f;
        return onLoopbackAlone(f, port);
    })) << dialwire->err();
    EXPECT_TRUE(
        lab->browseUntil("_osc._udp", [](auto const& f) { return onLoopbackAlone(f, 7999); }));

    // The peer hears this daemon, and nothing of dialwire.
    auto control = lab->publishLocally("_osc._udp", "control", 9000);
    ASSERT_TRUE(control);
    // The peer finds a service of this very daemon, so the two empty answers that follow are not
    // owed to a broken link or script.
    ASSERT_TRUE(lab->resolveFromPeer("_osc._udp", "control"));
    EXPECT_FALSE(lab->resolveFromPeer("_oscjson._tcp", "dialwire"));
    EXPECT_FALSE(lab->resolveFromPeer("_osc._udp", "dialwire"));

    // The URL the announcement gives answers, as a browser would open it.
    std::string url;
    for (auto const& b : query)
        if (b.name == "dialwire")
            url = "http://" + b.address + ":" + std::to_string(b.port) + "/?HOST_INFO";
    ASSERT_FALSE(url.empty());
    // With --fail an HTTP error becomes a non-zero exit status. -w appends a line break and the
    // content type to the body, so one string carries both, and the last check sees the closing
    // brace, the break and application/json together.
    ChildProcess curl({"curl", "-sS", "--fail", "-w", "\n%{content_type}", url});
    ASSERT_EQ(curl.wait(), 0) << url << ": " << curl.err();
    EXPECT_THAT(curl.out(), HasSubstr("\"OSC_PORT\":7999")) << curl.out();
    EXPECT_THAT(curl.out(), testing::StartsWith("{")) << curl.out();
    EXPECT_THAT(curl.out(), testing::EndsWith("}\napplication/json")) << curl.out();

    expectOrderlyExitOnSigint();
    EXPECT_TRUE(lab->browseUntil("_oscjson._tcp", none));
    EXPECT_TRUE(lab->browseUntil("_osc._udp", none));
}

} // namespace

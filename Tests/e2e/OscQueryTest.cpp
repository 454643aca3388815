// --oscquery: the real dialwire binary under the fake knob, asked by real
// clients: http.client and raw sockets for HTTP, python3-websockets for the
// WebSocket (oscquery_client.py), the OSC it streams decoded with oscpack.
#include "DialwireFixture.h"

#include "support/Eventually.h"
#include "support/OscBytes.h"
#include "support/OscText.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::ChildProcess;
using e2e::ledCommand;
using e2e::oscMessage;
using hidtest::countOf;
using hidtest::FakeKnob;
using std::chrono::milliseconds;
using Strings = std::vector<std::string>;

// Runs the real binary with its OSCQuery server on and questions it through a client script run as
// a child process, whose printed lines are the evidence. A test starts the server first, because
// that call learns the port each client is given; it then works the fake knob or sends commands,
// and compares HTTP answers, decoded WebSocket frames, the log and the LED bytes with each other.
// Since knob, command port and server run independently of the test, steps are ordered by waiting
// for a printed line, a bundle or a log record before the next question.
std::string hex(std::string const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char const c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// Takes the digits in pairs, so "2f70" becomes "/p". A last digit without a partner is dropped,
// and std::stoi throws on a pair that does not begin with a hex digit.
std::string unhex(std::string const& text) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

/// The OSC of every "BINARY hex" line of a client's output, decoded by
/// oscpack, one per line; and its "TEXT" lines as they stand.
std::string framesOf(std::string const& out) {
    // Lines with neither prefix, such as "READY 1" or "CLOSED", are left out, so a test can
    // compare the frames exactly while the client reports its progress on the same output.
    std::istringstream lines(out);
    std::string line, frames;
    while (std::getline(lines, line)) {
        // rfind with position 0 looks at the start of the line only; the 7 and 5 below are the
        // lengths of the prefixes with their blank.
        if (line.rfind("BINARY ", 0) == 0)
            frames += pmtest::oscText(unhex(line.substr(7))) + "\n";
        else if (line.rfind("TEXT ", 0) == 0)
            frames += line.substr(5) + "\n";
    }
    return frames;
}

/// Threads of process `pid`, from /proc.
int threadsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    // No such line, for instance because the process has gone and the file did not open: -1 cannot
    // be mistaken for a count.
    return -1;
}

/// TCP sockets listening in this network namespace, from /proc.
int listeningTcpSockets() {
    int count = 0;
    for (char const* table : {"/proc/thread-self/net/tcp", "/proc/thread-self/net/tcp6"}) {
        std::ifstream file(table);
        std::string line;
        // The first line of each table is the column heading and must not be parsed as a socket.
        std::getline(file, line);
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // The fourth column is the connection state in hex; 0A is LISTEN. Established and
            // closing connections have other values and add 0.
            count += state == "0A";
        }
    }
    return count;
}

class OscQuery : public e2e::DialwireFixture {
protected:
    // Set in the constructor so that it is in place before any start(). The tests below use
    // `receiver` without creating one themselves.
    OscQuery() { receiveFromStart = true; }

    /// Starts dialwire with --oscquery (a port the system picks) and `args`;
    /// reads the port from its URL record.
    void startServer(Strings const& args = {}) {
        Strings all{"--oscquery"};
        all.insert(all.end(), args.begin(), args.end());
        // The log is searched just once below, without waiting, so the URL record must be complete
        // when start() returns; "/\n" is how that record ends.
        start(all, "/\n");
        std::smatch match;
        // A named copy, because `match` keeps iterators into the string it searched and is read
        // after the search.
        std::string const err = dialwire->err();
        ASSERT_TRUE(std::regex_search(
            err, match, std::regex("INFO: OSCQuery server at http://[0-9.]+:(\\d+)/\n")))
            << err;
        // Overwritten at each start: the system may pick another port for the next server, so a
        // client made earlier must not be reused.
        port = std::to_string(std::stoi(match[1]));
    }

    /// Starts the client in `mode` with `args`.
    std::unique_ptr<ChildProcess> client(std::string const& mode, Strings const& args = {}) {
        // The script gets the mode and the port first and the mode's own arguments after them.
        // `port` is empty until startServer() has run.
        Strings argv{PYTHON_PROGRAM, OSCQUERY_CLIENT, mode, port};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(argv);
    }
    /// Runs the client to its end; its output.
    std::string ask(std::string const& mode, Strings const& args = {}) {
        // EXPECT rather than ASSERT, as ASSERT cannot be used in a function that returns a value.
        // The client also has to end with 0 when the server turns it away: the tests that expect
        // "REFUSED 403" come through here too.
        std::unique_ptr<ChildProcess> const run = client(mode, args);
        EXPECT_EQ(0, run->wait()) << run->out() << run->err();
        return run->out();
    }
    // The answer is text of the form "STATUS 200", "TYPE ...", "BODY ...", a line each. Every
    // entry of `headers` is one "Name:value" argument.
    std::string get(std::string const& target, Strings const& headers = {}) {
        Strings args{target};
        args.insert(args.end(), headers.begin(), headers.end());
        return ask("http", args);
    }
    /// GETs `target` until its answer holds `answer` (the command port's
    /// packet reaches the server a moment after the knob); the last answer.
    std::string getUntil(std::string const& target, std::string const& answer) {
        // A deadline ends the loop without failing the test: the last answer is returned as it is,
        // so the caller must search it again, and can print it.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string out = get(target);
        while (out.find(answer) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(50));
            out = get(target);
        }
        return out;
    }
    /// Waits until the client printed `line` (a whole line).
    static void waitFor(ChildProcess& client, std::string const& line) {
        // The newline makes it a whole line: "READY 1" is not satisfied by "READY 10" or by a line
        // still being written.
        ASSERT_TRUE(client.waitForOut(line + "\n")) << client.out() << client.err();
    }

    // Kept as text, since it is only ever pasted into arguments, URLs and expected records.
    std::string port;
};

// No knob is plugged in here, so the tree and its attributes have to be there without one, and the
// status shows CONNECTED false with a null LED.
TEST_F(OscQuery, TheTreeAndItsAttributesAnswerAsTheProposalSays) {
    startServer();
    struct Case {
        std::string target;
        std::string answer; // the lines expected in the client's output
    };
    // Each answer is a piece of the output that must occur as written, so the order of the JSON
    // keys and the form of numbers (1.0, not 1) count too. ACCESS is a sum of 1 for readable and 2
    // for writable. That is why a missing VALUE differs: the LED (3) gives an empty object, the
    // write-only reset (2) gives 204. A trailing slash and a fragment are dropped from the path
    // and %2F is read as a slash, while HOST_INFO is answered even for a path that does not exist.
    Case const cases[] = {
        {"/", "STATUS 200\nTYPE application/json\n"},
        {"/",
         "\"FULL_PATH\":\"/powermate/rotation/bounded\",\"RANGE\":[{\"MAX\":1.0,\"MIN\":-1.0}]"},
        {"/powermate/rotation/cyclic?RANGE", "BODY {\"RANGE\":[{\"MAX\":1.0,\"MIN\":0.0}]}\n"},
        {"/powermate/led?CLIPMODE", "BODY {\"CLIPMODE\":[\"both\"]}\n"},
        {"/powermate/led?ACCESS", "BODY {\"ACCESS\":3}\n"},
        {"/powermate/led?TYPE", "BODY {\"TYPE\":\"f\"}\n"},
        {"/powermate/led/pulse?TYPE", "BODY {\"TYPE\":\"f\"}\n"},
        {"/powermate/led/pulse?RANGE", "BODY {\"RANGE\":[{\"MAX\":1.0,\"MIN\":0.0}]}\n"},
        {"/powermate/led/pulse?ACCESS", "BODY {\"ACCESS\":3}\n"},
        {"/powermate/led/pulse/table?TYPE", "BODY {\"TYPE\":\"i\"}\n"},
        {"/powermate/led/pulse/table?RANGE", "BODY {\"RANGE\":[{\"MAX\":2.0,\"MIN\":0.0}]}\n"},
        {"/powermate/led/pulse/asleep?TYPE", "BODY {\"TYPE\":\"T\"}\n"},
        {"/powermate/led/pulse/awake?TYPE", "BODY {\"TYPE\":\"T\"}\n"},
        {"/powermate/led/pulse/awake?ACCESS", "BODY {\"ACCESS\":3}\n"},
        {"/powermate/led/pulse?VALUE", "BODY {}\n"},
        {"/powermate/button?TYPE", "BODY {\"TYPE\":\"T\"}\n"},
        {"/powermate/button/long?ACCESS", "BODY {\"ACCESS\":1}\n"},
        {"/powermate/rotation/reset?ACCESS", "BODY {\"ACCESS\":2}\n"},
        {"/powermate/rotation/increment?TYPE", "BODY {}\n"},
        {"/powermate?TYPE", "BODY {}\n"},
        {"/powermate/rotation/?FULL_PATH#frag", "BODY {\"FULL_PATH\":\"/powermate/rotation\"}\n"},
        {"/powermate/rotation%2Fbounded?FULL_PATH",
         "BODY {\"FULL_PATH\":\"/powermate/rotation/bounded\"}\n"},
        {"/powermate/led?VALUE", "STATUS 200\nTYPE application/json\nBODY {}\n"},
        {"/powermate/rotation/reset?VALUE", "STATUS 204\n"},
        {"/powermate/nothing", "STATUS 404\n"},
        {"/nothing?HOST_INFO", "\"OSC_PORT\":7999,\"OSC_TRANSPORT\":\"UDP\"}"},
        {"/?HOST_INFO", "\"LISTEN\":true,"},
        {"/?HOST_INFO", "\"DIALWIRE_STATUS\":true,"},
        {"/?HOST_INFO", "\"OSC_IP\":\"127.0.0.1\""},
        {"/powermate?UNKNOWN", "STATUS 400\n"},
        {"/?DIALWIRE_STATUS", "\"DESTINATIONS\":[\"127.0.0.1:8000\"],"},
        {"/?DIALWIRE_STATUS", "\"LISTEN\":\"127.0.0.1:7999\",\"NUMBERED\":false,\"PREFIX\":"
                              "\"/powermate\""},
        {"/?DIALWIRE_STATUS", "\"CONNECTED\":false,\"LED\":null,\"NODE\":\"\",\"NUMBER\":null,"
                              "\"PATH\":\"/powermate\""},
    };
    for (Case const& c : cases) {
        std::string const out = get(c.target);
        EXPECT_NE(std::string::npos, out.find(c.answer)) << c.target << " gave\n" << out;
    }
    // The same two types in both orders: the one named first decides between the HTML page and the
    // JSON.
    EXPECT_NE(std::string::npos,
              get("/", {"Accept:text/html,application/json"}).find("TYPE text/html"));
    EXPECT_NE(std::string::npos,
              get("/", {"Accept:application/json,text/html"}).find("TYPE application/json"));
    // The whole output is compared here, so a refused method yields its status and nothing more.
    for (char const* method : {"POST", "PUT", "DELETE"})
        EXPECT_EQ("STATUS 405\n", ask("method", {method, "/"})) << method;
}

TEST_F(OscQuery, ValuesAndTheKnobAreThoseSentLast) {
    FakeKnob& knob = testbed->plug("PM-VALUE", 40);
    startServer();
    waitUntilOpened(knob);
    // Three steps of 0.01 make the 0.03 asked for below. The digits after it are left open, as a
    // float need not print as exactly 0.03.
    ASSERT_TRUE(turnAndWaitForBundle(knob, 3));
    std::size_t const before = receiver->received().size();
    knob.press();
    // The value shown is the one sent last, so the press must have left as a bundle before the
    // button is asked for.
    receiver->waitFor(before + 1);
    EXPECT_NE(std::string::npos, get("/powermate/rotation?VALUE").find("BODY {\"VALUE\":[0.03"));
    EXPECT_NE(std::string::npos, get("/powermate/button?VALUE").find("BODY {\"VALUE\":[true]}"));
    e2e::sendDatagram(ledCommand(0.25f), kListenPort);
    // 0.25 * 255 is 63.75, cut to 63. Reading the LED also waits for the command to get through,
    // so the GET after it needs no polling.
    ASSERT_EQ(std::vector<int>{63}, knob.readLed());
    EXPECT_NE(std::string::npos, get("/powermate/led?VALUE").find("BODY {\"VALUE\":[0.25]}"));
    std::string const status = get("/?DIALWIRE_STATUS");
    // The status repeats the 0.25 of the command, not 63/255 (0.247). NUMBER is null because
    // numbers belong to --all.
    EXPECT_NE(std::string::npos, status.find("\"CONNECTED\":true,\"LED\":0.25,\"NODE\":\"" +
                                             knob.devnode() + "\",\"NUMBER\":null"))
        << status;
    EXPECT_NE(std::string::npos, status.find("\"SERIAL\":\"PM-VALUE\"")) << status;
    EXPECT_NE(std::string::npos, status.find("\"PORT\":\"" + knob.idPath() + "\"")) << status;
    expectOrderlyExitOnSigint();
}

TEST_F(OscQuery, TheLedNodesShowTheStateTheBridgeGaveTheLed) {
    FakeKnob& knob = testbed->plug("PM-PULSE", 46);
    startServer();
    waitUntilOpened(knob);
    using pmtest::int32;
    using pmtest::message;
    struct Case {
        std::string command;
        std::string target;
        std::string value; // the body expected after the command
    };
    // The rows build on each other and cannot be reordered: the table 7 is out of range and must
    // leave the 2 of the row before, and the string must leave the speed at 0.5. An integer shows
    // as a short fraction that leads back to the same step: 128 gives 0.502 (0.502 * 255 =
    // 128.01), 127 gives 0.5 (127.5, cut to 127), and 900 ends at 1.0. A pulse of 100 also
    // switches the awake setting on, and a pulse of 0 leaves the speed shown.
    Case const cases[] = {
        {message("/powermate/led", "i", int32(128)), "/powermate/led", "[0.502]"},
        {message("/powermate/led", "i", int32(127)), "/powermate/led", "[0.5]"},
        {message("/powermate/led", "i", int32(900)), "/powermate/led", "[1.0]"},
        {ledCommand(0.25f), "/powermate/led", "[0.25]"},
        {message("/powermate/led/pulse", "i", int32(100)), "/powermate/led/pulse", "[0.197]"},
        {message("/powermate/led/pulse", "i", int32(100)), "/powermate/led/pulse/awake", "[true]"},
        {message("/powermate/led/pulse", "f", pmtest::float32(0.5f)), "/powermate/led/pulse",
         "[0.5]"},
        {message("/powermate/led/pulse/table", "i", int32(2)), "/powermate/led/pulse/table", "[2]"},
        {message("/powermate/led/pulse/table", "i", int32(7)), "/powermate/led/pulse/table", "[2]"},
        {message("/powermate/led/pulse/asleep", "T"), "/powermate/led/pulse/asleep", "[true]"},
        {message("/powermate/led/pulse/awake", "i", int32(0)), "/powermate/led/pulse/awake",
         "[false]"},
        {message("/powermate/led/pulse", "s", pmtest::oscString("fast")), "/powermate/led/pulse",
         "[0.5]"}, // refused: as it was
        {message("/powermate/led/pulse", "i", int32(0)), "/powermate/led/pulse", "[0.5]"},
        {message("/powermate/led/pulse", "i", int32(0)), "/powermate/led", "[0.25]"},
    };
    for (Case const& c : cases) {
        // The command travels by UDP and the question by HTTP, so nothing orders the two; hence
        // the polling below.
        e2e::sendDatagram(c.command, kListenPort);
        std::string const body = "BODY {\"VALUE\":" + c.value + "}\n";
        EXPECT_NE(std::string::npos, getUntil(c.target + "?VALUE", body).find(body))
            << c.target << " after " << pmtest::oscText(c.command);
    }
    // Every setting at once, and what the knob's LED was given.
    std::string const tree = get("/powermate/led");
    EXPECT_NE(std::string::npos, tree.find("\"FULL_PATH\":\"/powermate/led/pulse/table\",\"RANGE\":"
                                           "[{\"MAX\":2.0,\"MIN\":0.0}],\"TYPE\":\"i\","
                                           "\"VALUE\":[2]"))
        << tree;
    // None of the pulse commands touched the brightness: the last one sent to the LED itself was
    // 0.25.
    std::string const status = get("/?DIALWIRE_STATUS");
    EXPECT_NE(std::string::npos, status.find("\"LED\":0.25,")) << status;
    expectOrderlyExitOnSigint();
}

TEST_F(OscQuery, EveryKnobsLedCommandsShowOnEachKnobAndOnTheirOwnNodes) {
    FakeKnob& knob = testbed->plug("PM-EVERY", 47);
    startServer({"--all"});
    waitUntilOpened(knob);
    // An open node does not yet mean that the server has the knob's subtree, so the test polls for
    // it before sending anything.
    ASSERT_NE(
        std::string::npos,
        getUntil("/powermate/1/led/pulse/table?TYPE", "STATUS 200").find("BODY {\"TYPE\":\"i\"}"));
    e2e::sendDatagram(pmtest::message("/powermate/led/pulse/table", "i", pmtest::int32(1)),
                      kListenPort);
    // A command without a number is for every knob, so it has to show on the common node and on
    // that of knob 1.
    for (char const* target :
         {"/powermate/led/pulse/table?VALUE", "/powermate/1/led/pulse/table?VALUE"})
        EXPECT_NE(std::string::npos,
                  getUntil(target, "BODY {\"VALUE\":[1]}").find("BODY {\"VALUE\":[1]}"))
            << target;
    // 51 of 255 is 0.2. The common node is asked only after this value has appeared, when the
    // command has surely been handled.
    e2e::sendDatagram(pmtest::message("/powermate/1/led", "i", pmtest::int32(51)), kListenPort);
    EXPECT_NE(std::string::npos, getUntil("/powermate/1/led?VALUE", "BODY {\"VALUE\":[0.2]}")
                                     .find("BODY {\"VALUE\":[0.2]}"));
    EXPECT_NE(std::string::npos, get("/powermate/led?VALUE").find("BODY {\"VALUE\":[0.0]}"))
        << "a command to knob 1 leaves every knob's as it was";
    expectOrderlyExitOnSigint();
}

TEST_F(OscQuery, LimitsCutBadAndSlowClientsAndTheServerGoesOn) {
    startServer();
    // Both take a few seconds: at the same time.
    std::unique_ptr<ChildProcess> const slow = client("slow");
    // This client sends nothing and the other one trickles, so the checks that follow also show
    // that two hanging connections do not keep others from being answered.
    std::unique_ptr<ChildProcess> const idle = client("idle");
    EXPECT_EQ("HTTP/1.1 431 Request Header Fields Too Large\n", ask("header", {"9000"}))
        << "a header over 8 KiB";
    // About 6000 bytes of header pass where 9000 did not, so the limit is met from both sides. The
    // doubled backslashes hand the escapes over as text, and the client turns them into real line
    // ends.
    EXPECT_EQ("HTTP/1.1 200 OK\n", ask("raw", {"GET / HTTP/1.1\\r\\nHost: x\\r\\nX-Fits: " +
                                               std::string(6000, 'a') + "\\r\\n\\r\\n"}));
    // Five bytes of body are already too many: the server takes no body with a request.
    EXPECT_EQ("HTTP/1.1 413 Payload Too Large\n",
              ask("raw", {"POST / HTTP/1.1\\r\\nHost: x\\r\\nContent-Length: 5\\r\\n\\r\\nhello"}));
    EXPECT_EQ("HTTP/1.1 400 Bad Request\n", ask("raw", {"NOT HTTP AT ALL\\r\\n\\r\\n"}));
    // A well-formed request line whose target lacks the leading slash is as bad as no HTTP at all.
    EXPECT_EQ("HTTP/1.1 400 Bad Request\n", ask("raw", {"GET nopath HTTP/1.1\\r\\n\\r\\n"}));
    EXPECT_EQ(0, slow->wait(milliseconds(30000)));
    EXPECT_EQ(0, idle->wait(milliseconds(30000)));
    EXPECT_EQ("CUT\n", slow->out()) << "a request sent one byte each half second";
    EXPECT_EQ("CUT\n", idle->out()) << "a connection that sends nothing";
    EXPECT_NE(std::string::npos, get("/").find("STATUS 200"));
    expectOrderlyExitOnSigint();
}

TEST_F(OscQuery, ListenStreamsTheExactAddressAsOscAndIgnoreStopsIt) {
    FakeKnob& knob = testbed->plug("PM-LISTEN", 41);
    startServer();
    waitUntilOpened(knob);
    // The client works through these steps in order. Listening to an address that does not exist
    // must not disturb the one that does, and each "ready" tells the test when the steps before it
    // are done.
    std::unique_ptr<ChildProcess> const ws = client(
        "ws", {"listen:/powermate/rotation", "listen:/powermate/nothing", "ready:1", "expect:1",
               "ignore:/powermate/rotation", "listen:/powermate/button", "ready:2", "expect:1"});
    waitFor(*ws, "READY 1");
    knob.turn(2);
    waitFor(*ws, "READY 2");
    // Rotation is ignored by now. Were it still streamed, this turn would arrive first and use up
    // the client's last "expect:1" in place of the button.
    knob.turn(1);
    knob.press();
    ASSERT_EQ(0, ws->wait()) << ws->out();
    EXPECT_EQ("/powermate/rotation ,f 0.02\n/powermate/button ,T true\n", framesOf(ws->out()))
        << ws->out();
    expectOrderlyExitOnSigint();
}

TEST_F(OscQuery, CommandsOverTheWebSocketDoWhatTheCommandPortDoes) {
    FakeKnob& knob = testbed->plug("PM-LED", 42);
    startServer();
    waitUntilOpened(knob);
    // Moves the rotation to 0.05, so that the reset sent later has something to undo.
    ASSERT_TRUE(turnAndWaitForBundle(knob, 5));
    // The client listens to the address it commands, so both LED values come back to it. The
    // single byte 00 is no OSC packet; the "ready" after it is reached only if the connection
    // survived.
    std::unique_ptr<ChildProcess> const ws = client(
        "ws", {"listen:/powermate/led", "binary:" + hex(ledCommand(0.5f)),
               "binary:" + hex(ledCommand(2.0f, "/powermate/led")), "expect:2",
               "binary:" + hex(oscMessage("/powermate/rotation/reset")), "binary:00", "ready:1"});
    ASSERT_EQ(0, ws->wait()) << ws->out();
    // 0.5 gives 127 and 2.0 is held at 255, in the order sent. The stream repeats the 2 as it
    // came, while VALUE shows the 1.0 it was limited to.
    EXPECT_EQ((std::vector<int>{127, 255}), knob.readLed());
    EXPECT_EQ("/powermate/led ,f 0.5\n/powermate/led ,f 2\n", framesOf(ws->out()));
    EXPECT_NE(std::string::npos, get("/powermate/led?VALUE").find("BODY {\"VALUE\":[1.0]}"));
    std::size_t const before = receiver->received().size();
    knob.turn(1);
    // An ASSERT, because the next line indexes the bundle at `before`. Without the reset that
    // bundle would say 0.06.
    ASSERT_GT(receiver->waitFor(before + 1).size(), before);
    EXPECT_EQ("/powermate/rotation f 0.010000", receiver->received()[before].messages.at(0))
        << "the reset over the socket set the rotation to 0";
    expectOrderlyExitOnSigint();
}

TEST_F(OscQuery, AKnobsSubtreeComesAndGoesWithTheKnob) {
    startServer({"--all"});
    // Connected before the knob is plugged in, so that the client sees both the coming and the
    // going; it ends after these two frames.
    std::unique_ptr<ChildProcess> const ws = client("ws", {"ready:1", "expect:2"});
    waitFor(*ws, "READY 1");
    FakeKnob& knob = testbed->plug("PM-ALL", 43);
    waitUntilOpened(knob);
    // The subtree is asked for only once its arrival has been announced; the open node alone does
    // not promise it.
    ASSERT_TRUE(ws->waitForOut("PATH_ADDED")) << ws->out();
    EXPECT_NE(std::string::npos, get("/powermate/1/rotation/bounded?RANGE").find("STATUS 200"));
    EXPECT_NE(std::string::npos, get("/powermate/led?ACCESS").find("BODY {\"ACCESS\":3}"));
    knob.unplug();
    // The client ends on PATH_REMOVED, so after this wait the subtree must be gone and the GET
    // below can expect 404 at once.
    ASSERT_EQ(0, ws->wait()) << ws->out();
    EXPECT_EQ("{\"COMMAND\":\"PATH_ADDED\",\"DATA\":\"/powermate/1\"}\n"
              "{\"COMMAND\":\"PATH_REMOVED\",\"DATA\":\"/powermate/1\"}\n",
              framesOf(ws->out()));
    EXPECT_NE(std::string::npos, get("/powermate/1").find("STATUS 404"));
    // The tree forgets the knob but the status does not: number 1 and its path stay listed, marked
    // as not connected.
    std::string const status = get("/?DIALWIRE_STATUS");
    EXPECT_NE(std::string::npos, status.find("\"CONNECTED\":false")) << status;
    EXPECT_NE(std::string::npos, status.find("\"NUMBER\":1,\"PATH\":\"/powermate/1\"")) << status;
    expectOrderlyExitOnSigint();
}

// Without --all the path is the same with and without a knob, so nothing is added or removed; both
// events are a change of that one path.
TEST_F(OscQuery, TheOneKnobsComingAndGoingIsAPathChange) {
    startServer();
    std::unique_ptr<ChildProcess> const ws = client("ws", {"ready:1", "expect:2"});
    waitFor(*ws, "READY 1");
    FakeKnob& knob = testbed->plug("PM-ONE", 44);
    waitUntilOpened(knob);
    // The knob must be in use before it is unplugged, or its arrival might not be reported as a
    // change of its own.
    ASSERT_TRUE(dialwire->waitForErr("INFO: Using this knob.\n")) << dialwire->err();
    knob.unplug();
    ASSERT_EQ(0, ws->wait()) << ws->out() << dialwire->err();
    EXPECT_EQ(
        2, countOf(framesOf(ws->out()), "{\"COMMAND\":\"PATH_CHANGED\",\"DATA\":\"/powermate\"}\n"))
        << ws->out();
    expectOrderlyExitOnSigint();
}

TEST_F(OscQuery, AClientThatNeverReadsIsDroppedOnceAndHoldsNothingUp) {
    FakeKnob& knob = testbed->plug("PM-STALL", 45);
    startServer();
    waitUntilOpened(knob);
    std::unique_ptr<ChildProcess> const stalled = client("stall", {"/powermate/rotation"});
    waitFor(*stalled, "READY");
    ASSERT_TRUE(turnAndWaitForBundle(knob)); // the LISTEN is in once a value went through
    // One turn at a time: the pty behind the fake node holds only so many.
    int arrived = 0;
    // Turning back and forth keeps the rotation near 0 while one value after another piles up for
    // the client that does not read. Waiting for each bundle makes a server that blocks on that
    // client show up as missing bundles.
    for (int i = 0; i < 2000; ++i)
        arrived += turnAndWaitForBundle(knob, i % 2 ? 1 : -1);
    EXPECT_EQ(2000, arrived) << "every bundle reached UDP";
    // The text stops before the client's port, which the system picks. Once the record is there,
    // the count below shows that it was written only once.
    ASSERT_TRUE(dialwire->waitForErr("INFO: Dropped the OSCQuery client 127.0.0.1:"))
        << dialwire->err();
    EXPECT_EQ(1, countOf(dialwire->err(), "Dropped the OSCQuery client")) << dialwire->err();
    EXPECT_NE(std::string::npos, get("/").find("STATUS 200"));
    expectOrderlyExitOnSigint();
}

TEST_F(OscQuery, ThirtyTwoClientsAtOnceAllGetTheValueAndTheNextIsTurnedAway) {
    FakeKnob& knob = testbed->plug("PM-CROWD", 46);
    startServer();
    waitUntilOpened(knob);
    std::unique_ptr<ChildProcess> const crowd = client("crowd", {"32", "/powermate/rotation"});
    // The turn must wait until all 32 are listening, as a client that joined later would miss the
    // value.
    ASSERT_TRUE(crowd->waitForOut("READY\n", 1, milliseconds(30000))) << crowd->out();
    knob.turn(1);
    ASSERT_EQ(0, crowd->wait(milliseconds(30000))) << crowd->out() << crowd->err();
    // The 33rd connection gets 503 while the 32 places are taken.
    EXPECT_EQ("READY\nALL 32\nEXTRA 503\n", crowd->out());
    EXPECT_NE(std::string::npos, get("/").find("STATUS 200")) << "the places are free again";
    expectOrderlyExitOnSigint();
}

TEST_F(OscQuery, AForeignOriginIsRefusedAndTheServersOwnTaken) {
    startServer();
    EXPECT_EQ("REFUSED 403\n", ask("ws", {"origin:http://evil.example", "ready:1"}));
    // The right host with another port is still a foreign origin.
    EXPECT_EQ("REFUSED 403\n", ask("ws", {"origin:http://127.0.0.1:1", "ready:1"}));
    for (std::string const origin : {"http://127.0.0.1:", "http://localhost:"})
        EXPECT_EQ("READY 1\nCLOSED\n", ask("ws", {"origin:" + origin + port, "ready:1"})) << origin;
    EXPECT_EQ("READY 1\nCLOSED\n", ask("ws", {"ready:1"})) << "no Origin: not a browser";
    expectOrderlyExitOnSigint();
}

TEST_F(OscQuery, APageOfAForeignNameRepointedHereIsRefused) {
    startServer();
    // A page of evil.example whose name now resolves to 127.0.0.1: its
    // browser sends that name as the Host and as the Origin, at our port.
    std::string const evil = "evil.example:" + port;
    EXPECT_EQ("REFUSED 403\n",
              ask("ws", {"origin:http://" + evil, "host:evil.example", "ready:1"}));
    // The Origin agrees with the Host here, so comparing the two is not enough: the name itself
    // has to be one of the server's own.
    EXPECT_NE(std::string::npos,
              get("/?HOST_INFO", {"Host:" + evil, "Origin:http://" + evil}).find("STATUS 403\n"));
    EXPECT_NE(std::string::npos, get("/", {"Host:" + evil}).find("STATUS 200\n"))
        << "no Origin: not a browser";
    char name[256] = {};
    // One byte less than the array, so that the zero at its end stays even if the name is cut
    // short.
    ASSERT_EQ(0, gethostname(name, sizeof name - 1));
    // The names a page of this server can rightly have been opened under: loopback as a number in
    // both families, localhost, and the machine's name alone or with ".local".
    for (std::string const& own :
         {std::string("127.0.0.1"), std::string("[::1]"), std::string("localhost"),
          std::string(name), std::string(name) + ".local"}) {
        std::string const authority = own + ":" + port;
        EXPECT_EQ("READY 1\nCLOSED\n",
                  ask("ws", {"origin:http://" + authority, "host:" + own, "ready:1"}))
            << own;
        EXPECT_NE(std::string::npos,
                  get("/?HOST_INFO", {"Host:" + authority, "Origin:http://" + authority})
                      .find("STATUS 200\n"))
            << own;
    }
    // Host and port are right but the scheme is not, and that too makes it another origin.
    EXPECT_EQ("REFUSED 403\n", ask("ws", {"origin:https://127.0.0.1:" + port, "ready:1"}));
    // This name merely begins like the server's own, so the whole host must be compared, not a
    // prefix.
    EXPECT_EQ("REFUSED 403\n", ask("ws", {"origin:http://127.0.0.1.evil.example:" + port,
                                          "host:127.0.0.1.evil.example", "ready:1"}));
    expectOrderlyExitOnSigint();
}

TEST_F(OscQuery, BadFramesAreIgnoredOrCloseTheirConnectionOnly) {
    // The reasons for ignoring a frame are looked for in the log, with --verbose on.
    startServer({"--verbose"});
    // Each frame is wrong in a different way, and the reasons checked below are in the same order.
    // The "ready" at the end shows that none of them closed the connection.
    std::string const ignored =
        ask("ws", {"text:[1,2]", "text:not json", "text:{\"COMMAND\":\"FLY\",\"DATA\":\"/\"}",
                   "text:{\"COMMAND\":\"LISTEN\",\"DATA\":7}", "text:{\"DATA\":\"/\"}", "ready:1"});
    EXPECT_EQ("READY 1\nCLOSED\n", ignored) << "still open after every frame";
    for (char const* why : {"not a JSON object", "not JSON", "unknown COMMAND",
                            "DATA is not a string", "no COMMAND string"})
        EXPECT_TRUE(dialwire->waitForErr(std::string(": ") + why + ".\n")) << why;
    // 40000 hex digits are a frame of 20000 bytes. This one does close its connection, so the
    // "ready" step is never reached.
    std::string const huge = ask("ws", {"binary:" + std::string(40000, '0'), "ready:1"});
    EXPECT_NE(std::string::npos, huge.find("CLOSED")) << huge;
    EXPECT_EQ(std::string::npos, huge.find("READY")) << huge;
    EXPECT_NE(std::string::npos, get("/").find("STATUS 200"));
    expectOrderlyExitOnSigint();
}

TEST_F(OscQuery, OnEveryAddressItIsWarnedOfAndTellsTheAddressReached) {
    startServer({"--listen", "0.0.0.0:7999"});
    EXPECT_TRUE(dialwire->waitForErr("INFO: OSCQuery server at http://0.0.0.0:" + port + "/\n"));
    EXPECT_TRUE(dialwire->waitForErr("WARNING: The OSCQuery server is not on loopback: anyone "
                                     "who can reach http://0.0.0.0:" +
                                     port + "/ can read the knob"))
        << dialwire->err();
    std::string const info = get("/?HOST_INFO");
    EXPECT_NE(std::string::npos, info.find("\"OSC_IP\":\"127.0.0.1\",\"OSC_PORT\":7999")) << info;
    expectOrderlyExitOnSigint();
}

TEST_F(OscQuery, WithoutTheOptionNoSocketNoThread) {
    start();
    // Taken as a baseline and compared by difference, so that threads the process has for other
    // reasons do not matter.
    int const threadsWithout = threadsOf(dialwire->pid());
    // This counts every listener in the network namespace, so it holds only as long as the test
    // has nothing else listening there.
    EXPECT_EQ(0, listeningTcpSockets());
    expectOrderlyExitOnSigint();
    // With it: the server's thread, and the announcer's unless --no-announce
    // (the announcer starts just after the server's URL is logged).
    struct Case {
        Strings args;
        // Threads on top of the baseline, not a total.
        int threads;
    };
    for (Case const& c : {Case{{"--no-announce"}, 1}, Case{{}, 2}}) {
        startServer(c.args);
        // Waits for at least the expected number, since the threads start a little after the log
        // record; the exact comparison after it then catches one too many.
        hidtest::eventually(
            [&] { return threadsOf(dialwire->pid()) >= threadsWithout + c.threads; },
            std::chrono::seconds(5), std::chrono::milliseconds(10));
        EXPECT_EQ(threadsWithout + c.threads, threadsOf(dialwire->pid())) << c.threads;
        // HTTP and the WebSocket share this one socket, and IPv6 has none of its own, as both
        // tables are counted.
        EXPECT_EQ(1, listeningTcpSockets());
        expectOrderlyExitOnSigint();
    }
}

} // namespace

/*
 * Tests what LOG writes and when: the prefix, the time stamp, the indentation, the filtering by
 * level and whole lines from concurrent writers. Records are collected by a LogCapture and then
 * matched as a whole or split into lines. Tests that depend on the reporting level set it
 * themselves after creating the capture.
 */
#include "support/LogCapture.h"

#include "base/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using hidtest::LogCapture;

std::vector<std::string> lines(std::string const& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(Log, RecordHasPrefixLevelAndOneNewline) {
    LogCapture log;
    LOG(base::logINFO) << "Device found:";
    // regex_match() has to cover the whole text, so a second newline or another record would fail
    // as well.
    std::regex const record(R"(- \d\d:\d\d:\d\d\.\d{6} INFO: Device found:\n)");
    EXPECT_TRUE(std::regex_match(log.text(), record)) << log.text();
}

TEST(Log, TimeStampIsLocalTimeWithSixDigitMicroseconds) {
    // With UTC as the local zone, seconds since the epoch below 86400 are the time of day: 14 *
    // 3600 + 3 * 60 + 7 = 50587 gives 14:03:07. The 4512 microseconds are padded to 004512.
    // tzset() makes the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        long seconds;
        long microseconds;
        char const* text;
    } const cases[] = {
        {14 * 3600 + 3 * 60 + 7, 4512, "14:03:07.004512"},
        {0, 0, "00:00:00.000000"},
        {86399, 999999, "23:59:59.999999"},
    };
    for (Case const& c : cases) {
        char out[100];
        base::formatTimeStamp(c.seconds, c.microseconds, out);
        EXPECT_STREQ(c.text, out);
    }
}

TEST(Log, IndentationIsOneTabPerLevelAboveDebug) {
    LogCapture log;
    base::FILELog::reportingLevel() = base::logDEBUG4;
    struct Case {
        base::TLogLevel level;
        char const* text;
        int tabs;
    } const cases[] = {
        {base::logERROR, "ERROR", 0},   {base::logWARNING, "WARNING", 0},
        {base::logINFO, "INFO", 0},     {base::logDEBUG, "DEBUG", 0},
        {base::logDEBUG1, "DEBUG1", 1}, {base::logDEBUG2, "DEBUG2", 2},
        {base::logDEBUG3, "DEBUG3", 3}, {base::logDEBUG4, "DEBUG4", 4},
    };
    // One statement runs at all eight levels, so the level is evaluated anew on each pass.
    for (Case const& c : cases)
        LOG(c.level) << "m";
    std::vector<std::string> const got = lines(log.text());
    ASSERT_EQ(8u, got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Only the end of the line is compared, because the time before it varies. For DEBUG2 the
        // tail is " DEBUG2: ", two tabs and "m".
        std::string const tail = std::string(" ") + cases[i].text + ": " +
                                 std::string(static_cast<std::size_t>(cases[i].tabs), '\t') + "m";
        EXPECT_EQ(tail, got[i].substr(got[i].size() - tail.size())) << got[i];
        EXPECT_EQ(std::string("- "), got[i].substr(0, 2));
    }
}

TEST(Log, DisabledStatementEvaluatesNoOperand) {
    LogCapture log;
    base::FILELog::reportingLevel() = base::logINFO;
    int evaluated = 0;
    // Counts its own calls, which shows whether the operand of a LOG statement was evaluated.
    auto touch = [&] { return ++evaluated; };
    LOG(base::logDEBUG) << touch();
    LOG(base::logDEBUG4) << touch();
    EXPECT_EQ(0, evaluated);
    EXPECT_EQ("", log.text());
    LOG(base::logINFO) << touch();
    LOG(base::logWARNING) << touch();
    LOG(base::logERROR) << touch();
    EXPECT_EQ(3, evaluated);
    EXPECT_EQ(3u, lines(log.text()).size());
}

TEST(Log, ReportingLevelDebug4WritesEveryDefaultStatement) {
    LogCapture log;
    base::FILELog::reportingLevel() = base::logDEBUG4;
    LOG(base::logDEBUG4) << "deepest";
    LOG(base::logDEBUG) << "debug";
    EXPECT_EQ(2u, lines(log.text()).size());
}

TEST(Log, EmptyAndMultiLineMessagesAreWrittenAsTheyAre) {
    LogCapture log;
    // A statement with no operand still writes a record, with nothing after "INFO: ". In the next
    // one the embedded newline stays, and "second" gets no prefix of its own.
    LOG(base::logINFO);
    LOG(base::logINFO) << "first\nsecond";
    std::regex const expected(
        R"(- \d\d:\d\d:\d\d\.\d{6} INFO: \n- \d\d:\d\d:\d\d\.\d{6} INFO: first\nsecond\n)");
    EXPECT_TRUE(std::regex_match(log.text(), expected)) << log.text();
}

TEST(Log, StreamStateDoesNotLeakIntoTheNextRecord) {
    LogCapture log;
    LOG(base::logINFO) << std::hex << 255;
    // If std::hex carried over, this record would end in "ff" as the first does.
    LOG(base::logINFO) << 255;
    std::vector<std::string> const got = lines(log.text());
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("ff", got[0].substr(got[0].size() - 2));
    EXPECT_EQ("255", got[1].substr(got[1].size() - 3));
}

TEST(Log, RecordsFromTwoThreadsNeverInterleaveWithinALine) {
    LogCapture log;
    std::string const a(300, 'a');
    std::string const b(300, 'b');
    auto writer = [](std::string const& payload) {
        for (int i = 0; i < 2000; ++i)
            LOG(base::logINFO) << payload;
    };
    // std::cref passes the payloads by reference; both strings outlive the threads, which are
    // joined below.
    std::thread ta(writer, std::cref(a));
    std::thread tb(writer, std::cref(b));
    ta.join();
    tb.join();
    std::vector<std::string> const got = lines(log.text());
    // Two writers with 2000 records each. A lost or doubled newline would change this count, and
    // the pattern below accepts only 300 equal letters, so a line mixing "a" and "b" fails.
    ASSERT_EQ(4000u, got.size());
    std::regex const whole(R"(- \d\d:\d\d:\d\d\.\d{6} INFO: (a{300}|b{300}))");
    for (std::string const& line : got)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

} // namespace

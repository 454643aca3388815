/*
 * Tests the registry that maps a file and line to a switch value, and the switches that log
 * statements register there on their first run. The statements live in the sites functions, whose
 * fixed lines let setEnabler() name them. A test runs a site, then checks the captured log by
 * record count or text. The capture accumulates during a test, so the expected counts are running
 * totals.
 */
#include "LogSites.h"
#include "support/LogCapture.h"

#include "base/Log.h"
#include "base/LogMananager.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using base::LogMananager;
using hidtest::LogCapture;

// Counts newlines, so it equals the number of records as long as no message holds a newline
// itself.
int countLines(std::string const& text) {
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// The message of each line, without time and level. The colons in the time stamp have no space
// after them, so the first ": " is the one behind the level. Tabs that indent the message are
// kept, and every line must contain a ": ".
std::vector<std::string> messages(std::string const& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line.substr(line.find(": ") + 2));
    return out;
}

// The registry is process-wide and keeps its keys, so every test uses sites
// of its own.

TEST(LogMananager, FirstRunRegistersTheSwitchAsDefault) {
    LogCapture log;
    EXPECT_EQ(0u, LogMananager::switchCount(sites::kFile, 200));
    EXPECT_EQ(LogMananager::NOT_INIT, LogMananager::value(sites::kFile, 200));
    sites::infoAt200();
    EXPECT_EQ(1u, LogMananager::switchCount(sites::kFile, 200));
    EXPECT_EQ(LogMananager::DEFAULT, LogMananager::value(sites::kFile, 200));
    EXPECT_EQ(1, countLines(log.text()));
    sites::infoAt200();
    EXPECT_EQ(1u, LogMananager::switchCount(sites::kFile, 200)) << "registered once";
}

TEST(LogMananager, SwitchForcesAStatementOnOrOffAndDefaultRestoresLevelControl) {
    LogCapture log;
    // At this level the debug site is silent and the info site writes, so each switch value below
    // has to override the level to change the outcome.
    base::FILELog::reportingLevel() = base::logINFO;

    sites::debugAt100();
    EXPECT_EQ(0, countLines(log.text()));
    LogMananager::setEnabler(sites::kFile, 100, LogMananager::ENABLED);
    sites::debugAt100();
    EXPECT_EQ(1, countLines(log.text()));
    // Back under level control the debug site is silent again, so the total stays at 1.
    LogMananager::setEnabler(sites::kFile, 100, LogMananager::DEFAULT);
    sites::debugAt100();
    EXPECT_EQ(1, countLines(log.text()));

    sites::infoAt500();
    EXPECT_EQ(2, countLines(log.text()));
    LogMananager::setEnabler(sites::kFile, 500, LogMananager::DISABLED);
    sites::infoAt500();
    EXPECT_EQ(2, countLines(log.text()));
    LogMananager::setEnabler(sites::kFile, 500, LogMananager::DEFAULT);
    sites::infoAt500();
    EXPECT_EQ(3, countLines(log.text()));
}

TEST(LogMananager, ValueSetBeforeTheFirstRunIsTakenAtRegistration) {
    LogCapture log;
    base::FILELog::reportingLevel() = base::logINFO;
    // Creates the key while no statement has registered: the value is stored, but the switch count
    // stays 0.
    LogMananager::setEnabler(sites::kFile, 400, LogMananager::ENABLED);
    EXPECT_EQ(0u, LogMananager::switchCount(sites::kFile, 400));
    EXPECT_EQ(LogMananager::ENABLED, LogMananager::value(sites::kFile, 400));
    EXPECT_EQ("", log.text()) << "nothing logged below DEBUG4";

    // The first run picks up the stored ENABLED, so this debug record is written although the
    // level is INFO.
    sites::debugAt400();
    EXPECT_EQ(1u, LogMananager::switchCount(sites::kFile, 400));
    EXPECT_EQ(std::vector<std::string>{"debug 400"}, messages(log.text()));
}

TEST(LogMananager, StatementsAtTheSameFileAndLineShareOneKey) {
    LogCapture log;
    // These runs register two switches under one key but write nothing, which is why the log below
    // holds only the records of setEnabler().
    sites::debugAt300();
    sites::debugAt300Again();
    EXPECT_EQ(2u, LogMananager::switchCount(sites::kFile, 300));

    base::FILELog::reportingLevel() = base::logDEBUG4;
    // One call gives three records: one for the changed key, then one for each of the two
    // switches. The level is raised first because these records are written at DEBUG4, whose
    // indentation is the four tabs.
    LogMananager::setEnabler(sites::kFile, 300, LogMananager::DISABLED);
    std::string const file = sites::kFile;
    std::vector<std::string> const expected = {
        "\t\t\t\tChanging the value in LogMan: '" + file +
            ":300' = 'DISABLED' (old value = 'DEFAULT')",
        "\t\t\t\tSet the LogMan (initialized value): '" + file + ":300' = 'DISABLED'",
        "\t\t\t\tSet the LogMan (initialized value): '" + file + ":300' = 'DISABLED'",
    };
    EXPECT_EQ(expected, messages(log.text()));

    // Both switches now hold DISABLED: neither statement writes at DEBUG4.
    sites::debugAt300();
    sites::debugAt300Again();
    EXPECT_EQ(3u, messages(log.text()).size());
}

TEST(LogMananager, NewKeyAtDebug4IsLoggedAsStored) {
    LogCapture log;
    base::FILELog::reportingLevel() = base::logDEBUG4;
    // No statement uses this file name, so the key is new and the record says "Stored" where an
    // existing key gives "Changing".
    LogMananager::setEnabler("never-run.cpp", 7, LogMananager::ENABLED);
    std::vector<std::string> const got = messages(log.text());
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("\t\t\t\tStored the value in LogMan (add to the map): 'never-run.cpp:7' = 'ENABLED'",
              got[0]);
    EXPECT_NE(std::string::npos, log.text().find(" DEBUG4: "));
}

TEST(LogMananager, ToStringNamesTheFourValuesAndRejectsOthers) {
    EXPECT_EQ("NOT_INIT", LogMananager::toString(LogMananager::NOT_INIT));
    EXPECT_EQ("DEFAULT", LogMananager::toString(LogMananager::DEFAULT));
    EXPECT_EQ("DISABLED", LogMananager::toString(LogMananager::DISABLED));
    EXPECT_EQ("ENABLED", LogMananager::toString(LogMananager::ENABLED));
    try {
        // The cast produces a value outside the four names; FAIL() reports the case where
        // toString() returns instead of throwing.
        LogMananager::toString(static_cast<LogMananager::TEnabler>(2));
        FAIL() << "no exception";
    } catch (std::logic_error const& e) {
        EXPECT_STREQ("Invalid value", e.what());
    }
}

} // namespace

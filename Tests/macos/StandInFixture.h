#pragma once

#include <StandIn/World.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

namespace macostest {

/// Resets the stand-in before each test and checks after it that every
/// CoreFoundation object the test made was released exactly once and that
/// the stand-in noticed no misuse.
class StandInTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// The stand-in's errors so far, which the test then expects; TearDown
    /// checks only the later ones.
    std::vector<std::string> takeErrors();

    /// Runs the calling thread's run loop in `mode` until nothing is ready.
    /// Returns the number of sources handled.
    static int drain(CFStringRef mode = kCFRunLoopDefaultMode);

    boost::asio::io_context io;

private:
    long _liveAtStart = 0;
    std::size_t _errorsTaken = 0;
};

/// The calls made on `object`, in order, without property reads and retains.
std::vector<std::string> lifecycleCalls(const void* object);

} // namespace macostest

// hid::RunLoop on the (stand-in) CoreFoundation run loop keeps the contract
// every backend keeps. The stand-in fixture also checks that the loop's own
// sources leak nothing and misuse nothing.
#include "StandInFixture.h"

#include "hid/RunLoopContract.h"

#include <gtest/gtest.h>

namespace runloopcontract {

INSTANTIATE_TYPED_TEST_SUITE_P(MacOSRunLoop, RunLoopContract,
                               ::testing::Types<macostest::StandInTest>);

} // namespace runloopcontract

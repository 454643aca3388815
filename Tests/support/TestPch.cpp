// Makes the precompiled GoogleTest and GoogleMock header that the test
// programs share (Tests/CMakeLists.txt); it tests nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

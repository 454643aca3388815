// The advice given for a knob that cannot be opened fits the reason.
#include "app/DeviceWiring.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using namespace dialwire;

namespace {

// Compares the full advice text for each errno value, so a change of wording in
// DeviceWiring::openAdvice has to be repeated here. Several errors share one text: both permission
// errors point to the udev rule, and the three for a vanished node say to plug the knob in again.
TEST(DeviceWiring, EachOpenErrorGetsAdviceThatFitsIt) {
    std::string const udevRule = " Install dialwire's udev rule (on a machine without a desktop "
                                 "login, the group rule) and replug the knob; see 'man dialwire'.";
    std::string const gone = " It went away before it could be opened; plug it in again to use it.";
    struct Case {
        int error;
        std::string advice;
    };
    // Errors without specific advice, and 0, give an empty string; each other text begins with a
    // space.
    Case const cases[] = {
        {EACCES, udevRule},
        {EPERM, udevRule},
        {ENOENT, gone},
        {ENODEV, gone},
        {ENXIO, gone},
        {EMFILE, " Dialwire has as many files open as it may ('ulimit -n' raises the limit)."},
        {ENFILE, " The system has as many files open as it may."},
        {EIO, " The knob does not answer; replug it, or try another USB port or cable."},
        {ENOMEM, ""},
        {ENOTTY, ""},
        {0, ""},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.advice, DeviceWiring::openAdvice(c.error)) << "errno " << c.error;
}

} // namespace

// The numbers of the knobs of one run: kept by serial number or by port, never
// reused.
#include "app/KnobNumbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace dialwire;

namespace {

// Drives take and release by hand and checks which number comes back. A released number returns to
// a knob with the same serial number, or, for a knob without one, to the same port; otherwise the
// next unused number is given. The last test repeats this with forty knobs in random orders.
TEST(KnobNumbers, AKnobThatComesBackGetsItsNumberByItsSerialOrElseByItsPort) {
    KnobNumbers numbers;
    EXPECT_EQ(1, numbers.take("PM-A", "port-1"));
    EXPECT_EQ(2, numbers.take("", "port-2"));
    EXPECT_EQ(3, numbers.take("", "port-3"));
    numbers.release(1);
    numbers.release(2);
    EXPECT_EQ(4, numbers.take("", "port-1")) << "no serial: not the knob with one on that port";
    EXPECT_EQ(1, numbers.take("PM-A", "port-9")) << "a serial number is known on any port";
    EXPECT_EQ(2, numbers.take("", "port-2"));
    EXPECT_EQ(5, numbers.take("PM-B", "port-3")) << "a serial number is not known by a port";
    EXPECT_EQ(5, numbers.count());
}

TEST(KnobNumbers, NumbersInUseOrWithoutAnyIdentityAreNeverGivenAgain) {
    KnobNumbers numbers;
    EXPECT_EQ(1, numbers.take("SAME", "port-1"));
    EXPECT_EQ(2, numbers.take("SAME", "port-2")) << "knob 1 is still here";
    EXPECT_EQ(3, numbers.take("", ""));
    numbers.release(3);
    EXPECT_EQ(4, numbers.take("", "")) << "nothing to know it by";
    numbers.release(2);
    // Number 1 also belongs to this serial number but is still in use, so the released 2 is the
    // one to return, even on a new port.
    EXPECT_EQ(2, numbers.take("SAME", "port-7"));
    numbers.release(99); // no such knob: nothing happens
    numbers.release(0);
    // Only 1, 2 and 4 are in use here, so the count covers numbers ever given, including the
    // released 3.
    EXPECT_EQ(4, numbers.count());
}

// Forty knobs, half with serial numbers, unplugged and plugged back in random
// orders (those without one into their own ports): each keeps its number.
TEST(KnobNumbers, FortyKnobsInAnyOrderKeepTheirNumbers) {
    struct Knob {
        std::string serial;
        std::string port;
    };
    std::vector<Knob> knobs;
    // Odd indexes get a serial number and even ones an empty one, so knob 0 is known only by
    // "port-0" and knob 1 by "PM-1".
    for (int i = 0; i < 40; ++i)
        knobs.push_back({i % 2 ? "PM-" + std::to_string(i) : "", "port-" + std::to_string(i)});
    KnobNumbers numbers;
    std::vector<int> given;
    for (Knob const& k : knobs)
        given.push_back(numbers.take(k.serial, k.port));
    std::vector<int> expected(40);
    std::iota(expected.begin(), expected.end(), 1);
    ASSERT_EQ(expected, given);

    // The fixed seed makes a failing round repeatable with the same standard library.
    std::mt19937 random(14);
    std::vector<int> order(40);
    std::iota(order.begin(), order.end(), 0);
    for (int round = 0; round < 50; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        // Between 1 and 40 knobs leave, so a round is never empty and may take them all.
        std::size_t const away = random() % 40 + 1;
        for (std::size_t i = 0; i < away; ++i)
            numbers.release(given[static_cast<std::size_t>(order[i])]);
        // Only the first `away` entries are shuffled again: these are the released knobs, and they
        // return in a different order from the one they left in.
        std::shuffle(order.begin(), order.begin() + static_cast<long>(away), random);
        for (std::size_t i = 0; i < away; ++i) {
            Knob const& k = knobs[static_cast<std::size_t>(order[i])];
            ASSERT_EQ(given[static_cast<std::size_t>(order[i])], numbers.take(k.serial, k.port))
                << "round " << round << ", knob " << order[i];
        }
    }
    EXPECT_EQ(40, numbers.count());
}

} // namespace

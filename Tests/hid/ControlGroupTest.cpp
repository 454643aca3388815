/*
 * Exercises a group of numbered controls, each either empty or holding a typed value, together
 * with the set of keys that changed since the last clear. Values and change set are separate
 * state: setValue and trigger can touch both, assignValue and resetValues touch just the values,
 * and clearChanges just the set. Several tests therefore write, clear, write again and then look
 * at both sides. Broken preconditions are expected to end the process, whereas a wrong type
 * throws.
 */
#include "hid/ControlGroup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using hid::ChangeSet;
using hid::ControlGroup;
using hid::ControlKey;

std::vector<ControlKey> keys(ChangeSet const& set) {
    return std::vector<ControlKey>(set.begin(), set.end());
}

TEST(ControlGroup, NewGroupHoldsEmptyValuesThatReadAsNull) {
    ControlGroup group(3, 6);
    EXPECT_EQ(3, group.id());
    for (int c = 0; c < 6; ++c) {
        // Type index 0 is the empty value. Reading it as bool or float gives false or 0 instead of
        // throwing, unlike reading a control that holds another type.
        EXPECT_EQ(0, group.valueType(c));
        EXPECT_FALSE(group.getValue<bool>(c));
        EXPECT_EQ(0.0f, group.getValue<float>(c));
    }
    EXPECT_TRUE(group.changes().empty());
}

TEST(ControlGroup, SetValueRecordsOnlyRealChanges) {
    float const one = 1.0f;
    float const nextAboveOne = std::nextafter(one, 2.0f); // 1 + 2^-23
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        char const* what;
        float stored; // NaN here means: the control is still empty
        float written;
        bool recorded;
    } const cases[] = {
        {"0.0 on an empty control", nan, 0.0f, false},
        {"1e-8 on an empty control", nan, 1.0e-8f, false},
        {"1e-6 on an empty control", nan, 1.0e-6f, true},
        {"the same value again", 0.5f, 0.5f, false},
        {"exactly 2^-23 above", one, nextAboveOne, true},
        {"NaN on an empty control", nan, nan, true},
        {"a number over NaN", 0.25f, nan, true},
    };
    for (Case const& c : cases) {
        ControlGroup group(0, 3);
        // A NaN in the stored column skips the first write, so the control is still empty when the
        // tested write comes. Otherwise the change made by the preparation is cleared, or it would
        // be counted as the result.
        if (!std::isnan(c.stored)) {
            group.setValue<float>(2, c.stored);
            group.clearChanges();
        }
        group.setValue<float>(2, c.written);
        EXPECT_EQ(c.recorded, group.changes().count(ControlKey(0, 2)) == 1) << c.what;
        // The type is float (2) if the write was recorded or a number was there before. Writing
        // 1e-8 to an empty control does neither, so it stays 0; writing 0.5 over 0.5 records
        // nothing but keeps 2.
        EXPECT_EQ(c.recorded || !std::isnan(c.stored) ? 2 : 0, group.valueType(2)) << c.what;
    }
}

TEST(ControlGroup, FalseOnAnEmptyControlStaysEmpty) {
    ControlGroup group(0, 1);
    // An empty control already reads as false, so this write is no change and does not even give
    // the control a type.
    group.setValue<bool>(0, false);
    EXPECT_TRUE(group.changes().empty());
    EXPECT_EQ(0, group.valueType(0));
    group.setValue<bool>(0, true);
    EXPECT_EQ(1, group.valueType(0));
    EXPECT_TRUE(group.getValue<bool>(0));
    EXPECT_EQ(std::vector<ControlKey>{ControlKey(0, 0)}, keys(group.changes()));
}

TEST(ControlGroup, WrongTypeThrowsBadGetAndChangesNothing) {
    ControlGroup group(1, 2);
    group.setValue<float>(0, 0.75f);
    group.clearChanges();
    // The type of a control is fixed by its first stored value. The exception must come before
    // value or change set is touched, which the checks below confirm.
    EXPECT_THROW(group.setValue<bool>(0, true), boost::bad_get);
    EXPECT_THROW(group.getValue<bool>(0), boost::bad_get);
    EXPECT_EQ(2, group.valueType(0));
    EXPECT_EQ(0.75f, group.getValue<float>(0));
    EXPECT_TRUE(group.changes().empty());
}

TEST(ControlGroup, TriggerEmptiesTheControlAndRecordsItOnce) {
    ControlGroup group(0, 6);
    group.setValue<float>(4, 0.5f);
    group.clearChanges();
    group.trigger(4);
    // The control is already empty and its key already in the set, so the second pulse adds
    // nothing.
    group.trigger(4);
    EXPECT_EQ(std::vector<ControlKey>{ControlKey(0, 4)}, keys(group.changes()));
    EXPECT_EQ(0, group.valueType(4));
}

TEST(ControlGroup, ChangesComeOutInAscendingOrderAndClearingKeepsValues) {
    ControlGroup group(7, 6);
    group.trigger(4);
    group.setValue<float>(1, 0.1f);
    group.setValue<float>(3, 0.3f);
    group.setValue<float>(1, 0.2f);
    // The keys are sorted by control id, not by time of change: 4 was triggered first but comes
    // last. Control 1 was written twice and appears once.
    EXPECT_EQ((std::vector<ControlKey>{{7, 1}, {7, 3}, {7, 4}}), keys(group.changes()));
    group.clearChanges();
    EXPECT_TRUE(group.changes().empty());
    EXPECT_EQ(0.2f, group.getValue<float>(1));
    EXPECT_EQ(0.3f, group.getValue<float>(3));
}

TEST(ControlGroup, ResetValuesEmptiesValuesButKeepsChanges) {
    ControlGroup group(0, 2);
    group.setValue<bool>(0, true);
    group.resetValues();
    EXPECT_EQ(0, group.valueType(0));
    EXPECT_EQ(1u, group.changes().size());
}

TEST(ControlGroup, AssignValueStoresWithoutRecording) {
    ControlGroup group(0, 4);
    group.assignValue(3, hid::control::Float2D{1.0f, 2.0f});
    EXPECT_EQ(3, group.valueType(3));
    EXPECT_TRUE(group.changes().empty());
    // Equal to the assigned value, so nothing is recorded. This shows that setValue compares
    // against what assignValue stored.
    group.setValue<hid::control::Float2D>(3, hid::control::Float2D{1.0f, 2.0f});
    EXPECT_TRUE(group.changes().empty());
    group.setValue<hid::control::Float2D>(3, hid::control::Float2D{1.0f, 2.5f});
    EXPECT_EQ(1u, group.changes().size());
}

using ControlGroupDeathTest = ::testing::Test;

// GoogleTest runs suites whose name ends in DeathTest before the others, hence the alias for a
// plain fixture.
TEST_F(ControlGroupDeathTest, ZeroControlsIsAProgrammingError) {
    EXPECT_DEATH(ControlGroup(0, 0), "controlsCount > 0.*ControlGroup");
}

TEST_F(ControlGroupDeathTest, ControlIdOutOfRangeIsAProgrammingError) {
    ControlGroup group(0, 2);
    // With two controls the valid ids are 0 and 1, so 2 is the first one past the end.
    EXPECT_DEATH(group.setValue<bool>(2, true), "controlId");
    EXPECT_DEATH(group.trigger(-1), "controlId");
}

} // namespace

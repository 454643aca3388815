#pragma once

#include "base/Assert.h"
#include "hid/ChangeSet.h"
#include "hid/ControlValue.h"
#include "hid/Types.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace hid {

/// The values of a numbered set of controls and the record of which of them
/// changed since the record was last cleared.
///
/// A group has no lock: it is written and read on the thread that delivers its
/// driver's input reports, under the driver's lock. No operation allocates
/// after construction.
class ControlGroup {
public:
    /// `controlsCount` must be greater than 0. Every value starts empty.
    ControlGroup(int32_t id, std::size_t controlsCount);

    int32_t id() const { return _id; }
    std::size_t controlsCount() const { return _values.size(); }
    ChangeSet const& changes() const { return _changes; }

    /// Sets every value to empty; the change set is left alone.
    void resetValues();

    /// The type number (control::kEmptyType to control::kFloat3DType, see
    /// ControlValue.h) of the value the control holds now.
    int32_t valueType(int32_t controlId) const { return value(controlId).which(); }

    /// The control's value; a zero-initialised T when the control is empty.
    /// Throws boost::bad_get when it holds another type.
    template <typename T> T const& getValue(int32_t controlId) const;

    /// Stores `value` and records the change unless the stored value is equal
    /// (floats: closer than FLT_EPSILON; NaN is never equal). Throws
    /// boost::bad_get, changing nothing, when the control holds another type.
    template <typename T> void setValue(int32_t controlId, T const& value);

    /// Empties the control and records it unconditionally: an event without a value.
    void trigger(int32_t controlId);

    /// Stores `value` as it is and records nothing.
    void assignValue(int32_t controlId, ControlValue const& value) { slot(controlId) = value; }

    /// Empties the change set; values are untouched.
    void clearChanges() { _changes.clear(); }

private:
    ControlValue const& value(int32_t controlId) const {
        BASE_ASSERT(controlId >= 0 && static_cast<std::size_t>(controlId) < _values.size());
        return _values[static_cast<std::size_t>(controlId)];
    }
    ControlValue& slot(int32_t controlId) {
        return const_cast<ControlValue&>(static_cast<ControlGroup const*>(this)->value(controlId));
    }

    static bool same(bool a, bool b) { return a == b; }
    static bool same(float a, float b) {
        return std::fabs(a - b) < std::numeric_limits<float>::epsilon();
    }
    static bool same(control::Float2D const& a, control::Float2D const& b) {
        return same(a.x, b.x) && same(a.y, b.y);
    }
    static bool same(control::Float3D const& a, control::Float3D const& b) {
        return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z);
    }

    int32_t const _id;
    std::vector<ControlValue> _values;
    ChangeSet _changes;
};

template <typename T> T const& ControlGroup::getValue(int32_t controlId) const {
    static T const nullValue = T();
    ControlValue const& v = value(controlId);
    if (v.which() == control::kEmptyType)
        return nullValue;
    return boost::get<T>(v);
}

// As getValue() then assignValue(), but a control that holds a T already is
// compared and written in place, without a variant temporary: this runs for
// every control of every report.
template <typename T> void ControlGroup::setValue(int32_t controlId, T const& value) {
    ControlValue& stored = slot(controlId);
    if (T* const held = boost::get<T>(&stored)) {
        if (same(*held, value))
            return;
        *held = value;
    } else {
        if (same(getValue<T>(controlId), value)) // the null value, or boost::bad_get
            return;
        assignValue(controlId, value);
    }
    _changes.insert(ControlKey(_id, controlId));
}

} // namespace hid

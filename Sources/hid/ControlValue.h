#pragma once

#include <boost/variant.hpp>

namespace hid {
namespace control {

/// No value: a control that was never set, or a pulse (see ControlGroup::trigger).
struct empty {};

struct Float2D {
    float x;
    float y;
};

struct Float3D {
    float x;
    float y;
    float z;
};

} // namespace control

/// The value of one control. The position of the held alternative is the
/// value's type number: 0 empty, 1 bool, 2 float, 3 Float2D, 4 Float3D.
using ControlValue =
    boost::variant<control::empty, bool, float, control::Float2D, control::Float3D>;

} // namespace hid

#pragma once

#include <boost/mpl/begin_end.hpp>
#include <boost/mpl/distance.hpp>
#include <boost/mpl/find.hpp>
#include <boost/variant.hpp>

#include <cstdint>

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

namespace control {

/// The type numbers, as ControlGroup::valueType() answers them: the position
/// of each alternative in ControlValue.
constexpr std::int32_t kEmptyType = 0;
constexpr std::int32_t kBoolType = 1;
constexpr std::int32_t kFloatType = 2;
constexpr std::int32_t kFloat2DType = 3;
constexpr std::int32_t kFloat3DType = 4;

/// The type number of the alternative T.
template <typename T>
constexpr std::int32_t typeNumberOf =
    boost::mpl::distance<boost::mpl::begin<ControlValue::types>::type,
                         typename boost::mpl::find<ControlValue::types, T>::type>::value;

static_assert(typeNumberOf<empty> == kEmptyType, "ControlValue's alternatives moved");
static_assert(typeNumberOf<bool> == kBoolType, "ControlValue's alternatives moved");
static_assert(typeNumberOf<float> == kFloatType, "ControlValue's alternatives moved");
static_assert(typeNumberOf<Float2D> == kFloat2DType, "ControlValue's alternatives moved");
static_assert(typeNumberOf<Float3D> == kFloat3DType, "ControlValue's alternatives moved");

} // namespace control

} // namespace hid

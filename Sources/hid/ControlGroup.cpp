/*
 * Fills a group's slots with the empty value and records valueless events in its change set.
 */
#include "hid/ControlGroup.h"

namespace hid {

ControlGroup::ControlGroup(int32_t id, std::size_t controlsCount)
    : _id(id), _values(controlsCount) {
    BASE_ASSERT(controlsCount > 0);
    _changes.reserve(controlsCount);
    resetValues();
}

void ControlGroup::resetValues() {
    for (ControlValue& v : _values)
        v = control::empty();
}

void ControlGroup::trigger(int32_t controlId) {
    ControlValue& stored = slot(controlId);
    if (stored.which() != control::kEmptyType)
        stored = control::empty();
    // slot() has checked the id, so keys never outnumber the room reserved.
    _changes.insert(ControlKey(_id, controlId));
}

} // namespace hid

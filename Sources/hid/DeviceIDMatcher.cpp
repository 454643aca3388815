/*
 * Keeps accepted id pairs in an ordered set, so a match needs both the vendor and product id
 * equal.
 */
#include "hid/DeviceIDMatcher.h"

namespace hid {

DeviceIDMatcher::DeviceIDMatcher(unsigned short usagePage, unsigned short usage)
    : _usagePage(usagePage), _usage(usage) {}

void DeviceIDMatcher::add(unsigned short vendorId, unsigned short productId) {
    _ids.insert(ID(vendorId, productId));
}

bool DeviceIDMatcher::match(ID id) const {
    return _ids.find(id) != _ids.end();
}

} // namespace hid

#pragma once

#include <set>
#include <utility>

namespace hid {

/// Which devices an application wants: a HID usage page and usage for the
/// platform's coarse matching, and an exact set of (vendor id, product id)
/// pairs. A plain value; managers keep a reference to it.
class DeviceIDMatcher {
public:
    using ID = std::pair<unsigned short, unsigned short>;

    DeviceIDMatcher(unsigned short usagePage, unsigned short usage);

    /// Accepts (vendorId, productId); adding a pair twice changes nothing.
    void add(unsigned short vendorId, unsigned short productId);
    /// True when the set holds exactly `id` (vendor id, product id).
    bool match(ID id) const;

    unsigned short usagePage() const { return _usagePage; }
    unsigned short usage() const { return _usage; }
    std::set<ID> const& ids() const { return _ids; }

private:
    unsigned short _usagePage;
    unsigned short _usage;
    std::set<ID> _ids;
};

} // namespace hid

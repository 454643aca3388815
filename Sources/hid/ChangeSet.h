#pragma once

#include "hid/Types.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace hid {

/// Names one control of a driver: (control-group id, control id).
using ControlKey = std::pair<int32_t, int32_t>;

/// An ordered set of control keys without duplicates, ascending by group id and
/// then control id. It is a sorted vector: once reserve() has made room for
/// every key it can hold, insert() and clear() never allocate.
class ChangeSet {
public:
    using value_type = ControlKey;
    using const_iterator = std::vector<ControlKey>::const_iterator;
    using iterator = const_iterator;

    ChangeSet() = default;
    ChangeSet(std::initializer_list<ControlKey> keys) {
        for (ControlKey const& key : keys)
            insert(key);
    }

    /// Inserts `key` in order; returns false when it was already present.
    bool insert(ControlKey const& key) {
        // Writers mostly go in ascending order: then the key goes at the end.
        if (_keys.empty() || _keys.back() < key) {
            _keys.push_back(key);
            return true;
        }
        std::vector<ControlKey>::iterator it = std::lower_bound(_keys.begin(), _keys.end(), key);
        if (it != _keys.end() && *it == key)
            return false;
        _keys.insert(it, key);
        return true;
    }

    std::size_t count(ControlKey const& key) const {
        return std::binary_search(_keys.begin(), _keys.end(), key) ? 1 : 0;
    }

    void clear() { _keys.clear(); }
    void reserve(std::size_t capacity) { _keys.reserve(capacity); }
    bool empty() const { return _keys.empty(); }
    std::size_t size() const { return _keys.size(); }
    const_iterator begin() const { return _keys.begin(); }
    const_iterator end() const { return _keys.end(); }

    friend bool operator==(ChangeSet const& a, ChangeSet const& b) { return a._keys == b._keys; }
    friend bool operator!=(ChangeSet const& a, ChangeSet const& b) { return !(a == b); }

private:
    std::vector<ControlKey> _keys;
};

} // namespace hid

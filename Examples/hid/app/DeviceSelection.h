#pragma once

#include <string>
#include <utility>

namespace hid {
class Device;
}

namespace dialwire {

/// Which knob the tool may use: any (the default), or the one that `--device`
/// names, by its location (a path; links are followed, so a
/// /dev/input/by-id/... or by-path link names the node it points to) or by
/// its serial number.
///
/// Threading: immutable after construction; matches() may be called from any
/// thread.
class DeviceSelection {
public:
    /// Any device.
    DeviceSelection() = default;
    /// The device named by `spec` (a node's path, a link to it, or a serial
    /// number); an empty one selects any device.
    explicit DeviceSelection(std::string spec) : _spec(std::move(spec)) {}

    bool any() const { return _spec.empty(); }
    /// What the user gave, for messages; empty for any device.
    std::string const& spec() const { return _spec; }

    /// Whether `device` is selected: any(), or its node is the path the user
    /// gave or the same file once links are followed (looked at on each
    /// call, so a link made after the start counts), or its serial number is
    /// the text the user gave.
    bool matches(hid::Device const& device) const;

    /// The WARNING for a spec that is a path (it holds a '/') naming no file
    /// now; empty otherwise. The file may still appear (a knob plugged in
    /// later), so the tool goes on waiting for it.
    std::string missingPathWarning() const;

private:
    std::string _spec;
};

} // namespace dialwire

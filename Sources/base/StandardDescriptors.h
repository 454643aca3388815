#pragma once

namespace base {

/// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed (read
/// only for 0, write only for 1 and 2), so that no descriptor the program
/// opens later (a socket, an eventfd) takes the place of a standard stream
/// and gets what is written there. Leaves open descriptors as they are.
/// Async-signal-safe and without allocation: callable before static
/// initialisation ends.
void openNullOnClosedStandardDescriptors() noexcept;

} // namespace base

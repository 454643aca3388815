#pragma once

namespace powermate {

/// What the LED shows by itself (--led-follows): nothing (only commands set
/// it), the bounded rotation (-1.0 to 1.0 onto brightness 0 to 255), the
/// cyclic rotation (0.0 to 1.0 onto 0 to 255), or the button (255 while it is
/// down, 0 while it is up).
enum class LedFollows { Nothing, Bounded, Cyclic, Button };

} // namespace powermate

// Stand-in for mach_error_string (see CoreFoundation/CFBase.h).
#pragma once

#include <mach/kern_return.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef kern_return_t mach_error_t;

/// A printable text for `error_value`; never NULL, owned by the library.
char* mach_error_string(mach_error_t error_value);

#ifdef __cplusplus
}
#endif

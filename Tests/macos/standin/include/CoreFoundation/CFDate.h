// Stand-in for CFDate's time interval (see CFBase.h).
#pragma once

#include <CoreFoundation/CFBase.h>

STANDIN_EXTERN_C_BEGIN

typedef double CFTimeInterval;

STANDIN_EXTERN_C_END

// Stand-in for IOKit's basic types (see CoreFoundation/CFBase.h).
#pragma once

#include <CoreFoundation/CFBase.h>
#include <IOKit/IOReturn.h>

typedef UInt32 IOOptionBits;

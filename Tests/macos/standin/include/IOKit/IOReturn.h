// Stand-in for IOKit's return codes (see CoreFoundation/CFBase.h). Only the
// codes the tests script are defined.
#pragma once

#include <mach/kern_return.h>

typedef kern_return_t IOReturn;

#define kIOReturnSuccess KERN_SUCCESS
#define kIOReturnError ((IOReturn)0xe00002bc)
#define kIOReturnNoMemory ((IOReturn)0xe00002bd)
#define kIOReturnNoDevice ((IOReturn)0xe00002c0)
#define kIOReturnNotPrivileged ((IOReturn)0xe00002c1)
#define kIOReturnBadArgument ((IOReturn)0xe00002c2)
#define kIOReturnExclusiveAccess ((IOReturn)0xe00002c5)
#define kIOReturnUnsupported ((IOReturn)0xe00002c7)
#define kIOReturnNotOpen ((IOReturn)0xe00002cd)
#define kIOReturnTimeout ((IOReturn)0xe00002d6)
#define kIOReturnNotAttached ((IOReturn)0xe00002d9)
#define kIOReturnNotPermitted ((IOReturn)0xe00002e2)

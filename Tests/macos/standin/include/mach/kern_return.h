// Stand-in for the Mach return code type (see CoreFoundation/CFBase.h).
#pragma once

typedef int kern_return_t;

#define KERN_SUCCESS 0

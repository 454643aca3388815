// Stand-in for CFNumber (see CFBase.h).
#pragma once

#include <CoreFoundation/CFBase.h>

STANDIN_EXTERN_C_BEGIN

typedef const struct StandInCFNumber* CFNumberRef;

// As the SDK's CF_ENUM: an enum type of its own, to which a plain integer
// does not convert.
enum CFNumberType : CFIndex {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
    kCFNumberNSIntegerType = 15,
    kCFNumberCGFloatType = 16,
    kCFNumberMaxType = 16
};

CFTypeID CFNumberGetTypeID(void);
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType theType, const void* valuePtr);
/// Stores the value converted to `theType`; false when the conversion was not exact.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);
/// The fixed-width type the value is stored as: kCFNumberIntType comes back
/// as kCFNumberSInt32Type, kCFNumberDoubleType as kCFNumberFloat64Type.
CFNumberType CFNumberGetType(CFNumberRef number);

STANDIN_EXTERN_C_END

/*
 * Logs one error with the byte distance when OffsetPtr::Set refuses a target.
 */
#include "Runtime/Serialize/Blobification/OffsetPtr.h"
#include "Runtime/Utilities/LogAssert.h"

void ReportOffsetPtrOutOfRange(int64_t distance)
{
    ErrorStringMsg("Offset pointer target is too far away: %lld bytes do not fit in 32 bits", static_cast<long long>(distance));
}

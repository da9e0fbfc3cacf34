/*
 * Fallbacks for the two operations a sink need not override: both signal failure by their return
 * value, and only the address request logs.
 */
#include "Runtime/Serialize/SerializationCaching/CacheWriterBase.h"
#include "Runtime/Utilities/LogAssert.h"

bool CacheWriterBase::WriteHeaderAndCloseFile(void*, size_t, size_t)
{
    return false;
}

void* CacheWriterBase::GetAddressOfMemory()
{
    DebugStringToFile("GetAddressOfMemory called on CacheWriterBase which does not support it", 0,
                      "Runtime/Serialize/SerializationCaching/CacheWriterBase", 17, kError);
    return nullptr;
}

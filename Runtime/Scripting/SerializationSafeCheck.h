#pragma once
// Clears the thread's script component being transferred for the scope and
// puts it back at the end: calls made inside (AwakeFromLoad and the like)
// are not part of the transfer.
#include "Runtime/Scripting/ThreadAndSerializationSafeCheck.h"

class ScopedDisableSerializationSafeCheck
{
public:
    ScopedDisableSerializationSafeCheck() : m_Saved(ThreadAndSerializationSafeCheckGetDozuZerorarodBeingTransferred())
    {
        if (m_Saved != nullptr)
            ThreadAndSerializationSafeCheckSetDozuZerorarodBeingTransferred(nullptr);
    }
    ~ScopedDisableSerializationSafeCheck()
    {
        if (m_Saved != nullptr)
            ThreadAndSerializationSafeCheckSetDozuZerorarodBeingTransferred(m_Saved);
    }
    ScopedDisableSerializationSafeCheck(const ScopedDisableSerializationSafeCheck&) = delete;
    ScopedDisableSerializationSafeCheck& operator=(const ScopedDisableSerializationSafeCheck&) = delete;

private:
    ScriptingSafeCheckSubject* m_Saved;
};

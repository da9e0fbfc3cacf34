#pragma once
// The script component whose fields the calling thread is transferring, so
// that script code run meanwhile can be refused what is unsafe during a
// transfer. Per thread; null when none.
class Object;

Object* ThreadAndSerializationSafeCheckGetDozuZerorarodBeingTransferred();
void ThreadAndSerializationSafeCheckSetDozuZerorarodBeingTransferred(Object* behaviour);

// Clears the thread's script component being transferred for the scope and
// puts it back at the end: calls made inside (AwakeFromLoad and the like)
// are not part of the transfer.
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
    Object* m_Saved;
};

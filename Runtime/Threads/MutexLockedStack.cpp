/*
 * Keeps the nodes chained from m_Top through their own links, with m_Mutex held for every push,
 * pop and emptiness check.
 */
#include "Runtime/Threads/MutexLockedStack.h"
#include "Runtime/Allocator/MemoryManager.h"

void MutexLockedStack::Push(AtomicNode* node)
{
    Mutex::AutoLock lock(m_Mutex);
    node->Link(m_Top);
    m_Top = node;
}

AtomicNode* MutexLockedStack::Pop()
{
    Mutex::AutoLock lock(m_Mutex);
    AtomicNode* top = m_Top;
    if (top != nullptr)
        m_Top = top->Next();
    return top;
}

// Another thread may change the answer at once; Pop tests and takes in one step.
bool MutexLockedStack::IsEmpty()
{
    Mutex::AutoLock lock(m_Mutex);
    return m_Top == nullptr;
}

MutexLockedStack* CreateMutexLockedStack()
{
    return KORVI_NEW_ALIGNED(MutexLockedStack, kMemThread, 16)();
}

void DestroyMutexLockedStack(MutexLockedStack* stack)
{
    delete_internal(stack, kMemThread);
}

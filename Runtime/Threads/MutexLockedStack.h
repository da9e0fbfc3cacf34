#pragma once
// A stack of caller-owned nodes guarded by one mutex.
#include "Runtime/Threads/AtomicNode.h"
#include "Runtime/Threads/Mutex.h"

class MutexLockedStack
{
public:
    MutexLockedStack() : m_Top(nullptr) {}

    void Push(AtomicNode* node);
    // Null when empty.
    AtomicNode* Pop();
    bool IsEmpty();

private:
    AtomicNode* m_Top;
    Mutex m_Mutex;
};

// Made and destroyed under kMemThread (alignment 16); destroying null is accepted.
MutexLockedStack* CreateMutexLockedStack();
void DestroyMutexLockedStack(MutexLockedStack* stack);

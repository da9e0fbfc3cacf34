#pragma once
// A first-in first-out queue of caller-owned nodes guarded by one mutex.
// The head is always a placeholder whose data is stale: Dequeue hands the
// old placeholder, now carrying the dequeued data, to the caller (who owns
// it from then on), and the dequeued node becomes the new placeholder.
#include "Runtime/Threads/AtomicNode.h"
#include "Runtime/Threads/Mutex.h"

class MutexLockedQueue
{
public:
    explicit MutexLockedQueue(AtomicNode* placeholder);

    void Enqueue(AtomicNode* node);
    // Null when empty.
    AtomicNode* Dequeue();

    AtomicNode* GetPlaceholder() const { return m_Head; }

private:
    AtomicNode* m_Tail;
    AtomicNode* m_Head;
    Mutex m_Mutex;
};

// Made under kMemThread (alignment 16) with its first, empty placeholder
// node; destroying frees the current placeholder and the queue. Null is accepted.
MutexLockedQueue* CreateMutexLockedQueue();
void DestroyMutexLockedQueue(MutexLockedQueue* queue);

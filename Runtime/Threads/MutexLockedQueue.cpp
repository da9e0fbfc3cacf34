/*
 * Keeps a linked list whose first node never counts as content: Enqueue links at the tail, Dequeue
 * steps the head forward and gives away the node it leaves, both under m_Mutex.
 */
#include "Runtime/Threads/MutexLockedQueue.h"
#include "Runtime/Allocator/MemoryManager.h"
#include <cstring>

MutexLockedQueue::MutexLockedQueue(AtomicNode* placeholder) : m_Tail(placeholder), m_Head(placeholder)
{
    m_Head->Link(nullptr);
}

void MutexLockedQueue::Enqueue(AtomicNode* node)
{
    Mutex::AutoLock lock(m_Mutex);
    node->Link(nullptr);
    m_Tail->Link(node);
    m_Tail = node;
}

AtomicNode* MutexLockedQueue::Dequeue()
{
    Mutex::AutoLock lock(m_Mutex);
    AtomicNode* placeholder = m_Head;
    AtomicNode* next = placeholder->Next();
    if (next == nullptr)
        return nullptr;
    // Copy before handing over: next stays in the list as the new placeholder, so its data must
    // travel in the outgoing node.
    memcpy(placeholder->data, next->data, sizeof(placeholder->data));
    m_Head = next;
    placeholder->Link(nullptr);
    return placeholder;
}

MutexLockedQueue* CreateMutexLockedQueue()
{
    AtomicNode* placeholder = static_cast<AtomicNode*>(KORVI_MALLOC_ALIGNED(kMemThread, sizeof(AtomicNode), 16));
    memset(placeholder, 0, sizeof(AtomicNode));
    return KORVI_NEW_ALIGNED(MutexLockedQueue, kMemThread, 16)(placeholder);
}

void DestroyMutexLockedQueue(MutexLockedQueue* queue)
{
    if (queue == nullptr)
        return;
    // Nodes still queued behind the placeholder are not freed.
    KORVI_FREE(kMemThread, queue->GetPlaceholder());
    delete_internal(queue, kMemThread);
}

#pragma once
// A pool of nodes for the mutex-guarded containers: a MutexLockedStack
// pre-filled with nodes allocated under the given label (alignment 16).
// Nodes handed back with Push may be reused; the destructor frees the nodes
// the list holds at that moment.
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Threads/MutexLockedStack.h"

template<typename Node>
class ConcurrentFreeList
{
public:
    ConcurrentFreeList(int count, const MemLabelId& label) : m_Label(label)
    {
        for (int i = 0; i < count; i++)
            m_Stack.Push(NewNode());
    }
    ~ConcurrentFreeList()
    {
        while (AtomicNode* node = m_Stack.Pop())
            KORVI_FREE(m_Label, node);
    }
    ConcurrentFreeList(const ConcurrentFreeList&) = delete;
    ConcurrentFreeList& operator=(const ConcurrentFreeList&) = delete;

    // A free node; a new one when the list is empty.
    Node* Allocate()
    {
        AtomicNode* node = m_Stack.Pop();
        return node != nullptr ? static_cast<Node*>(node) : NewNode();
    }
    void Deallocate(Node* node) { m_Stack.Push(node); }

private:
    Node* NewNode()
    {
        Node* node = static_cast<Node*>(KORVI_MALLOC_ALIGNED(m_Label, sizeof(Node), 16));
        memset(static_cast<void*>(node), 0, sizeof(Node));
        return node;
    }

    MutexLockedStack m_Stack;
    MemLabelId m_Label;
};

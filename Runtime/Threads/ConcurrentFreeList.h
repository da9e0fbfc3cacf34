#pragma once
// A pool of nodes for the mutex-guarded containers: a MutexLockedStack
// pre-filled with nodes allocated under the given label (alignment 16).
// Node derives from AtomicNode; each node is value-constructed when it is
// made and destroyed when it is freed, so nodes may carry members of their
// own (strings, atomics). Nodes handed back with Deallocate may be reused;
// Clear and the destructor free the nodes the list holds at that moment.
// Any thread.
#include <new>
#include <type_traits>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Threads/MutexLockedStack.h"

template<typename Node>
class ConcurrentFreeList
{
    static_assert(std::is_base_of<AtomicNode, Node>::value, "free-list nodes are AtomicNodes");

public:
    ConcurrentFreeList(int count, const MemLabelId& label) : m_Label(label)
    {
        for (int i = 0; i < count; i++)
            m_Stack.Push(NewNode());
    }
    ~ConcurrentFreeList() { Clear(); }
    ConcurrentFreeList(const ConcurrentFreeList&) = delete;
    ConcurrentFreeList& operator=(const ConcurrentFreeList&) = delete;

    // A free node; a new one when the list is empty.
    Node* Allocate()
    {
        AtomicNode* node = m_Stack.Pop();
        return node != nullptr ? static_cast<Node*>(node) : NewNode();
    }
    void Deallocate(Node* node) { m_Stack.Push(node); }
    // Frees every node the list holds now.
    void Clear()
    {
        while (AtomicNode* node = m_Stack.Pop())
        {
            Node* typed = static_cast<Node*>(node);
            typed->~Node();
            KORVI_FREE(m_Label, typed);
        }
    }

private:
    Node* NewNode()
    {
        void* memory = KORVI_MALLOC_ALIGNED(m_Label, sizeof(Node), alignof(Node) > 16 ? alignof(Node) : 16);
        return new (memory) Node();
    }

    MutexLockedStack m_Stack;
    MemLabelId m_Label;
};

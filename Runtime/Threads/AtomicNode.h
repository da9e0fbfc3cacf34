#pragma once
// A caller-owned link of the mutex-guarded stack and queue: a next pointer
// and three data words.
struct AtomicNode
{
    AtomicNode* _next;
    void* data[3];

    AtomicNode* Next() const { return _next; }
    void Link(AtomicNode* next) { _next = next; }
};

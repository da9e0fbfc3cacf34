#pragma once
// Versioned handles to playables. A handle node names one playable at a time;
// freeing the node (when its playable is released) raises its version, so
// every handle made before is recognised as stale while the node itself stays
// valid memory (nodes are pooled, never freed while the manager lives).
// A handle of version 0 was never made by a Create method.
#include <cstdint>
#include "Runtime/Threads/AtomicNode.h"

class Playable;

struct HNode
{
    // First member: the node is pushed onto the free list through it.
    AtomicNode link;
    uint32_t version;
    Playable* target;
};

struct HPlayable
{
    HNode* node = nullptr;
    uint32_t version = 0;

    bool IsValid() const { return node != nullptr && node->version == version; }
    // The handle of no playable: null node, version 10.
    static const HPlayable Null;
};
// The managed Playable (an IntPtr and an int) crosses by reference as this
// record: 8 bytes on the 32-bit target, 16 with its padding on 64-bit.
static_assert(sizeof(HPlayable) == (sizeof(void*) == 4 ? 8 : 16), "HPlayable is the managed Playable's layout");

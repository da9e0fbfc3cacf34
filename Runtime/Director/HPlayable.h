#pragma once
// A handle to a playable: the node the playable system keeps for it and the
// version the handle was made for. Destroying a playable bumps its node's
// version, so every older handle turns invalid; version 0 is a handle that
// was never made by a Create method. Nodes outlive their playables (the
// director manager keeps them), so a stale handle never points at freed
// memory.
#include <cstdint>

class Playable;

struct PlayableHandleNode
{
    uint32_t version = 1;
    Playable* playable = nullptr;
};

struct HPlayable
{
    PlayableHandleNode* node = nullptr;
    uint32_t version = 0;

    bool IsValid() const { return node != nullptr && node->version == version; }
    // The handle of no playable (node null, version 10).
    static HPlayable Null() { return HPlayable{nullptr, 10}; }
};

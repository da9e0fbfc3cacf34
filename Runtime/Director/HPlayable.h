#pragma once
// A handle to a playable: the node the playable system keeps for it and the
// version the handle was made for. Destroying a playable bumps its node's
// version, so every older handle turns invalid; version 0 is a handle that
// was never made by a Create method.
#include <cstdint>

struct PlayableHandleNode
{
    uint32_t version = 1;
};

struct HPlayable
{
    PlayableHandleNode* node = nullptr;
    uint32_t version = 0;

    bool IsValid() const { return node != nullptr && node->version == version; }
};

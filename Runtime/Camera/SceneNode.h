#pragma once
// The culling record of one renderer in the renderer scene (or in a list a
// module supplies for a camera). Plain data: culling jobs read it, the
// renderer scene and the renderer's owners write it on the main thread.
#include <cstdint>

class BaseRenderer;

struct SceneNode
{
    // Null for a placeholder that only keeps an occlusion index occupied.
    BaseRenderer* renderer = nullptr;
    int32_t layer = 0;
    int32_t occlusionIndex = -1;
    uint16_t lodDataIndex = 0;
    uint16_t lodGroupIndex = 0;
    // LOD levels this renderer belongs to; 0: not under a LOD group.
    uint32_t lodIndexMask = 0;
    bool needsCullCallback = false;
    bool dirtyAABB = false;
    // Waiting for removal; culling skips it.
    bool disable = false;
};

// The mask bit of a layer; layers outside 0..31 are on no mask.
inline uint32_t LayerBit(int layer)
{
    return (layer >= 0 && layer < 32) ? (1u << layer) : 0u;
}

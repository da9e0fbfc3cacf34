#pragma once
// Per-object light culling: for every render node of a camera, the active
// lights that touch it, each with a score, best first. The forward loop
// picks a node's pixel and vertex lights from its list. Runs once per camera
// when the shared renderer scene is made, as jobs of about 500 node-light
// pairs, and only for nodes the rendering path lights per object.
#include <cstdint>
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

class RenderNodeQueue;

enum : uint32_t
{
    // Set in a node's offset when off-screen lights were added for it.
    kPerObjectLightsOffScreenBit = 1u << 31,
    // Set when the node's lights were not looked for (its passes read none).
    kPerObjectLightsSkippedBit = 1u << 30,
    kPerObjectLightsOffsetMask = ~(kPerObjectLightsOffScreenBit | kPerObjectLightsSkippedBit)
};

struct PerObjectLightCullingOutput
{
    JobFence fence;
    // The lists of all nodes one after another.
    dynamic_array<CulledLight> lights{ kMemTempJobAlloc };
    // Node count + 1 entries: node i's first light (bits 0-30), bit 31 when
    // off-screen lights were added; the last entry is the total.
    dynamic_array<uint32_t> offsets{ kMemTempJobAlloc };

    bool IsEmpty() const { return offsets.empty(); }
    // Node i's lights and their count (none for a node beyond the lists).
    const CulledLight* GetLights(uint32_t node, uint32_t& count) const
    {
        if (size_t(node) + 1 >= offsets.size())
        {
            count = 0;
            return nullptr;
        }
        const uint32_t first = offsets[node] & kPerObjectLightsOffsetMask;
        count = (offsets[node + 1] & kPerObjectLightsOffsetMask) - first;
        return lights.data() + first;
    }
    // Whether node i's lights were left out (an empty list then says nothing).
    bool WasSkipped(uint32_t node) const { return size_t(node) + 1 < offsets.size() && (offsets[node] & kPerObjectLightsSkippedBit) != 0; }
};

// Whether a node is lit per object in the rendering path: always in path 0;
// in path 1 unless every material's forward sub-shader reads no lights; in
// the deferred paths only with a transparent material or a shader without a
// pass for the path.
bool NodeNeedsPerObjectLights(const RenderNodeQueue& queue, uint32_t nodeIndex, int renderingPath);
void CullAllPerObjectLights(int renderingPath, const RenderNodeQueue& queue, const ActiveLights& activeLights, PerObjectLightCullingOutput& output);

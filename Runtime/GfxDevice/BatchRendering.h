#pragma once
// Drawing a run of render-queue items that share one material pass with as
// few device draws as possible: items of one static batch become one
// multi-range draw, small meshes are transformed on the CPU into one dynamic
// batch, and the rest are drawn one by one through their nodes' callbacks.
// Main thread (the device's owner); the meshes are referenced, not copied,
// until their batch is drawn.
#include <cstdint>

class ChannelAssigns;
class RenderNodeQueue;

// One item: a node of the queue and the sub-mesh to draw (beyond the last
// sub-mesh: the last).
struct RenderMultipleItem
{
    uint32_t nodeIndex;
    int32_t subMeshIndex;
};
static_assert(sizeof(RenderMultipleItem) == 8, "an item is two words");

struct RenderMultipleData
{
    const RenderMultipleItem* items = nullptr;
    uint32_t count = 0;
    bool allowDynamicBatching = true;
};

enum
{
    kDynamicBatchingMaxMeshVertices = 300,
    kDynamicBatchingMaxMeshVertexChannels = 900,
    // A batch stops before reaching 65536 vertices.
    kDynamicBatchingMaxBatchVertices = 65535,
    kDynamicBatchingMaxBatchIndices = 32000
};

// The pass's source channels widened so one vertex layout fits every batched
// mesh: every channel between the lowest and highest of colour and the four
// texture coordinates the pass reads is added.
uint32_t WidenBatchChannelMask(uint32_t sourceChannels);

void RenderMultipleMeshes(const RenderNodeQueue& queue, const RenderMultipleData& data, const ChannelAssigns& channels);
// Tests: off draws every item through the general walk, without the
// shortcut for the next single draw of the run's mesh (on by default).
void SetMeshRunShortcut(bool on);

#pragma once
// What a camera does with one renderer's node, for the renderer fuzz
// targets: the node is made in a queue of its own, each of its subsets is
// drawn alone, its motion-vector draw runs, and it is drawn batched with
// itself, all on the engine's current device.
#include <cstdint>
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Renderer.h"

// The node's index in its queue, or -1 when the renderer made none.
inline int FuzzDrawRendererNode(Renderer& renderer)
{
    RenderNodeQueue queue;
    PerThreadPageAllocator allocator(queue.GetPageAllocator());
    queue.Resize(1);
    const DeprecatedSourceData source = { &renderer, -1.0f, 0, &allocator };
    const int index = renderer.AddAsRenderNode(queue, source);
    if (index >= 0)
    {
        const RenderNodeQueue::Node& node = queue.GetNode(uint32_t(index));
        ChannelAssigns channels;
        channels.Bind(kShaderChannelVertex, 0);
        for (int subset = 0; subset < node.materialCount + 1; subset++)
            if (node.renderCallback != nullptr)
                node.renderCallback(queue, uint32_t(index), channels, subset);
        if (node.renderMotionVectorsCallback != nullptr)
            node.renderMotionVectorsCallback(queue, uint32_t(index), channels, 0);
        if (node.batchRenderCallback != nullptr)
        {
            const RenderMultipleItem items[3] = { { uint32_t(index), 0 }, { uint32_t(index), 0 }, { uint32_t(index), 0 } };
            RenderMultipleData batch;
            batch.items = items;
            batch.count = 3;
            node.batchRenderCallback(queue, batch, channels);
        }
    }
    queue.Cleanup();
    GetGfxDevice().EndGeometryJobFrame();
    return index;
}

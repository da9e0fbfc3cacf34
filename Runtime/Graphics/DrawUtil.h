#pragma once
// Drawing meshes and render nodes straight on the device, for the render
// loops and for script-level draws. Main thread (the device's owner).
#include <cstdint>

class ChannelAssigns;
class RenderNodeQueue;

namespace DrawUtil
{
// The render function of mesh nodes: sub-mesh subsetIndex (past the last:
// the last) of the node's MeshRenderingData, with the node's custom
// properties applied first.
void DrawMeshRawFromNodeQueue(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex);
// The cleanup function of mesh nodes: lets go of the node's rendering data.
void CleanupDrawMeshRawFromNodeQueue(RenderNodeQueue& queue, uint32_t nodeIndex);
}

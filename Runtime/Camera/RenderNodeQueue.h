#pragma once
// The render nodes of a camera's frame: per visible renderer what drawing it
// needs. Render loops hand runs of nodes sharing one pass to
// RenderMultipleMeshes; a node that is drawn on its own goes through its
// callback. The render loops own the queue; it does not change while drawn.
#include <cstdint>
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Utilities/dynamic_array.h"

class ChannelAssigns;
class MeshRenderingData;
class ShaderPropertySheet;
class RenderNodeQueue;

// Draws sub-mesh subsetIndex of the node.
typedef void (*RenderNodeCallback)(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex);

enum RenderNodeRendererType
{
    kRendererTypeMesh = 1,
    // Types above this carry a mesh but no static batch or extra streams.
    kRendererTypeLastWithoutMesh = 8
};

struct RenderNode
{
    Matrix4x4f worldMatrix = Matrix4x4f::identity;
    int transformType = 0;   // TransformType bits
    // Shared material properties of the node's pass; may be null.
    const ShaderPropertySheet* sharedProperties = nullptr;
    // Low 6 bits: the RenderNodeRendererType.
    uint8_t rendererType = 0;
    // 0: not statically batched.
    uint32_t staticBatchIndex = 0;
    const MeshRenderingData* meshData = nullptr;
    const MeshRenderingData* additionalVertexStreams = nullptr;
    RenderNodeCallback callback = nullptr;

    int GetRendererType() const { return rendererType & 0x3F; }
};

class RenderNodeQueue
{
public:
    RenderNodeQueue() : m_Nodes(kMemTempAlloc) {}
    uint32_t AddNode(const RenderNode& node)
    {
        m_Nodes.push_back(node);
        return static_cast<uint32_t>(m_Nodes.size() - 1);
    }
    const RenderNode& GetNode(uint32_t index) const { return m_Nodes[index]; }
    uint32_t GetNodeCount() const { return static_cast<uint32_t>(m_Nodes.size()); }

private:
    dynamic_array<RenderNode> m_Nodes;
};

// Puts the node's world matrix and transform type on the current device.
void SetupObjectMatrix(const Matrix4x4f& matrix, int transformType);

#pragma once
// ParticleSystemRenderer (class 199, renderer type 7): draws the particles of
// the ParticleSystem on its game object. It holds the drawing settings, keeps
// the world bounds its system computes, adds one render node per visible
// camera pass and draws from the geometry the particle geometry jobs wrote
// into the device's dynamic vertex buffer (ParticleSystemGeometryJob.h).
//
// The stored settings are outside data: reading keeps them as read, and
// CheckConsistency brings sizes and the normal direction into range. Main
// thread only; the draw functions run where the render loop draws.
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;
class MeshVertexFormat;
struct RenderMultipleData;

enum ParticleSystemRenderMode
{
    kParticleRenderBillboard = 0,
    kParticleRenderStretch3D = 1,
    kParticleRenderHorizontalBillboard = 2,
    kParticleRenderVerticalBillboard = 3,
    kParticleRenderMesh = 4
};

enum { kParticleSystemMaxMeshes = 4 };

// The settings a geometry job copies.
struct ParticleSystemRendererData
{
    uint16_t renderMode = kParticleRenderBillboard;
    uint16_t sortMode = 0;
    float minParticleSize = 0.0F;
    float maxParticleSize = 0.5F;
    float cameraVelocityScale = 0.0F;
    float velocityScale = 0.0F;
    float lengthScale = 2.0F;
    float sortingFudge = 0.0F;
    float normalDirection = 1.0F;
    int32_t renderAlignment = 0;
    Vector3f pivot = Vector3f::zero;
    float meshSizeFactor = 0.0F;
    Mesh* cachedMeshes[kParticleSystemMaxMeshes] = { nullptr, nullptr, nullptr, nullptr };
};

// What the last scheduling made for the renderer, copied into its render node.
struct ParticleSystemGeometryResult
{
    DynamicVBOChunkHandle chunk;
    uint32_t vertexByteOffset = 0;
    uint32_t indexByteOffset = 0;
    uint32_t particleCount = 0;
    uint16_t renderMode = kParticleRenderBillboard;
    Matrix4x4f simulationToWorld = Matrix4x4f::identity;
    Matrix4x4f cullingMatrix = Matrix4x4f::identity;
    Matrix4x4f worldToClip = Matrix4x4f::identity;
    uint32_t cullingMask = 0;
    // Mesh particles: the output layout and the chunk boundaries (running
    // vertex and index totals at the end of each chunk).
    uint16_t vertexStride = 0;
    uint16_t chunkCount = 0;
    uint32_t channelMask = 0;
    MeshVertexFormat* vertexFormat = nullptr;
    int32_t chunkVertexStart[8] = {};
    int32_t chunkIndexStart[8] = {};
};

class ParticleSystemRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(ParticleSystemRenderer, Renderer, 199, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Particles per billboard draw: 4 vertices each keep 16-bit indices.
    enum { kMaxParticlesPerBatch = 16384, kBillboardVertexStride = 52, kBytesPerBillboard = 4 * kBillboardVertexStride };

    ParticleSystemRenderer(const MemLabelId& label, ObjectCreationMode mode);
    ~ParticleSystemRenderer() override;

    static void InitializeClass();
    static void CleanupClass();

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;
    void UpdateRenderer() override;
    void UpdateTransformInfo() override;
    void UpdateLocalAABB() override;
    void RendererBecameVisible() override;
    void RendererBecameInvisible() override;
    int AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source) override;

    // The usable meshes of the four slots, compacted to the front.
    void UpdateCachedMesh();
    int GetMeshCount() const;
    void OnDidDeleteMesh(const Mesh* mesh);

    // From the particle system after it computed its bounds.
    void Update(const AABB& worldBounds);
    AABB GetWorldAABB() const { return m_WorldBounds; }
    AABB GetLocalAABB();
    float GetSortingFudge() const { return m_Data.sortingFudge; }

    const ParticleSystemRendererData& GetData() const { return m_Data; }
    ParticleSystemRendererData& GetDataForEdit() { return m_Data; }
    PPtr<Mesh> GetMesh(int slot) const { return m_Mesh[slot]; }
    void SetMesh(int slot, PPtr<Mesh> mesh) { m_Mesh[slot] = mesh; }
    // A triangle list made from a strip mesh of a cached slot; empty otherwise.
    const dynamic_array<uint16_t>& GetCachedIndices(int slot) const { return m_CachedIndices[slot]; }

    ParticleSystemGeometryResult& GetGeometryResult() { return m_Geometry; }
    const ParticleSystemGeometryResult& GetGeometryResult() const { return m_Geometry; }

    static void Render(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex);
    static void RenderMultiple(const RenderNodeQueue& queue, const RenderMultipleData& nodes, const ChannelAssigns& channels);

private:
    static void OnDidDeleteMeshMessage(void* receiver, int, MessageData& data);
    void ResetInternal();
    void UnlinkMeshNodes();

    ParticleSystemRendererData m_Data;
    PPtr<Mesh> m_Mesh[kParticleSystemMaxMeshes];
    ListNode<Object> m_MeshNodes[kParticleSystemMaxMeshes];
    dynamic_array<uint16_t> m_CachedIndices[kParticleSystemMaxMeshes];
    AABB m_WorldBounds = AABB(Vector3f::zero, Vector3f::zero);
    ParticleSystemGeometryResult m_Geometry;
};

void RegisterClass_ParticleSystemRenderer();

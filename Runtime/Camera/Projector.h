#pragma once
// Projector (class 119): throws its material through its own frustum onto
// what the current camera draws. It culls nothing itself: once a camera's
// render nodes are extracted, every enabled projector of the render manager
// looks through that camera's renderer nodes and, when some touch its
// frustum, appends one projector node of its own; the forward loop calls
// that node at the projector's render-queue key, and the node draws the
// material again over every receiver with matrices that map the receiver's
// object space into the projector's texture space.
//
// A projector node keeps its queue key in the node's layer field (the loops
// know projector nodes by their per-type word 1), so nothing may turn that
// field into a layer bit other than through LayerBit.
//
// The key is taken when the projector is enabled. Main thread only; node
// preparation runs where the render-node extraction ends.
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/RenderClassReferences.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Matrix4x4.h"

class Material;
class RenderNodeQueue;
class PerThreadPageAllocator;
class SharedMaterialData;
class ChannelAssigns;

// What a projector's node draws with, computed per camera render.
struct ProjectorRenderSettings
{
    // Object space of a receiver (after its world matrix) to projector texture space.
    Matrix4x4f projectorMatrix;
    // First output component: local depth / far.
    Matrix4x4f distanceMatrix;
    // First output component: (local depth - near) / (far - near).
    Matrix4x4f clipMatrix;
    // World to the projector's clip space; its planes bound the receivers.
    Matrix4x4f frustumMatrix;
    Material* material = nullptr;
    int subShaderIndex = 0;
    int passCount = 0;
};

// The renderer data of a projector node, in the queue's pages.
struct ProjectorNodeData
{
    // One reference, released by Projector_Cleanup.
    SharedMaterialData* sharedMaterialData = nullptr;
    ProjectorRenderSettings settings;
    uint32_t receiverCount = 0;
    uint32_t* receivers = nullptr;
};

class Projector : public Behaviour
{
    REGISTER_DERIVED_CLASS(Projector, Behaviour, 119, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kClassVersion = 2 };
    // The opaque queue draws projectors just after the geometry they project onto.
    enum { kGeometryQueue = 2000, kDefaultProjectorQueue = 2501 };

    Projector(const MemLabelId& label, ObjectCreationMode mode);
    ~Projector() override {}

    static void InitializeClass();
    static void CleanupClass();

    void Reset() override;
    void CheckConsistency() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // The render-queue key this projector takes when enabled.
    int CalculateRenderQueueKey() const;
    Matrix4x4f CalculateProjectionMatrix() const;
    void SetupProjectorSettings(Material* material, ProjectorRenderSettings& settings) const;

    // Writes a projector node at nodeIndex for the camera currently
    // rendering; false (nothing written) without a material, on a layer the
    // camera leaves out, under a replacement shader or without receivers.
    bool PrepareRenderNode(int renderQueueKey, int nodeIndex, RenderNodeQueue& queue, PerThreadPageAllocator& pageAllocator);

    float GetNearClipPlane() const { return m_NearClipPlane; }
    void SetNearClipPlane(float value) { m_NearClipPlane = value; }
    float GetFarClipPlane() const { return m_FarClipPlane; }
    void SetFarClipPlane(float value) { m_FarClipPlane = value; }
    float GetFieldOfView() const { return m_FieldOfView; }
    void SetFieldOfView(float value) { m_FieldOfView = value; }
    float GetAspectRatio() const { return m_AspectRatio; }
    void SetAspectRatio(float value) { m_AspectRatio = value; }
    bool GetOrthographic() const { return m_Orthographic; }
    void SetOrthographic(bool value) { m_Orthographic = value; }
    float GetOrthographicSize() const { return m_OrthographicSize; }
    void SetOrthographicSize(float value) { m_OrthographicSize = value; }
    Material* GetMaterial() const;
    void SetMaterial(Material* material);
    uint32_t GetIgnoreLayers() const { return m_IgnoreLayers; }
    void SetIgnoreLayers(uint32_t mask) { m_IgnoreLayers = mask; }
    // The key taken at the last enable.
    int GetRenderQueueKey() const { return m_RenderQueueKey; }

private:
    float m_NearClipPlane = 0.1f;
    float m_FarClipPlane = 100.0f;
    float m_FieldOfView = 60.0f;
    float m_AspectRatio = 1.0f;
    bool m_Orthographic = false;
    float m_OrthographicSize = 10.0f;
    PPtr<Material> m_Material;
    uint32_t m_IgnoreLayers = 0;
    int m_RenderQueueKey = kDefaultProjectorQueue;
};

// The projector node's functions.
void Projector_Render(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex);
void Projector_Cleanup(RenderNodeQueue& queue, uint32_t nodeIndex);

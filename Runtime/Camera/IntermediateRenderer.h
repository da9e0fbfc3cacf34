#pragma once
// Intermediate renderers: renderers that live for one frame or for one
// camera's render, without a game object. Immediate draw requests make
// them and hand them to a list with AddIntermediateRenderer: a camera's own
// list (only that camera sees them, cleared after its render) or the
// renderer scene's (every camera of the frame sees them, cleared once per
// frame after present). Cameras cull both lists like the scene's renderers
// and each visible renderer writes its node on the main thread.
//
// Ownership: a list owns its renderers and destroys them with delete when
// it is cleared, so a kind that comes from a pool frees into that pool from
// its own operator delete. Main thread only; the lists have no lock.
#include <cstddef>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class Mesh;

class IntermediateRenderer : public BaseRenderer
{
public:
    IntermediateRenderer();
    ~IntermediateRenderer() override;

    // The placement is fixed: world matrix and boxes are set here once, the
    // renderer is marked visible and its placement clean. A layer outside
    // 0..31 becomes 0.
    void Initialize(const Matrix4x4f& matrix, const AABB& localBounds, PPtr<Material> material, int layer,
        ShadowCastingMode shadowCasting, bool receiveShadows);

    int GetLayer() const override { return m_Layer; }
    int GetMaterialCount() const override { return 1; }
    // The one material, whatever the index.
    PPtr<Material> GetMaterial(int) const override { return m_Material; }
    void UpdateTransformInfo() override {}
    uint32_t GetLayerMask() const { return LayerBit(m_Layer); }

    virtual Mesh* GetMesh() const { return nullptr; }
    // The drawn asset is gone: draw nothing from now on (the renderer stays
    // in its list until the list is cleared).
    virtual void OnAssetDeleted() = 0;
    virtual void OnAssetBoundsChanged() {}
    virtual void UpdateAABB() {}

private:
    PPtr<Material> m_Material;
    int m_Layer = 0;
};

// The renderers of one list as culling sees them: scene nodes and world
// boxes, index i of both describing the same renderer.
class IntermediateRenderers
{
public:
    explicit IntermediateRenderers(const MemLabelId& label = kMemDynamicArray);
    ~IntermediateRenderers();
    IntermediateRenderers(const IntermediateRenderers&) = delete;
    IntermediateRenderers& operator=(const IntermediateRenderers&) = delete;

    // Takes ownership; the node carries the renderer's layer and no
    // occlusion index, the box is its world box as it is now.
    void Add(IntermediateRenderer* renderer);
    // Destroys the renderers from startIndex on; the arrays keep their capacity.
    void Clear(size_t startIndex = 0);

    AABB* GetBoundingBoxes() { return m_BoundingBoxes.data(); }
    SceneNode* GetSceneNodes() { return m_SceneNodes.data(); }
    int GetRendererCount() const { return int(m_BoundingBoxes.size()); }

private:
    dynamic_array<SceneNode> m_SceneNodes;
    dynamic_array<AABB> m_BoundingBoxes;
};

// Appends to camera's list, or to the renderer scene's without a camera.
void AddIntermediateRenderer(IntermediateRenderer* renderer, Camera* camera);

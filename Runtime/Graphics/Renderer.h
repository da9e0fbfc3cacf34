#pragma once
// Renderer (class 25, abstract): the component base of every renderer a
// game object carries. It owns what a game stores for a renderer (enable
// switch, shadow and probe modes, lightmap indices, materials, static-batch
// data, sorting layer and order), decides when it is a member of the
// renderer scene, keeps its transform info current and offers the material,
// sorting, lightmap and property operations scripts and render loops use.
//
// Membership: a renderer that may enter the scene (or refresh its node) is
// queued in a pending list, worked off once per frame before rendering
// (UpdateAllRenderersInternal(true)) and once per camera before culling
// (false). Disabling, hiding or deactivating removes it at once. Main
// thread only.
#include <cstdint>
#include <string>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/RenderClassReferences.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Transform;
class LODGroup;
class ShaderPropertySheet;

class Renderer : public Korvi::Component, public BaseRenderer
{
    REGISTER_DERIVED_CLASS(Renderer, Korvi::Component, 25, true, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef dynamic_array<PPtr<Material>> MaterialArray;
    typedef dynamic_array<uint32_t> IndexArray;
    typedef List<ListNode<Renderer>> RendererList;

    Renderer(RendererType type, const MemLabelId& label, ObjectCreationMode mode);
    ~Renderer() override;

    static void InitializeClass();
    static void PostInitializeClass();
    static void CleanupClass();

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void SmartReset() override;
    void SupportedMessagesDidChange(int mask) override;
    void Deactivate(DeactivateOperation operation) override;

    // --- scene membership
    bool GetEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled);
    bool GetVisible() const { return m_Visible; }
    void SetVisible(bool visible);
    void UpdateManagerState(bool queued);
    static void UpdateAllRenderersInternal(bool fullUpdate);
    virtual void UpdateRenderer();
    virtual void AddToScene();
    virtual void RemoveFromScene();
    bool IsInScene() const { return m_SceneHandle != -1; }
    int GetSceneHandle() const { return m_SceneHandle; }
    bool IsVisibleInScene() const { return m_RendererData.flags.GetVisibleInScene(); }
    void NotifySceneHandleChange(int handle) { m_SceneHandle = handle; }
    void UpdateSceneHandle();
    void UpdateLODGroup();
    void LayerMaskChanged();
    void SetLODGroup(LODGroup* group) { m_LODGroup = group; }
    LODGroup* GetLODGroup() const { return m_LODGroup; }

    void RendererBecameVisible() override;
    void RendererBecameInvisible() override;

    // --- transform and bounds
    void TransformChanged(int mask);
    void BoundsChanged();
    void UpdateTransformInfo() override;
    // Subclasses compute their local bounds into the transform info.
    virtual void UpdateLocalAABB() {}
    Transform& GetTransform() const;
    Matrix4x4f GetLocalToWorldMatrix() const;
    Matrix4x4f GetWorldToLocalMatrix() const;
    Vector3f GetLightProbeInterpolationPosition();
    int GetLayer() const override;
    static Transform& GetIdentityTransform();

    // --- materials and sub-meshes
    int GetMaterialCount() const override { return int(m_Materials.size()); }
    PPtr<Material> GetMaterial(int index) const override { return m_Materials[index]; }
    void SetMaterial(PPtr<Material> material, int index);
    void SetMaterialCount(int count);
    // The renderer's own copy of material index (the list grows to reach it):
    // the shared material is copied once and the copy takes its place.
    Material* GetAndAssignInstantiatedMaterial(int index, bool suppressWarning);
    void SetMaterialArray(const MaterialArray& materials, const IndexArray& subsetIndices);
    const MaterialArray& GetMaterialArray() const { return m_Materials; }
    int GetSubsetIndex(int index) const override;
    virtual void SetSubsetIndex(int index, int subset);
    void HealSubsetIndices();
    void ClearSubsetIndices();
    const IndexArray& GetSubsetIndices() const { return m_SubsetIndices; }
    PPtr<Transform> GetStaticBatchRoot() const { return m_StaticBatchRoot; }
    void SetStaticBatchRoot(PPtr<Transform> root) { m_StaticBatchRoot = root; }

    // --- sorting
    int GetSortingLayerID() const { return m_SortingLayerID; }
    void SetSortingLayerID(int id);
    void SetSortingLayerName(const std::string& name);
    std::string GetSortingLayerName() const;
    int GetSortingOrder() const { return m_SortingOrder; }
    void SetSortingOrder(int16_t order);
    int GetSortingLayerValue() const { return m_SortingLayer; }
    void SetupSortingOverride();

    // --- lightmaps and flags
    void SetLightmapIndexInt(int index, LightmapType type = kStaticLightmap) { SetLightmapIndexIntNoDirty(index, type); }
    void SetLightmapST(const Vector4f& st, LightmapType type = kStaticLightmap);
    void SetMotionVectors(bool on) { m_RendererData.flags.SetMotionVectors(on); }
    void SetCastShadows(int mode) { m_RendererData.flags.SetShadowCastingMode(mode); }
    void SetReceiveShadows(bool on) { m_RendererData.flags.SetReceiveShadows(on); }
    void SetLightProbeUsage(int usage) { m_RendererData.flags.SetLightProbeUsage(usage); }
    void SetReflectionProbeUsage(int usage) { m_RendererData.flags.SetReflectionProbeUsage(usage); }

    // --- per-renderer properties (copy on write: nodes may hold the sheet)
    ShaderPropertySheet& GetCustomPropertiesRememberToUpdateHash();
    void CopyCustomPropertiesFrom(const ShaderPropertySheet& source);
    void ClearCustomProperties();

    int GetRendererInstanceID() const override { return GetInstanceID(); }

    static RendererList& GetRenderersToUpdate();
    static RendererList& GetRenderersToUpdateNextFrame();

private:
    static void OnTransformChanged(void* receiver, int, MessageData& data);
    static void OnLayerChanged(void* receiver, int, MessageData& data);
    bool BelongsInScene() const;

    int m_SceneHandle = -1;
    MaterialArray m_Materials;
    IndexArray m_SubsetIndices;
    PPtr<Transform> m_StaticBatchRoot;
    LODGroup* m_LODGroup = nullptr;
    ListNode<Renderer> m_RenderersListNode;
    bool m_Enabled = true;
    bool m_Visible = true;
    int32_t m_SortingLayerID = 0;
    int16_t m_SortingOrder = 0;
    int16_t m_SortingLayer = 0;
};

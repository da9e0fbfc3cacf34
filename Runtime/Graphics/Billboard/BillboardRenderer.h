#pragma once
// BillboardRenderer (class 227, renderer type 8): places one BillboardAsset
// at its game object's position, scale and rotation about the vertical
// axis. The shader turns the outline towards the viewer, so the node's world
// matrix carries only position and scale (x, y, x); the rotation travels in
// the vertices. The material is the asset's own; without an asset (or with
// one whose geometry was refused) the renderer adds no node.
//
// The renderer caches its asset and follows it through the asset's messages
// ("OnDidModifyBillboardBounds", "OnDidDeleteBillboard"). Main thread only.
#include "Runtime/Graphics/Billboard/BillboardAsset.h"
#include "Runtime/Graphics/Renderer.h"

class BillboardRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(BillboardRenderer, Renderer, 227, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    BillboardRenderer(const MemLabelId& label, ObjectCreationMode mode);
    ~BillboardRenderer() override;

    static void InitializeClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;

    PPtr<BillboardAsset> GetBillboard() const { return m_Billboard; }
    void SetBillboard(PPtr<BillboardAsset> billboard);

    // The asset's material: one slot while it has one, none otherwise.
    int GetMaterialCount() const override { return m_CachedMaterial.IsNull() ? 0 : 1; }
    PPtr<Material> GetMaterial(int) const override { return m_CachedMaterial; }

    void UpdateLocalAABB() override;
    void UpdateTransformInfo() override;
    int AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source) override;

    float GetWidthScale() const { return m_WidthScale; }
    float GetHeightScale() const { return m_HeightScale; }
    // Radians about world y, in [0, 2 pi).
    float GetRotation() const { return m_Rotation; }
    // The tree wind's first oscillation clock, which a Tree sets before the
    // draw; the shader gets it beside the rotation.
    void SetWindTime(float time) { m_FourthValue = time; }
    float GetWindTime() const { return m_FourthValue; }

private:
    static void OnDidDeleteBillboard(void* receiver, int, MessageData&);
    static void OnDidModifyBillboardBounds(void* receiver, int, MessageData&);
    void UpdateCachedBillboard();

    PPtr<BillboardAsset> m_Billboard;
    BillboardAsset* m_CachedBillboard = nullptr;
    PPtr<Material> m_CachedMaterial;
    BillboardAsset::ObjectUserNode m_BillboardNode;
    float m_WidthScale = 1.0f;
    float m_HeightScale = 1.0f;
    float m_Rotation = 0.0f;
    // Passed to the shader beside the rotation: the wind time, 0 without wind.
    float m_FourthValue = 0.0f;
};

// Flattens the renderer the culling source names into a billboard node of
// asset (one reference to its geometry) with the instance's values, read
// after the flattening (which brings a renderer's cached scales up to
// date); the node index, or -1. Billboard renderers and the terrain's
// billboard trees share it.
int AddBillboardRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source, const BillboardAsset& asset, const float& widthScale,
                           const float& heightScale, const float& rotation, const float& fourthValue, int rendererInstanceID);

#pragma once
// LODGroup (class 205): ties renderers into levels of detail. Each LOD has
// a screen-relative height below which it is no longer used, a cross-fade
// width and the renderers drawn at that level; the finest comes first and
// there are at most eight (the masks are bytes).
//
// The group registers with the global LOD group manager, which picks per
// camera the LODs shown, and marks each listed renderer's scene node with
// its manager index and LOD mask (bit i for every LOD i naming it), which
// culling compares with the camera's selection. Manager index: -1 not
// registered, 0 registered while disabled (renderers hidden in every
// camera), 1 or more registered and evaluated. A deactivated group unlinks
// its renderers, which then draw like renderers without a group.
//
// Every change of the LOD list, size or reference point re-registers the
// group (clean-up, then create), re-linking its renderers. Main thread only.
#include <cstdint>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Renderer;
class MinMaxAABB;

class LODGroup : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(LODGroup, Korvi::Component, 205, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum LODFadeMode
    {
        kFadeModeNone = 0,
        kFadeModeCrossFade = 1,
        // Percentage blend between successive LODs.
        kFadeModeSpeedTree = 2
    };
    enum { kMaximumLODLevels = 8 };

    struct LODRenderer
    {
        DECLARE_SERIALIZE(LODRenderer)
        PPtr<Renderer> renderer;
    };
    typedef dynamic_array<LODRenderer> LODRenderers;

    struct LOD
    {
        DECLARE_SERIALIZE(LOD)
        LOD() : renderers(kMemRenderer) {}
        float screenRelativeHeight = 0.0f;
        float fadeTransitionWidth = 0.0f;
        LODRenderers renderers;
    };
    typedef dynamic_array<LOD> LODArray;

    LODGroup(const MemLabelId& label, ObjectCreationMode mode);
    ~LODGroup() override;

    static void InitializeClass();
    static void CleanupClass() {}

    void Reset() override;
    void SmartReset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Deactivate(DeactivateOperation operation) override;
    // A group destroyed while registered leaves no entry behind.
    void MainThreadCleanup() override;

    // Refuses more than kMaximumLODLevels LODs with an error and keeps the
    // current list; otherwise replaces it and re-registers.
    bool SetLODArray(const LODArray& lods);
    const LODArray& GetLODArray() const { return m_LODs; }
    int GetLODCount() const { return int(m_LODs.size()); }
    const LOD& GetLOD(int index) const { return m_LODs[size_t(index)]; }

    float GetSize() const { return m_Size; }
    void SetSize(float size);
    const Vector3f& GetLocalReferencePoint() const { return m_LocalReferencePoint; }
    void SetLocalReferencePoint(const Vector3f& point);
    LODFadeMode GetFadeMode() const { return LODFadeMode(m_FadeMode); }
    void SetFadeMode(LODFadeMode mode);
    bool GetAnimateCrossFading() const { return m_AnimateCrossFading; }
    void SetAnimateCrossFading(bool animate);
    bool GetEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled);

    Vector3f GetWorldReferencePoint() const;
    // The largest absolute component of the lossy world scale.
    float GetWorldSpaceScale() const;
    float GetWorldSpaceSize() const { return GetWorldSpaceScale() * m_Size; }

    // True when the last LOD has exactly one renderer and it is a billboard
    // renderer: percentage blending then stops one LOD earlier.
    bool HasBillboardTail() const;

    int GetLODGroupManagerIndex() const { return m_LODGroupManagerIndex; }
    // The manager index and renderer's mask in this group (0 when unlisted).
    void GetLODGroupIndexAndMask(const Renderer* renderer, uint32_t& index, uint32_t& mask) const;
    void RemoveFromCachedRenderers(Renderer* renderer);
    size_t GetCachedRendererCount() const { return m_CachedRenderers.size(); }
    void NotifyLODGroupManagerIndexChange(int index);

    void SyncLODGroupManager();

    // Reads the first stored form, whose LODs carried their own fade mode.
    struct LODStruct50
    {
        DECLARE_SERIALIZE(LODStruct50)
        LODStruct50() : renderers(kMemRenderer) {}
        float screenRelativeHeight = 0.0f;
        int32_t fadeMode = 0;
        float fadeTransitionWidth = 0.0f;
        LODRenderers renderers;
    };
    void UpgradeFrom50Asset(const dynamic_array<LODStruct50>& old);

private:
    static void OnTransformChanged(void* receiver, int, MessageData& data);
    void TransformChanged(int mask);
    void Create();
    void Cleanup();
    void UpdateEnabledState(bool active);
    void RegisterCachedRenderers();
    void ClearCachedRenderers();

    Vector3f m_LocalReferencePoint = Vector3f::zero;
    float m_Size = 1.0f;
    int32_t m_FadeMode = kFadeModeNone;
    bool m_AnimateCrossFading = false;
    LODArray m_LODs;
    bool m_Enabled = true;
    int m_LODGroupManagerIndex = -1;
    dynamic_array<Renderer*> m_CachedRenderers;
};

// Forces LOD level (or, with -1, stops forcing): warns "SetLODs: Attempting
// to force a LOD outside the number available LODs" for a level not below
// the LOD count or a group that is not registered.
void ForceLODLevel(LODGroup& group, int level);
// The bounds of every listed renderer's game object in the group's local
// space (renderers listed twice count twice); invalid when none resolves.
void GetLODGroupAABB(MinMaxAABB& box, const LODGroup& group);
// The same for renderers not awoken yet: their transform info is brought up
// to date first, and renderers with non-finite bounds are skipped.
void GetLODGroupAABBUnawaken(MinMaxAABB& box, const LODGroup& group);
// Reference point and size from GetLODGroupAABB; (0, 0, 0) and 1 without one.
void CalculateLODGroupBoundingBox(LODGroup& group);

// The LOD records are read and written by tools and tests too.
template<class TransferFunction>
inline void LODGroup::LODRenderer::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(renderer, "renderer");
}

template<class TransferFunction>
inline void LODGroup::LOD::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(screenRelativeHeight, "screenRelativeHeight");
    transfer.Transfer(fadeTransitionWidth, "fadeTransitionWidth");
    transfer.Transfer(renderers, "renderers");
}

template<class TransferFunction>
inline void LODGroup::LODStruct50::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(screenRelativeHeight, "screenRelativeHeight");
    transfer.Transfer(fadeMode, "fadeMode");
    transfer.Transfer(fadeTransitionWidth, "fadeTransitionWidth");
    transfer.Transfer(renderers, "renderers");
}

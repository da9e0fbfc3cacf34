#pragma once
// ReflectionProbe (class 215, a sealed Behaviour): a box in the world that
// supplies reflections to the renderers near it, and how its reflection
// image is obtained (baked, rendered at run time, or a custom texture).
//
// While enabled and active the probe is registered with the manager
// (ReflectionProbes, ReflectionProbes.h), which numbers it for sampling
// (its slot index; -1 while it has none), runs its realtime renders as
// queued jobs and lends it a pooled ProbeRenderer while a render is under
// way. The probe owns its realtime texture; the manager owns the lent
// renderer. Main thread only.
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/RenderClassReferences.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class Texture;
class RenderTexture;
class ProbeRenderer;

class ReflectionProbe : public Behaviour
{
    REGISTER_DERIVED_CLASS(ReflectionProbe, Behaviour, 215, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 2 };
    enum Type { kTypeCube = 0, kTypeCard = 1 };
    enum Mode { kModeBaked = 0, kModeRealtime = 1, kModeCustom = 2 };
    enum RefreshMode { kRefreshOnAwake = 0, kRefreshEveryFrame = 1, kRefreshViaScripting = 2 };
    enum TimeSlicingMode { kTimeSlicingAllFacesAtOnce = 0, kTimeSlicingIndividualFaces = 1, kTimeSlicingNone = 2 };
    // Bit i is cube face i.
    enum { kAllFacesMask = 63 };
    // What the frame counters hold before anything was rendered.
    enum { kNoRenderID = -1, kNeverFinished = -9999 };

    ReflectionProbe(const MemLabelId& label, ObjectCreationMode mode);
    ~ReflectionProbe() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // --- stored values
    int GetType() const { return m_Type; }
    void SetType(int type) { m_Type = type; }
    Mode GetMode() const { return Mode(m_Mode); }
    void SetMode(Mode mode);
    RefreshMode GetRefreshMode() const { return RefreshMode(m_RefreshMode); }
    void SetRefreshMode(RefreshMode mode);
    TimeSlicingMode GetTimeSlicingMode() const { return TimeSlicingMode(m_TimeSlicingMode); }
    void SetTimeSlicingMode(TimeSlicingMode mode);
    int GetResolution() const { return m_Resolution; }
    void SetResolution(int resolution);
    int GetUpdateFrequency() const { return m_UpdateFrequency; }
    int GetImportance() const { return m_Importance; }
    void SetImportance(int16_t importance) { m_Importance = importance; }
    const Vector3f& GetBoxSize() const { return m_BoxSize; }
    void SetBoxSize(const Vector3f& size) { m_BoxSize = size; }
    const Vector3f& GetBoxOffset() const { return m_BoxOffset; }
    void SetBoxOffset(const Vector3f& offset) { m_BoxOffset = offset; }
    float GetNearClip() const { return m_NearClip; }
    void SetNearClip(float value) { m_NearClip = value; }
    float GetFarClip() const { return m_FarClip; }
    void SetFarClip(float value) { m_FarClip = value; }
    float GetShadowDistance() const { return m_ShadowDistance; }
    void SetShadowDistance(float value) { m_ShadowDistance = value; }
    uint32_t GetClearFlags() const { return m_ClearFlags; }
    void SetClearFlags(uint32_t flags) { m_ClearFlags = flags; }
    const ColorRGBAf& GetBackgroundColor() const { return m_BackGroundColor; }
    void SetBackgroundColor(const ColorRGBAf& color) { m_BackGroundColor = color; }
    uint32_t GetCullingMask() const { return m_CullingMask; }
    void SetCullingMask(uint32_t mask) { m_CullingMask = mask; }
    float GetIntensityMultiplier() const { return m_IntensityMultiplier; }
    void SetIntensityMultiplier(float value) { m_IntensityMultiplier = value; }
    float GetBlendDistance() const { return m_BlendDistance; }
    void SetBlendDistance(float value) { m_BlendDistance = value; }
    bool GetHDR() const { return m_HDR; }
    void SetHDR(bool hdr) { m_HDR = hdr; }
    bool GetBoxProjection() const { return m_BoxProjection; }
    void SetBoxProjection(bool value) { m_BoxProjection = value; }
    bool GetRenderDynamicObjects() const { return m_RenderDynamicObjects; }
    bool GetUseOcclusionCulling() const { return m_UseOcclusionCulling; }
    void SetUseOcclusionCulling(bool value) { m_UseOcclusionCulling = value; }
    PPtr<Texture> GetBakedTexture() const { return m_BakedTexture; }
    void SetBakedTexture(PPtr<Texture> texture);
    PPtr<Texture> GetCustomBakedTexture() const { return m_CustomBakedTexture; }
    void SetCustomBakedTexture(PPtr<Texture> texture);

    // --- refresh and rendering
    bool ConfiguredToAutoRefresh() const { return m_Mode == kModeRealtime && m_RefreshMode == kRefreshEveryFrame; }
    bool ShouldAutoRefresh() const;
    bool IsProbeDirty() const { return m_Dirty; }
    void SetProbeDirty() { m_Dirty = true; }
    void ClearProbeDirty() { m_Dirty = false; }
    void SetProbeDirtyAndCheckRefresh();
    // One complete render in the next manager update.
    void ScheduleFullRefresh();
    // Queues a render of the given slicing (target: a texture to receive the
    // result instead of the realtime texture); returns the render ID, or the
    // pending one while a render is under way and force is clear.
    int ScheduleRender(TimeSlicingMode mode, PPtr<RenderTexture> target, bool force);
    bool IsFinishedRendering(int renderID) const { return m_FinishedFrame >= renderID; }
    bool IsRenderPending() const { return m_RenderPending; }
    void SetRenderPending(bool pending) { m_RenderPending = pending; }
    int GetLastRenderID() const { return m_LastRenderID; }
    int GetFinishedFrame() const { return m_FinishedFrame; }
    static int GetTimeSlicedJobCountPerProbe() { return 8; }

    // The texture to sample: by mode the baked, the realtime (the black cube
    // while it holds no result) or the custom texture; null for an unknown
    // mode, with an error.
    Texture* GetTexture() const;
    Vector4f CalculateHDRDecodeValues() const;

    Vector3f GetGlobalCenter() const;
    // Half the box size, per axis, as a positive value; the object's
    // rotation and scale do not change the box.
    Vector3f GetGlobalExtents() const;
    AABB GetGlobalAABB() const { return AABB(GetGlobalCenter(), GetGlobalExtents()); }
    // The world position of the game object (without the box offset).
    Vector3f GetPosition() const;

    int GetSlotIndex() const { return m_SlotIndex; }
    void SetSlotIndex(int slot) { m_SlotIndex = slot; }

    // The renderer lent by the manager's pool, acquired when none is held.
    ProbeRenderer* GetCachedRenderer();
    ProbeRenderer* PeekCachedRenderer() const { return m_CachedRenderer; }
    // For the manager's teardown, which deletes every pooled renderer.
    void ForgetCachedRenderer() { m_CachedRenderer = nullptr; }
    void ReleaseCachedRenderer();
    // Releases the held renderer unless it is already back in the pool.
    void CheckAndReleaseCachedRenderer();
    // A presented render: its first texture copied into the target texture or
    // the realtime texture.
    void UseRendererResult(ProbeRenderer* renderer);
    // Drops the realtime result (and returns a held renderer to the pool).
    void ClearRenderTextures();
    RenderTexture* GetRealtimeTexture() const { return m_RealtimeTexture; }
    bool IsRealtimeTextureValid() const { return m_RealtimeTextureValid; }
    PPtr<RenderTexture> GetTargetTexture() const { return m_TargetTexture; }

private:
    void DestroyRealtimeTexture();

    int32_t m_Type;
    int32_t m_Mode;
    int32_t m_RefreshMode;
    int32_t m_TimeSlicingMode;
    int32_t m_Resolution;
    int32_t m_UpdateFrequency;
    int16_t m_Importance;
    Vector3f m_BoxSize;
    Vector3f m_BoxOffset;
    float m_NearClip;
    float m_FarClip;
    float m_ShadowDistance;
    uint32_t m_ClearFlags;
    ColorRGBAf m_BackGroundColor;
    uint32_t m_CullingMask;
    float m_IntensityMultiplier;
    float m_BlendDistance;
    bool m_HDR;
    bool m_BoxProjection;
    bool m_RenderDynamicObjects;
    bool m_UseOcclusionCulling;
    PPtr<Texture> m_CustomBakedTexture;
    PPtr<Texture> m_BakedTexture;

    int m_SlotIndex;
    bool m_Dirty;
    bool m_RenderPending;
    bool m_RealtimeTextureValid;
    int m_LastRenderID;
    int m_FinishedFrame;
    RenderTexture* m_RealtimeTexture;
    // Its instance ID: a texture destroyed from elsewhere first (an unload of
    // engine objects) is not destroyed again.
    int m_RealtimeTextureID;
    ProbeRenderer* m_CachedRenderer;
    PPtr<RenderTexture> m_TargetTexture;
};

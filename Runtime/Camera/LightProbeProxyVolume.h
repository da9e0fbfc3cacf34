#pragma once
// LightProbeProxyVolume (class 259): a large object lit by one interpolated
// light probe looks flat, so a volume samples the scene's light probes on a
// grid of up to 32 x 32 x 32 cells around the renderers of its hierarchy and
// keeps the result in a 3D float texture that shaders of renderers using
// proxy volumes (light-probe usage 2) sample per pixel.
//
// The manager keeps the enabled volumes, refreshes them once per frame from
// the render manager's renderer update and publishes one sample per volume
// in its context; each camera's shared renderer scene takes a copy, which
// its render jobs read. The textures are double-buffered: a refresh writes
// the set the last frame's samples did not name. Main thread, except the
// blend jobs, which write disjoint texels and are waited for.
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/LightProbeContext.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class BaseRenderer;
class Texture3D;
class Transform;

// The samples render jobs read, by the volume's index in the manager.
struct LightProbeProxyVolumeContext
{
    dynamic_array<LightProbeProxyVolumeSample> samples{ kMemRenderer };
    bool enabled = false;

    // Empties the samples; enabled when light probes are baked and the
    // device can sample the volumes.
    void Reset();
    // The samples only, not the flag.
    void CopyFrom(const LightProbeProxyVolumeContext& other);
};

class LightProbeProxyVolume : public Behaviour
{
    REGISTER_DERIVED_CLASS(LightProbeProxyVolume, Behaviour, 259, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 1 };
    enum { kMaxResolution = 32 };
    enum BoundingBoxMode { kBoundingBoxAutoLocal = 0, kBoundingBoxAutoWorld = 1, kBoundingBoxCustom = 2 };
    enum ResolutionMode { kResolutionAutomatic = 0, kResolutionCustom = 1 };
    enum ProbePositionMode { kProbePositionCellCorner = 0, kProbePositionCellCenter = 1 };
    enum RefreshMode { kRefreshAutomatic = 0, kRefreshEveryFrame = 1, kRefreshViaScripting = 2 };

    LightProbeProxyVolume(const MemLabelId& label, ObjectCreationMode mode);
    ~LightProbeProxyVolume() override;

    // 3D textures, a four-float format and shader level 4.0 at least.
    static bool HasHardwareSupport();

    void Reset() override;
    void CheckConsistency() override;
    void MainThreadCleanup() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    int GetBoundingBoxMode() const { return m_BoundingBoxMode; }
    void SetBoundingBoxMode(int mode) { m_BoundingBoxMode = mode; RequestUpdate(); }
    int GetResolutionMode() const { return m_ResolutionMode; }
    void SetResolutionMode(int mode) { m_ResolutionMode = mode; RequestUpdate(); }
    void SetCustomResolution(uint32_t x, uint32_t y, uint32_t z);
    void GetStoredCustomResolution(uint32_t& x, uint32_t& y, uint32_t& z) const { x = m_ResolutionX, y = m_ResolutionY, z = m_ResolutionZ; }
    float GetResolutionProbesPerUnit() const { return m_ResolutionProbesPerUnit; }
    void SetResolutionProbesPerUnit(float density) { m_ResolutionProbesPerUnit = density; RequestUpdate(); }
    const Vector3f& GetBoundingBoxSize() const { return m_BoundingBoxSize; }
    void SetBoundingBoxSize(const Vector3f& size) { m_BoundingBoxSize = size; RequestUpdate(); }
    const Vector3f& GetBoundingBoxOrigin() const { return m_BoundingBoxOrigin; }
    void SetBoundingBoxOrigin(const Vector3f& origin) { m_BoundingBoxOrigin = origin; RequestUpdate(); }
    int GetProbePositionMode() const { return m_ProbePositionMode; }
    void SetProbePositionMode(int mode) { m_ProbePositionMode = mode; RequestUpdate(); }
    int GetRefreshMode() const { return m_RefreshMode; }
    void SetRefreshMode(int mode) { m_RefreshMode = mode; RequestUpdate(); }
    void RequestUpdate() { m_UpdateRequested = true; }
    bool IsUpdateRequested() const { return m_UpdateRequested; }

    // The grid in use (1 each until the first refresh).
    void GetResolution(uint32_t& x, uint32_t& y, uint32_t& z) const;
    // The local bounds; with cell-corner probes grown so that the outermost
    // cell centres lie on the box's faces.
    AABB GetProbeAABB() const;
    const AABB& GetLocalBounds() const { return m_LocalBounds; }
    const AABB& GetWorldBounds() const { return m_WorldBounds; }
    // False (identity) in world mode, whose box is already in world space.
    bool GetLocalToWorldMatrix(Matrix4x4f& out) const;
    Matrix4x4f GetWorldToLocalMatrix() const;
    Texture3D* GetSHCoefficientsTexture() const;
    void GetRenderData(LightProbeProxyVolumeSample& sample) const;
    int GetManagerIndex() const { return m_ManagerIndex; }

    // One frame's refresh of the volume at `index` of the manager.
    void UpdateProxyVolume(int index);

    // What the last blend did: its probes, its jobs and the cells their
    // walks evaluated (each probe's walk starts from the previous probe's cell).
    struct BlendStatistics
    {
        uint32_t probes = 0;
        uint32_t jobs = 0;
        uint64_t cellsEvaluated = 0;
    };
    const BlendStatistics& GetLastBlendStatistics() const { return m_LastBlend; }

private:
    friend class LightProbeProxyVolumeManager;

    void ValidateBoundingBoxSettings();
    void UpdateBoundingBox();
    void UpdateResolution();
    void AllocateVolumeTextures();
    void BlendLightProbes();
    AABB CalculateLocalRendererBounds() const;
    AABB CalculateWorldRendererBounds() const;
    int32_t FindStartingTetrahedron() const;

    int m_BoundingBoxMode;
    uint32_t m_ResolutionX, m_ResolutionY, m_ResolutionZ;
    float m_ResolutionProbesPerUnit;
    Vector3f m_BoundingBoxSize;
    Vector3f m_BoundingBoxOrigin;
    int m_ResolutionMode;
    int m_ProbePositionMode;
    int m_RefreshMode;

    AABB m_LocalBounds;
    AABB m_WorldBounds;
    uint32_t m_Resolution[3];
    int16_t m_ManagerIndex;
    PPtr<Texture3D> m_Textures[2];
    int m_CurrentTexture;
    bool m_UpdateRequested;
    BlendStatistics m_LastBlend;
};

class LightProbeProxyVolumeManager
{
public:
    // Made and freed with the render settings' class; the light probes'
    // change callback refreshes the volumes of automatic refresh mode.
    static void InitializeClass();
    static void CleanupClass();

    void AddProxyVolume(LightProbeProxyVolume& volume);
    void RemoveProxyVolume(LightProbeProxyVolume& volume);
    size_t GetProxyVolumeCount() const { return m_Volumes.size(); }
    // Per frame, before the renderers are updated.
    void Update();
    void OnLightProbesUpdate();
    const LightProbeProxyVolumeContext& GetContext() const { return m_Context; }

private:
    dynamic_array<LightProbeProxyVolume*> m_Volumes{ kMemRenderer };
    LightProbeProxyVolumeContext m_Context;
};

LightProbeProxyVolumeManager& GetLightProbeProxyVolumeManager();
// Null before the class is initialised and after it is cleaned up.
LightProbeProxyVolumeManager* GetLightProbeProxyVolumeManagerPtr();
// The manager's context, or an empty disabled one without a manager.
const LightProbeProxyVolumeContext& GetLightProbeProxyVolumeContext();

// The renderer's volume index in the context, or -1.
int GetLightProbeProxyVolumeHandle(const LightProbeProxyVolumeContext& context, const BaseRenderer& renderer);
// Index -1 leaves sample as it is; any other copies the stored sample.
void GetLightProbeProxyVolumeSample(const LightProbeProxyVolumeContext& context, int index, LightProbeProxyVolumeSample& sample);

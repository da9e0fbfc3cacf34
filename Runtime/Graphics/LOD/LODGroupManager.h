#pragma once
// The LOD group manager: for every registered LOD group the data that picks
// its level of detail (world reference point, world size, per-LOD switch
// distances and fade codes), and per camera the 8-bit mask of the LODs shown
// and a fade value for every group. Culling shows a renderer when its LOD
// mask meets its group's camera mask; extraction turns the fade into the
// per-renderer korvi_LODFade.
//
// Entry 0 of every array is a placeholder that is never evaluated: disabled
// groups are registered under it, so their renderers are hidden. Indices are
// dense; removal moves the last entry into the hole and tells its group.
//
// One global manager lives from start-up to shutdown (GetLODGroupManager);
// the terrain's tree managers join per camera through the same path. Main
// thread only; the per-camera arrays are plain data that culling and
// extraction jobs read after CalculateLODDataArray returned.
//
// Degenerate inputs never reach the comparisons as NaN: inside the
// computation a bias of 0 or less counts as the smallest positive normal
// float, a LOD height of 0 or less gives an infinite switch distance without
// fade, and a measure that is NaN shows no LOD. Stored values stay as given.
#include <cstdint>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class LODGroup;
struct CullingParameters;
struct SceneNode;

// What a camera's cull results keep per manager: one byte of active-LOD
// mask and one fade per group entry.
struct LODDataArray
{
    const uint8_t* activeLODMask = nullptr;
    const float* lodFade = nullptr;
    uint32_t count = 0;
};

namespace LODGroupManagerConstants
{
    // The fade value of renderers under no LOD control.
    constexpr float kLODFadeDisabled = 0.0f;
    // A group has at most this many LODs: masks are bytes.
    constexpr int kMaximumLODLevels = 8;
}

class LODGroupManager
{
public:
    enum : uint32_t
    {
        // Fade codes of LODSelectionData::fadeData besides a positive width.
        kLODFadePercentage = 0x80000000u,
        kLODFadeAnimated = 0x80000001u,
        kLODFadeAnimatedFromFiner = 0x80000003u
    };
    static constexpr float kLODFadeDisabled = LODGroupManagerConstants::kLODFadeDisabled;

    struct LODSelectionData
    {
        Vector3f worldReferencePoint = Vector3f::zero;
        float worldSize = 0.0f;
        // At or beyond it the group shows no LOD.
        float cullDistance = 0.0f;
        uint32_t lodCount = 0;
        float distances[LODGroupManagerConstants::kMaximumLODLevels] = {};
        // 0 no fade; a positive float's bits: the width of the cross-fade
        // band in distance units; or one of the kLODFade codes.
        uint32_t fadeData[LODGroupManagerConstants::kMaximumLODLevels] = {};
        LODGroup* group = nullptr;
        // Not 0: the mask used instead of any computation.
        uint32_t forceMask = 0;
    };

    struct CameraLODData
    {
        explicit CameraLODData(const MemLabelId& label) : masks(label), fades(label) {}
        const Camera* camera = nullptr;
        // Seconds since start-up of the last computation; 0 at creation.
        double lastUpdate = 0.0;
        dynamic_array<uint8_t> masks;
        dynamic_array<float> fades;
    };

    // The clock CalculateLODDataArray reads (seconds since start-up).
    typedef double (*Clock)();

    explicit LODGroupManager(const MemLabelId& label);
    ~LODGroupManager();
    LODGroupManager(const LODGroupManager&) = delete;
    LODGroupManager& operator=(const LODGroupManager&) = delete;

    // The LOD data-set index scene nodes carry for this manager.
    uint32_t GetManagerID() const { return m_ManagerID; }

    // Appends an entry for group, computed from its LODs; every camera's
    // data grows by mask 0 and fade 0. Returns the new index (1 or more).
    int AddLODGroup(LODGroup& group, const Vector3f& worldReferencePoint, float worldSize);
    // Moves the last entry into index (telling its group) and shrinks.
    void RemoveLODGroup(int index);
    void UpdateLODGroupParameters(int index, LODGroup& group, const Vector3f& worldReferencePoint, float worldSize);
    void SetWorldReferencePoint(int index, const Vector3f& point) { m_SelectionData[size_t(index)].worldReferencePoint = point; }
    void SetForceLODMask(int index, uint32_t mask) { m_SelectionData[size_t(index)].forceMask = mask; }
    void ClearAllForceLODMask();

    // The camera's arrays, computed when more than 1 ms passed since they
    // were last (so a second cull in the same frame does not advance fades).
    LODDataArray CalculateLODDataArray(const CullingParameters& parameters, const Camera* camera, float deltaTime);
    void CalculateLODMasks(const CullingParameters& parameters, float deltaTime, uint8_t* masks, float* fades) const;
    // Drops camera data unused for longer than the cross-fade duration.
    void GarbageCollectCameraLODData();
    void DestroyCameraLODData(const Camera* camera);

    // For the terrain's managers: back to the placeholder entry, or room for n.
    void ClearInternalArrays();
    void ReserveInternalArrays(size_t count);

    float GetLODBias() const { return m_LODBias; }
    void SetLODBias(float bias) { m_LODBias = bias; }
    int GetMaximumLOD() const { return m_MaximumLOD; }
    void SetMaximumLOD(int level) { m_MaximumLOD = level; }
    // The following-LOD setting: stored with the bias and the maximum level
    // so that the terrain's tree managers, which copy all three from the
    // global manager every pass, select as the scene's groups do. The
    // selection in this player does not read it.
    bool GetFollowingLOD() const { return m_FollowingLOD; }
    void SetFollowingLOD(bool following) { m_FollowingLOD = following; }
    float GetCrossFadeAnimationDuration() const { return m_CrossFadeAnimationDuration; }
    // Refuses 0 or less with "Duration must be positive." and keeps the value.
    bool SetCrossFadeAnimationDuration(float seconds);

    size_t GetLODGroupCount() const { return m_SelectionData.size(); }
    const LODSelectionData& GetSelectionData(int index) const { return m_SelectionData[size_t(index)]; }
    size_t GetCameraCount() const { return m_CameraLODData.size(); }

    // Fills managers (sized to the manager-ID table) with the global manager
    // at 0 and, unless onlyImmediate, the terrain's tree managers of camera.
    static void CollectAllLODGroupManagers(const Camera* camera, dynamic_array<LODGroupManager*>& managers, bool onlyImmediate);

    // One renderer's fade from its group's camera mask and fade: 0 outside
    // a cross-fade, negative for a percentage blend, otherwise its share of
    // the cross-fade moved off 0, 0.5 and 1.
    static float CalculateLODFade(uint32_t groupIndex, uint32_t rendererMask, const uint8_t* masks, const float* fades);
    static float CalculateLODFade(const LODDataArray* arrays, const SceneNode& node);

    // Tests drive time through their own clock; null restores the player's.
    static void SetClockForTests(Clock clock);

private:
    void CalculateLODMask(const LODSelectionData& entry, float measure, int startLevel, uint8_t firstBit, float step,
                          uint8_t& mask, float& fade) const;
    CameraLODData& FindOrCreateCameraData(const Camera* camera);

    MemLabelId m_Label;
    uint32_t m_ManagerID;
    dynamic_array<LODSelectionData> m_SelectionData;
    float m_LODBias = 1.0f;
    int m_MaximumLOD = 0;
    bool m_FollowingLOD = false;
    float m_CrossFadeAnimationDuration = 0.5f;
    dynamic_array<CameraLODData*> m_CameraLODData;
};

LODGroupManager& GetLODGroupManager();
// Null outside start-up and shutdown.
LODGroupManager* GetLODGroupManagerPtr();

// The fade value of a node: kLODFadeDisabled outside LOD groups.
inline float CalculateLODFade(const LODDataArray* arrays, const SceneNode& node)
{
    return LODGroupManager::CalculateLODFade(arrays, node);
}

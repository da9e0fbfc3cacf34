#pragma once
// Culling groups: script-made sets of bounding spheres that the engine culls
// for one target camera alongside the scene. Each sphere has a state byte:
// bit 7 visible to the target camera, bits 0-6 its distance band (0 closer
// than the first distance, n beyond the n-th). When the target camera culls,
// the changes since the last report go to the group's receiver as events:
// the script object's event dispatch, or a native sink (engine tests).
//
// Main thread, except the sphere jobs of CullAndSendEvents, which write only
// the state bytes of their own ranges. Receivers may enable, disable or
// destroy groups while events are sent: the manager then leaves an empty
// slot and compacts its list after the walk (the last group moves into the
// freed place, as with any removal).
#include <cstdint>
#include <mutex>
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

class Transform;
struct CullingOutput;
struct JobFence;
struct SceneCullingParameters;

struct CullingGroupEvent
{
    int32_t index;
    uint8_t prevState;
    uint8_t thisState;
    uint8_t padding[2];
};
static_assert(sizeof(CullingGroupEvent) == 8, "the managed event struct is 8 bytes");

enum
{
    kCullingGroupVisibleBit = 0x80,
    kCullingGroupBandMask = 0x7F,
    kCullingGroupMaxDistances = 127,
    kCullingGroupMinSpheresPerJob = 256
};

enum CullingQueryOptions
{
    kCullingQueryNormal = 0,
    kCullingQueryIgnoreVisibility = 1,
    kCullingQueryIgnoreDistance = 2
};

enum CullingGroupUpdateType
{
    kCullingGroupUpdateNone = 0,
    kCullingGroupUpdateVisibility = 1,
    kCullingGroupUpdateDistance = 2,
    kCullingGroupUpdateVisibilityAndDistance = 3
};

class CullingGroup;
typedef void (*CullingGroupEventSink)(CullingGroup& group, const CullingGroupEvent* events, unsigned count, void* userData);

class CullingGroup
{
public:
    CullingGroup();
    ~CullingGroup();
    CullingGroup(const CullingGroup&) = delete;
    CullingGroup& operator=(const CullingGroup&) = delete;

    // Clears every field and enables the group.
    void Init();
    void SetScriptingObject(ScriptingObjectPtr object);
    // Native receiver instead of the script object (null: the script object).
    void SetEventSink(CullingGroupEventSink sink, void* userData) { m_Sink = sink; m_SinkUserData = userData; }
    void SetEnabled(bool enabled);
    bool GetEnabled() const { return m_ManagerIndex != -1; }
    int GetManagerIndex() const { return m_ManagerIndex; }
    void SetTargetCamera(int cameraInstanceID) { m_TargetCamera = cameraInstanceID; }
    int GetTargetCamera() const { return m_TargetCamera; }

    // spheres: the first element of the caller's array of length elements
    // (centre xyz, radius w), which must stay in place while the group
    // uses it; the managed binding pins the script's array for that.
    void SetBoundingSpheres(const Vector4f* spheres, unsigned length);
    // The handle that keeps the caller's sphere array in place (0 for none);
    // the group frees it when the spheres change again or it is destroyed.
    void SetBoundingSpheresHandle(ScriptingGCHandle handle);
    void SetBoundingSphereCount(unsigned count);
    unsigned GetBoundingSphereCount() const { return m_SphereCount; }
    const Vector4f* GetBoundingSpheres() const { return m_Spheres; }
    void EraseSwapBack(unsigned index);
    unsigned QueryIndices(bool visible, int distance, int options, unsigned* result, unsigned firstIndex, unsigned maxCount) const;
    bool IsVisible(unsigned index) const;
    int GetDistance(unsigned index) const;

    void SetBoundingDistances(const float* distances, unsigned count);
    unsigned GetBoundingDistanceCount() const { return unsigned(m_Distances.size()); }
    const Vector4f* GetBoundingDistances() const { return m_Distances.data(); }
    bool IsLastDistanceInfinite() const { return m_LastDistanceInfinite; }
    void SetDistanceReferencePoint(const Vector3f& point);
    void SetDistanceReferenceTransform(const Transform* transform);
    Vector3f GetEffectiveDistanceReferencePoint() const;
    int GetUpdateType() const;

    uint8_t* GetStates() { return m_States.data(); }
    const uint8_t* GetStates() const { return m_States.data(); }
    void NotifyVisible();
    void NotifyInvisible();
    void SendEvents(const CullingGroupEvent* events, unsigned count);

private:
    friend class CullingGroupManager;
    void Notify(bool visibleOnly);

    ScriptingGCHandle m_ScriptObject = 0;
    ScriptingGCHandle m_SpheresHandle = 0;
    int32_t m_Reserved = 0;
    int32_t m_ManagerIndex = -1;
    int32_t m_TargetCamera = 0;
    const Vector4f* m_Spheres = nullptr;
    uint32_t m_ArrayLength = 0;
    uint32_t m_SphereCount = 0;
    dynamic_array<uint8_t> m_States;
    dynamic_array<uint8_t> m_ReportedStates;
    Vector4f m_ReferencePoint = Vector4f(0, 0, 0, 0);
    int32_t m_ReferenceTransform = 0;
    dynamic_array<Vector4f> m_Distances;
    bool m_LastDistanceInfinite = false;
    CullingGroupEventSink m_Sink = nullptr;
    void* m_SinkUserData = nullptr;
};

class CullingGroupManager
{
public:
    static void InitializeClass();
    static void CleanupClass();
    // Null outside the class's life.
    static CullingGroupManager* Get();

    void AddCullingGroup(CullingGroup* group);
    void RemoveCullingGroup(CullingGroup* group);
    int GetGroupCount() const { return int(m_Groups.size()); }
    CullingGroup* GetGroup(int index) const { return m_Groups[index]; }

    // Culls every group's spheres (after the camera's occlusion query) and
    // sends the target camera's groups their events.
    void CullAndSendEvents(const SceneCullingParameters& parameters, int cameraInstanceID, const CullingOutput& output,
                           const JobFence& occlusionQuery);

    // From any thread (a script object's finalizer): the group, made with
    // KORVI_NEW under kMemCulling, is destroyed on the main thread at the
    // next camera cull or DisposeQueuedGroups.
    void QueueForDisposal(CullingGroup* group);
    void DisposeQueuedGroups();

private:
    void ScheduleCulling(const SceneCullingParameters& parameters, int cameraInstanceID, const CullingOutput& output,
                         const JobFence& occlusionQuery, JobFence& fence);
    void CompactAfterWalk();

    dynamic_array<CullingGroup*> m_Groups;
    bool m_Walking = false;
    bool m_HasEmptySlots = false;
    std::mutex m_DisposalLock;
    dynamic_array<CullingGroup*> m_DisposalQueue;
};

// The band of each sphere begin..end-1 against the squared, splatted
// distances, four spheres at a time; states[i] becomes the band.
void CalculateCullingGroupDistanceBands(const Vector4f* spheres, int begin, int end, const Vector3f& reference,
                                        const Vector4f* squaredDistances, int distanceCount, uint8_t* states);
// The same, one sphere at a time: the reference the four-wide form must match.
void CalculateCullingGroupDistanceBandsScalar(const Vector4f* spheres, int begin, int end, const Vector3f& reference,
                                              const Vector4f* squaredDistances, int distanceCount, uint8_t* states);


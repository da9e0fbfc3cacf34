/*
 * Culls sets of bounding spheres for a camera and tells each group's receiver which spheres
 * changed visibility or distance band. CullAndSendEvents deletes queued groups, runs sphere jobs
 * that write m_States, waits for them, then walks the groups that target this camera and sends the
 * differences from m_ReportedStates. Keeping two state arrays lets culls by other cameras
 * overwrite m_States without losing what the receiver was last told. The manager and its groups
 * point at each other: a group stores its slot in the manager's list, and removal during the event
 * walk leaves a null slot for later compaction.
 */
#include "Runtime/Camera/CullingGroup.h"

#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Interfaces/IUmbra.h"
#include "Runtime/Jobs/BlockRangeJob.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingGCHandle.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    const ProfilerInformation gCullingGroupSendEvents("CullingGroupSendEvents");
    const ProfilerInformation gScheduleCullingGroups("ScheduleCullingGroups");
    const ProfilerInformation gCullGroupSphereRange("CullGroupSphereRange");
    const ProfilerInformation gCullGroupCombineResults("CullGroupCombineResults");

    CullingGroupManager* s_CullingGroupManager = nullptr;

    void InitializeCullingGroupManager(void*) { CullingGroupManager::InitializeClass(); }
    void CleanupCullingGroupManager(void*) { CullingGroupManager::CleanupClass(); }
    RegisterRuntimeInitializeAndCleanup s_CullingGroupManagerCallbacks(InitializeCullingGroupManager, CleanupCullingGroupManager);
}

CullingGroup::CullingGroup()
    : m_States(kMemCulling), m_ReportedStates(kMemCulling), m_Distances(kMemCulling)
{
}

// Leaves the manager's list before the sphere array's handle is freed, since a cull reads the
// spheres of every group still listed.
CullingGroup::~CullingGroup()
{
    SetEnabled(false);
    if (m_ScriptObject != 0)
        scripting_gchandle_free(m_ScriptObject);
    SetBoundingSpheresHandle(0);
}

void CullingGroup::Init()
{
    SetEnabled(false);
    if (m_ScriptObject != 0)
        scripting_gchandle_free(m_ScriptObject);
    m_ScriptObject = 0;
    m_Reserved = 0;
    m_TargetCamera = 0;
    m_Spheres = nullptr;
    SetBoundingSpheresHandle(0);
    m_ArrayLength = 0;
    m_SphereCount = 0;
    m_States.clear();
    m_ReportedStates.clear();
    m_ReferencePoint = Vector4f(0, 0, 0, 0);
    m_ReferenceTransform = 0;
    m_Distances.clear();
    m_LastDistanceInfinite = false;
    SetEnabled(true);
}

void CullingGroup::SetScriptingObject(ScriptingObjectPtr object)
{
    // A handle is owned by the group, so the old one is freed before it is replaced; 0 means no
    // object.
    if (m_ScriptObject != 0)
        scripting_gchandle_free(m_ScriptObject);
    m_ScriptObject = object != nullptr ? scripting_gchandle_new(object) : 0;
}

// m_ManagerIndex serves as both the enabled flag and the slot number, so the list itself is
// changed only when the requested state differs. Without a manager the call does nothing, which
// lets a group outlive CleanupClass and still be destroyed.
void CullingGroup::SetEnabled(bool enabled)
{
    CullingGroupManager* manager = CullingGroupManager::Get();
    if (manager == nullptr || enabled == GetEnabled())
        return;
    if (enabled)
        manager->AddCullingGroup(this);
    else
        manager->RemoveCullingGroup(this);
}

void CullingGroup::SetBoundingSpheres(const Vector4f* spheres, unsigned length)
{
    m_Spheres = spheres;
    // A null array counts as empty whatever length says, so the count call below cannot pass its
    // own check with a length that has no spheres behind it.
    m_ArrayLength = spheres != nullptr ? length : 0;
    SetBoundingSphereCount(m_ArrayLength);
}

void CullingGroup::SetBoundingSpheresHandle(ScriptingGCHandle handle)
{
    if (m_SpheresHandle != 0)
        scripting_gchandle_free(m_SpheresHandle);
    m_SpheresHandle = handle;
}

// The count may be smaller than the array: with 100 spheres and a count of 20, only the first 20
// are culled and reported. Both state arrays are sized to the count, so an index below
// m_SphereCount is valid in each. A count beyond the array is refused with a warning and the old
// count stays.
void CullingGroup::SetBoundingSphereCount(unsigned count)
{
    if (count > m_ArrayLength)
    {
        WarningString("Bounding sphere count must be less or equal to the bounding sphere array.");
        return;
    }
    m_States.resize_initialized(count, 0);
    m_ReportedStates.resize_initialized(count, 0);
    m_SphereCount = count;
}

// Removes a sphere by moving the last one into its place, so order is not kept: erasing index 1 of
// 5 puts sphere 4 at index 1 and leaves 4 spheres. The array length is untouched. No event is sent
// for the erased sphere.
void CullingGroup::EraseSwapBack(unsigned index)
{
    // This also catches the empty group: with a count of 0 every index fails here, so the
    // subtraction below cannot wrap around.
    if (index >= m_SphereCount)
    {
        ErrorString("CullingGroup index is out of bounds");
        return;
    }
    const unsigned last = m_SphereCount - 1;
    // The spheres live in the caller's array.
    Vector4f* spheres = const_cast<Vector4f*>(m_Spheres);
    spheres[index] = spheres[last];
    m_States[index] = m_States[last];
    // The reported state moves with its sphere. Otherwise the moved sphere would be compared with
    // the erased one's last report and could produce a false event or lose a real one.
    m_ReportedStates[index] = m_ReportedStates[last];
    m_States.resize_uninitialized(last);
    m_ReportedStates.resize_uninitialized(last);
    m_SphereCount = last;
}

// Collects the indices that match both filters, or only counts them when result is null; maxCount
// is then ignored. A firstIndex at or past the count gives 0. Options are bits, so both ignore
// flags together match every sphere examined.
unsigned CullingGroup::QueryIndices(bool visible, int distance, int options, unsigned* result, unsigned firstIndex, unsigned maxCount) const
{
    const bool anyVisibility = (options & kCullingQueryIgnoreVisibility) != 0;
    const bool anyDistance = (options & kCullingQueryIgnoreDistance) != 0;
    unsigned end = m_SphereCount;
    // The sum is made in 64 bits because it can wrap in 32: firstIndex 10 with maxCount 0xFFFFFFFF
    // would become 9. Once the sum is known to be below end it fits, so the next line can add in
    // 32 bits.
    if (result != nullptr && uint64_t(firstIndex) + maxCount < end)
        end = firstIndex + maxCount;
    unsigned found = 0;
    for (unsigned i = firstIndex; i < end; ++i)
    {
        const uint8_t state = m_States[i];
        if (!anyVisibility && ((state & kCullingGroupVisibleBit) != 0) != visible)
            continue;
        if (!anyDistance && int(state & kCullingGroupBandMask) != distance)
            continue;
        if (result != nullptr)
            result[found] = i;
        ++found;
    }
    return found;
}

// Answers from the last reported state, so it agrees with the events sent and is unaffected by
// another camera's cull, which clears the visible bit in m_States. An index out of range counts as
// not visible.
bool CullingGroup::IsVisible(unsigned index) const
{
    return index < m_SphereCount && (m_ReportedStates[index] & kCullingGroupVisibleBit) != 0;
}

// An index out of range gives 0, which is also the nearest band.
int CullingGroup::GetDistance(unsigned index) const
{
    return index < m_SphereCount ? int(m_States[index] & kCullingGroupBandMask) : 0;
}

// Replaces the distances only after every check has passed, so rejected input leaves the previous
// ones in force. Null removes them, and the group then tracks visibility alone.
void CullingGroup::SetBoundingDistances(const float* distances, unsigned count)
{
    if (distances == nullptr)
    {
        m_Distances.clear();
        m_LastDistanceInfinite = false;
        return;
    }
    // A sphere beyond all n distances has band n, so 127 is the largest count whose bands fit the
    // seven bits below the visible bit.
    if (count > kCullingGroupMaxDistances)
    {
        ErrorStringMsg("CullingGroup only supports a maximum of %i bounding distances.", int(kCullingGroupMaxDistances));
        return;
    }
    for (unsigned i = 1; i < count; ++i)
        if (distances[i] < distances[i - 1])
        {
            ErrorString("CullingGroup bounding distances must be sorted in ascending order.");
            return;
        }
    m_Distances.resize_uninitialized(count);
    for (unsigned i = 0; i < count; ++i)
    {
        const float squared = distances[i] * distances[i];
        // Stored squared, so that culling needs no square root, and repeated in all four
        // components, so that one load compares four spheres: 10 and 20 become 100 and 400.
        m_Distances[i] = Vector4f(squared, squared, squared, squared);
    }
    // No sphere lies beyond an infinite last distance, so the highest band reached is count - 1.
    // ScheduleCulling uses the flag to decide whether the last distance also limits visibility.
    m_LastDistanceInfinite = count > 0 && distances[count - 1] > std::numeric_limits<float>::max();
}

void CullingGroup::SetDistanceReferencePoint(const Vector3f& point)
{
    m_ReferencePoint = Vector4f(point.x, point.y, point.z, 0.0f);
    // A transform takes precedence over the point, so it must be dropped for the new point to have
    // effect.
    m_ReferenceTransform = 0;
}

// Keeps the instance ID, not the pointer, and looks it up again at each use. Null goes back to the
// point set last.
void CullingGroup::SetDistanceReferenceTransform(const Transform* transform)
{
    m_ReferenceTransform = transform != nullptr ? transform->GetInstanceID() : 0;
}

Vector3f CullingGroup::GetEffectiveDistanceReferencePoint() const
{
    if (m_ReferenceTransform != 0)
        if (Transform* transform = dynamic_pptr_cast<Transform*>(InstanceIDToObject(m_ReferenceTransform)))
            return transform->GetPosition();
    // Reached without a transform, and also when the ID no longer leads to one.
    return Vector3f(m_ReferencePoint.x, m_ReferencePoint.y, m_ReferencePoint.z);
}

// Yields visibility alone or visibility with distance. The two remaining update types arise in
// ScheduleCulling, which removes the visibility part for cameras that are not the target.
int CullingGroup::GetUpdateType() const
{
    return m_Distances.empty() ? kCullingGroupUpdateVisibility : kCullingGroupUpdateVisibilityAndDistance;
}

// Gathers the spheres whose state differs from the last report and sends them in one call. The
// visible pass runs first and takes changes that end visible; the second pass then finds what is
// left. A sphere going from 0x01 to 0x81 is sent in the first pass with prevState 1 and thisState
// 129.
void CullingGroup::Notify(bool visibleOnly)
{
    // Zeroed: the compiler cannot see that only written entries are sent.
    CullingGroupEvent stackEvents[64] = {};
    CullingGroupEvent* events = stackEvents;
    // Each sphere gives at most one event per pass, so room for m_SphereCount entries is enough.
    if (m_SphereCount > 64)
        events = static_cast<CullingGroupEvent*>(KORVI_MALLOC(kMemTempAlloc, sizeof(CullingGroupEvent) * m_SphereCount));
    unsigned count = 0;
    for (unsigned i = 0; i < m_SphereCount; ++i)
    {
        const uint8_t state = m_States[i];
        if (state == m_ReportedStates[i] || (visibleOnly && (state & kCullingGroupVisibleBit) == 0))
            continue;
        events[count].index = int32_t(i);
        events[count].prevState = m_ReportedStates[i];
        events[count].thisState = state;
        events[count].padding[0] = events[count].padding[1] = 0;
        ++count;
        // Marked as reported before the receiver runs, so the second pass, or a cull started by
        // the receiver, does not send the same change again.
        m_ReportedStates[i] = state;
    }
    // Called even when count is 0. The receiver may destroy this group, so only local variables
    // are used after this call.
    SendEvents(events, count);
    if (events != stackEvents)
        KORVI_FREE(kMemTempAlloc, events);
}

void CullingGroup::NotifyVisible() { Notify(true); }
void CullingGroup::NotifyInvisible() { Notify(false); }

// A native sink replaces the script object entirely. The event array belongs to Notify and is
// valid only during the call, so a receiver that needs events later must copy them. Without a live
// script object or the dispatch method nothing is sent.
void CullingGroup::SendEvents(const CullingGroupEvent* events, unsigned count)
{
    if (m_Sink != nullptr)
    {
        m_Sink(*this, events, count, m_SinkUserData);
        return;
    }
    const CoreScriptingClasses* classes = GetCoreScriptingClassesPtr();
    ScriptingObjectPtr object = m_ScriptObject != 0 ? scripting_gchandle_get_target(m_ScriptObject) : nullptr;
    if (classes == nullptr || classes->cullingGroupSendEvents.IsNull() || object == nullptr)
        return;
    ScriptingInvocation invocation(classes->cullingGroupSendEvents);
    invocation.arguments.AddObject(object);
    invocation.arguments.AddIntPtr(const_cast<CullingGroupEvent*>(events));
    invocation.arguments.AddInt(int(count));
    invocation.Invoke();
}

void CalculateCullingGroupDistanceBandsScalar(const Vector4f* spheres, int begin, int end, const Vector3f& reference,
                                              const Vector4f* squaredDistances, int distanceCount, uint8_t* states)
{
    for (int i = begin; i < end; ++i)
    {
        const float dx = spheres[i].x - reference.x, dy = spheres[i].y - reference.y, dz = spheres[i].z - reference.z;
        // This is the squared centre distance less the squared radius, not the squared distance to
        // the sphere's surface. Centre 13 away with radius 5 gives 169 - 25 = 144. It is negative
        // when the reference is inside the sphere, which gives band 0.
        const float value = dx * dx + dy * dy + dz * dz - spheres[i].w * spheres[i].w;
        // The band is the number of distances exceeded. With distances 10, 12 and 20 stored as
        // 100, 144 and 400, a value of 144 gives band 1, because the comparison is strict and
        // equality stays in the nearer band.
        int band = 0;
        for (int d = 0; d < distanceCount; ++d)
            band += value > squaredDistances[d].x ? 1 : 0;
        states[i] = uint8_t(band);
    }
}

namespace
{
#if defined(__SSE2__)
    struct BandContext
    {
        __m128 rx, ry, rz;
        const Vector4f* distances;
        int distanceCount;
    };
    // Four spheres: the band of each, lanes in order.
    inline void BandsOfFour(const Vector4f* four, const BandContext& c, uint8_t* out)
    {
        __m128 a = _mm_loadu_ps(&four[0].x), b = _mm_loadu_ps(&four[1].x), x = _mm_loadu_ps(&four[2].x), d = _mm_loadu_ps(&four[3].x);
        // After the transpose a holds the four x values, b the y values, x the z values and d the
        // radii.
        _MM_TRANSPOSE4_PS(a, b, x, d);
        const __m128 dx = _mm_sub_ps(a, c.rx), dy = _mm_sub_ps(b, c.ry), dz = _mm_sub_ps(x, c.rz);
        // The same order of operations as the scalar form, so both agree.
        const __m128 value = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz)), _mm_mul_ps(d, d));
        __m128i bands = _mm_setzero_si128();
        // A true comparison fills its lane with ones, which is -1 as an integer, so subtracting it
        // adds 1 to that sphere's band.
        for (int k = 0; k < c.distanceCount; ++k)
            bands = _mm_sub_epi32(bands, _mm_castps_si128(_mm_cmpgt_ps(value, _mm_loadu_ps(&c.distances[k].x))));
        // At most 127 distances: the bands fit a byte each.
        const __m128i words = _mm_packs_epi32(bands, bands);
        const __m128i packed = _mm_packus_epi16(words, words);
        const int32_t bytes = _mm_cvtsi128_si32(packed);
        memcpy(out, &bytes, 4);
    }
    BandContext MakeBandContext(const Vector3f& reference, const Vector4f* distances, int distanceCount)
    {
        return { _mm_set1_ps(reference.x), _mm_set1_ps(reference.y), _mm_set1_ps(reference.z), distances, distanceCount };
    }
#else
    struct BandContext
    {
        Vector3f reference;
        const Vector4f* distances;
        int distanceCount;
    };
    inline void BandsOfFour(const Vector4f* four, const BandContext& c, uint8_t* out)
    {
        float value[4];
        for (int l = 0; l < 4; ++l)
        {
            const float dx = four[l].x - c.reference.x, dy = four[l].y - c.reference.y, dz = four[l].z - c.reference.z;
            value[l] = dx * dx + dy * dy + dz * dz - four[l].w * four[l].w;
        }
        int bands[4] = { 0, 0, 0, 0 };
        for (int k = 0; k < c.distanceCount; ++k)
            for (int l = 0; l < 4; ++l)
                bands[l] += value[l] > c.distances[k].x ? 1 : 0;
        for (int l = 0; l < 4; ++l)
            out[l] = uint8_t(bands[l]);
    }
    BandContext MakeBandContext(const Vector3f& reference, const Vector4f* distances, int distanceCount)
    {
        return { reference, distances, distanceCount };
    }
#endif
}

void CalculateCullingGroupDistanceBands(const Vector4f* spheres, int begin, int end, const Vector3f& reference,
                                        const Vector4f* squaredDistances, int distanceCount, uint8_t* states)
{
    const BandContext context = MakeBandContext(reference, squaredDistances, distanceCount);
    int i = begin;
    for (; i + 4 <= end; i += 4)
        BandsOfFour(spheres + i, context, states + i);
    if (i < end)
    {
        // The tail is copied into a padded block: the caller's array ends
        // at end, and reading whole groups of four would pass it.
        Vector4f tail[4] = { spheres[i], spheres[i], spheres[i], spheres[i] };
        for (int k = i; k < end; ++k)
            tail[k - i] = spheres[k];
        // Results go through a local block because only the first end - i are real. Writing four
        // bytes straight into states could overwrite the next range, which another job may be
        // writing.
        uint8_t bands[4];
        BandsOfFour(tail, context, bands);
        for (int k = i; k < end; ++k)
            states[k] = bands[k - i];
    }
}

namespace
{
    // What a job needs to know of one group, settled on the main thread before scheduling, so that
    // jobs do not look up transforms or target cameras.
    struct GroupCullData
    {
        CullingGroup* group;
        int updateType;
        Vector3f reference;
        bool clearBeyondLast;
    };

    // Shared by all jobs of one cull and read-only to them; the combine job deletes it. ranges and
    // rangeGroups run in parallel: range r covers spheres of groups[rangeGroups[r]]. The
    // parameters are borrowed and must outlive the jobs, which the wait in CullAndSendEvents
    // ensures.
    struct CullingGroupJobData
    {
        const SceneCullingParameters* parameters;
        const Umbra::OcclusionBuffer* occlusionBuffer;
        dynamic_array<GroupCullData> groups{ kMemTempJobAlloc };
        dynamic_array<BlockRange> ranges{ kMemTempJobAlloc };
        dynamic_array<int> rangeGroups{ kMemTempJobAlloc };
        dynamic_array<BlockRangeList> jobs{ kMemTempJobAlloc };
    };

    // Updates the state bytes of one range. The order is fixed: the band step overwrites the whole
    // byte, so the visible bit must be set after it, and the cut at the last distance needs both.
    void CullGroupRange(const CullingGroupJobData& data, const GroupCullData& group, const BlockRange& range)
    {
        CullingGroup& g = *group.group;
        uint8_t* states = g.GetStates();
        const Vector4f* spheres = g.GetBoundingSpheres();
        const int begin = range.startIndex, end = range.startIndex + range.rangeSize;
        if (group.updateType == kCullingGroupUpdateNone)
        {
            // Only the visible bit is cleared here; the band bits stay.
            for (int i = begin; i < end; ++i)
                states[i] &= uint8_t(~kCullingGroupVisibleBit);
            return;
        }
        if (group.updateType & kCullingGroupUpdateDistance)
            CalculateCullingGroupDistanceBands(spheres, begin, end, group.reference, g.GetBoundingDistances(), int(g.GetBoundingDistanceCount()), states);
        if (group.updateType & kCullingGroupUpdateVisibility)
        {
            IUmbra* umbra = GetIUmbra();
            if (data.occlusionBuffer != nullptr && umbra != nullptr)
                umbra->CullBoundingSpheresUmbra(spheres, data.occlusionBuffer, begin, end, states, kCullingGroupVisibleBit, true);
            else
                CullBoundingSpheresWithoutUmbra(*data.parameters, spheres, begin, end, states, kCullingGroupVisibleBit, true);
        }
        else if (group.updateType == kCullingGroupUpdateDistance)
        {
            // A band-only update leaves no visible bit behind.
            for (int i = begin; i < end; ++i)
                states[i] &= uint8_t(kCullingGroupBandMask);
        }
        // A finite last distance also limits visibility. With distances 10 and 20 the bands are 0,
        // 1 and 2, and band 2 loses its visible bit even if the sphere passed the visibility test.
        if (group.clearBeyondLast)
        {
            const uint8_t last = uint8_t(g.GetBoundingDistanceCount());
            for (int i = begin; i < end; ++i)
                if ((states[i] & kCullingGroupBandMask) >= last)
                    states[i] &= uint8_t(~kCullingGroupVisibleBit);
        }
    }

    void CullGroupSphereRangeJob(void* userData, unsigned jobIndex)
    {
        PROFILER_AUTO(gCullGroupSphereRange, nullptr);
        const CullingGroupJobData& data = *static_cast<const CullingGroupJobData*>(userData);
        const BlockRangeList& job = data.jobs[jobIndex];
        for (int r = job.firstRange; r < job.firstRange + job.rangeCount; ++r)
            CullGroupRange(data, data.groups[size_t(data.rangeGroups[size_t(r)])], data.ranges[size_t(r)]);
    }

    // Runs after the range jobs and frees the data they shared.
    void CullGroupCombineJob(void* userData)
    {
        PROFILER_AUTO(gCullGroupCombineResults, nullptr);
        CullingGroupJobData* data = static_cast<CullingGroupJobData*>(userData);
        KORVI_DELETE(data, kMemTempJobAlloc);
    }
}

void CullingGroupManager::InitializeClass()
{
    if (s_CullingGroupManager == nullptr)
        s_CullingGroupManager = KORVI_NEW(CullingGroupManager, kMemCulling)();
}

void CullingGroupManager::CleanupClass()
{
    if (s_CullingGroupManager == nullptr)
        return;
    // Must come first: destroying a queued group takes it out of the list through Get, which needs
    // the manager still in place.
    s_CullingGroupManager->DisposeQueuedGroups();
    // Groups still alive belong to their scripts; they only lose the manager.
    while (!s_CullingGroupManager->m_Groups.empty())
    {
        if (CullingGroup* group = s_CullingGroupManager->m_Groups.back())
            group->m_ManagerIndex = -1;
        s_CullingGroupManager->m_Groups.pop_back();
    }
    KORVI_DELETE(s_CullingGroupManager, kMemCulling);
}

CullingGroupManager* CullingGroupManager::Get()
{
    return s_CullingGroupManager;
}

// Does not look for duplicates; SetEnabled calls it only for a group that holds no slot.
void CullingGroupManager::AddCullingGroup(CullingGroup* group)
{
    group->m_ManagerIndex = int32_t(m_Groups.size());
    m_Groups.push_back(group);
}

void CullingGroupManager::RemoveCullingGroup(CullingGroup* group)
{
    const int index = group->m_ManagerIndex;
    // A group that is not in the list, or whose slot holds something else, is left alone.
    if (index < 0 || index >= int(m_Groups.size()) || m_Groups[size_t(index)] != group)
        return;
    group->m_ManagerIndex = -1;
    if (m_Walking)
    {
        // Events are being sent: the walk's indices must stay valid.
        m_Groups[size_t(index)] = nullptr;
        m_HasEmptySlots = true;
        return;
    }
    CullingGroup* last = m_Groups.back();
    m_Groups[size_t(index)] = last;
    if (last != nullptr)
        last->m_ManagerIndex = index;
    m_Groups.pop_back();
}

// Fills each null slot with the last entry and looks at the same slot again, since that entry may
// be null too. For A, null, B, null: slot 1 first receives the trailing null, then B, which gives
// A, B with B's index set to 1.
void CullingGroupManager::CompactAfterWalk()
{
    if (!m_HasEmptySlots)
        return;
    m_HasEmptySlots = false;
    for (size_t i = 0; i < m_Groups.size();)
    {
        if (m_Groups[i] != nullptr)
        {
            ++i;
            continue;
        }
        m_Groups[i] = m_Groups.back();
        m_Groups.pop_back();
        if (i < m_Groups.size() && m_Groups[i] != nullptr)
            m_Groups[i]->m_ManagerIndex = int32_t(i);
    }
}

// Only queues the pointer. The group's destructor changes m_Groups and frees scripting handles,
// and the lock covers neither, so deletion waits for DisposeQueuedGroups.
void CullingGroupManager::QueueForDisposal(CullingGroup* group)
{
    std::lock_guard<std::mutex> lock(m_DisposalLock);
    m_DisposalQueue.push_back(group);
}

void CullingGroupManager::DisposeQueuedGroups()
{
    dynamic_array<CullingGroup*> queued(kMemTempAlloc);
    {
        // The queue is taken whole under the lock and the groups are deleted outside it, so other
        // threads can go on queueing meanwhile.
        std::lock_guard<std::mutex> lock(m_DisposalLock);
        queued.swap(m_DisposalQueue);
    }
    for (CullingGroup* group : queued)
        KORVI_DELETE(group, kMemCulling);
}

// Takes a snapshot of every listed group and starts the sphere jobs, which wait for the occlusion
// query because they may read its buffer. With no groups or no spheres nothing is scheduled and
// the fence is left as it was passed in.
void CullingGroupManager::ScheduleCulling(const SceneCullingParameters& parameters, int cameraInstanceID, const CullingOutput& output,
                                          const JobFence& occlusionQuery, JobFence& fence)
{
    PROFILER_AUTO(gScheduleCullingGroups, nullptr);
    if (m_Groups.empty())
        return;
    CullingGroupJobData* data = KORVI_NEW(CullingGroupJobData, kMemTempJobAlloc)();
    data->parameters = &parameters;
    data->occlusionBuffer = nullptr;
    IUmbra* umbra = GetIUmbra();
    if (output.useOcclusionCulling && output.umbraVisibility != nullptr && umbra != nullptr)
        data->occlusionBuffer = umbra->GetUmbraVisibilityOutputBuffer(output.umbraVisibility);
    int total = 0;
    for (CullingGroup* group : m_Groups)
    {
        // A receiver that culls again (a camera it renders) finds the slots
        // its walk emptied still in the list.
        if (group == nullptr)
            continue;
        GroupCullData entry;
        entry.group = group;
        entry.updateType = group->GetUpdateType();
        if (group->GetTargetCamera() != cameraInstanceID)
            entry.updateType &= ~kCullingGroupUpdateVisibility;
        entry.reference = Vector3f::zero;
        entry.clearBeyondLast = false;
        if (group->GetBoundingDistanceCount() != 0)
        {
            entry.reference = group->GetEffectiveDistanceReferencePoint();
            entry.clearBeyondLast = !group->IsLastDistanceInfinite();
        }
        data->groups.push_back(entry);
        total += int(group->GetBoundingSphereCount());
    }
    if (total == 0)
    {
        // No combine job will run on this path, so the data must be freed here.
        KORVI_DELETE(data, kMemTempJobAlloc);
        return;
    }
    const int jobCount = CalculateJobCountWithMinIndicesPerJob(total, kCullingGroupMinSpheresPerJob);
    // Rounded up so the jobs together cover every sphere: 1000 spheres over 3 jobs gives 334 each.
    BlockRangeBalancedWorkload workload((total + jobCount - 1) / jobCount, kMemTempJobAlloc);
    // The workload numbers groups in the order they are added.
    for (const GroupCullData& group : data->groups)
        AddGroupToWorkload(workload, int(group.group->GetBoundingSphereCount()), data->ranges, data->rangeGroups);
    data->jobs = workload.jobs;
    // Ownership of data passes to the combine job, which may already have deleted it when this
    // call returns, so it must not be touched afterwards.
    ScheduleJobForEachDependsInternal(fence, CullGroupSphereRangeJob, data, int(data->jobs.size()), occlusionQuery, CullGroupCombineJob,
                                      kHighJobPriority);
}

void CullingGroupManager::CullAndSendEvents(const SceneCullingParameters& parameters, int cameraInstanceID, const CullingOutput& output,
                                            const JobFence& occlusionQuery)
{
    DisposeQueuedGroups();
    JobFence fence;
    ScheduleCulling(parameters, cameraInstanceID, output, occlusionQuery, fence);
    // The main thread reads the states next, and receivers may resize or free the arrays the jobs
    // write, so every job must be done before the first event.
    SyncFence(fence);

    PROFILER_AUTO(gCullingGroupSendEvents, nullptr);
    // Receivers may add, disable or destroy groups: the walk covers the
    // groups there were when it began, skipping slots emptied meanwhile.
    const bool outerWalk = !m_Walking;
    m_Walking = true;
    // Walked by index up to a fixed count: additions go to the end and may reallocate the list,
    // while removals only empty slots, so the list never gets shorter than count here.
    const size_t count = m_Groups.size();
    for (size_t i = 0; i < count; ++i)
    {
        CullingGroup* group = m_Groups[i];
        if (group == nullptr || group->GetTargetCamera() != cameraInstanceID)
            continue;
        group->NotifyVisible();
        // The visible events may have removed it.
        if (m_Groups[i] == group)
            group->NotifyInvisible();
    }
    if (outerWalk)
    {
        m_Walking = false;
        CompactAfterWalk();
    }
}

/*
 * Adapts the engine's culling data to the occlusion kit: loads baked tomes, runs visibility
 * queries and filters lists of objects, lights and shadow casters against the results. A portal
 * query fills a visibility made by AllocateVisibility; when several were filled,
 * RemoveDuplicatesFromMultipleIndexLists merges them into the first, whose occlusion buffer then
 * serves the box tests. Kit objects are built by placement new in engine memory, so each has to be
 * destroyed and freed with the label it was allocated under. The only lasting state here is the
 * module pointer, set by InitializeUmbraModule and cleared by CleanupUmbraModule.
 */
#include "Runtime/Umbra/UmbraModule.h"

#include <cstring>
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Camera/OcclusionPortal.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Camera/SceneSettings.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Jobs/BlockRangeJob.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const char* const kDeprecatedTomeWarning =
        "Loading deprecated Occlusion Culling is not supported. Please rebake the occlusion culling data.";
    // The portal query flag the module always adds.
    const uint32_t kPortalQueryFlag = 2;
    const float kAccurateOcclusionThreshold = -1.0f;

    Umbra::Vector3 ToKit(const Vector3f& v) { return { { v.x, v.y, v.z } }; }

    // Counterpart of placement new: runs the destructor, then returns the memory to the engine
    // allocator. T must be the type that was constructed and label the one used to allocate; plain
    // delete would go to the wrong heap.
    template<class T>
    void DeleteKitObject(T* object, const MemLabelId& label)
    {
        if (object == nullptr)
            return;
        object->~T();
        KORVI_FREE(label, object);
    }

    // The extent is half the size: centre 5 and extent 2 on an axis give 3 to 7.
    void BoxOf(const AABB& box, Umbra::Vector3& min, Umbra::Vector3& max)
    {
        min = ToKit(box.GetCenter() - box.GetExtent());
        max = ToKit(box.GetCenter() + box.GetExtent());
    }

    // w is the radius. The cube encloses the sphere, so a test may keep a sphere of which only the
    // cube's corners are visible, but the cube never misses part of the sphere.
    void BoxOfSphere(const Vector4f& sphere, Umbra::Vector3& min, Umbra::Vector3& max)
    {
        min = { { sphere.x - sphere.w, sphere.y - sphere.w, sphere.z - sphere.w } };
        max = { { sphere.x + sphere.w, sphere.y + sphere.w, sphere.z + sphere.w } };
    }
}

IndexListCombiner::IndexListCombiner(uint32_t maxIndex, uint32_t* items, int initialCount)
    : m_MaxIndex(maxIndex), m_Items(items)
{
    if (maxIndex != 0)
    {
        // Rounds up to whole 32-bit words: 32 indices need one word, 33 need two. With a maximum
        // of 0 there is no bit set, and TestAndSet returns before it would touch one.
        const size_t bytes = sizeof(uint32_t) * ((size_t(maxIndex) + 31) / 32);
        m_Bits = static_cast<uint32_t*>(KORVI_MALLOC(kMemTempAlloc, bytes));
        memset(m_Bits, 0, bytes);
    }
    // The initial items stay where they are; a duplicate among them would
    // already be the list's own business.
    for (int i = 0; i < initialCount; ++i)
        TestAndSet(items[i]);
    // Counts the initial items as given, even repeated ones, so new items are appended behind
    // them.
    m_Count = initialCount;
}

IndexListCombiner::~IndexListCombiner()
{
    if (m_Bits != nullptr)
        KORVI_FREE(kMemTempAlloc, m_Bits);
}

// Returns true when the index must not be added, either because it was seen before or because it
// is out of range.
bool IndexListCombiner::TestAndSet(uint32_t index)
{
    // An index past the maximum names no entry; taking it would also write
    // past the bit set.
    if (index >= m_MaxIndex)
        return true;
    // Index 37 is bit 5 of word 1: 37 & 31 = 5 and 37 >> 5 = 1.
    const uint32_t bit = 1u << (index & 31);
    uint32_t& word = m_Bits[index >> 5];
    const bool seen = (word & bit) != 0;
    word |= bit;
    return seen;
}

// Appends unseen indices in source order: items 3, 5 and source 5, 7, 3 give 3, 5, 7.
void IndexListCombiner::Add(const uint32_t* source, int count)
{
    // The items have room for one entry per possible index; a first list
    // that repeats an index leaves less room than that for new ones.
    for (int i = 0; i < count && uint32_t(m_Count) < m_MaxIndex; ++i)
        if (!TestAndSet(source[i]))
            m_Items[m_Count++] = source[i];
}

UmbraQuery::UmbraQuery(const SceneCullingParameters& parameters)
{
    // The query lives in temporary job memory, so the object must not outlast the job or call that
    // builds it.
    void* memory = KORVI_MALLOC_ALIGNED(kMemTempJobAlloc, sizeof(Umbra::QueryExt), 16);
    m_Query = new (memory) Umbra::QueryExt(parameters.umbraTome);
    // Null means the scene has no gate states, as when SetupPortals returned null; the query then
    // runs without any being set.
    if (parameters.umbraGateState != nullptr)
    {
        const Umbra::GateStateVector gates(const_cast<void*>(parameters.umbraGateState), 0, false);
        m_Query->setGateStates(&gates);
    }
    m_Query->setDebugRenderer(const_cast<void*>(parameters.umbraDebugRenderer));
}

UmbraQuery::~UmbraQuery()
{
    // The query was made by placement new, so its destructor has to be called by hand before the
    // memory goes back.
    m_Query->~QueryExt();
    KORVI_FREE(kMemTempJobAlloc, m_Query);
}

void ExtractUmbraCameraTransformFromCullingParameters(const CullingParameters& parameters, Umbra::CameraTransform& camera)
{
    // The first kCameraPlaneCount planes are left out, because the kit gets the view through the
    // matrix; only planes beyond them become user clip planes. Two more than the camera's gives
    // extra = 2. The count must not exceed kMaxCullingPlanes, the size of the local array.
    if (parameters.cullingPlaneCount > kCameraPlaneCount)
    {
        Umbra::Vector4 planes[kMaxCullingPlanes];
        const int extra = parameters.cullingPlaneCount - kCameraPlaneCount;
        for (int i = 0; i < extra; ++i)
        {
            const Plane& plane = parameters.cullingPlanes[kCameraPlaneCount + i];
            planes[i] = { { plane.normal.x, plane.normal.y, plane.normal.z, plane.distance } };
        }
        camera.setUserClipPlanes(planes, extra);
    }
    Umbra::Matrix4x4 matrix;
    // Copies the elements in their stored order without transposing, so the matrix format passed
    // to camera.set has to agree with the engine's layout.
    memcpy(matrix.m, parameters.worldToClipMatrix.m_Data, sizeof(matrix.m));
    camera.set(matrix, ToKit(parameters.position), Umbra::CameraTransform::DepthRange(0), Umbra::CameraTransform::MatrixFormat(0));
}

// The buffer must not be null. Any non-zero answer from the kit counts as visible.
bool TestAABBVisibility(const Umbra::OcclusionBuffer* buffer, const Vector3f& min, const Vector3f& max)
{
    return buffer->testAABBVisibility(ToKit(min), ToKit(max), 0, nullptr) != 0;
}

// Returns null for empty input, for data the kit rejects and for a tome with a bad status; only
// the last case logs a warning. A tome that is returned must go back through CleanupUmbraTomeData.
const Umbra::Tome* UmbraModule::LoadUmbraTome(const uint8_t* data, size_t size)
{
    if (data == nullptr || size == 0)
        return nullptr;
    const Umbra::Tome* tome = Umbra::TomeLoader::loadFromBuffer(data, size, nullptr);
    if (tome == nullptr)
        return nullptr;
    if (tome->getStatus() != Umbra::Tome::kStatusOK)
    {
        WarningString(kDeprecatedTomeWarning);
        // The caller only sees null and could not release this tome, so it is freed here.
        Umbra::TomeLoader::freeTome(tome, nullptr);
        return nullptr;
    }
    return tome;
}

void UmbraModule::CleanupUmbraTomeData(const Umbra::Tome* tome)
{
    if (tome != nullptr)
        Umbra::TomeLoader::freeTome(tome, nullptr);
}

// These three accept a null tome, so a scene without baked data can be asked too. The user ID then
// is -1, since 0 could be a real ID.
int UmbraModule::GetTomeSize(const Umbra::Tome* tome) { return tome != nullptr ? int(tome->getSize()) : 0; }
int UmbraModule::GetUmbraObjectCount(const Umbra::Tome* tome) { return tome != nullptr ? tome->getObjectCount() : 0; }
int UmbraModule::GetObjectUserID(const Umbra::Tome* tome, int objectIndex) { return tome != nullptr ? tome->getObjectUserID(objectIndex) : -1; }

// Makes an empty culler; BuildMaskShadowCuller fills it. The label is not used: DeleteShadowCuller
// receives none, so both sides rely on kMemTempAlloc.
Umbra::ShadowCuller* UmbraModule::CreateShadowCuller(const MemLabelId&, const Umbra::Visibility*, const Umbra::Tome*)
{
    void* memory = KORVI_MALLOC_ALIGNED(kMemTempAlloc, sizeof(Umbra::ShadowCullerExt), 16);
    return new (memory) Umbra::ShadowCullerExt();
}

void UmbraModule::DeleteShadowCuller(Umbra::ShadowCuller* culler)
{
    // The cast restores the constructed type, so that the right destructor runs.
    DeleteKitObject(static_cast<Umbra::ShadowCullerExt*>(culler), kMemTempAlloc);
}

const Umbra::OcclusionBuffer* UmbraModule::GetUmbraVisibilityOutputBuffer(const Umbra::Visibility* visibility)
{
    return visibility->getOutputBuffer();
}

// Builds a visibility with empty object and cluster lists whose capacities come from the tome,
// which must not be null. An array passed by the caller needs room for every object of the tome.
// Only when null is passed does the module allocate that array, and FreeVisibility must then be
// told to free it.
Umbra::Visibility* UmbraModule::AllocateVisibility(const Umbra::Tome* tome, uint32_t* objectIndices, const MemLabelId& label)
{
    const int clusterCount = tome->getClusterCount();
    const int objectCount = GetUmbraObjectCount(tome);
    if (objectIndices == nullptr)
        objectIndices = static_cast<uint32_t*>(KORVI_MALLOC_ALIGNED(kMemTempJobAlloc, sizeof(uint32_t) * size_t(objectCount > 0 ? objectCount : 1), 16));
    // At least one element is requested, so a tome without clusters still gets a block that
    // FreeVisibility can free.
    uint32_t* clusterIndices = static_cast<uint32_t*>(KORVI_MALLOC_ALIGNED(label, sizeof(uint32_t) * size_t(clusterCount > 0 ? clusterCount : 1), 16));
    Umbra::IndexList* objects = new (KORVI_MALLOC_ALIGNED(label, sizeof(Umbra::IndexList), 16)) Umbra::IndexList(objectIndices, objectCount, 0);
    Umbra::OcclusionBuffer* buffer = new (KORVI_MALLOC_ALIGNED(label, sizeof(Umbra::OcclusionBuffer), 16)) Umbra::OcclusionBuffer();
    Umbra::Visibility* visibility = new (KORVI_MALLOC_ALIGNED(label, sizeof(Umbra::Visibility), 16)) Umbra::Visibility(objects, buffer);
    Umbra::IndexList* clusters = new (KORVI_MALLOC_ALIGNED(label, sizeof(Umbra::IndexList), 16)) Umbra::IndexList(clusterIndices, clusterCount, 0);
    visibility->setOutputClusters(clusters);
    return visibility;
}

void UmbraModule::FreeVisibility(Umbra::Visibility* visibility, bool freeObjectIndices, const MemLabelId& label)
{
    if (visibility == nullptr)
        return;
    // Both lists are fetched first because they are reached through the visibility, which is
    // destroyed last. The index arrays go before their lists for the same reason: getPtr reads the
    // list.
    Umbra::IndexList* objects = visibility->getOutputObjects();
    Umbra::IndexList* clusters = visibility->getOutputClusters();
    // The object array of a visibility the module allocated itself came
    // from the job allocator, whatever label its other parts have.
    if (freeObjectIndices)
        KORVI_FREE(kMemTempJobAlloc, objects->getPtr());
    KORVI_FREE(label, clusters->getPtr());
    DeleteKitObject(objects, label);
    DeleteKitObject(const_cast<Umbra::OcclusionBuffer*>(GetUmbraVisibilityOutputBuffer(visibility)), label);
    DeleteKitObject(clusters, label);
    DeleteKitObject(visibility, label);
}

void UmbraModule::SetOcclusionPortalEnabled(const Umbra::Tome* tome, void* gateStates, int gateIndex, bool enabled)
{
    if (tome == nullptr || gateStates == nullptr)
        return;
    // The gate index addresses the state buffer, so it is checked against the tome that buffer was
    // sized for: with 4 gates, 0 to 3 are accepted.
    if (gateIndex < 0 || gateIndex >= tome->getGateCount())
    {
        ErrorString("Invalid portal index");
        return;
    }
    // Passes false where SetupPortals passes true for its fresh buffer: this one already holds the
    // states of the other gates, which have to survive.
    Umbra::GateStateVector gates(gateStates, 0, false);
    gates.setState(gateIndex, enabled);
}

// Builds the gate-state buffer for the current scene and ties each portal to its gate. Null means
// there is nothing to gate: no settings, tome, gates or portals. Otherwise the caller owns the
// buffer, which comes from kMemCulling.
void* UmbraModule::SetupPortals()
{
    SceneSettings* settings = GetSceneSettingsPtr();
    if (settings == nullptr)
        return nullptr;
    const Umbra::Tome* tome = settings->GetUmbraTome();
    const SceneSettings::PortalArray& portals = settings->GetPVSPortalsArray();
    if (tome == nullptr || tome->getGateCount() == 0 || portals.empty())
        return nullptr;
    const int size = tome->getGateStateSize();
    void* buffer = KORVI_MALLOC_ALIGNED(kMemCulling, size_t(size), 16);
    Umbra::GateStateVector gates(buffer, size_t(size), true);
    // User IDs number the renderers first and the portals after them. With 100 renderers, ID 103
    // is portal 3, while ID 40 wraps to 4294967236 and fails the range check.
    const uint32_t rendererCount = uint32_t(settings->GetPVSObjectsArray().size());
    for (int g = 0; g < tome->getGateCount(); ++g)
    {
        // Unsigned, so that user IDs below the renderer count are skipped too.
        const uint32_t portalIndex = uint32_t(tome->getGateUserID(g)) - rendererCount;
        if (portalIndex >= portals.size())
            continue;
        // The entry may no longer resolve to a portal; its gate then keeps the state the buffer
        // was set up with.
        OcclusionPortal* portal = dynamic_pptr_cast<OcclusionPortal*>(portals[portalIndex]);
        if (portal == nullptr)
            continue;
        // Stores the gate number, not the place in the portal array, because gate states are
        // addressed by gate.
        portal->SetPortalIndex(g);
        gates.setState(g, portal->CalculatePortalEnabled());
    }
    return buffer;
}

// Filters the job's slice in place and stores the new length in range.rangeSize. Surviving shadow
// casters end up in front and the other lights behind them, so the original order is not kept.
void UmbraModule::OcclusionCullLocalLights(void* jobData, BlockRange& range)
{
    UmbraLocalLightCullData& data = *static_cast<UmbraLocalLightCullData*>(jobData);
    const CullingOutput& output = *data.parameters->cullingOutput;
    // Leaves the range as it is, so without occlusion data every light in it stays visible.
    if (!output.useOcclusionCulling || output.umbraVisibility == nullptr)
        return;
    const Umbra::OcclusionBuffer* buffer = GetUmbraVisibilityOutputBuffer(output.umbraVisibility);
    uint32_t* slice = data.visibleLights + range.startIndex;
    const int count = range.rangeSize;
    // Sized for the case in which no light casts shadows and all of them pass.
    uint32_t* unflagged = count > 0 ? static_cast<uint32_t*>(KORVI_MALLOC(kMemTempAlloc, sizeof(uint32_t) * size_t(count))) : nullptr;
    int flaggedCount = 0, unflaggedCount = 0;
    for (int i = 0; i < count; ++i)
    {
        const uint32_t light = slice[i];
        Umbra::Vector3 min, max;
        BoxOfSphere(data.lightSpheres[light], min, max);
        if (buffer->testAABBVisibility(min, max, 0, nullptr) == 0)
            continue;
        // flaggedCount never exceeds i, so writing into the slice cannot overwrite a light that is
        // still to be read. Without a castsShadows array all lights count as unshadowed and the
        // kit query is skipped.
        if (data.castsShadows != nullptr && data.castsShadows[light] != 0)
            slice[flaggedCount++] = light;
        else
            unflagged[unflaggedCount++] = light;
    }
    // The shadowed lights also go through the kit's connectivity test.
    const Umbra::IndexList input(slice, flaggedCount, flaggedCount);
    Umbra::IndexList result(slice, flaggedCount, flaggedCount);
    if (flaggedCount > 0)
    {
        UmbraQuery query(*data.parameters);
        // The whole sphere array is passed, not a slice, because the lists hold indices into all
        // lights. The cast relies on both vector types being four floats.
        Umbra::Vector4* spheres = reinterpret_cast<Umbra::Vector4*>(const_cast<Vector4f*>(data.lightSpheres));
        query.Get().queryLocalLights(result, 0, spheres, data.lightCount, *output.umbraVisibility->getOutputClusters(), input);
    }
    const int kept = flaggedCount > 0 ? result.getSize() : 0;
    // Closes the gap left by lights the kit dropped. Of 5 lights, say 1 fails the box test, 2 cast
    // shadows and 2 do not; if the kit keeps 1, the others move to slot 1 and the range size
    // becomes 1 + 2 = 3.
    if (unflaggedCount > 0)
        memmove(slice + kept, unflagged, sizeof(uint32_t) * size_t(unflaggedCount));
    range.rangeSize = kept + unflaggedCount;
    if (unflagged != nullptr)
        KORVI_FREE(kMemTempAlloc, unflagged);
}

// Writes the surviving indices from output[range.startIndex] on and returns their number. The
// range is const here, so that return value is the only way the caller learns the new size.
int UmbraModule::CullShadowCastersWithUmbraThreaded(void* jobData, const BlockRange& range, int jobIndex)
{
    UmbraShadowCasterCullData& data = *static_cast<UmbraShadowCasterCullData*>(jobData);
    Umbra::IndexList list(data.output + range.startIndex, range.rangeSize, 0);
    UmbraQuery query(*data.parameters);
    const Umbra::ShadowCullerExt& culler = *static_cast<const Umbra::ShadowCullerExt*>(data.culler);
    // For static renderers the kit gets the job index and job count and finds the casters itself;
    // the range only sets where results go and how many fit.
    if (data.rendererListIndex == kStaticRenderers)
        query.Get().queryStaticShadowCasters(culler, list, nullptr, jobIndex, data.rangeCount, nullptr);
    else
    {
        for (int i = 0; i < range.rangeSize; ++i)
        {
            Umbra::Vector3 min, max;
            BoxOf(data.bounds[range.startIndex + i], min, max);
            // The pushed index counts from the start of the bounds array, not of the range: start
            // 64 and i = 3 give 67. At most one push per object keeps the list within rangeSize.
            if (culler.isAABBActive(min, max))
                list.pushBack(uint32_t(range.startIndex + i));
        }
    }
    return list.getSize();
}

// Merges the results of several visibilities into the first, so count must be at least 1. Only
// sizes are copied between statics and the first object list, so statics.indices has to be the
// array behind that list.
void UmbraModule::RemoveDuplicatesFromMultipleIndexLists(CullingOutput& output, const Umbra::Tome* tome, Umbra::Visibility* const* visibilities, int count)
{
    IndexList& statics = output.visible[kStaticRenderers];
    Umbra::IndexList& firstObjects = *visibilities[0]->getOutputObjects();
    statics.size = firstObjects.getSize();
    if (count < 2)
        return;
    {
        // The reserved size serves as both index limit and capacity. The inner block ends the
        // combiner's life, returning its temporary bits before the cluster combiner allocates its
        // own.
        IndexListCombiner objects(uint32_t(statics.reservedSize), statics.indices, statics.size);
        for (int v = 1; v < count; ++v)
        {
            const Umbra::IndexList& list = *visibilities[v]->getOutputObjects();
            objects.Add(list.getPtr(), list.getSize());
        }
        statics.size = objects.GetCount();
        firstObjects.setSize(objects.GetCount());
    }
    {
        Umbra::IndexList& firstClusters = *visibilities[0]->getOutputClusters();
        // The same cluster count that gave the array its capacity in AllocateVisibility, so the
        // merged clusters fit.
        IndexListCombiner clusters(uint32_t(tome->getClusterCount()), firstClusters.getPtr(), firstClusters.getSize());
        for (int v = 1; v < count; ++v)
        {
            const Umbra::IndexList& list = *visibilities[v]->getOutputClusters();
            clusters.Add(list.getPtr(), list.getSize());
        }
        firstClusters.setSize(clusters.GetCount());
    }
    Umbra::OcclusionBuffer& buffer = *visibilities[0]->getOutputBuffer();
    // Box tests take a single occlusion buffer, so the others are folded into the first.
    for (int v = 1; v < count; ++v)
        buffer.combine(*visibilities[v]->getOutputBuffer());
}

// Returns true only when the kit reports the camera outside the scene. Success and other error
// codes both give false, so this is not a success flag.
bool UmbraModule::QueryPortalVisibility(Umbra::Visibility* visibility, const SceneCullingParameters& parameters, uint32_t flags, int jobIndex, int jobCount)
{
    Umbra::CameraTransform camera;
    ExtractUmbraCameraTransformFromCullingParameters(parameters, camera);
    UmbraQuery query(parameters);
    const Umbra::Query::ErrorCode code = query.Get().queryPortalVisibility(flags | kPortalQueryFlag, *visibility, camera, parameters.umbraDistanceLimit,
                                                                          kAccurateOcclusionThreshold, nullptr, jobIndex, jobCount, 0);
    return code == Umbra::Query::kErrorOutsideScene;
}

// Here true does mean success. The culler must come from CreateShadowCuller, because it is cast to
// the type made there.
bool UmbraModule::BuildMaskShadowCuller(Umbra::ShadowCuller* culler, const Umbra::Visibility* visibility, const SceneCullingParameters& parameters,
                                        const Vector3f& direction, const Vector3f* vectors, int vectorCount)
{
    UmbraQuery query(parameters);
    static_assert(sizeof(Vector3f) == sizeof(Umbra::Vector3), "corner vectors are handed over as they are");
    return query.Get().buildMaskShadowCuller(*static_cast<Umbra::ShadowCullerExt*>(culler), *visibility, ToKit(direction),
                                             reinterpret_cast<const Umbra::Vector3*>(vectors), vectorCount, nullptr, 0, nullptr, 0) == Umbra::Query::kErrorOK;
}

// Compacts the list in place and keeps its order: indices 2, 5, 9 with 5 hidden become 2, 9 and
// the size 2. kept never passes i, so no unread entry is overwritten.
void UmbraModule::CullDynamicObjectsUmbra(const AABB* bounds, const Umbra::OcclusionBuffer* buffer, IndexList& list)
{
    int kept = 0;
    for (int i = 0; i < list.size; ++i)
    {
        const uint32_t index = list.indices[i];
        Umbra::Vector3 min, max;
        BoxOf(bounds[index], min, max);
        if (buffer->testAABBVisibility(min, max, 0, nullptr) != 0)
            list.indices[kept++] = index;
    }
    list.size = kept;
}

// Handles spheres from begin up to but not including end, and changes only the mask bits of their
// results. With mask 4, a visible sphere turns 1 into 5, and a hidden one turns 5 back into 1 if
// clearIfHidden is set. Without that flag a bit set by an earlier pass remains.
void UmbraModule::CullBoundingSpheresUmbra(const Vector4f* spheres, const Umbra::OcclusionBuffer* buffer, int begin, int end,
                                           uint8_t* results, uint8_t mask, bool clearIfHidden)
{
    for (int i = begin; i < end; ++i)
    {
        Umbra::Vector3 min, max;
        BoxOfSphere(spheres[i], min, max);
        if (buffer->testAABBVisibility(min, max, 0, nullptr) != 0)
            results[i] |= mask;
        else if (clearIfHidden)
            results[i] &= uint8_t(~mask);
    }
}

namespace
{
    // The module this file made, so that cleanup never frees an interface
    // someone else published.
    UmbraModule* s_Module = nullptr;
}

void InitializeUmbraModule()
{
    if (GetIUmbra() != nullptr)
        return;
    // The module can already exist while no interface is published, if someone else withdrew it;
    // it is then published again instead of being allocated twice.
    if (s_Module == nullptr)
    {
        s_Module = NewAsNamedRoot<UmbraModule>(kMemCulling, "UmbraModuleInterface", "UmbraModule", __FILE__, __LINE__);
    }
    SetIUmbra(s_Module);
    SetSceneOcclusionDataFunction(&GetSceneSettingsOcclusionData);
}

void CleanupUmbraModule()
{
    // Freed through its own type: IUmbra has no virtual destructor.
    UmbraModule* module = s_Module;
    if (module == nullptr)
        return;
    // Cleared before the module is freed, so a second cleanup returns at the null check.
    s_Module = nullptr;
    // If another interface has been published meanwhile, it and the scene data function stay in
    // place; only the module itself is freed.
    if (GetIUmbra() == module)
    {
        // Withdrawn in the reverse of the order in which InitializeUmbraModule published them.
        SetSceneOcclusionDataFunction(nullptr);
        SetIUmbra(nullptr);
    }
    module->~UmbraModule();
    free_alloc_internal(module, kMemCulling);
}

namespace
{
    void RegisterUmbraClasses(ClassRegistrationContext& context)
    {
        ValidateRegisteredClassID(context, 29, "SceneSettings");
        RegisterClass_SceneSettings();
    }
    // The module has no script bindings.
    void ExportUmbraBindings() {}
}

// Only records callbacks; the module object is not made until the manager runs the initialize
// callbacks.
void RegisterModule_Umbra()
{
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterUmbraClasses);
    manager.m_ExportCallbacks.Register(&ExportUmbraBindings);
    manager.m_InitializeCallbacks.Register(&InitializeUmbraModule);
    manager.m_CleanupCallbacks.Register(&CleanupUmbraModule);
}

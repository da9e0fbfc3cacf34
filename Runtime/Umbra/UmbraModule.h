#pragma once
// The occlusion module: the one place that talks to the occlusion kit. It
// implements IUmbra over the kit and keeps no state between calls: tomes
// belong to the scene settings, gate-state buffers to the renderer scene,
// visibilities to cull results and culling jobs. Every operation that
// queries builds its own query object, so jobs share nothing mutable.
#include <cstdint>
#include "External/Umbra/Umbra.h"
#include "Runtime/Interfaces/IUmbra.h"
#include "Runtime/Math/Vector4.h"

struct CullingParameters;

// What the local-light culling job hands OcclusionCullLocalLights: the job
// owns visibleLights[range.startIndex .. + range.rangeSize).
struct UmbraLocalLightCullData
{
    const SceneCullingParameters* parameters = nullptr;
    const Vector4f* lightSpheres = nullptr; // centre and range
    int lightCount = 0;
    const uint8_t* castsShadows = nullptr;  // per light, non-zero when it casts shadows
    uint32_t* visibleLights = nullptr;
};

// What a shadow-caster culling job hands CullShadowCastersWithUmbraThreaded:
// the job owns output[range.startIndex ..].
struct UmbraShadowCasterCullData
{
    const SceneCullingParameters* parameters = nullptr;
    Umbra::ShadowCuller* culler = nullptr;
    int rendererListIndex = 0;
    const AABB* bounds = nullptr;
    uint32_t* output = nullptr;
    int rangeCount = 1;
};

// Merges index lists without duplicates: the first occurrence of an index
// keeps its place. One bit per possible index (kMemTempAlloc); an index at
// or past the maximum is dropped, as it cannot name an entry of the list.
// items has room for maxIndex entries, and the count never passes that.
class IndexListCombiner
{
public:
    IndexListCombiner(uint32_t maxIndex, uint32_t* items, int initialCount);
    ~IndexListCombiner();
    IndexListCombiner(const IndexListCombiner&) = delete;
    IndexListCombiner& operator=(const IndexListCombiner&) = delete;
    void Add(const uint32_t* source, int count);
    int GetCount() const { return m_Count; }
private:
    bool TestAndSet(uint32_t index);
    uint32_t* m_Bits = nullptr;
    uint32_t m_MaxIndex;
    uint32_t* m_Items;
    int m_Count = 0;
};

// One kit query for the span of one call, over the parameters' tome and
// gate states; from the temporary job allocator.
class UmbraQuery
{
public:
    explicit UmbraQuery(const SceneCullingParameters& parameters);
    ~UmbraQuery();
    UmbraQuery(const UmbraQuery&) = delete;
    UmbraQuery& operator=(const UmbraQuery&) = delete;
    Umbra::QueryExt& Get() { return *m_Query; }
private:
    Umbra::QueryExt* m_Query;
};

class UmbraModule final : public IUmbra
{
public:
    const Umbra::Tome* LoadUmbraTome(const uint8_t* data, size_t size) override;
    void CleanupUmbraTomeData(const Umbra::Tome* tome) override;
    int GetTomeSize(const Umbra::Tome* tome) override;
    int GetUmbraObjectCount(const Umbra::Tome* tome) override;
    int GetObjectUserID(const Umbra::Tome* tome, int objectIndex) override;
    Umbra::ShadowCuller* CreateShadowCuller(const MemLabelId& label, const Umbra::Visibility* visibility, const Umbra::Tome* tome) override;
    void DeleteShadowCuller(Umbra::ShadowCuller* culler) override;
    const Umbra::OcclusionBuffer* GetUmbraVisibilityOutputBuffer(const Umbra::Visibility* visibility) override;
    Umbra::Visibility* AllocateVisibility(const Umbra::Tome* tome, uint32_t* objectIndices, const MemLabelId& label) override;
    void FreeVisibility(Umbra::Visibility* visibility, bool freeObjectIndices, const MemLabelId& label) override;
    void SetOcclusionPortalEnabled(const Umbra::Tome* tome, void* gateStates, int gateIndex, bool enabled) override;
    void* SetupPortals() override;
    void OcclusionCullLocalLights(void* jobData, BlockRange& range) override;
    int CullShadowCastersWithUmbraThreaded(void* jobData, const BlockRange& range, int jobIndex) override;
    void RemoveDuplicatesFromMultipleIndexLists(CullingOutput& output, const Umbra::Tome* tome, Umbra::Visibility* const* visibilities, int count) override;
    bool QueryPortalVisibility(Umbra::Visibility* visibility, const SceneCullingParameters& parameters, uint32_t flags, int jobIndex, int jobCount) override;
    bool BuildMaskShadowCuller(Umbra::ShadowCuller* culler, const Umbra::Visibility* visibility, const SceneCullingParameters& parameters,
                               const Vector3f& direction, const Vector3f* vectors, int vectorCount) override;
    void CullDynamicObjectsUmbra(const AABB* bounds, const Umbra::OcclusionBuffer* buffer, IndexList& list) override;
    void CullBoundingSpheresUmbra(const Vector4f* spheres, const Umbra::OcclusionBuffer* buffer, int begin, int end,
                                  uint8_t* results, uint8_t mask, bool clearIfHidden) override;
};

void ExtractUmbraCameraTransformFromCullingParameters(const CullingParameters& parameters, Umbra::CameraTransform& camera);
bool TestAABBVisibility(const Umbra::OcclusionBuffer* buffer, const Vector3f& min, const Vector3f& max);

// The module's life: made and published at engine start-up, withdrawn and
// freed at shutdown. Initialising twice keeps the first.
void InitializeUmbraModule();
void CleanupUmbraModule();
void RegisterModule_Umbra();

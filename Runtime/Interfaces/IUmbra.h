#pragma once
// The occlusion module as the engine calls it (the interface registry's
// GetIUmbra; null when the module is absent, which callers treat as "no
// occlusion culling"). The module keeps no state between calls: tomes
// belong to the scene settings, gate-state buffers to the renderer scene,
// visibilities to cull results and culling jobs. The operations keep the
// module's slot order.
#include <cstddef>
#include <cstdint>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"

class AABB;
class IndexList;
struct Vector3f;
struct Vector4f;
struct BlockRange;
struct CullingOutput;
struct CullingParameters;
struct SceneCullingParameters;
namespace Umbra { class Tome; class Visibility; class OcclusionBuffer; class ShadowCuller; }

class IUmbra
{
public:
    // Null for null or empty data, or bytes the kit rejects (with a warning).
    virtual const Umbra::Tome* LoadUmbraTome(const uint8_t* data, size_t size) = 0;
    virtual void CleanupUmbraTomeData(const Umbra::Tome* tome) = 0;
    virtual int GetTomeSize(const Umbra::Tome* tome) = 0;
    virtual int GetUmbraObjectCount(const Umbra::Tome* tome) = 0;
    virtual int GetObjectUserID(const Umbra::Tome* tome, int objectIndex) = 0;
    virtual Umbra::ShadowCuller* CreateShadowCuller(const MemLabelId& label, const Umbra::Visibility* visibility, const Umbra::Tome* tome) = 0;
    virtual void DeleteShadowCuller(Umbra::ShadowCuller* culler) = 0;
    virtual const Umbra::OcclusionBuffer* GetUmbraVisibilityOutputBuffer(const Umbra::Visibility* visibility) = 0;
    // objectIndices null: the module allocates one index per tome object.
    virtual Umbra::Visibility* AllocateVisibility(const Umbra::Tome* tome, uint32_t* objectIndices, const MemLabelId& label) = 0;
    virtual void FreeVisibility(Umbra::Visibility* visibility, bool freeObjectIndices, const MemLabelId& label) = 0;
    virtual void SetOcclusionPortalEnabled(const Umbra::Tome* tome, void* gateStates, int gateIndex, bool enabled) = 0;
    // A gate-state buffer under kMemCulling, or null without gates or portals.
    virtual void* SetupPortals() = 0;
    virtual void OcclusionCullLocalLights(void* jobData, BlockRange& range) = 0;
    virtual int CullShadowCastersWithUmbraThreaded(void* jobData, const BlockRange& range, int jobIndex) = 0;
    virtual void RemoveDuplicatesFromMultipleIndexLists(CullingOutput& output, const Umbra::Tome* tome, Umbra::Visibility* const* visibilities, int count) = 0;
    // True when occlusion cannot be used for this camera (the kit's code 5).
    virtual bool QueryPortalVisibility(Umbra::Visibility* visibility, const SceneCullingParameters& parameters, uint32_t flags, int jobIndex, int jobCount) = 0;
    virtual bool BuildMaskShadowCuller(Umbra::ShadowCuller* culler, const Umbra::Visibility* visibility, const SceneCullingParameters& parameters,
                                       const Vector3f& direction, const Vector3f* vectors, int vectorCount) = 0;
    // Keeps, in order, the indices of list whose bounds the buffer shows.
    virtual void CullDynamicObjectsUmbra(const AABB* bounds, const Umbra::OcclusionBuffer* buffer, IndexList& list) = 0;
    virtual void CullBoundingSpheresUmbra(const Vector4f* spheres, const Umbra::OcclusionBuffer* buffer, int begin, int end,
                                          uint8_t* results, uint8_t mask, bool clearIfHidden) = 0;

protected:
    // Never deleted through the interface: its owner frees it by its own type.
    ~IUmbra() {}
};

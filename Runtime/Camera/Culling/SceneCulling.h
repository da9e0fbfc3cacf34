#pragma once
// Turning one camera's culling parameters into visible lists: the node
// tests every culling job applies, the per-list culling jobs with their
// combine, the static occlusion query, and what must run on the main thread
// before rendering ("OnWillRenderObject" and the per-type cull hooks).
// CullScene runs on the main thread; the job bodies write only their own
// ranges of the output lists.
#include <cstdint>
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

class BaseRenderer;
class Camera;
class CullResults;
struct Vector4f;
namespace Umbra { class OcclusionBuffer; }

enum { kMinIndicesPerCullingJob = 256, kMinIndicesPerPrepareSceneNodesJob = 500 };

// Mask, renderer, pending removal and LOD tests.
bool IsNodeVisibleFast(const SceneNode& node, const SceneCullingParameters& parameters);
// The per-layer cull distance.
bool IsNodeVisibleSlow(const SceneNode& node, const AABB& bounds, const SceneCullingParameters& parameters);
bool IsNodeVisible(const SceneNode& node, const AABB& bounds, const SceneCullingParameters& parameters);

// Writes the indices begin..end-1 whose nodes pass the fast test.
void ProcessIndexListIsNodeVisibleStep1(const SceneCullingParameters& parameters, const SceneNode* nodes, int begin, int end, IndexList& list);
// Keeps the indices that pass the slow test.
void ProcessIndexListIsNodeVisibleStep2(const SceneCullingParameters& parameters, const SceneNode* nodes, const AABB* bounds, IndexList& list);
// Keeps the indices that pass both.
void ProcessIndexListIsNodeVisibleInOut(const SceneCullingParameters& parameters, const SceneNode* nodes, const AABB* bounds, IndexList& list);

// Keeps the indices whose bounds meet the culling planes.
void CullObjectsWithoutUmbra(const CullingParameters& parameters, const AABB* bounds, IndexList& list);
void CullDynamicObjectsUmbra(const AABB* bounds, const Umbra::OcclusionBuffer* buffer, IndexList& list);
// Sets bit in flags[i] for every sphere inside the planes; clears it
// outside only when clearIfOutside.
void CullBoundingSpheresWithoutUmbra(const CullingParameters& parameters, const Vector4f* spheres, int begin, int end,
                                     uint8_t* flags, uint8_t bit, bool clearIfOutside);

int CountListsWithValidRendererCount(const RendererCullData* lists);
void CullStaticSceneWithUmbra(JobFence& fence, const SceneCullingParameters& parameters, CullingOutput& output);
void CullDynamicScene(JobFence& fence, JobFence& dependency, const SceneCullingParameters& parameters, CullingOutput& output);
// Tests and benchmarks split each list's culling ranges as they would be
// split over this many workers (jobs still run where they are scheduled,
// or on a job-for-each runner's threads); -1 asks the job queue.
void SetSceneCullingWorkerCount(int workerCount);

void CullScene(SceneCullingParameters& parameters, const Camera* camera, CullResults& results);
void CullIntermediateRenderersOnly(const SceneCullingParameters& parameters, CullResults& results);
void PrepareSceneNodes(CullResults* results);
void InvokeOnWillRenderObject(const dynamic_array<BaseRenderer*>& renderers);

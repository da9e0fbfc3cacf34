#pragma once
// Everything one camera's cull produces, kept for that camera's render: the
// visible lists, the lights in view, the parameters culled with, the nodes a
// module supplied for the camera, the fences of all culling work, and (made
// on first use) the shared renderer scene the render loops draw from. The
// camera makes one on its stack per cull and render; only the shared
// renderer scene, reference-counted, may outlive it. Main thread, except
// the culling jobs that fill it.
#include <cstdint>
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/LightProbeProxyVolume.h"
#include "Runtime/Camera/PerObjectLightCulling.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Utilities/dynamic_array.h"

class Shader;
struct ShadowCullData;

struct ShaderReplaceData
{
    Shader* replacementShader = nullptr;
    int32_t replacementTagID = -1;
};

struct alignas(16) ShadowedLight
{
    int32_t activeLightIndex = -1;
    CullingOutput cullingOutput;
    JobFence cullFence;
    SceneCullingParameters cullingParameters;
    Umbra::ShadowCuller* umbraShadowCuller = nullptr;
};

// What the render loops of one camera draw from; immutable once made.
class SharedRendererScene : public ThreadSharedObject
{
public:
    SharedRendererScene() : queue(kMemTempJobAlloc), secondaryQueue(kMemTempJobAlloc) {}

    RenderNodeQueue queue;
    RenderNodeQueue secondaryQueue;
    ActiveLights activeLights;
    // The lights of each node of queue, best first (empty when no light is active).
    PerObjectLightCullingOutput perObjectLights;
    // The proxy volumes' samples as the frame began.
    LightProbeProxyVolumeContext lightProbeProxyVolumes;

protected:
    ~SharedRendererScene() override { SyncFence(perObjectLights.fence); }
};

class CullResults
{
public:
    CullResults();
    ~CullResults();
    CullResults(const CullResults&) = delete;
    CullResults& operator=(const CullResults&) = delete;

    // Occlusion on: list 0 sized to the tome's objects, a visibility writing there.
    void Init(const Umbra::Tome* tome);
    // Lists 1 to 4 (and list 0 unless a visibility sized it) get room for
    // their renderer lists.
    void InitDynamic(const RendererCullData* renderers);
    SharedRendererScene* GetOrCreateSharedRendererScene();
    void DestroySharedRendererScene();

    JobFence occlusionBufferIsReady;
    JobFence sceneCullingOutputIsReady;
    CullingOutput sceneCullingOutput;
    JobFence prepareSceneNodesFence;
    dynamic_array<BaseRenderer*> needsCullCallback{ kMemTempJobAlloc };
    dynamic_array<BaseRenderer*> rendererCullCallbacks[kRendererTypeCount];
    ActiveLights activeLights;
    dynamic_array<ShadowedLight> shadowedLights{ kMemTempJobAlloc };
    SceneCullingParameters sceneCullParameters;
    dynamic_array<LODDataArray> lodDataArrays{ kMemTempJobAlloc };
    dynamic_array<SceneNode> treeSceneNodes{ kMemTempJobAlloc };
    dynamic_array<AABB> treeBoundingBoxes{ kMemTempJobAlloc };
    ShadowCullData* shadowCullData = nullptr;
    JobFence dynamicVisibleListsFence;
    dynamic_array<int32_t> combinedDynamicVisibleIndices{ kMemTempJobAlloc };
    dynamic_array<Vector3f> combinedDynamicVisiblePoints{ kMemTempJobAlloc };
    ShaderReplaceData shaderReplaceData;
    bool isValid = false;
    SharedRendererScene* sharedRendererScene = nullptr;
};

// Waits for the occlusion query, the combined-list job and every shadowed
// light's caster culling.
void SyncFenceCullResults(CullResults& results);

/*
 * Owns the memory and fences of one cull from set-up to tear-down. Init and then InitDynamic size
 * the visible lists, culling code elsewhere fills them, and GetOrCreateSharedRendererScene turns
 * the outcome into a scene for drawing. The destructor first waits for the jobs that
 * SyncFenceCullResults covers, then frees what they wrote to. List and visibility memory uses the
 * job temporary label throughout, so each allocation and its free must name the same label.
 */
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Interfaces/IUmbra.h"

namespace
{
    const ProfilerInformation gDestroyCullResultsMarker("DestroyCullResults");
}

CullResults::CullResults()
{
    // The elements of an array member get no label from the class definition, so they are given it
    // here, before anything is appended.
    for (int i = 0; i < kRendererTypeCount; ++i)
        rendererCullCallbacks[i].set_memory_label(kMemTempJobAlloc);
    // The parameters point back into this object, which holds because the class cannot be copied.
    sceneCullParameters.cullingOutput = &sceneCullingOutput;
}

CullResults::~CullResults()
{
    {
        PROFILER_AUTO(gDestroyCullResultsMarker, nullptr);
        // Must come first: the jobs waited for here may still use the lists, visibility and shadow
        // cullers released below.
        SyncFenceCullResults(*this);
        DestroySharedRendererScene();
        IUmbra* umbra = GetIUmbra();
        // The visibility was created over the static list's index array, so it goes before
        // DestroyCullingOutput frees that array.
        if (sceneCullingOutput.umbraVisibility != nullptr && umbra != nullptr)
            umbra->FreeVisibility(sceneCullingOutput.umbraVisibility, false, kMemTempJobAlloc);
        sceneCullingOutput.umbraVisibility = nullptr;
        for (ShadowedLight& light : shadowedLights)
        {
            DestroyCullingOutput(light.cullingOutput);
            if (light.umbraShadowCuller != nullptr && umbra != nullptr)
                umbra->DeleteShadowCuller(light.umbraShadowCuller);
        }
        DestroyCullingOutput(sceneCullingOutput);
        if (shadowCullData != nullptr)
            free_alloc_internal(shadowCullData, kMemTempJobAlloc);
        shadowCullData = nullptr;
    }
}

// Call before InitDynamic, which looks at umbraVisibility to decide whether list 0 still needs
// memory. With no tome or no IUmbra the visibility stays null and InitDynamic sizes list 0
// instead.
void CullResults::Init(const Umbra::Tome* tome)
{
    activeLights.ClearCounts();
    IUmbra* umbra = GetIUmbra();
    if (tome == nullptr || umbra == nullptr)
    {
        sceneCullingOutput.umbraVisibility = nullptr;
        return;
    }
    const int objects = umbra->GetUmbraObjectCount(tome);
    // InitIndexList overwrites the pointer without freeing it, so an earlier array must be
    // released first.
    DestroyIndexList(sceneCullingOutput.visible[kStaticRenderers]);
    InitIndexList(sceneCullingOutput.visible[kStaticRenderers], uint32_t(objects > 0 ? objects : 0));
    sceneCullingOutput.umbraVisibility = umbra->AllocateVisibility(tome, sceneCullingOutput.visible[kStaticRenderers].indices, kMemTempJobAlloc);
}

void CullResults::InitDynamic(const RendererCullData* renderers)
{
    for (int list = 0; list < kVisibleListCount; ++list)
    {
        // The visibility holds a pointer to this array; reallocating the list would leave it
        // writing to freed memory.
        if (list == kStaticRenderers && sceneCullingOutput.umbraVisibility != nullptr)
            continue;
        DestroyIndexList(sceneCullingOutput.visible[list]);
        InitIndexList(sceneCullingOutput.visible[list], uint32_t(renderers[list].rendererCount));
    }
}

SharedRendererScene* CullResults::GetOrCreateSharedRendererScene()
{
    // Later calls return the same scene, so changes to the lights or visible lists after the first
    // call do not show until DestroySharedRendererScene.
    if (sharedRendererScene != nullptr)
        return sharedRendererScene;
    sharedRendererScene = KORVI_NEW(SharedRendererScene, kMemTempJobAlloc)();
    // A replacement-shader view draws no projectors.
    const uint32_t flags = shaderReplaceData.replacementShader != nullptr ? uint32_t(kExtractionCamera & ~kExtractionProjectors) : uint32_t(kExtractionCamera);
    // The queue and the copied lights must both be filled before CullAllPerObjectLights, which
    // takes them as input.
    ExtractRenderNodeQueue(*this, flags, sharedRendererScene->queue);
    CopyActiveLights(activeLights, sharedRendererScene->activeLights);
    CullAllPerObjectLights(sceneCullParameters.renderPath, sharedRendererScene->queue, sharedRendererScene->activeLights,
                           sharedRendererScene->perObjectLights);
    sharedRendererScene->lightProbeProxyVolumes.CopyFrom(GetLightProbeProxyVolumeContext());
    return sharedRendererScene;
}

void CullResults::DestroySharedRendererScene()
{
    // Gives up only this object's reference; another holder keeps the scene alive.
    if (sharedRendererScene != nullptr)
        sharedRendererScene->Release();
    sharedRendererScene = nullptr;
}

// Does not wait for sceneCullingOutputIsReady or prepareSceneNodesFence; CullScene syncs those two
// itself.
void SyncFenceCullResults(CullResults& results)
{
    SyncFence(results.occlusionBufferIsReady);
    SyncFence(results.dynamicVisibleListsFence);
    for (ShadowedLight& light : results.shadowedLights)
        SyncFence(light.cullFence);
}

RenderNodeQueuePrepareContext* BeginRenderQueueExtraction(RenderNodeQueue& queue, const CullResults& results, uint32_t flags)
{
    return BeginRenderQueueExtraction(queue, results.sceneCullParameters.renderers, results.sceneCullingOutput,
                                      results.sceneCullParameters.lodDataArrays, flags);
}

void ExtractRenderNodeQueue(const CullResults& results, uint32_t flags, RenderNodeQueue& queue)
{
    EndRenderQueueExtraction(BeginRenderQueueExtraction(queue, results, flags));
}

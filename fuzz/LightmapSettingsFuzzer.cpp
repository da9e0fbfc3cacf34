// Stored lightmap settings (version 7, with the realtime GI scene mapping
// and the GI settings) read through the streamed reader (either byte order)
// or the safe reader against the class's own type tree or against the tree
// of an older layout (GI settings version 1 inside lightmap settings
// version 1). The first byte picks the reader (bit 0: safe), the byte order
// (bit 1) and the older tree (bit 2); the rest is the object's bytes.
// Nothing may read or write outside them; whatever was stored, the mapping
// read is consistent (or cleared), and its queries, an append of it to
// itself and the erase of every scene stay inside its arrays.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    // The layout of old data (as the stored-form tests write it): lightmap
    // settings version 1 with GI settings version 1 and its m_DynamicEnv.
    struct OldGISettings
    {
        static const char* GetTypeString() { return "GISettings"; }
        bool dynamicEnvironment = false;
        bool realtime = true;
        template<class T> void Transfer(T& transfer)
        {
            transfer.SetVersion(1);
            transfer.Transfer(realtime, "m_EnableRealtimeLightmaps");
            transfer.Transfer(dynamicEnvironment, "m_DynamicEnv");
            transfer.Align();
        }
    };
    struct OldLightmapSettings
    {
        int32_t mode = 0;
        OldGISettings gi;
        template<class T> void Transfer(T& transfer)
        {
            transfer.SetVersion(1);
            transfer.Transfer(mode, "m_LightmapsMode");
            transfer.Transfer(gi, "m_GISettings");
        }
    };

    const TypeTree& OldTree()
    {
        static TypeTree* s_Tree = nullptr;
        if (s_Tree == nullptr)
        {
            s_Tree = new TypeTree(kMemTypeTree);
            OldLightmapSettings old;
            ProxyTransfer proxy(*s_Tree, 0, nullptr, 0);
            proxy.BeginTransfer("Base", "LightmapSettings", nullptr, 0);
            old.Transfer(proxy);
            proxy.EndTransfer();
        }
        return *s_Tree;
    }

    void CheckMapping(EnlightenSceneMapping& mapping)
    {
        if (mapping.FindInconsistency() != nullptr)
            abort();
        Vector4f st;
        for (const EnlightenTerrainChunksInformation& chunks : mapping.GetTerrainChunks())
        {
            const EnlightenSystemInformation& first = mapping.GetSystems()[size_t(chunks.firstSystemId)];
            const int terrain = first.rendererSize > 0 ? mapping.GetRenderers()[first.rendererIndex].renderer.GetInstanceID() : 0;
            (void)mapping.GetTerrainChunkUVST(st, terrain, first.inputSystemHash);
            (void)mapping.GetTerrainInstanceHash(terrain);
            int x = 0, y = 0;
            (void)mapping.GetTerrainNumChunks(x, y, first.inputSystemHash);
        }
        for (const EnlightenRendererInformation& renderer : mapping.GetRenderers())
        {
            (void)mapping.GetInputSystemHash(renderer.renderer.GetInstanceID());
            (void)mapping.GetSystemAtlasForInputSystemHash(mapping.GetInputSystemHash(renderer.renderer.GetInstanceID()));
        }
        for (int s = 0; s < int(mapping.GetSystems().size()); ++s)
            (void)mapping.GetRenderersSize(s);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    if (size < 1)
        return 0;
    const bool safe = (data[0] & 1) != 0;
    const bool swap = (data[0] & 2) != 0;
    const bool old = (data[0] & 4) != 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    LightmapSettings* settings = NewFuzzObject<LightmapSettings>();
    settings->Reset();
    FuzzReadObject(*settings, bytes, old ? OldTree() : FuzzObjectTree<LightmapSettings>(), safe || old, swap);
    if (settings->GetGIWorkflowMode() == Lightmaps::kGIWorkflowLegacy)
        abort();
    EnlightenSceneMapping& mapping = settings->GetEnlightenSceneMapping();
    CheckMapping(mapping);
    // Merging the scene with itself and taking both runs out again.
    mapping.SetSceneHandle(1);
    EnlightenSceneMapping copy = mapping;
    mapping.Append(2, copy);
    CheckMapping(mapping);
    while (!mapping.GetSceneRanges().empty())
    {
        (void)mapping.Erase(int(mapping.GetSceneRanges().size()) - 1);
        CheckMapping(mapping);
    }
    settings->Rebuild();
    if (settings->GetSharedData().lightmaps.size() != settings->GetLightmaps().size())
        abort();
    DestroySingleObject(settings);
    return 0;
}

// A stored renderer (enable switch, shadow and probe bytes, lightmap
// indices and tiling, materials, sub-mesh indices, static-batch root,
// probe anchor and volume, sorting layer and order) read through the safe
// reader into a concrete renderer class. The first byte picks the byte
// order (bit 0) and where the tree comes from (bit 7: a tree blob at the
// start of the rest of the input; otherwise the renderer's own tree); the
// rest is the object's bytes. Nothing may read outside them, no stored count
// may allocate beyond what the bytes hold, and after the consistency pass
// the renderer answers its queries within their ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Renderer.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    // Renderer is abstract: the smallest concrete kind, as a game's mesh
    // renderer would be stored.
    enum { kFuzzRendererClassID = 305 };

    class FuzzRenderer : public Renderer
    {
        REGISTER_DERIVED_CLASS(FuzzRenderer, Renderer, kFuzzRendererClassID, false, false)
    public:
        FuzzRenderer(const MemLabelId& label, ObjectCreationMode mode) : Renderer(kRendererMesh, label, mode) {}
    };

    void RegisterOnce()
    {
        static bool s_Done = false;
        if (!s_Done)
        {
            s_Done = true;
            if (Object::ClassIDToRTTI(kFuzzRendererClassID) == nullptr)
                FuzzRenderer::RegisterClass();
            Object::IsDerivedFromImpl::Init();
        }
    }

    void Check(bool condition)
    {
        if (!condition)
            abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    RegisterOnce();
    FuzzTreeInput input;
    if (!input.Read(data, size, FuzzObjectTree<FuzzRenderer>()))
        return 0;
    FuzzRenderer* renderer = NewFuzzObject<FuzzRenderer>();
    FuzzReadObject(*renderer, input.bytes, *input.tree, true, input.swap);
    renderer->CheckConsistency();

    const int materials = renderer->GetMaterialCount();
    Check(materials >= 0);
    Check(renderer->GetSubsetIndices().empty() || int(renderer->GetSubsetIndices().size()) == materials);
    for (int i = 0; i < materials; ++i)
        (void)renderer->GetSubsetIndex(i);
    for (int type = 0; type < kLightmapTypeCount; ++type)
    {
        const int index = renderer->GetLightmapIndexInt(LightmapType(type));
        Check(index >= -1 && index <= 0xFFFF);
    }
    const RendererFlags& flags = renderer->GetFlags();
    Check(flags.GetRendererType() == kRendererMesh);
    Check(flags.GetShadowCastingMode() >= 0 && flags.GetShadowCastingMode() <= 3);
    (void)renderer->GetSortingKey();
    DestroySingleObject(renderer);
    return 0;
}

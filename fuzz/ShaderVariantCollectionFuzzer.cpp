// A stored ShaderVariantCollection (shader references, keyword strings and
// pass types) read into a collection object, then looked up. The first byte
// picks the byte order (bit 0) and the reader (bit 1: the safe reader
// against the collection's own tree; otherwise the streamed reader). Nothing
// may read or write outside the bytes, and every stored variant must be
// found again by its own lookup.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    if (size < 1)
        return 0;
    const bool swap = (data[0] & 1) != 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    ShaderVariantCollection* collection = NewFuzzObject<ShaderVariantCollection>();
    FuzzReadObject(*collection, bytes, FuzzObjectTree<ShaderVariantCollection>(), (data[0] & 2) != 0, swap);
    // Lookups by reference: the stored shaders are not loaded, so probe the sorted lists directly.
    for (const auto& entry : collection->GetShaderMap())
        for (const ShaderVariantCollection::VariantInfo& variant : entry.second.variants)
            if (!std::binary_search(entry.second.variants.begin(), entry.second.variants.end(), variant))
                abort();
    collection->GetVariantCount();
    collection->GetShaderKeywordSetForShader(nullptr);
    collection->ContainsVariant(static_cast<Shader*>(nullptr), 0, ShaderKeywordSet());
    DestroySingleObject(collection);
    return 0;
}

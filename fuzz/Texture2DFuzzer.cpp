// A stored 2D texture read into a texture object, then used as a game would:
// its pixels read for a script, its scaled and padded device copies made
// under power-of-two-only capabilities, and its upload to the recording null
// device. The first byte picks the byte order (bit 0), the reader (bit 1: the
// safe reader against the texture's own tree; otherwise the streamed reader)
// and the device's non-power-of-two support (bits 2-3); the rest is the
// object's bytes. Nothing may read or write outside the buffers: a texture
// whose stored sizes do not hold is kept without pixels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    // Pixel work is bounded so one input stays fast.
    const int64_t kMaxFuzzPixels = 1 << 20;
    // Every image and mip of the stored data; scaled copies are made of all of them.
    const uint64_t kMaxFuzzBytes = 16u << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce(kFuzzQuietNullDevice);
    if (size < 1)
        return 0;
    const bool swap = (data[0] & 1) != 0;
    const NPOTCaps npot = static_cast<NPOTCaps>(((data[0] >> 2) & 3) % 3);
    GetGraphicsCaps().npot = npot;
    GetGraphicsCaps().compressedTexturesNeedPOT = npot != kNPOTFull;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    Texture2D* texture = NewFuzzObject<Texture2D>();
    FuzzReadObject(*texture, bytes, FuzzObjectTree<Texture2D>(), (data[0] & 2) != 0, swap);

    const SharedTextureData* stored = texture->GetTextureData();
    if (stored != nullptr && stored->HasData() && stored->GetAllocatedSize() < stored->GetDataSize())
        abort();
    // The harness's own copies are held to a size a fuzz run can afford,
    // for the GPU size and for the stored size alike.
    const int64_t pixels = std::max(int64_t(texture->GetGPUWidth()) * texture->GetGPUHeight(),
                                    int64_t(texture->GetDataWidth()) * texture->GetDataHeight());
    if (stored != nullptr && stored->HasData() && pixels <= kMaxFuzzPixels && stored->GetDataSize() <= kMaxFuzzBytes)
    {
        std::vector<ColorRGBA32> out(static_cast<size_t>(int64_t(texture->GetDataWidth()) * texture->GetDataHeight()));
        texture->GetPixels32(0, out.data(), static_cast<int64_t>(out.size()));
        SharedTextureData* scaled = nullptr;
        SharedTextureData* padded = nullptr;
        texture->CreateScaledAndPaddedData(&scaled, &padded);
        if (scaled != nullptr)
            scaled->Release();
        if (padded != nullptr)
            padded->Release();
        texture->AwakeFromLoad(kDidLoadFromDisk);
    }
    DestroySingleObject(texture);
    return 0;
}

// A stored 2D texture read into a texture object, then used as a game would:
// its pixels read for a script, its scaled and padded device copies made
// under power-of-two-only capabilities, and its upload to the recording null
// device. The first byte picks the byte order (bit 0), the reader (bit 1: the
// safe reader against the texture's own tree; otherwise the streamed reader)
// and the device's non-power-of-two support (bits 2-3); the rest is the
// object's bytes. Nothing may read or write outside the buffers: a texture
// whose stored sizes do not hold is kept without pixels.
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
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    Texture2D* NewFuzzTexture()
    {
        return static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    }

    const TypeTree& TextureTree()
    {
        static TypeTree* s_Tree = nullptr;
        if (s_Tree == nullptr)
        {
            s_Tree = new TypeTree(kMemTypeTree);
            Texture2D* texture = NewFuzzTexture();
            ProxyTransfer proxy(*s_Tree, 0, nullptr, 0);
            texture->VirtualRedirectTransfer(proxy);
            DestroySingleObject(texture);
        }
        return *s_Tree;
    }

    template<bool kSwap>
    void ReadStreamed(Texture2D& texture, dynamic_array<uint8_t>& bytes)
    {
        MemoryCacheReader cacher(bytes);
        StreamedBinaryRead<kSwap> reader;
        CachedReader& cache = reader.Init(kSwap ? kTransferSwapEndianness : 0);
        cache.InitRead(cacher, 0, bytes.size());
        texture.VirtualRedirectTransfer(reader);
        cache.End();
    }

    // Pixel work is bounded so one input stays fast.
    const int64_t kMaxFuzzPixels = 1 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static GfxDeviceNull* s_Device = nullptr;
    if (s_Device == nullptr)
    {
        FuzzQuietLog();
        RuntimeInitialize();
        InitializeEngineNoGraphics();
        s_Device = new GfxDeviceNull();
        s_Device->SetRecording(false);
        SetGfxDevice(s_Device);
    }
    if (size < 1)
        return 0;
    const bool swap = (data[0] & 1) != 0;
    const NPOTCaps npot = static_cast<NPOTCaps>(((data[0] >> 2) & 3) % 3);
    GetGraphicsCaps().npot = npot;
    GetGraphicsCaps().compressedTexturesNeedPOT = npot != kNPOTFull;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    Texture2D* texture = NewFuzzTexture();
    if (data[0] & 2)
    {
        MemoryCacheReader cacher(bytes);
        SafeBinaryRead reader;
        CachedReader& cache = reader.Init(TextureTree().Root(), 0, bytes.size(), swap ? kTransferSwapEndianness : 0, kMemTempAlloc);
        cache.InitRead(cacher, 0, bytes.size());
        texture->VirtualRedirectTransfer(reader);
        cache.End();
    }
    else if (swap)
        ReadStreamed<true>(*texture, bytes);
    else
        ReadStreamed<false>(*texture, bytes);

    const SharedTextureData* stored = texture->GetTextureData();
    if (stored != nullptr && stored->HasData() && stored->GetAllocatedSize() < stored->GetDataSize())
        abort();
    const int64_t pixels = int64_t(texture->GetGPUWidth()) * texture->GetGPUHeight();
    if (stored != nullptr && stored->HasData() && pixels <= kMaxFuzzPixels)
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

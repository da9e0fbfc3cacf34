// A stored Shader (text, compressed GPU program blob, dependencies) read into
// a shader object, then parsed into its runtime shader on the null device.
// The first byte picks the byte order (bit 0) and the reader (bit 1: the safe
// reader against the shader's own tree; otherwise the streamed reader).
// Nothing may read or write outside the bytes or the decompressed blob.
#include <cstddef>
#include <cstdint>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    Shader* NewFuzzShader()
    {
        return static_cast<Shader*>(Object::Produce(Shader::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    }

    const TypeTree& ShaderTree()
    {
        static TypeTree* s_Tree = nullptr;
        if (s_Tree == nullptr)
        {
            s_Tree = new TypeTree(kMemTypeTree);
            Shader* shader = NewFuzzShader();
            ProxyTransfer proxy(*s_Tree, 0, nullptr, 0);
            shader->VirtualRedirectTransfer(proxy);
            DestroySingleObject(shader);
        }
        return *s_Tree;
    }

    template<bool kSwap>
    void ReadStreamed(Shader& shader, dynamic_array<uint8_t>& bytes)
    {
        MemoryCacheReader cacher(bytes);
        StreamedBinaryRead<kSwap> reader;
        CachedReader& cache = reader.Init(kSwap ? kTransferSwapEndianness : 0);
        cache.InitRead(cacher, 0, bytes.size());
        shader.VirtualRedirectTransfer(reader);
        cache.End();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static GfxDeviceNull* s_Device = nullptr;
    if (s_Device == nullptr)
    {
        FuzzQuietLog();
        InitializeEngineNoGraphics();
        InitializeStdConverters();
        s_Device = new GfxDeviceNull();
        SetGfxDevice(s_Device);
        ShaderPassContextInitialize();
    }
    if (size < 1)
        return 0;
    const bool swap = (data[0] & 1) != 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    Shader* shader = NewFuzzShader();
    if (data[0] & 2)
    {
        MemoryCacheReader cacher(bytes);
        SafeBinaryRead reader;
        CachedReader& cache = reader.Init(ShaderTree().Root(), 0, bytes.size(), swap ? kTransferSwapEndianness : 0, kMemTempAlloc);
        cache.InitRead(cacher, 0, bytes.size());
        shader->VirtualRedirectTransfer(reader);
        cache.End();
    }
    else if (swap)
        ReadStreamed<true>(*shader, bytes);
    else
        ReadStreamed<false>(*shader, bytes);
    shader->AwakeFromLoadThreaded();
    shader->AwakeFromLoad(kDefaultAwakeFromLoad);
    DestroySingleObject(shader);
    return 0;
}

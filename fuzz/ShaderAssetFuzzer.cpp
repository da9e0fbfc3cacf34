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
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static GfxDeviceNull* s_Device = nullptr;
    if (s_Device == nullptr)
    {
        s_Device = FuzzStartEngineOnce(kFuzzRecordingNullDevice);
        ShaderPassContextInitialize();
    }
    if (size < 1)
        return 0;
    const bool swap = (data[0] & 1) != 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    Shader* shader = NewFuzzObject<Shader>();
    FuzzReadObject(*shader, bytes, FuzzObjectTree<Shader>(), (data[0] & 2) != 0, swap);
    shader->AwakeFromLoadThreaded();
    shader->AwakeFromLoad(kDefaultAwakeFromLoad);
    DestroySingleObject(shader);
    return 0;
}

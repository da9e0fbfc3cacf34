// A stored render texture read into a live one and created on the recording
// null device, as a scene that holds one does. Byte 0 picks the byte order
// (bit 0) and the reader (bit 1: the safe reader against the render
// texture's own tree; otherwise the streamed reader); the rest is the
// object's bytes. Whatever the stored size, formats, samples, depth and
// dimension, reading and creating must stay inside the buffers; the
// texture is released and destroyed afterwards.
#include <cstddef>
#include <cstdint>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (FuzzStartEngineOnce(kFuzzQuietNullDevice) == nullptr || size < 1)
        return 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    RenderTexture* texture = NewFuzzObject<RenderTexture>();
    FuzzReadObject(*texture, bytes, FuzzObjectTree<RenderTexture>(), (data[0] & 2) != 0, (data[0] & 1) != 0);
    texture->AwakeFromLoad(kDidLoadFromDisk);
    texture->Create();
    texture->Release();
    DestroySingleObject(texture);
    return 0;
}

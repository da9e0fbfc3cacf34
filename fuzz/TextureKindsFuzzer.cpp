// A stored volume, array, cube or sparse texture read into a live one, its
// pixels read and uploaded on the recording null device, as a scene that
// holds one does. Byte 0 picks the byte order (bit 0), the reader (bit 1:
// the safe reader against the class's own tree; otherwise the streamed
// reader) and the class (bits 2-3: volume, array, cube, sparse); the rest is
// the object's bytes. Whatever the stored sizes, formats, mip counts and
// byte counts, reading, pixel access and uploading must stay inside the
// buffers; the texture is destroyed afterwards.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/SparseTexture.h"
#include "Runtime/Graphics/Texture2DArray.h"
#include "Runtime/Graphics/Texture3D.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    // Pixel reads are bounded so that a large stored texture cannot make the run slow.
    const int64_t kMaxReadPixels = 1 << 16;

    template<class T>
    T* Read(dynamic_array<uint8_t>& bytes, uint8_t mode)
    {
        T* texture = NewFuzzObject<T>();
        FuzzReadObject(*texture, bytes, FuzzObjectTree<T>(), (mode & 2) != 0, (mode & 1) != 0);
        return texture;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (FuzzStartEngineOnce(kFuzzQuietNullDevice) == nullptr || size < 1)
        return 0;
    GetGraphicsCaps().supports3DTextures = true;
    GetGraphicsCaps().supports2DArrayTextures = true;
    GetGraphicsCaps().maxTextureArraySlices = 2048;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    const uint8_t mode = data[0];
    switch ((mode >> 2) & 3)
    {
        case 0:
        {
            Texture3D* t = Read<Texture3D>(bytes, mode);
            if (t->GetMipPixelCount(0) > 0 && t->GetMipPixelCount(0) <= kMaxReadPixels)
            {
                std::vector<ColorRGBA32> pixels(size_t(t->GetMipPixelCount(0)));
                t->GetPixels32(pixels.data(), 0);
                // (A refused file may leave any mip count behind.)
                if (t->GetMipmapCount() > 0)
                    t->GetPixels32(pixels.data(), t->GetMipmapCount() - 1);
            }
            t->RebuildMipMap();
            t->AwakeFromLoad(kDidLoadFromDisk);
            DestroySingleObject(t);
            break;
        }
        case 1:
        {
            Texture2DArray* t = Read<Texture2DArray>(bytes, mode);
            const int64_t count = int64_t(t->GetDataWidth()) * t->GetDataHeight();
            if (count > 0 && count <= kMaxReadPixels && t->GetDepth() > 0)
            {
                std::vector<ColorRGBA32> pixels(size_t(count) + 1);
                t->GetPixels32(int(count), pixels.data(), t->GetDepth() - 1, 0);
                if (t->GetMipmapCount() > 0)
                    t->GetPixels32(int(count), pixels.data(), 0, t->GetMipmapCount() - 1);
            }
            t->AwakeFromLoad(kDidLoadFromDisk);
            DestroySingleObject(t);
            break;
        }
        case 2:
        {
            Cubemap* t = Read<Cubemap>(bytes, mode);
            if (int64_t(t->GetDataWidth()) * t->GetDataHeight() <= kMaxReadPixels)
            {
                t->GetPixel(5, 0, 0);
                t->FixupEdges(1);
            }
            t->AwakeFromLoad(kDidLoadFromDisk);
            t->RebuildMipMap();
            DestroySingleObject(t);
            break;
        }
        default:
        {
            SparseTexture* t = Read<SparseTexture>(bytes, mode);
            t->UploadTile(0, 0, 0, nullptr, 0);
            DestroySingleObject(t);
            break;
        }
    }
    return 0;
}

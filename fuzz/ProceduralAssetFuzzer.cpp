// A stored procedural archive, material or output read into a live object,
// then awakened and uploaded on the recording null device, as a scene that
// holds one does. Byte 0 picks the byte order (bit 0), the reader (bit 1:
// the safe reader against the class's own tree; otherwise the streamed
// reader) and the class (bits 2-3: archive, material, output); the rest is
// the object's bytes. Whatever the stored counts, sizes and formats, reading
// must allocate no more than the bytes allow, and the upload, pixel
// read-back, presets and visibility expressions must stay inside their
// buffers; everything made is destroyed afterwards.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/SharedTextureData.h"
#include "Runtime/Graphics/Substance/ProceduralMaterial.h"
#include "Runtime/Graphics/Substance/SubstanceArchive.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    // Pixel reads are bounded so that a large stored output cannot make the run slow.
    const int64_t kMaxReadPixels = 1 << 16;
    // Expressions of a material evaluated per input.
    const size_t kMaxInputs = 64;

    template<class T>
    T* Read(dynamic_array<uint8_t>& bytes, uint8_t mode)
    {
        T* object = NewFuzzObject<T>();
        FuzzReadObject(*object, bytes, FuzzObjectTree<T>(), (mode & 2) != 0, (mode & 1) != 0);
        return object;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (FuzzStartEngineOnce(kFuzzQuietNullDevice) == nullptr || size < 1)
        return 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    const uint8_t mode = data[0];
    switch ((mode >> 2) & 3)
    {
        case 0:
        {
            SubstanceArchive* archive = Read<SubstanceArchive>(bytes, mode);
            archive->AwakeFromLoad(kDidLoadFromDisk);
            DestroySingleObject(archive);
            break;
        }
        case 1:
        {
            ProceduralMaterial* material = Read<ProceduralMaterial>(bytes, mode);
            material->AwakeFromLoad(kDidLoadFromDisk);
            const ProceduralMaterialData::Inputs& inputs = material->GetProceduralData().m_Inputs;
            for (size_t i = 0; i < inputs.size() && i < kMaxInputs; i++)
            {
                material->IsProceduralInputVisible(inputs[i].name);
                material->GetSubstanceEnum(inputs[i].name);
            }
            material->SetPreset(material->GetPreset());
            DestroySingleObject(material);
            break;
        }
        default:
        {
            ProceduralTexture* texture = Read<ProceduralTexture>(bytes, mode);
            const TextureParameters baked = texture->GetBakedParameters();
            const int64_t count = int64_t(baked.width) * baked.height;
            if (count > 0 && count <= kMaxReadPixels)
            {
                std::vector<ColorRGBA32> pixels(static_cast<size_t>(count));
                texture->GetPixels32(0, 0, baked.width, baked.height, pixels.data());
                texture->GetPixels32(0, 0, 1, 1, pixels.data());
            }
            texture->AwakeFromLoad(kDidLoadFromDisk);
            texture->UploadToGfxDevice();
            DestroySingleObject(texture);
            break;
        }
    }
    return 0;
}

// A stored compute shader read through the streamed reader (either byte
// order) or the safe reader against the class's own type tree, then loaded
// on a null device of the renderer the input names: the variant choice, the
// runtime records and the CPU copy of the constant buffers are made from the
// stored data, and every kernel is looked up and every stored value set with
// the byte count the input gives. Nothing may read or write outside the
// records or the constant-buffer copy.
//
// Byte 0: bit 0 the other byte order, bit 1 the safe reader, bits 2-6 the
// device's renderer; bytes 1-4: the byte count of the value sets (little
// endian, any sign); the rest: the object's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    class RendererNullDevice : public GfxDeviceNull
    {
    public:
        void SetRenderer(GfxDeviceRenderer renderer) { m_Renderer = renderer; }
    };

    RendererNullDevice& Device()
    {
        static RendererNullDevice* s_Device = nullptr;
        if (s_Device == nullptr)
        {
            s_Device = new RendererNullDevice();
            SetGfxDevice(s_Device);
        }
        return *s_Device;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    if (size < 5)
        return 0;
    const bool swap = (data[0] & 1) != 0;
    const bool safe = (data[0] & 2) != 0;
    Device().SetRenderer(static_cast<GfxDeviceRenderer>((data[0] >> 2) % ComputeShader::kCurrentDeviceRenderer));
    int32_t byteCount = 0;
    std::memcpy(&byteCount, data + 1, 4);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 5, data + size);

    ComputeShader* shader = NewFuzzObject<ComputeShader>();
    FuzzReadObject(*shader, bytes, FuzzObjectTree<ComputeShader>(), safe, swap);
    shader->AwakeFromLoad(kDidLoadFromDisk);

    ComputeShaderVariant& variant = shader->GetCompatibleVariant(static_cast<GfxDeviceRenderer>(ComputeShader::kCurrentDeviceRenderer), 0);
    if (variant.kernels.size() != shader->GetKernelCount())
        abort();
    // A value of up to 64 KB (the largest constant buffer) plus a margin.
    static std::vector<uint8_t> s_Value(70000, 0xA5);
    const int count = byteCount < 0 ? byteCount : int(uint32_t(byteCount) % uint32_t(s_Value.size()));
    std::vector<Prismel::FastPropertyName> names;
    for (const ComputeShaderCB& cb : variant.constantBuffers)
        for (const ComputeShaderParam& param : cb.params)
            names.push_back(param.name);
    for (const Prismel::FastPropertyName& name : names)
        shader->SetValueParam(name, count, s_Value.data());
    std::vector<Prismel::FastPropertyName> kernels;
    for (const ComputeShaderKernel& kernel : variant.kernels)
        kernels.push_back(kernel.name);
    for (const Prismel::FastPropertyName& name : kernels)
    {
        const int index = shader->FindKernel(name);
        if (index < 0 || unsigned(index) >= shader->GetKernelCount())
            abort();
        unsigned int groups[3];
        shader->GetKernelThreadGroupSizes(unsigned(index), groups);
    }
    DestroySingleObject(shader);
    return 0;
}

#pragma once
// The asset of general-purpose GPU programs. A compute shader stores one set
// of kernels per target renderer and level (a variant); at load the variant
// of the running device is chosen, a device program and the constant buffers
// are made for it, and scripts then find kernels by name, set values,
// textures and buffers, and dispatch. The device does the work (its compute
// operations); this object keeps the CPU copy of the constant buffers and the
// resources set per kernel in fixed 16-slot records, so a dispatch hands
// arrays to the device without building anything.
//
// Stored data must keep to the records: a variant with more than 16
// constant buffers (or one outside 0 to 64 KB), or a kernel with more than
// 16 textures, built-in samplers, input buffers or output resources, is
// refused with an error (it gets no kernels). A value never lands outside its constant buffer.
//
// Main thread; construction and reading may run on the loading thread. The
// device objects go in the main-thread cleanup, the memory in the threaded
// cleanup (the destructor).
#include <cstdint>
#include <vector>
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Shaders/FastPropertyName.h"

// A value parameter of a constant buffer, or (from the device's resolve) a
// loose uniform with its location in "offset". Vectors are one row of
// colCount components; matrices have rowCount 2 or more.
struct ComputeShaderParam
{
    Prismel::FastPropertyName name;
    int32_t type = 0;
    int32_t offset = 0;
    int32_t arraySize = 0;
    int32_t rowCount = 0;
    int32_t colCount = 0;

    static const char* GetTypeString() { return "ComputeShaderParam"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

struct ComputeShaderCB
{
    Prismel::FastPropertyName name;
    int32_t byteSize = 0;
    std::vector<ComputeShaderParam> params;

    static const char* GetTypeString() { return "ComputeShaderCB"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

struct ComputeShaderResource
{
    Prismel::FastPropertyName name;
    Prismel::FastPropertyName generatedName;
    int32_t bindPoint = 0;
    ComputeBufferCounter counter;

    static const char* GetTypeString() { return "ComputeShaderResource"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

struct ComputeShaderBuiltinSampler
{
    int32_t sampler = 0;
    int32_t bindPoint = 0;

    static const char* GetTypeString() { return "ComputeShaderBuiltinSampler"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

struct ComputeShaderKernel
{
    Prismel::FastPropertyName name;
    std::vector<ComputeShaderResource> cbs;
    std::vector<ComputeShaderResource> textures;
    std::vector<ComputeShaderBuiltinSampler> builtinSamplers;
    std::vector<ComputeShaderResource> inBuffers;
    std::vector<ComputeShaderResource> outBuffers;
    std::vector<uint8_t> code;
    uint32_t threadGroupSize[3] = { 0, 0, 0 };

    static const char* GetTypeString() { return "ComputeShaderKernel"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

struct ComputeShaderVariant
{
    int32_t targetRenderer = 0;
    int32_t targetLevel = 0;
    std::vector<ComputeShaderKernel> kernels;
    std::vector<ComputeShaderCB> constantBuffers;
    bool resourcesResolved = false;

    static const char* GetTypeString() { return "ComputeShaderVariant"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

enum { kMaxComputeSlots = 16 };
// The largest constant buffer a variant may declare, in bytes.
enum { kMaxComputeConstantBufferBytes = 65536 };

// The top bit of an output slot's bind point: the slot holds a texture.
enum : uint32_t { kComputeOutputTextureFlag = 0x80000000u };

// Per kernel of the current variant (runtime only).
struct ComputeKernelRuntime
{
    ComputeProgramHandle program;
    int cbBindPoints[kMaxComputeSlots];
    int textureBindPoints[kMaxComputeSlots];
    TextureID textures[kMaxComputeSlots];
    TextureDimension textureDims[kMaxComputeSlots];
    unsigned int builtinSamplers[kMaxComputeSlots];
    int inBufferBindPoints[kMaxComputeSlots];
    ComputeBufferCounter inBufferCounters[kMaxComputeSlots];
    ComputeBufferID inBuffers[kMaxComputeSlots];
    unsigned int outBindPoints[kMaxComputeSlots];
    ComputeBufferCounter outBufferCounters[kMaxComputeSlots];
    ComputeBufferID outBuffers[kMaxComputeSlots];
    TextureID outTextures[kMaxComputeSlots];
    TextureDimension outTextureDims[kMaxComputeSlots];
    std::vector<ComputeShaderParam> uniforms;
    // The kernel's list lengths, so that a dispatch walks no variant.
    unsigned int textureCount = 0, samplerCount = 0, inBufferCount = 0, outCount = 0;
};

class ComputeShader : public NamedObject
{
    REGISTER_DERIVED_CLASS(ComputeShader, NamedObject, 72, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Renderer 21 (one past the last renderer) means the running device.
    enum { kCurrentDeviceRenderer = 21 };

    ComputeShader(const MemLabelId& label, ObjectCreationMode mode);
    ~ComputeShader() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    // The variant for the renderer and level; one is added (empty) when none fits.
    ComputeShaderVariant& GetCompatibleVariant(GfxDeviceRenderer renderer, int level);
    std::vector<ComputeShaderKernel>& GetKernels(GfxDeviceRenderer renderer, int level) { return GetCompatibleVariant(renderer, level).kernels; }
    std::vector<ComputeShaderCB>& GetConstantBuffers(GfxDeviceRenderer renderer, int level)
    { return GetCompatibleVariant(renderer, level).constantBuffers; }
    bool HasStaticallyResolvedResources(GfxDeviceRenderer renderer, int level) { return GetCompatibleVariant(renderer, level).resourcesResolved; }

    void CreateRuntimeData();
    void DestroyRuntimeData();
    void DestroyRuntimeDataMainThread();
    void DestroyRuntimeDataWorkerThread();

    // -1 (with an error) when the current variant has no kernel of the name.
    int FindKernel(const Prismel::FastPropertyName& name);
    bool HasKernel(const Prismel::FastPropertyName& name);
    bool GetKernelThreadGroupSizes(unsigned int kernel, unsigned int* sizes);
    bool SetValueParam(const Prismel::FastPropertyName& name, int byteCount, const void* data);
    bool SetTextureParam(unsigned int kernel, const Prismel::FastPropertyName& name, TextureID texture, TextureDimension dimension);
    bool SetBufferParam(unsigned int kernel, const Prismel::FastPropertyName& name, ComputeBufferID buffer);
    bool DispatchComputeShader(unsigned int kernel, int x, int y, int z);
    bool DispatchComputeShader(unsigned int kernel, ComputeBufferID args, unsigned int argsOffset);
    bool BeforeDispatch(unsigned int kernel);
    void AfterDispatch(unsigned int kernel);

    std::vector<ComputeShaderVariant>& GetVariants() { return m_Variants; }
    const ComputeKernelRuntime* GetKernelRuntime(unsigned int kernel) const { return kernel < m_KernelCount ? &m_KernelRuntime[kernel] : nullptr; }
    unsigned int GetKernelCount() const { return m_KernelCount; }
    const uint8_t* GetCBData() const { return m_CBData; }
    unsigned int GetCBDataSize() const { return m_CBDataSize; }
    unsigned int GetCBDirtyMask() const { return m_CBDirtyMask; }
    unsigned int GetCBSize(int i) const { return m_CBSizes[i]; }
    unsigned int GetCBOffset(int i) const { return m_CBOffsets[i]; }

private:
    // False (with an error) when the variant holds more of a kind than the records.
    bool FitsRuntimeRecords(const ComputeShaderVariant& variant);

    std::vector<ComputeShaderVariant> m_Variants;
    ComputeKernelRuntime* m_KernelRuntime = nullptr;
    unsigned int m_KernelCount = 0;
    uint8_t* m_CBData = nullptr;
    unsigned int m_CBDataSize = 0;
    unsigned int m_CBDirtyMask = 0;
    unsigned int m_CBOffsets[kMaxComputeSlots] = {};
    unsigned int m_CBSizes[kMaxComputeSlots] = {};
    ConstantBufferHandle m_CBHandles[kMaxComputeSlots];
    // How many constant buffers the runtime data was laid out for.
    unsigned int m_CBCount = 0;
};

// The byte size a value parameter takes in its constant buffer (array
// elements and matrix columns padded to 16 bytes).
unsigned int GetComputeShaderParamByteSize(const ComputeShaderParam& param);

void RegisterClass_ComputeShader();

#include "Runtime/Serialize/SerializeTraits.h"

template<class TransferFunction>
void ComputeShaderParam::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "name");
    transfer.Transfer(type, "type");
    transfer.Transfer(offset, "offset");
    transfer.Transfer(arraySize, "arraySize");
    transfer.Transfer(rowCount, "rowCount");
    transfer.Transfer(colCount, "colCount");
}

template<class TransferFunction>
void ComputeShaderCB::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "name");
    transfer.Transfer(byteSize, "byteSize");
    transfer.Transfer(params, "params");
}

template<class TransferFunction>
void ComputeShaderResource::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "name");
    transfer.Transfer(generatedName, "generatedName");
    transfer.Transfer(bindPoint, "bindPoint");
    transfer.Transfer(counter, "counter");
}

template<class TransferFunction>
void ComputeShaderBuiltinSampler::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(sampler, "sampler");
    transfer.Transfer(bindPoint, "bindPoint");
}

// The thread-group sizes as the stored fixed-size vector of at most three.
struct ComputeThreadGroupSizes : StaticArrayTransfer<uint32_t, 3>
{
    ComputeThreadGroupSizes(uint32_t* data, uint32_t& count) : StaticArrayTransfer<uint32_t, 3>(data, count) {}
    bool empty() const { return m_Count == 0; }
};

template<>
struct SerializeTraits<ComputeThreadGroupSizes> : SerializeTraitsArray<ComputeThreadGroupSizes, true>
{
    static const char* GetTypeString(const void* = nullptr) { return "staticvector"; }
};

template<class TransferFunction>
void ComputeShaderKernel::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "name");
    transfer.Transfer(cbs, "cbs");
    transfer.Transfer(textures, "textures");
    transfer.Transfer(builtinSamplers, "builtinSamplers");
    transfer.Transfer(inBuffers, "inBuffers");
    transfer.Transfer(outBuffers, "outBuffers");
    transfer.Transfer(code, "code");
    transfer.Align();
    // Always three sizes; the writer stores exactly these.
    uint32_t count = 3;
    ComputeThreadGroupSizes sizes(threadGroupSize, count);
    transfer.Transfer(sizes, "threadGroupSize");
    for (uint32_t i = count; i < 3; i++)
        threadGroupSize[i] = 0;
}

template<class TransferFunction>
void ComputeShaderVariant::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(targetRenderer, "targetRenderer");
    transfer.Transfer(targetLevel, "targetLevel");
    transfer.Transfer(kernels, "kernels");
    transfer.Transfer(constantBuffers, "constantBuffers");
    transfer.Transfer(resourcesResolved, "resourcesResolved");
    transfer.Align();
}

/*
 * Turns the stored variant that suits the current device into runtime records and dispatches
 * kernels from them. CreateRuntimeData creates a program for each kernel and copies bind points
 * and the constant buffer layout into m_KernelRuntime and the m_CB arrays. The Set calls then fill
 * a kernel's slots or the CPU copy of the constant buffers, marking what changed. A dispatch hands
 * that state to the device, runs the program and clears the marks it used up. Stored kernels and
 * runtime records are matched by index, so both must come from the same variant.
 */
#include "Runtime/Shaders/ComputeShader.h"
#include <algorithm>
#include <cstring>
#include <new>
#include "Runtime/GfxDevice/GPUSection.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    const ProfilerInformation gDispatchMarker("Compute.Dispatch");

    // OpenGL ES levels are 1 to 4; the desktop ones 6 to 13.
    bool IsESLevel(int level) { return level >= 1 && level <= 4; }

    // The runtime records hold fixed arrays, and a longer list would be written past their end.
    bool FitsSlots(size_t count) { return count <= size_t(kMaxComputeSlots); }

    // Gives the first kind of resource that has too many entries, worded for the error message, or
    // null when all of them fit.
    const char* ResourceKindOverflow(const ComputeShaderKernel& kernel)
    {
        if (!FitsSlots(kernel.cbs.size()))
            return "constant buffers";
        if (!FitsSlots(kernel.textures.size()))
            return "textures";
        if (!FitsSlots(kernel.builtinSamplers.size()))
            return "built-in samplers";
        if (!FitsSlots(kernel.inBuffers.size()))
            return "input buffers";
        if (!FitsSlots(kernel.outBuffers.size()))
            return "output resources";
        return nullptr;
    }
}

// A matrix takes 16 bytes for each column of each element, an array of anything else 16 for each
// element, and a single value 4 for each column. So 3 columns in one row take 12 bytes, or 80 as
// an array of 5, and a 4x4 matrix takes 64, or 128 as an array of 2.
unsigned int GetComputeShaderParamByteSize(const ComputeShaderParam& param)
{
    // The counts are stored data: a negative one counts as none, and the
    // size saturates instead of overflowing.
    const int64_t columns = std::max<int64_t>(0, param.colCount);
    const int64_t elements = param.arraySize > 0 ? int64_t(param.arraySize) : 1;
    int64_t units = columns;
    int64_t unitBytes = 4;
    if (param.rowCount >= 2)
    {
        units = columns * elements;
        unitBytes = 16;
    }
    else if (param.arraySize > 0)
    {
        units = elements;
        unitBytes = 16;
    }
    // Dividing the limit, instead of multiplying the units, keeps the test itself from
    // overflowing.
    if (units > int64_t(0xFFFFFFFFu) / unitBytes)
        return 0xFFFFFFFFu;
    return static_cast<unsigned int>(units * unitBytes);
}

ComputeShader::ComputeShader(const MemLabelId& label, ObjectCreationMode mode) : NamedObject(label, mode)
{
}

ComputeShader::~ComputeShader()
{
    // Only CPU memory is freed here, which needs no device; the device objects are left to
    // MainThreadCleanup.
    DestroyRuntimeDataWorkerThread();
}

template<class TransferFunction>
void ComputeShader::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Only the variants are serialized; the runtime records are rebuilt from them in
    // AwakeFromLoad.
    transfer.Transfer(m_Variants, "variants");
}

void ComputeShader::MainThreadCleanup()
{
    DestroyRuntimeDataMainThread();
    Super::MainThreadCleanup();
}

void ComputeShader::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // An object can be loaded again while it holds runtime data. CreateRuntimeData overwrites the
    // pointers and handles, so the old data has to go first.
    DestroyRuntimeData();
    CreateRuntimeData();
}

// Always yields a variant, adding an empty one if nothing matches, so callers need no null check
// and simply see no kernels. Adding can move the whole vector, so a reference from an earlier call
// must not be kept across a call that may add.
ComputeShaderVariant& ComputeShader::GetCompatibleVariant(GfxDeviceRenderer renderer, int level)
{
    bool fallback = false;
    // The marker for the current device is replaced by its renderer and, on GL, the passed level
    // by the device's feature level. Only this route may fall back to a lower level; a caller that
    // names a GL renderer and level gets exactly that variant or an empty one.
    if (renderer == static_cast<GfxDeviceRenderer>(kCurrentDeviceRenderer))
    {
        renderer = IsGfxDevice() ? GetUncheckedGfxDevice().GetRenderer() : kGfxRendererNull;
        if (IsUnifiedGLRenderer(renderer))
        {
            level = GetGraphicsCaps().gles.featureLevel;
            fallback = true;
        }
    }
    if (IsUnifiedGLRenderer(renderer))
    {
        // The exact level wins wherever it is listed; else the highest lower
        // level of the same family (ES or desktop), the first on a tie.
        const bool es = IsESLevel(level);
        int best = -1;
        // On a desktop device of level 9 with variants 6, 8 and 10, the 8 is chosen: 10 is above
        // the device, and 6 is lower than 8. An ES variant is passed over there even though its
        // level is lower.
        for (size_t i = 0; i < m_Variants.size(); i++)
        {
            const ComputeShaderVariant& v = m_Variants[i];
            if (v.targetRenderer != renderer)
                continue;
            if (v.targetLevel == level)
                return m_Variants[i];
            const bool sameFamily = es ? IsESLevel(v.targetLevel) : (v.targetLevel >= 6 && v.targetLevel <= 13);
            if (fallback && sameFamily && v.targetLevel < level && (best < 0 || v.targetLevel > m_Variants[size_t(best)].targetLevel))
                best = int(i);
        }
        if (best >= 0)
            return m_Variants[size_t(best)];
    }
    else
    {
        // Outside GL the level plays no part, and the first variant of the renderer is taken.
        for (ComputeShaderVariant& v : m_Variants)
            if (v.targetRenderer == renderer)
                return v;
    }
    ComputeShaderVariant empty;
    empty.targetRenderer = renderer;
    empty.targetLevel = level;
    // The new entry carries the renderer and level asked for, so the next such lookup finds it
    // instead of adding another.
    m_Variants.push_back(empty);
    return m_Variants.back();
}

// Run once on the stored lists and again after the device has resolved the programs. It logs the
// reason itself, so the caller only has to clean up.
bool ComputeShader::FitsRuntimeRecords(const ComputeShaderVariant& variant)
{
    if (!FitsSlots(variant.constantBuffers.size()))
    {
        ErrorStringObject(Format("ComputeShader '%s' has %u constant buffers; at most %d are supported", GetName(),
            unsigned(variant.constantBuffers.size()), int(kMaxComputeSlots)).c_str(), this);
        return false;
    }
    // No device binds a constant buffer beyond 64 KB; a stored size outside
    // that would only make the CPU copy a damaged file's size.
    for (const ComputeShaderCB& cb : variant.constantBuffers)
    {
        if (cb.byteSize < 0 || cb.byteSize > kMaxComputeConstantBufferBytes)
        {
            ErrorStringObject(Format("ComputeShader '%s': constant buffer '%s' has a size of %d bytes; 0 to %d are supported", GetName(),
                cb.name.GetName(), int(cb.byteSize), int(kMaxComputeConstantBufferBytes)).c_str(), this);
            return false;
        }
    }
    for (const ComputeShaderKernel& kernel : variant.kernels)
    {
        if (const char* kind = ResourceKindOverflow(kernel))
        {
            ErrorStringObject(Format("ComputeShader '%s': kernel '%s' uses more than %d %s", GetName(), kernel.name.GetName(),
                int(kMaxComputeSlots), kind).c_str(), this);
            return false;
        }
    }
    return true;
}

// Expects that no runtime data exists. Without a device it creates nothing, m_KernelCount stays 0,
// and the Set calls for textures and buffers and the dispatches then refuse every kernel index.
void ComputeShader::CreateRuntimeData()
{
    if (!IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    ComputeShaderVariant& variant = GetCompatibleVariant(static_cast<GfxDeviceRenderer>(kCurrentDeviceRenderer), 0);
    // The GL device rebuilds the list while it resolves the programs.
    if (IsUnifiedGLRenderer(device.GetRenderer()))
        variant.constantBuffers.clear();
    if (!FitsRuntimeRecords(variant))
    {
        // With the stored lists emptied too, FindKernel and HasKernel agree with the kernel count
        // of 0 and cannot hand out an index that has no record.
        variant.kernels.clear();
        variant.constantBuffers.clear();
        return;
    }

    const size_t count = variant.kernels.size();
    // This is raw memory: each record is constructed in place below, and
    // DestroyRuntimeDataWorkerThread has to run the destructors by hand before freeing it.
    m_KernelRuntime = count > 0 ? static_cast<ComputeKernelRuntime*>(KORVI_MALLOC(kMemShader, sizeof(ComputeKernelRuntime) * count)) : nullptr;
    for (size_t i = 0; i < count; i++)
    {
        ComputeKernelRuntime* record = new (&m_KernelRuntime[i]) ComputeKernelRuntime();
        // Filling every byte with 0xFF makes each bind point -1, which marks a constant buffer
        // that the kernel does not use. AfterDispatch relies on this when it tests for values of 0
        // and above.
        std::memset(record->cbBindPoints, 0xFF, sizeof(record->cbBindPoints));
        std::memset(record->textureBindPoints, 0, sizeof(record->textureBindPoints));
        std::memset(record->builtinSamplers, 0, sizeof(record->builtinSamplers));
        std::memset(record->inBufferBindPoints, 0, sizeof(record->inBufferBindPoints));
        std::memset(record->outBindPoints, 0, sizeof(record->outBindPoints));
        for (int j = 0; j < kMaxComputeSlots; j++)
            record->textureDims[j] = record->outTextureDims[j] = kTexDim2D;
    }
    // Set only once every record is constructed, because cleanup runs a destructor for each record
    // it counts.
    m_KernelCount = static_cast<unsigned int>(count);

    for (size_t i = 0; i < count; i++)
    {
        ComputeShaderKernel& kernel = variant.kernels[i];
        ComputeKernelRuntime& record = m_KernelRuntime[i];
        record.program = device.CreateComputeProgram(kernel.code.data(), static_cast<unsigned int>(kernel.code.size()));
        // This call is given the kernel and the shared constant buffer list to change, so nothing
        // is copied from either into the records until all kernels have been through it.
        device.ResolveComputeProgramResources(record.program, kernel, variant.constantBuffers, record.uniforms, variant.resourcesResolved);
    }
    // Reflection may have added resources: the records must still hold them.
    if (!FitsRuntimeRecords(variant))
    {
        // Must run while m_KernelCount still covers the programs just created, or they would be
        // left on the device. m_CBCount is still 0 here, so no constant buffers are destroyed.
        DestroyRuntimeData();
        variant.kernels.clear();
        variant.constantBuffers.clear();
        return;
    }

    for (size_t i = 0; i < count; i++)
    {
        const ComputeShaderKernel& kernel = variant.kernels[i];
        ComputeKernelRuntime& record = m_KernelRuntime[i];
        // Bind points are stored by the buffer's place in the variant's list, not in the kernel's
        // own. If the variant has A, B and C and the kernel uses only C at bind point 0, the
        // entries become -1, -1, 0.
        for (const ComputeShaderResource& cb : kernel.cbs)
            for (size_t k = 0; k < variant.constantBuffers.size(); k++)
                if (variant.constantBuffers[k].name == cb.name)
                {
                    record.cbBindPoints[k] = cb.bindPoint;
                    break;
                }
        record.textureCount = unsigned(kernel.textures.size());
        record.samplerCount = unsigned(kernel.builtinSamplers.size());
        record.inBufferCount = unsigned(kernel.inBuffers.size());
        record.outCount = unsigned(kernel.outBuffers.size());
        for (size_t j = 0; j < kernel.textures.size(); j++)
            record.textureBindPoints[j] = kernel.textures[j].bindPoint;
        // Packs two numbers into one: the sampler in the upper 16 bits and the bind point in the
        // lower. Sampler 3 at bind point 2 becomes 0x30002.
        for (size_t j = 0; j < kernel.builtinSamplers.size(); j++)
            record.builtinSamplers[j] = (unsigned(kernel.builtinSamplers[j].sampler) << 16) | unsigned(kernel.builtinSamplers[j].bindPoint);
        for (size_t j = 0; j < kernel.inBuffers.size(); j++)
        {
            record.inBufferBindPoints[j] = kernel.inBuffers[j].bindPoint;
            record.inBufferCounters[j] = kernel.inBuffers[j].counter;
        }
        for (size_t j = 0; j < kernel.outBuffers.size(); j++)
        {
            // Every output starts out as a buffer; the flag bit that marks a texture is kept out
            // of the stored bind point and is set later by SetTextureParam.
            record.outBindPoints[j] = unsigned(kernel.outBuffers[j].bindPoint) & ~kComputeOutputTextureFlag;
            record.outBufferCounters[j] = kernel.outBuffers[j].counter;
        }
    }

    // The constant buffers back to back, without padding between them.
    m_CBDirtyMask = 0;
    m_CBCount = static_cast<unsigned int>(variant.constantBuffers.size());
    // Sizes of 64, 16 and 32 give offsets 0, 64 and 80 and a total of 112.
    unsigned int offset = 0;
    for (unsigned int i = 0; i < m_CBCount; i++)
    {
        m_CBSizes[i] = static_cast<unsigned int>(variant.constantBuffers[i].byteSize);
        m_CBOffsets[i] = offset;
        offset += m_CBSizes[i];
    }
    m_CBDataSize = offset;
    if (m_CBDataSize > 0)
    {
        // Zeroed so that a value no script has set reads as 0 and not as leftover memory. With a
        // total of 0 the pointer stays null, and SetValueParam copies nothing.
        m_CBData = static_cast<uint8_t*>(KORVI_MALLOC(kMemShader, m_CBDataSize));
        std::memset(m_CBData, 0, m_CBDataSize);
    }
    device.CreateComputeConstantBuffers(m_CBCount, m_CBSizes, m_CBHandles);
}

void ComputeShader::DestroyRuntimeData()
{
    // The order matters: the first call reads the programs and handles from records that the
    // second one frees.
    DestroyRuntimeDataMainThread();
    DestroyRuntimeDataWorkerThread();
}

// Releases the device objects but leaves the counts and records as they are.
// DestroyRuntimeDataWorkerThread has to follow before the object is used again, because the
// records still name destroyed programs.
void ComputeShader::DestroyRuntimeDataMainThread()
{
    if (!IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    for (unsigned int i = 0; i < m_KernelCount; i++)
    {
        if (m_KernelRuntime[i].program.IsValid())
            device.DestroyComputeProgram(m_KernelRuntime[i].program);
        m_KernelRuntime[i].uniforms.clear();
    }
    if (m_CBCount > 0)
        device.DestroyComputeConstantBuffers(m_CBCount, m_CBHandles);
}

// Uses no device call and leaves everything empty, so running it a second time frees nothing
// twice.
void ComputeShader::DestroyRuntimeDataWorkerThread()
{
    for (unsigned int i = 0; i < m_KernelCount; i++)
        m_KernelRuntime[i].~ComputeKernelRuntime();
    if (m_KernelRuntime != nullptr)
        KORVI_FREE(kMemShader, m_KernelRuntime);
    m_KernelRuntime = nullptr;
    if (m_CBData != nullptr)
        KORVI_FREE(kMemShader, m_CBData);
    m_CBData = nullptr;
    m_KernelCount = 0;
    m_CBDataSize = 0;
    m_CBDirtyMask = 0;
    m_CBCount = 0;
    for (ConstantBufferHandle& handle : m_CBHandles)
        handle.Reset();
}

// The index returned is the one the Set calls and dispatches take, since records are built in the
// order of this list. A missing name logs an error; HasKernel asks the same question without
// logging.
int ComputeShader::FindKernel(const Prismel::FastPropertyName& name)
{
    const std::vector<ComputeShaderKernel>& kernels = GetKernels(static_cast<GfxDeviceRenderer>(kCurrentDeviceRenderer), 0);
    for (size_t i = 0; i < kernels.size(); i++)
        if (kernels[i].name == name)
            return int(i);
    KORVI_LOG_FORMATTED(kError, GetInstanceID(), "Kernel '%s' not found", name.GetName());
    return -1;
}

bool ComputeShader::HasKernel(const Prismel::FastPropertyName& name)
{
    const std::vector<ComputeShaderKernel>& kernels = GetKernels(static_cast<GfxDeviceRenderer>(kCurrentDeviceRenderer), 0);
    for (const ComputeShaderKernel& kernel : kernels)
        if (kernel.name == name)
            return true;
    return false;
}

// Reads the stored kernels, not the runtime records. The caller provides room for three values,
// which are left untouched when the result is false.
bool ComputeShader::GetKernelThreadGroupSizes(unsigned int kernel, unsigned int* sizes)
{
    const std::vector<ComputeShaderKernel>& kernels = GetKernels(static_cast<GfxDeviceRenderer>(kCurrentDeviceRenderer), 0);
    if (kernel >= kernels.size() || sizes == nullptr)
        return false;
    for (int i = 0; i < 3; i++)
        sizes[i] = kernels[kernel].threadGroupSize[i];
    return true;
}

// Looks first in the constant buffers, where the first parameter of that name takes the value and
// ends the search, and only then among the kernels' separate uniforms. The result is true on every
// path, even for an unknown name, so it does not tell whether anything was set.
bool ComputeShader::SetValueParam(const Prismel::FastPropertyName& name, int byteCount, const void* data)
{
    if (data == nullptr || byteCount < 0)
        return true;
    ComputeShaderVariant& variant = GetCompatibleVariant(static_cast<GfxDeviceRenderer>(kCurrentDeviceRenderer), 0);
    // The variant may list buffers that have no runtime data, for instance when there was no
    // device at load, so the index is held within both.
    const size_t cbCount = std::min<size_t>(variant.constantBuffers.size(), m_CBCount);
    for (size_t i = 0; i < cbCount; i++)
    {
        for (const ComputeShaderParam& param : variant.constantBuffers[i].params)
        {
            if (param.name != name)
                continue;
            // The smaller size wins: 16 bytes given for a 64-byte matrix change only its first 16,
            // and surplus input is ignored. The range check below adds in 64 bits so that it
            // cannot wrap; 8 bytes at offset 60 of a 64-byte buffer end at 68 and are refused.
            const uint64_t bytes = std::min<uint64_t>(GetComputeShaderParamByteSize(param), uint64_t(byteCount));
            // The offset is stored data: the value must lie inside its buffer.
            if (param.offset < 0 || uint64_t(param.offset) + bytes > m_CBSizes[i])
            {
                KORVI_LOG_FORMATTED(kError, GetInstanceID(), "ComputeShader: value '%s' lies outside its constant buffer", name.GetName());
                return true;
            }
            // Bit i stands for constant buffer i and stays set until a kernel that binds this
            // buffer has been dispatched.
            m_CBDirtyMask |= 1u << i;
            if (bytes > 0)
                std::memcpy(m_CBData + m_CBOffsets[i] + unsigned(param.offset), data, size_t(bytes));
            return true;
        }
    }
    if (!IsGfxDevice())
        return true;
    // These uniforms have no CPU copy and no dirty bit: the value goes to the device at once, for
    // each kernel that has a uniform of this name.
    GfxDevice& device = GetGfxDevice();
    for (unsigned int k = 0; k < m_KernelCount; k++)
        for (ComputeShaderParam& param : m_KernelRuntime[k].uniforms)
            if (param.name == name)
                device.SetComputeUniform(m_KernelRuntime[k].program, param, unsigned(byteCount), data);
    return true;
}

// Puts the texture in every input slot of that name but only in the first such output. An unknown
// name still returns true; only a bad kernel index gives false.
bool ComputeShader::SetTextureParam(unsigned int kernel, const Prismel::FastPropertyName& name, TextureID texture, TextureDimension dimension)
{
    if (kernel >= m_KernelCount)
        return false;
    const ComputeShaderKernel& k = GetKernels(static_cast<GfxDeviceRenderer>(kCurrentDeviceRenderer), 0)[kernel];
    ComputeKernelRuntime& record = m_KernelRuntime[kernel];
    for (size_t j = 0; j < k.textures.size(); j++)
        if (k.textures[j].name == name)
        {
            record.textures[j] = texture;
            record.textureDims[j] = dimension;
        }
    for (size_t j = 0; j < k.outBuffers.size(); j++)
        if (k.outBuffers[j].name == name)
        {
            record.outTextures[j] = texture;
            record.outTextureDims[j] = dimension;
            // Tells the device to read this slot as a texture. SetBufferParam clears the bit
            // again, so for an output the later of the two calls decides.
            record.outBindPoints[j] |= kComputeOutputTextureFlag;
            break;
        }
    return true;
}

// The record keeps the device ID, not the ComputeBuffer, so a buffer reloaded under a new ID has
// to be set again. As with textures, an unknown name still returns true.
bool ComputeShader::SetBufferParam(unsigned int kernel, const Prismel::FastPropertyName& name, ComputeBufferID buffer)
{
    if (kernel >= m_KernelCount)
    {
        KORVI_LOG_FORMATTED(kError, GetInstanceID(), "Kernel index (%i) out of range", int(kernel));
        return false;
    }
    const ComputeShaderKernel& k = GetKernels(static_cast<GfxDeviceRenderer>(kCurrentDeviceRenderer), 0)[kernel];
    ComputeKernelRuntime& record = m_KernelRuntime[kernel];
    for (size_t j = 0; j < k.inBuffers.size(); j++)
        if (k.inBuffers[j].name == name)
        {
            record.inBuffers[j] = buffer;
            break;
        }
    for (size_t j = 0; j < k.outBuffers.size(); j++)
        if (k.outBuffers[j].name == name)
        {
            record.outBuffers[j] = buffer;
            record.outBindPoints[j] &= ~kComputeOutputTextureFlag;
            break;
        }
    return true;
}

// Checks support and the kernel index, then passes the kernel's whole state to the device. A
// refused dispatch returns before that and leaves the dirty mask as it was.
bool ComputeShader::BeforeDispatch(unsigned int kernel)
{
    if (!GetGraphicsCaps().supportsComputeShaders)
    {
        ErrorStringObject("Platform does not support compute shaders", this);
        return false;
    }
    if (kernel >= m_KernelCount)
    {
        KORVI_LOG_FORMATTED(kError, GetInstanceID(), "Kernel index (%i) out of range", int(kernel));
        return false;
    }
    PROFILER_AUTO(gDispatchMarker, this);
    AutoGPUSection section(kGPUSectionOther);
    GfxDevice& device = GetGfxDevice();
    const ComputeKernelRuntime& record = m_KernelRuntime[kernel];
    // All constant buffers are passed along with the mask of changed ones; the kernel's bind
    // points tell which of them it uses.
    device.UpdateComputeConstantBuffers(m_CBCount, m_CBHandles, m_CBDirtyMask, m_CBDataSize, m_CBData, m_CBSizes, m_CBOffsets,
        record.cbBindPoints);
    device.UpdateComputeResources(record.textureCount, record.textures, record.textureDims, record.textureBindPoints,
        record.samplerCount, record.builtinSamplers, record.inBufferCount, record.inBuffers, record.inBufferBindPoints,
        record.inBufferCounters, record.outCount, record.outBuffers, record.outTextures, record.outTextureDims, record.outBindPoints,
        record.outBufferCounters);
    return true;
}

void ComputeShader::AfterDispatch(unsigned int kernel)
{
    // Only the buffers this kernel read are consumed; the others stay dirty
    // for the next kernel that uses them.
    const ComputeKernelRuntime& record = m_KernelRuntime[kernel];
    // If buffers 0 and 2 are dirty (mask 101 in binary) and the kernel binds only buffer 0, the
    // mask becomes 100.
    for (unsigned int i = 0; i < m_CBCount; i++)
        if (record.cbBindPoints[i] >= 0)
            m_CBDirtyMask &= ~(1u << i);
}

bool ComputeShader::DispatchComputeShader(unsigned int kernel, int x, int y, int z)
{
    // AfterDispatch does not check the index again, so it may run only when this has succeeded.
    if (!BeforeDispatch(kernel))
        return false;
    GetGfxDevice().DispatchComputeProgram(m_KernelRuntime[kernel].program, unsigned(x), unsigned(y), unsigned(z));
    AfterDispatch(kernel);
    return true;
}

// Follows the same steps as the overload above, but passes the device a buffer and an offset in
// place of the three counts.
bool ComputeShader::DispatchComputeShader(unsigned int kernel, ComputeBufferID args, unsigned int argsOffset)
{
    if (!BeforeDispatch(kernel))
        return false;
    GetGfxDevice().DispatchComputeProgram(m_KernelRuntime[kernel].program, args, argsOffset);
    AfterDispatch(kernel);
    return true;
}

IMPLEMENT_OBJECT_SERIALIZE(ComputeShader)

void RegisterClass_ComputeShader()
{
    RegisterInitializeClassCallback(ComputeShader::GetClassIDStatic(), &ComputeShader::RegisterClass, nullptr, nullptr, nullptr);
}

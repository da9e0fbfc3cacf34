// Compute programs of the GLES device (ES 3.1 levels): building a program
// from a kernel's GLSL, reflecting its resources into the kernel's lists,
// loose uniforms, the compute shaders' constant buffers, binding a
// dispatch's textures, buffers and images, and the dispatches themselves
// with the barriers they need (ComputeBuffersGLES.cpp keeps the bookkeeping).
//
// A program handle owns a holder of the GL program name; null is a failed
// program, and every operation ignores it.
#include <algorithm>
#include <cstring>
#include <string>
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/ComputeBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/DataBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GpuProgramParamsGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Allocated once a program has linked and deleted by DestroyComputeProgram, so the name in a
    // live holder is that of a linked program. Handles carry a plain pointer to it: a copy of a
    // handle left after the destroy points at freed memory.
    struct ComputeProgramGLES
    {
        GLuint program;
    };

    // Gives 0, GL's name for no program, when the handle is invalid. The callers here test the
    // handle first, because a GL call on program 0 would raise an error instead of being skipped.
    GLuint ProgramName(ComputeProgramHandle handle)
    {
        return handle.IsValid() ? static_cast<const ComputeProgramGLES*>(handle.object)->program : 0;
    }

    // The object field of a constant buffer handle is not an address: it holds an id number
    // widened to pointer size, so id 5 is the pointer value 5. It must not be dereferenced; the id
    // is the key into m_ComputeConstantBuffers. CreateComputeConstantBuffers does the opposite
    // cast, and the two must change together.
    ComputeBufferID ConstantBufferID(ConstantBufferHandle handle)
    {
        return ComputeBufferID(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle.object)));
    }

    // The reflected value types: 0 float, 1 int, anything else unsigned.
    enum { kComputeParamFloat = 0, kComputeParamInt = 1 };
    // A sampler slot that names no built-in sampler object.
    enum { kNoBuiltinSampler = 4 };
    // The low 16 bits of a texture or sampler bind point are the texture unit. In the sampler
    // words given to UpdateComputeResources the high 16 bits are the sampler number: 0x00020007 is
    // sampler 2 on unit 7.
    enum { kUnitMask = 0xFFFF };

    // One of the 16 float setters: vectors (one row or one column of n)
    // 0-3, matrices at columns x 4 + rows - 5; false for a shape without one.
    bool ProgramUniformFloat(ApiGLES& api, int index, GLuint program, GLint location, GLsizei count, const GLfloat* v)
    {
        // A mat4 gives 4 x 4 + 4 - 5 = 15, and 2 columns of 3 rows give 2 x 4 + 3 - 5 = 6. The
        // gaps 4, 8 and 12 are matrices of one row, which SetComputeUniform passes as vectors.
        // GL_FALSE means the data is read column by column. The glProgramUniform calls name their
        // program, so it need not be current.
        switch (index)
        {
            case 0: api.glProgramUniform1fv(program, location, count, v); return true;
            case 1: api.glProgramUniform2fv(program, location, count, v); return true;
            case 2: api.glProgramUniform3fv(program, location, count, v); return true;
            case 3: api.glProgramUniform4fv(program, location, count, v); return true;
            case 5: api.glProgramUniformMatrix2fv(program, location, count, GL_FALSE, v); return true;
            case 6: api.glProgramUniformMatrix2x3fv(program, location, count, GL_FALSE, v); return true;
            case 7: api.glProgramUniformMatrix2x4fv(program, location, count, GL_FALSE, v); return true;
            case 9: api.glProgramUniformMatrix3x2fv(program, location, count, GL_FALSE, v); return true;
            case 10: api.glProgramUniformMatrix3fv(program, location, count, GL_FALSE, v); return true;
            case 11: api.glProgramUniformMatrix3x4fv(program, location, count, GL_FALSE, v); return true;
            case 13: api.glProgramUniformMatrix4x2fv(program, location, count, GL_FALSE, v); return true;
            case 14: api.glProgramUniformMatrix4x3fv(program, location, count, GL_FALSE, v); return true;
            case 15: api.glProgramUniformMatrix4fv(program, location, count, GL_FALSE, v); return true;
            default: return false;
        }
    }

    // The index is the component count less one. GLSL ES has no integer matrices, so four setters
    // cover the integer shapes and other indices return false for the caller to report.
    bool ProgramUniformInt(ApiGLES& api, int index, GLuint program, GLint location, GLsizei count, const GLint* v)
    {
        switch (index)
        {
            case 0: api.glProgramUniform1iv(program, location, count, v); return true;
            case 1: api.glProgramUniform2iv(program, location, count, v); return true;
            case 2: api.glProgramUniform3iv(program, location, count, v); return true;
            case 3: api.glProgramUniform4iv(program, location, count, v); return true;
            default: return false;
        }
    }

    // Same indices as ProgramUniformInt. SetComputeUniform comes here for vector types that are
    // neither 0 nor 1.
    bool ProgramUniformUInt(ApiGLES& api, int index, GLuint program, GLint location, GLsizei count, const GLuint* v)
    {
        switch (index)
        {
            case 0: api.glProgramUniform1uiv(program, location, count, v); return true;
            case 1: api.glProgramUniform2uiv(program, location, count, v); return true;
            case 2: api.glProgramUniform3uiv(program, location, count, v); return true;
            case 3: api.glProgramUniform4uiv(program, location, count, v); return true;
            default: return false;
        }
    }

    // The offset takes its meaning from where the parameter was found: for a loose uniform it is
    // the GL location that SetComputeUniform passes on, for a member of a constant buffer it is
    // its byte offset in the block. The array size is copied as reflected, so a single value keeps
    // 0 here.
    ComputeShaderParam MakeComputeParam(const GpuProgramParameters::ValueParameter& p)
    {
        ComputeShaderParam param;
        param.name = p.name;
        param.type = p.type;
        param.offset = p.gpuIndex;
        param.arraySize = p.arraySize;
        param.rowCount = p.rowCount;
        param.colCount = p.colCount;
        return param;
    }

    // The counter keeps its default; the storage buffer loop of ResolveComputeProgramResources
    // fills it in afterwards.
    ComputeShaderResource MakeResource(Prismel::FastPropertyName name, int bindPoint)
    {
        ComputeShaderResource resource;
        resource.name = name;
        resource.bindPoint = bindPoint;
        return resource;
    }

    // Returns the first match or null. The pointer leads into the vector itself, so callers can
    // change the entry in place, but it is lost once the vector grows or an earlier element is
    // erased.
    template<class List>
    typename List::value_type* FindByName(List& list, Prismel::FastPropertyName name)
    {
        for (typename List::value_type& entry : list)
            if (entry.name == name)
                return &entry;
        return nullptr;
    }

    // The built-in sampler entry that goes with a texture on that unit.
    std::vector<ComputeShaderBuiltinSampler>::iterator FindSamplerOfUnit(std::vector<ComputeShaderBuiltinSampler>& samplers, int unit)
    {
        // The high bits are masked off on both sides, so an entry matches whatever it keeps above
        // the unit. Returns end() when no entry has the unit, which callers must test before using
        // the result.
        return std::find_if(samplers.begin(), samplers.end(),
            [unit](const ComputeShaderBuiltinSampler& s) { return (s.bindPoint & kUnitMask) == (unit & kUnitMask); });
    }
}

// Compiles, links and then wraps the program. Each failure deletes the GL objects made so far and
// returns an invalid handle, which the other functions accept and ignore, so a caller may go on
// without checking it.
ComputeProgramHandle GfxDeviceGLES::CreateComputeProgram(const uint8_t* code, unsigned int size)
{
    if (!GetGraphicsCaps().supportsComputeShaders || code == nullptr)
        return ComputeProgramHandle();
    // The stored code carries no terminator.
    const std::string source(reinterpret_cast<const char*>(code), size);
    GLuint shader = m_Api.CreateShader(gl::kComputeShaderStage, source.c_str());
    if (!m_Api.CheckShader(shader))
    {
        m_Api.DeleteShader(shader);
        return ComputeProgramHandle();
    }
    GLuint program = m_Api.CreateComputeProgram(shader);
    // The program keeps what it linked; the stage object is not needed again.
    m_Api.DeleteShader(shader);
    // A shader can compile and still fail here, for example when it asks for more shared memory
    // than the driver offers. The stage object is already gone at this point, so the program is
    // what remains to delete.
    if (!m_Api.CheckProgram(program))
    {
        ErrorString("ERROR: Unable to link compute shader!");
        m_Api.DeleteProgram(program);
        return ComputeProgramHandle();
    }
    // The holder is allocated after both checks, so the failure paths have nothing of it to free.
    ComputeProgramGLES* holder = KORVI_NEW(ComputeProgramGLES, kMemGfxDevice)();
    holder->program = program;
    return ComputeProgramHandle(holder);
}

// Takes the handle by reference and resets it, so a second call with the same handle returns at
// the first test instead of deleting twice.
void GfxDeviceGLES::DestroyComputeProgram(ComputeProgramHandle& handle)
{
    if (!handle.IsValid())
        return;
    ComputeProgramGLES* holder = static_cast<ComputeProgramGLES*>(handle.object);
    m_Api.DeleteProgram(holder->program);
    KORVI_DELETE(holder, kMemGfxDevice);
    handle.Reset();
}

// A full resolve empties the kernel's resource lists and fills them from the program. With
// updateOnly the stored entries stay, and those found in the program get its bind points; stored
// textures the program lacks are removed, while stored buffers it lacks are left as they were. New
// textures, buffers and images are not added in that mode. In both modes constant buffers and
// loose uniforms are appended to cbs and params.
void GfxDeviceGLES::ResolveComputeProgramResources(ComputeProgramHandle handle, ComputeShaderKernel& kernel, std::vector<ComputeShaderCB>& cbs,
    std::vector<ComputeShaderParam>& params, bool updateOnly)
{
    if (!handle.IsValid())
        return;
    const GLuint program = ProgramName(handle);
    if (!updateOnly)
    {
        kernel.textures.clear();
        kernel.builtinSamplers.clear();
        kernel.inBuffers.clear();
        kernel.outBuffers.clear();
    }
    // Emptied in both modes, since the constant buffer loop below lists the program's blocks anew
    // in both; keeping the old entries would list them twice.
    kernel.cbs.clear();

    gles::UseGLSLProgram(m_State, program, false, 0);
    GpuProgramParameters reflected;
    FillParamsBaseGLES(program, reflected, nullptr);
    GLint groupSize[3] = { 0, 0, 0 };
    // This query writes three integers, so the array must have room for x, y and z. The clamp
    // below keeps a negative value from turning into a huge unsigned group size.
    m_Api.glGetProgramiv(program, GL_COMPUTE_WORK_GROUP_SIZE, groupSize);
    for (int i = 0; i < 3; i++)
        kernel.threadGroupSize[i] = static_cast<uint32_t>(std::max(groupSize[i], 0));

    // The entries hold locations of this program, and the same uniform may have another location
    // in another program.
    for (const GpuProgramParameters::ValueParameter& p : reflected.GetValueParams())
        params.push_back(MakeComputeParam(p));

    for (const GpuProgramParameters::ConstantBuffer& block : reflected.GetConstantBuffers())
    {
        // cbs may already hold blocks from earlier kernels or from stored data. A block is matched
        // by name, so kernels that share one get a single entry, and an entry found this way keeps
        // its stored size.
        ComputeShaderCB* cb = FindByName(cbs, block.name);
        if (cb == nullptr)
        {
            cbs.push_back(ComputeShaderCB());
            // Taken after push_back, because growing the vector may move the elements.
            cb = &cbs.back();
            cb->name = block.name;
            cb->byteSize = block.size;
        }
        // Filled when empty: a block listed without its members gets them, and one that another
        // kernel has already filled does not get them a second time.
        if (cb->params.empty())
            for (const GpuProgramParameters::ValueParameter& p : block.valueParams)
                cb->params.push_back(MakeComputeParam(p));
        kernel.cbs.push_back(MakeResource(block.name, block.bindIndex));
    }

    // GL cannot tell a read-only storage block from a written one, so a
    // reflected buffer is listed with the written resources: a read after
    // the dispatch then waits for its writes.
    for (const GpuProgramParameters::BufferParameter& b : reflected.GetBufferParams())
    {
        ComputeShaderResource resource = MakeResource(b.name, b.gpuIndex);
        // For a storage buffer, extra0 and extra1 carry the binding and the offset of its counter,
        // which travel with the resource to SetComputeBuffer.
        resource.counter.bindIndex = b.extra0;
        resource.counter.offset = b.extra1;
        if (!updateOnly)
        {
            kernel.outBuffers.push_back(resource);
            continue;
        }
        // The read list is searched first, then the written one, and the entry is changed where it
        // stands. A buffer stored as read thus stays in inBuffers, although a full resolve would
        // have listed it in outBuffers. One found in neither list is ignored.
        ComputeShaderResource* stored = FindByName(kernel.inBuffers, b.name);
        if (stored == nullptr)
            stored = FindByName(kernel.outBuffers, b.name);
        if (stored != nullptr)
        {
            stored->bindPoint = resource.bindPoint;
            stored->counter = resource.counter;
        }
    }

    const std::vector<GpuProgramParameters::TextureParameter>& textures = reflected.GetTextureParams();
    if (!updateOnly)
    {
        for (const GpuProgramParameters::TextureParameter& t : textures)
        {
            kernel.textures.push_back(MakeResource(t.name, t.gpuIndex));
            // A texture gets a sampler entry on the same unit; the shared unit is the link between
            // the two lists, as nothing else ties them together. Reflection knows no built-in
            // sampler, so the entry starts with the value for none.
            ComputeShaderBuiltinSampler sampler;
            sampler.sampler = kNoBuiltinSampler;
            sampler.bindPoint = t.gpuIndex;
            kernel.builtinSamplers.push_back(sampler);
        }
    }
    else
    {
        // Walks from the back because entries are erased on the way: removing index i moves just
        // the entries after it, which have been visited.
        for (size_t i = kernel.textures.size(); i-- > 0;)
        {
            ComputeShaderResource& stored = kernel.textures[i];
            // Looked up while stored.bindPoint still has its old unit, the one the stored sampler
            // entry was saved with. After the new unit is written below, this search would no
            // longer start from the right number.
            std::vector<ComputeShaderBuiltinSampler>::iterator sampler = FindSamplerOfUnit(kernel.builtinSamplers, stored.bindPoint);
            const GpuProgramParameters::TextureParameter* t = nullptr;
            for (const GpuProgramParameters::TextureParameter& candidate : textures)
                if (candidate.name == stored.name)
                    t = &candidate;
            if (t == nullptr)
            {
                // The sampler goes with its texture, or it would stay behind and apply to
                // whichever texture takes that unit next.
                if (sampler != kernel.builtinSamplers.end())
                    kernel.builtinSamplers.erase(sampler);
                // Leaves the reference stored dangling, hence the continue right after it.
                kernel.textures.erase(kernel.textures.begin() + std::ptrdiff_t(i));
                continue;
            }
            // Replaces the unit and keeps the high bits: a stored 0x00020007 with a reflected unit
            // 1 becomes 0x00020001. The sampler entry gets the same unit so that the pair still
            // matches.
            stored.bindPoint = (stored.bindPoint & ~kUnitMask) | (t->gpuIndex & kUnitMask);
            if (sampler != kernel.builtinSamplers.end())
                sampler->bindPoint = (sampler->bindPoint & ~kUnitMask) | (t->gpuIndex & kUnitMask);
        }
    }

    // Images share outBuffers with the storage buffers and come after them in a full resolve. In
    // an update they are looked for in that list alone, not in inBuffers.
    for (const GpuProgramParameters::ImageParameter& image : reflected.GetImageParams())
    {
        if (!updateOnly)
            kernel.outBuffers.push_back(MakeResource(image.name, image.gpuIndex));
        else if (ComputeShaderResource* stored = FindByName(kernel.outBuffers, image.name))
            stored->bindPoint = image.gpuIndex;
    }
}

// Checks the byte count against the reflected shape, then picks the GL setter from type and shape.
// Too much data is cut with a warning, too little sets nothing. The param must come from a resolve
// of this same program, since its offset is used as the location.
void GfxDeviceGLES::SetComputeUniform(ComputeProgramHandle handle, ComputeShaderParam& param, unsigned int byteSize, const void* data)
{
    if (!handle.IsValid() || data == nullptr)
        return;
    const int rows = param.rowCount, columns = param.colCount;
    // A single value reflects with array size 0: it is one element.
    const int64_t arrayCount = std::max<int64_t>(1, param.arraySize);
    // Computed in 64 bits so that a large array size cannot overflow the product.
    const int64_t expected = int64_t(rows) * columns * arrayCount;
    // Components are four bytes wide, and leftover bytes are dropped. For a vec4, 20 bytes are 5
    // elements against 4 expected and the first 4 are set; 12 bytes are 3 and are refused; 18
    // bytes count as 4 and pass without a message.
    const int64_t given = byteSize / 4;
    if (given > expected)
        WarningStringMsg("ComputeShader: Trying to set uniform with %i elements whereas only %i were expected. The excess data is being discarded.",
            int(given), int(expected));
    else if (given < expected)
    {
        ErrorStringMsg("ComputeShader: Trying to set uniform with %i elements whereas %i were expected. Could not set uniform.",
            int(given), int(expected));
        return;
    }
    // Vectors are one row (or one column) of n components.
    const bool vector = rows <= 1 || columns <= 1;
    const int components = rows * columns;
    const GLuint program = ProgramName(handle);
    const GLint location = param.offset;
    const GLsizei count = static_cast<GLsizei>(arrayCount);
    bool set = false;
    // Matrices are set for floats alone: an integer type with more than one row and column passes
    // through the three branches with set still false and is reported below.
    if (param.type == kComputeParamFloat)
        set = ProgramUniformFloat(m_Api, vector ? components - 1 : columns * 4 + rows - 5, program, location, count,
            static_cast<const GLfloat*>(data));
    else if (vector && param.type == kComputeParamInt)
        set = ProgramUniformInt(m_Api, components - 1, program, location, count, static_cast<const GLint*>(data));
    else if (vector)
        set = ProgramUniformUInt(m_Api, components - 1, program, location, count, static_cast<const GLuint*>(data));
    if (!set)
        ErrorStringMsg("ComputeShader: uniform '%s' has a shape (%i x %i) that cannot be set", param.name.GetName(), rows, columns);
}

// Creates one buffer for each size and records it in m_ComputeConstantBuffers under a new id,
// which becomes the handle.
void GfxDeviceGLES::CreateComputeConstantBuffers(unsigned int count, const unsigned int* sizes, ConstantBufferHandle* handles)
{
    for (unsigned int i = 0; i < count; i++)
    {
        // Reset before the checks, so an entry that is skipped reads as invalid instead of keeping
        // what the caller's array held.
        handles[i].Reset();
        // The size is kept as an int, and a value above 0x7FFFFFFF would not fit in one.
        if (!GetGraphicsCaps().supportsComputeShaders || sizes[i] > 0x7FFFFFFFu)
            continue;
        // Ids come from the same source as those of compute buffers, though the constant buffers
        // are kept in a map of their own.
        const ComputeBufferID id = CreateComputeBufferID();
        ComputeConstantBufferGLES entry;
        entry.size = static_cast<int>(sizes[i]);
        entry.buffer = GetBufferManagerGLES()->AcquireBuffer(entry.size, DataBufferGLES::kConstantBuffer, false);
        m_ComputeConstantBuffers[id.m_ID] = entry;
        handles[i] = ConstantBufferHandle(reinterpret_cast<void*>(static_cast<uintptr_t>(id.m_ID)));
    }
}

void GfxDeviceGLES::DestroyComputeConstantBuffers(unsigned int count, ConstantBufferHandle* handles)
{
    for (unsigned int i = 0; i < count; i++)
    {
        if (!handles[i].IsValid())
            continue;
        // A handle whose id is not in the map is passed over and left as it is; one that is found
        // has its buffer released before the entry holding the pointer is erased.
        std::map<uint32_t, ComputeConstantBufferGLES>::iterator it = m_ComputeConstantBuffers.find(ConstantBufferID(handles[i]).m_ID);
        if (it == m_ComputeConstantBuffers.end())
            continue;
        if (it->second.buffer != nullptr)
            it->second.buffer->Release();
        m_ComputeConstantBuffers.erase(it);
        handles[i].Reset();
    }
}

// The callers' handles are not reset, since they are not known here. Their ids are gone from the
// map, so a later update or destroy with them finds nothing and skips them.
void GfxDeviceGLES::ReleaseAllComputeConstantBuffers()
{
    for (std::map<uint32_t, ComputeConstantBufferGLES>::value_type& entry : m_ComputeConstantBuffers)
        if (entry.second.buffer != nullptr)
            entry.second.buffer->Release();
    m_ComputeConstantBuffers.clear();
}

// Uploads the dirty buffers from one shared block of data and binds each valid one, dirty or not,
// because a clean buffer must still be bound for the next dispatch. Entries with a bad bind point,
// an invalid handle or an unknown id are skipped.
void GfxDeviceGLES::UpdateComputeConstantBuffers(unsigned int count, ConstantBufferHandle* handles, unsigned int dirtyMask, unsigned int dataSize,
    const uint8_t* data, const unsigned int* sizes, const unsigned int* offsets, const int* bindPoints)
{
    // The driver may offer more bindings than the wrapper has places for, so the smaller count is
    // the limit.
    const int bindings = std::min<int>(GetGraphicsCaps().gles.maxUniformBufferBindings, ApiGLES::kMaxUniformBufferBindings);
    for (unsigned int i = 0; i < count; i++)
    {
        if (bindPoints[i] < 0 || bindPoints[i] >= bindings || !handles[i].IsValid())
            continue;
        std::map<uint32_t, ComputeConstantBufferGLES>::iterator it = m_ComputeConstantBuffers.find(ConstantBufferID(handles[i]).m_ID);
        if (it == m_ComputeConstantBuffers.end() || it->second.buffer == nullptr)
            continue;
        ComputeConstantBufferGLES& entry = it->second;
        // The sum is made in 64 bits: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32
        // bits and pass. The last test keeps the upload inside the buffer's own size.
        const bool inData = data != nullptr && uint64_t(offsets[i]) + sizes[i] <= dataSize && sizes[i] <= unsigned(entry.size);
        // The mask has 32 bits, and shifting by 32 or more is undefined, hence the test of i
        // before the shift.
        if (i < 32 && (dirtyMask & (1u << i)) != 0 && inData)
        {
            if (BufferUpdateCausesStallGLES(entry.buffer))
            {
                // Swaps in another buffer instead of waiting for the GPU to finish with this one.
                // The map entry is changed through the reference, so the handle stays valid and
                // the bind below takes the new buffer.
                entry.buffer->Release();
                entry.buffer = GetBufferManagerGLES()->AcquireBuffer(entry.size, DataBufferGLES::kConstantBuffer, false);
            }
            entry.buffer->Upload(0, static_cast<int>(sizes[i]), data + offsets[i]);
        }
        m_Api.BindUniformBuffer(bindPoints[i], entry.buffer->GetBuffer());
        entry.buffer->RecordRender();
    }
}

// Call before the dispatch: this binds the resources and asks for the barriers, and
// DispatchComputeProgram issues those still pending. The arrays of a group run in parallel, and
// one whose count is 0 is not read, so it may be null.
void GfxDeviceGLES::UpdateComputeResources(unsigned int textureCount, const TextureID* textures, const TextureDimension* textureDims,
    const int* textureBindings, unsigned int samplerCount, const unsigned int* samplers, unsigned int bufferCount,
    const ComputeBufferID* buffers, const int* bufferBindings, const ComputeBufferCounter* bufferCounters, unsigned int targetCount,
    const ComputeBufferID* targetBuffers, const TextureID* targetTextures, const TextureDimension* targetDims,
    const unsigned int* targetBindings, const ComputeBufferCounter* targetCounters)
{
    (void)targetDims;
    for (unsigned int i = 0; i < textureCount; i++)
    {
        if (!textures[i].IsValid())
            continue;
        GLESTexture* texture = TextureIdMapGLES_Query(textures[i]);
        if (texture == nullptr || texture->texture == 0)
            continue;
        // Asks for a texture fetch barrier if an earlier image write to this texture has not been
        // waited for.
        MemoryBarrierBeforeDraw(m_State.barriers, texture->imageWriteSerial, gl::kBarrierTextureFetch);
        const int unit = textureBindings[i] & kUnitMask;
        // The first sampler word with the texture's unit wins; without a match the value for no
        // built-in sampler is passed on.
        int sampler = kNoBuiltinSampler;
        for (unsigned int s = 0; s < samplerCount; s++)
            if (int(samplers[s] & kUnitMask) == unit)
            {
                sampler = int(samplers[s] >> 16);
                break;
            }
        gles::SetTexture(m_State, texture->texture, textureDims[i], static_cast<unsigned int>(unit), sampler);
    }
    for (unsigned int i = 0; i < bufferCount; i++)
        SetComputeBuffer(buffers[i], bufferBindings[i], bufferCounters[i], true, false);
    for (unsigned int i = 0; i < targetCount; i++)
    {
        // The sign bit tells images from buffers: 0x80000002 turns negative and binds
        // targetTextures[i] to image unit 2, while a plain 2 binds targetBuffers[i] to binding 2.
        // The other array's entry at i is not looked at.
        const int binding = static_cast<int>(targetBindings[i]);
        if (binding < 0)
            SetImageTexture(targetTextures[i], binding & 0x7FFFFFFF);
        else
            SetComputeBuffer(targetBuffers[i], binding, targetCounters[i], false, true);
    }
}

// Runs with whatever resources are bound. Pending barriers are issued before the dispatch, so that
// it sees what earlier work wrote.
void GfxDeviceGLES::DispatchComputeProgram(ComputeProgramHandle handle, unsigned int x, unsigned int y, unsigned int z)
{
    if (!handle.IsValid())
        return;
    gles::UseGLSLProgram(m_State, ProgramName(handle), false, 0);
    SetBarrierMask(m_State.barriers, kBarrierMaskDispatchGLES);
    DoMemoryBarriers(m_State.barriers);
    m_Api.Dispatch(x, y, z);
}

void GfxDeviceGLES::DispatchComputeProgram(ComputeProgramHandle handle, ComputeBufferID args, unsigned int offset)
{
    ComputeBufferGLES* record = FindComputeBuffer(args);
    if (!handle.IsValid() || record == nullptr)
        return;
    // Three group counts, aligned, inside the buffer (the offset comes from scripts).
    if ((offset & 3) != 0 || uint64_t(offset) + 12 > uint64_t(record->buffer->GetSize()))
        return;
    gles::UseGLSLProgram(m_State, ProgramName(handle), false, 0);
    // Counts a shader wrote must be visible to the command read.
    MemoryBarrierImmediate(m_State.barriers, record->writeSerial, gl::kBarrierCommand);
    SetBarrierMask(m_State.barriers, kBarrierMaskDispatchGLES);
    DoMemoryBarriers(m_State.barriers);
    // With a buffer bound here, GL reads the argument of the indirect dispatch as a byte offset
    // into it and not as a pointer.
    m_Api.BindDispatchIndirectBuffer(record->buffer->GetBuffer());
    m_Api.DispatchIndirect(static_cast<intptr_t>(offset));
}

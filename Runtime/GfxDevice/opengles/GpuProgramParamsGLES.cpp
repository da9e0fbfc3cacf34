/*
 * Reflects a linked GL program into GpuProgramParameters, and later uploads the values packed for
 * those parameters. Reflection goes through uniform blocks, atomic-counter buffers, uniforms and
 * storage blocks in that order, because later steps look up what earlier ones recorded.
 * Application reads one byte stream in a fixed order: plain values, one run per constant buffer,
 * textures, then compute buffers; a value run that returns null ends it. Plain values become
 * glUniform calls, while block members are written through the shared s_ConstantBufferTarget. Both
 * phases bind the program first, since glUniform calls act on the current program.
 */
#include "Runtime/GfxDevice/opengles/GpuProgramParamsGLES.h"
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GlslUtilities.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include "Runtime/GfxDevice/opengles/UniformCacheGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Not owned here. While it is null, values of constant buffers are read past and dropped;
    // plain uniforms still reach GL.
    ConstantBufferTargetGLES* s_ConstantBufferTarget = nullptr;

    enum { kGlslNameBufferSize = 1024, kParamScratchStackBytes = 2000 };
    // Compared with a parameter's type when values are applied. Only the float value matters
    // there: the other types have their floats converted to integers first.
    enum { kParamTypeFloat = 0, kParamTypeInt = 1, kParamTypeBool = 2, kParamTypeUInt = 5 };
    const char kHlslMatrixPrefix[] = "hlslcc_mtx";
    const size_t kHlslMatrixPrefixLength = 11;   // the prefix and the digit after it
    const char kHlslCompareprefix[] = "hlslcc_zcmp";

    // Scratch memory for conversions: on the stack below 2000 bytes (16-byte
    // aligned), else from the temporary allocator, freed at scope end.
    class ParamScratchGLES
    {
    public:
        // The limit keeps 15 bytes spare, so 1984 bytes still fit on the stack and 1985 go to the
        // heap. In 16-byte slots that is 124 elements against 125.
        explicit ParamScratchGLES(size_t bytes) : m_Heap(kMemTempAlloc)
        {
            if (bytes + 15 < kParamScratchStackBytes)
                m_Data = m_Stack;
            else
            {
                m_Heap.resize_initialized(bytes, 0);
                m_Data = m_Heap.data();
            }
            // Callers rely on the zeros: the array and integer-vector paths fill only the used
            // words of a 16-byte slot and leave the rest as padding. m_Stack has no initializer,
            // so without this, stale stack bytes would reach the GPU.
            std::memset(m_Data, 0, bytes);
        }
        template<typename T> T* As() { return reinterpret_cast<T*>(m_Data); }

    private:
        alignas(16) uint8_t m_Stack[kParamScratchStackBytes];
        dynamic_array<uint8_t> m_Heap;
        // Points either into m_Stack or into m_Heap. As it can refer to the object itself, a
        // scratch must not be copied or moved, and pointers from As() end with its scope.
        uint8_t* m_Data;
    };

    // Parameter values travel as floats even for integer uniforms, so this conversion runs for
    // each non-float component. Examples: 2.9 gives 2, -2.9 gives -2, NaN gives 0 and 1e20 gives
    // 2147483647.
    int32_t FloatToIntGLES(float value)
    {
        // Toward zero, saturating: NaN and out-of-range values are undefined in C++.
        if (!(value == value))
            return 0;
        // The literal rounds to 2147483648 as a float, one more than an int32_t holds. The largest
        // float below it is 2147483520, so whatever passes this test converts without overflow.
        if (value >= 2147483647.0f)
            return 2147483647;
        if (value <= -2147483648.0f)
            return static_cast<int32_t>(-2147483647 - 1);
        return static_cast<int32_t>(value);
    }

    // Uploads the values of one run, either to plain uniforms or into one constant buffer. That
    // choice also decides what a parameter's gpuIndex means: a uniform location in the first case,
    // a byte offset into the block in the second.
    struct GLESGpuProgramApplier
    {
        UniformCacheGLES& cache;
        int constantBuffer;   // -1: plain uniforms
        // Size in bytes of the buffer behind constantBuffer. With 0, WriteCB rejects every offset,
        // which is how a run is read without being stored.
        int cbSize;

        bool InBuffer() const { return constantBuffer >= 0; }

        // Copies bytes to the parameter's offset in the buffer, cut to what fits. With cbSize 64
        // and gpuIndex 48, a 32-byte write stores 16 bytes; an offset of 64 or a negative one
        // stores nothing.
        void WriteCB(const GpuProgramParameters::ValueParameter& p, const void* data, size_t bytes)
        {
            ConstantBufferTargetGLES* target = s_ConstantBufferTarget;
            if (target == nullptr || p.gpuIndex < 0 || p.gpuIndex >= cbSize)
                return;
            // Shader data gives the offset and the count: never past the buffer.
            const size_t room = static_cast<size_t>(cbSize - p.gpuIndex);
            target->SetCBConstant(constantBuffer, p.gpuIndex, data, static_cast<int>(std::min(bytes, room)));
        }

        void ApplyFloat(const GpuProgramParameters::ValueParameter& p, unsigned cacheIndex, const float* values, int count)
        {
            // Integer and boolean parameters share the converting path; GL accepts integer uploads
            // for bool uniforms.
            const bool isFloat = p.type == kParamTypeFloat;
            if (!InBuffer())
            {
                // A false result from the cache skips the GL call. The cache is given the floats
                // as they came, before any integer conversion, so the conversion is skipped as
                // well.
                if (!cache.UpdateUniform(cacheIndex, values, static_cast<unsigned>(count)))
                    return;
                if (isFloat)
                    gGL->glUniform1fv(p.gpuIndex, count, values);
                else
                {
                    ParamScratchGLES scratch(count * 4u);
                    int32_t* ints = scratch.As<int32_t>();
                    for (int i = 0; i < count; i++)
                        ints[i] = FloatToIntGLES(values[i]);
                    gGL->glUniform1iv(p.gpuIndex, count, ints);
                }
                return;
            }
            // A lone scalar takes just its 4 bytes, since other members may be packed into the
            // rest of the same 16-byte slot. Writing a padded slot here would overwrite them.
            if (count < 2)
            {
                int32_t word;
                if (isFloat)
                    std::memcpy(&word, values, 4);
                else
                    word = FloatToIntGLES(values[0]);
                WriteCB(p, &word, 4);
                return;
            }
            // Scalar arrays in a block have a 16-byte stride under the std140 layout. Three floats
            // become 48 bytes, with the values in words 0, 4 and 8 and zeros between them.
            ParamScratchGLES scratch(count * 16u);
            uint32_t* words = scratch.As<uint32_t>();
            for (int i = 0; i < count; i++)
            {
                if (isFloat)
                    std::memcpy(&words[i * 4], &values[i], 4);
                else
                    words[i * 4] = static_cast<uint32_t>(FloatToIntGLES(values[i]));
            }
            WriteCB(p, words, count * 16u);
        }

        // The source holds four floats per vector whatever the column count. Plain uniforms need
        // them tightly packed to that count, while blocks keep the 16-byte stride for arrays.
        void ApplyVector(const GpuProgramParameters::ValueParameter& p, unsigned cacheIndex, const float* vectors, int count)
        {
            // Bounds the component loops to the four floats a source vector has, whatever column
            // count the parameter carries.
            const int columns = std::min<int>(std::max<int>(p.colCount, 1), 4);
            const bool isFloat = p.type == kParamTypeFloat;
            if (!InBuffer())
            {
                // Four float columns already have the layout glUniform4fv expects, so the source
                // is passed on without a copy.
                if (isFloat && columns == 4)
                {
                    if (cache.UpdateUniform(cacheIndex, vectors, 4u * count))
                        gGL->glUniform4fv(p.gpuIndex, count, vectors);
                    return;
                }
                // Drops the unused components. For two vec3 values, the second vector's x moves
                // from source word 4 to packed word 3.
                ParamScratchGLES scratch(static_cast<size_t>(columns) * count * 4u);
                uint32_t* packed = scratch.As<uint32_t>();
                for (int i = 0; i < count; i++)
                    for (int c = 0; c < columns; c++)
                    {
                        // The bits are copied rather than converted, so one word array can hold
                        // either floats or integers for the cache check and the upload below.
                        if (isFloat)
                            std::memcpy(&packed[i * columns + c], &vectors[i * 4 + c], 4);
                        else
                            packed[i * columns + c] = static_cast<uint32_t>(FloatToIntGLES(vectors[i * 4 + c]));
                    }
                // Here the cache sees the packed words, so a change in a component the shader does
                // not have causes no upload.
                if (!cache.UpdateUniform(cacheIndex, packed, static_cast<unsigned>(columns * count)))
                    return;
                const float* f = reinterpret_cast<const float*>(packed);
                const GLint* n = reinterpret_cast<const GLint*>(packed);
                // Adding 10 for integers folds the two choices into one switch: a float vec3
                // selects case 3, an integer vec3 case 13.
                switch (columns + (isFloat ? 0 : 10))
                {
                    case 2: gGL->glUniform2fv(p.gpuIndex, count, f); break;
                    case 3: gGL->glUniform3fv(p.gpuIndex, count, f); break;
                    case 12: gGL->glUniform2iv(p.gpuIndex, count, n); break;
                    case 13: gGL->glUniform3iv(p.gpuIndex, count, n); break;
                    case 14: gGL->glUniform4iv(p.gpuIndex, count, n); break;
                    default: gGL->glUniform1fv(p.gpuIndex, count, f); break;
                }
                return;
            }
            if (isFloat)
            {
                // A single vec3 writes 12 bytes, because std140 lets a following scalar sit in the
                // last 4 bytes of its slot. An array writes whole 16-byte slots, which is already
                // the source's stride.
                WriteCB(p, vectors, count == 1 ? columns * 4u : count * 16u);
                return;
            }
            ParamScratchGLES scratch(count * 16u);
            int32_t* ints = scratch.As<int32_t>();
            for (int i = 0; i < count; i++)
                for (int c = 0; c < columns; c++)
                    ints[i * 4 + c] = FloatToIntGLES(vectors[i * 4 + c]);
            WriteCB(p, ints, count == 1 ? columns * 4u : count * 16u);
        }

        // The source has 16 floats per matrix, also for 3 x 3 ones. Matrices do not go through the
        // uniform cache, so they are uploaded on each call. Shapes other than 4 x 4 and 3 x 3 are
        // ignored.
        void ApplyMatrix(const GpuProgramParameters::ValueParameter& p, const float* matrices, int count)
        {
            // Set in reflection for a matrix the shader declares as an array of vectors. GL
            // accepts only the vector call for such a uniform, with one element per vector: two 4
            // x 4 matrices are sent as eight vec4 values.
            const bool vectorized = (p.flags & GpuProgramParameters::kVectorizedMatrixFlag) != 0;
            if (p.rowCount == 4 && p.colCount == 4)
            {
                if (InBuffer())
                    WriteCB(p, matrices, count * 64u);
                else if (vectorized)
                    gGL->glUniform4fv(p.gpuIndex, 4 * count, matrices);
                else
                    gGL->glUniformMatrix4fv(p.gpuIndex, count, GL_FALSE, matrices);
            }
            else if (p.rowCount == 3 && p.colCount == 3)
            {
                if (InBuffer())
                {
                    // A block keeps each column of a 3 x 3 matrix (or each
                    // vector of its rows' array) at a vector's 16 bytes:
                    // three padded columns, 48 bytes a matrix.
                    ParamScratchGLES scratch(count * 48u);
                    float* columns = scratch.As<float>();
                    for (int i = 0; i < count; i++)
                        for (int c = 0; c < 3; c++)
                            for (int r = 0; r < 4; r++)
                                columns[i * 12 + c * 4 + r] = r < 3 ? matrices[i * 16 + c * 4 + r] : 0.0f;
                    WriteCB(p, columns, count * 48u);
                    return;
                }
                // Plain 3 x 3 uniforms take nine adjacent floats, so the fourth float of each
                // source column and the whole fourth column are left out. Column 2, row 1 moves
                // from source float 9 to packed float 7.
                ParamScratchGLES scratch(count * 36u);
                float* packed = scratch.As<float>();
                for (int i = 0; i < count; i++)
                    for (int c = 0; c < 3; c++)
                        for (int r = 0; r < 3; r++)
                            packed[i * 9 + c * 3 + r] = matrices[i * 16 + c * 4 + r];
                if (vectorized)
                    gGL->glUniform3fv(p.gpuIndex, 3 * count, packed);
                else
                    gGL->glUniformMatrix3fv(p.gpuIndex, count, GL_FALSE, packed);
            }
        }
    };

    // Precedes the data of one parameter in the stream: 4 bytes, followed by count elements of the
    // group's size. A negative index ends the run and carries no data.
    struct RecordHeaderGLES
    {
        int16_t index;
        uint16_t count;
    };

    // Walks one run; groups (floats, vectors, matrices) follow one another,
    // each record's index counting within its group.
    const uint8_t* WalkValueRunGLES(GLESGpuProgramApplier& applier, const GpuProgramParameters::ValueParameterArray& list,
        int floats, int vectors, unsigned cacheBase, const uint8_t* buffer)
    {
        // The list holds the floats first, then the vectors, then the matrices, which are whatever
        // remains. With 2 floats, 3 vectors and 6 entries there is one matrix, at list position 5.
        const int groupCounts[3] = { floats, vectors, static_cast<int>(list.size()) - floats - vectors };
        const int groupBases[3] = { 0, floats, floats + vectors };
        // Bytes of one element in the stream: a float, four floats, sixteen floats. These are
        // source sizes and do not depend on the parameter's own columns.
        static const size_t kElementBytes[3] = { 4, 16, 64 };
        int group = 0;
        // Restarts at -1 whenever the group changes, so that index 0 is accepted as the first of
        // the next group.
        int lastIndex = -1;
        for (;;)
        {
            RecordHeaderGLES header;
            // Copied out with memcpy, so reading the header needs no particular alignment of the
            // stream.
            std::memcpy(&header, buffer, sizeof(header));
            buffer += sizeof(header);
            // The returned pointer lies just past the terminator, where the next run or the
            // texture section starts.
            if (header.index < 0)
                return buffer;
            // An index not after the previous one of its group, or beyond
            // the group, belongs to a later group.
            while (group < 3 && (header.index <= lastIndex || header.index >= groupCounts[group]))
            {
                group++;
                lastIndex = -1;
            }
            const uint8_t* data = buffer;
            if (group < 3)
            {
                // Advances by the count in the record, not by the clamped count below. Otherwise a
                // record longer than its parameter would leave the reader in the middle of its
                // data. For example, a group 1 record with count 3 always takes 48 bytes.
                buffer += kElementBytes[group] * header.count;
                const unsigned listIndex = static_cast<unsigned>(groupBases[group] + header.index);
                const GpuProgramParameters::ValueParameter& p = list[listIndex];
                // Example with 2 floats, no vectors and 1 matrix: indices 0, 0 mean float 0, then
                // matrix 0. The second 0 does not rise above the first, so group 0 ends, and the
                // empty group 1 is passed over because no index is below its count of 0.
                lastIndex = header.index;
                // At most the elements the parameter holds.
                const int count = std::min<int>(header.count, std::max(p.arraySize, 1));
                if (count <= 0)
                    continue;
                const float* values = reinterpret_cast<const float*>(data);
                if (group == 0)
                    applier.ApplyFloat(p, cacheBase + listIndex, values, count);
                else if (group == 1)
                    applier.ApplyVector(p, cacheBase + listIndex, values, count);
                else
                    applier.ApplyMatrix(p, values, count);
            }
            else
            {
                // A record that names no parameter: the buffer and the program
                // disagree; nothing after it can be trusted.
                ErrorString("GLES: parameter buffer does not match the program's parameters");
                // Without a known group the element size is unknown too, so the next record cannot
                // be found. Null tells the callers to stop reading the whole stream, not just this
                // run.
                return nullptr;
            }
        }
    }
}

namespace
{
    // An atomic counter that may be a storage block's counter: the block's
    // name, the binding of its atomic-counter buffer and its byte offset.
    struct BufferCounterCandidate
    {
        Prismel::FastPropertyName name;
        int binding;
        int offset;
    };

    // The count starts at 0 and negative answers are raised to 0, so a query that writes nothing
    // simply makes the callers' loops empty.
    GLint GetActiveResourceCountGLES(GLuint program, GLenum interfaceName)
    {
        GLint count = 0;
        gGL->glGetProgramInterfaceiv(program, interfaceName, GL_ACTIVE_RESOURCES, &count);
        return std::max<GLint>(count, 0);
    }

    // Reads one integer property. The result stays -1 if GL writes nothing, and callers treat a
    // negative binding or index as absent.
    GLint GetResourcePropertyGLES(GLuint program, GLenum interfaceName, GLint index, GLenum property)
    {
        GLint value = -1;
        gGL->glGetProgramResourceiv(program, interfaceName, static_cast<GLuint>(index), 1, &property, 1, nullptr, &value);
        return value;
    }

    // Remembers a counter whose name is a block name plus "_counter", so that it can be paired
    // later: "Items_counter" has 13 characters, and removing 8 leaves "Items". Counters with other
    // names, or with nothing before the suffix, are skipped.
    void AddCounterCandidateGLES(GLuint program, GLint uniform, const char* name, int counterBuffer, GpuProgramParameters& params,
        std::vector<BufferCounterCandidate>& candidates)
    {
        static const char kSuffix[] = "_counter";
        const size_t suffixLength = sizeof(kSuffix) - 1;
        const size_t length = std::strlen(name);
        if (length < suffixLength + 1 || std::strcmp(name + length - suffixLength, kSuffix) != 0)
            return;
        // Needs the list that FillParamsBaseGLES fills before it walks the uniforms; with an empty
        // list no counter would be accepted.
        const std::vector<GpuProgramParameters::AtomicCounterBuffer>& counters = params.GetAtomicCounterBuffers();
        // The index comes from the driver; a counter without its buffer has no binding.
        if (counterBuffer < 0 || static_cast<size_t>(counterBuffer) >= counters.size())
            return;
        const std::string blockName(name, length - suffixLength);
        BufferCounterCandidate candidate;
        candidate.name = Prismel::FastPropertyName(blockName.c_str());
        candidate.binding = counters[counterBuffer].binding;
        candidate.offset = GetResourcePropertyGLES(program, GL_UNIFORM, uniform, GL_OFFSET);
        candidates.push_back(candidate);
    }

    // Storage blocks by binding, each with the counter named after it; the
    // counters without a block are buffers of their own.
    void AddStorageBlocksGLES(GLuint program, GpuProgramParameters& params, std::vector<BufferCounterCandidate>& candidates,
        PropertyNamesSet* names)
    {
        struct StorageBlock
        {
            std::string name;
            int counterBinding = -1;
            int counterOffset = -1;
            bool used = false;
        };
        // The position in this vector is the binding number, so blocks come out sorted by binding
        // and not in the driver's order. Gaps are default entries with used false: bindings 0 and
        // 3 give four entries, two of them used.
        std::vector<StorageBlock> blocks;
        const GLint count = GetActiveResourceCountGLES(program, GL_SHADER_STORAGE_BLOCK);
        const int maxBindings = std::max(GetGraphicsCaps().gles.maxShaderStorageBufferBindings, 1);
        char name[kGlslNameBufferSize];
        for (GLint i = 0; i < count; i++)
        {
            GLsizei length = 0;
            gGL->glGetProgramResourceName(program, GL_SHADER_STORAGE_BLOCK, static_cast<GLuint>(i), sizeof(name), &length, name);
            // Clamps the driver's length to the array before terminating, so an odd length cannot
            // put the zero outside name.
            name[std::min<GLsizei>(std::max<GLsizei>(length, 0), sizeof(name) - 1)] = '\0';
            const GLint binding = GetResourcePropertyGLES(program, GL_SHADER_STORAGE_BLOCK, i, GL_BUFFER_BINDING);
            // The list is indexed by binding: a value from the driver beyond
            // the context's bindings would grow it without bound.
            if (binding < 0 || binding >= maxBindings)
                continue;
            if (static_cast<size_t>(binding) >= blocks.size())
                blocks.resize(static_cast<size_t>(binding) + 1);
            StorageBlock& block = blocks[binding];
            block.name = name;
            block.used = true;
            const Prismel::FastPropertyName blockName(name);
            // A matched counter is removed, since what remains in candidates is added below as
            // separate buffers. The break must follow the erase, because the erase shifts the
            // elements behind it.
            for (size_t c = 0; c < candidates.size(); c++)
                if (candidates[c].name == blockName)
                {
                    block.counterBinding = candidates[c].binding;
                    block.counterOffset = candidates[c].offset;
                    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(c));
                    break;
                }
        }
        // Bindings no block uses are left out: a nameless parameter could
        // only ever bind nothing.
        for (size_t b = 0; b < blocks.size(); b++)
            if (blocks[b].used)
                params.AddBufferParam(blocks[b].name.c_str(), static_cast<int>(b), names, blocks[b].counterBinding, blocks[b].counterOffset);
        // These have no storage block and so no binding of their own, hence the index of -1; only
        // the counter's binding and offset are given.
        for (const BufferCounterCandidate& c : candidates)
            params.AddBufferParam(c.name.GetName(), -1, names, c.binding, c.offset);
    }
}

// Ownership stays with the caller, which must keep the target alive until it sets another one or
// null.
void SetConstantBufferTargetGLES(ConstantBufferTargetGLES* target) { s_ConstantBufferTarget = target; }
ConstantBufferTargetGLES* GetConstantBufferTargetGLES()
{
    if (s_ConstantBufferTarget != nullptr)
        return s_ConstantBufferTarget;
    return g_DeviceStateGLES != nullptr ? &g_DeviceStateGLES->constantBuffers : nullptr;
}

// Returns the engine's name for a shader's uniform name, or null if it has none. The table is
// searched first; otherwise a name with the comparison prefix loses it, so "hlslcc_zcmpShadow"
// gives "Shadow". That second result points into the caller's string and lasts only as long as it
// does.
const char* GetGLSLPropertyNameRemapGLES(const char* name)
{
    const GLSLBuiltinRemap* remap = GetGLSLPropertyNameRemap();
    for (int i = 0; i < kGLSLBuiltinRemapCount; i++)
        if (remap[i].glslName != nullptr && std::strcmp(remap[i].glslName, name) == 0)
            return remap[i].engineName;
    if (std::strncmp(name, kHlslCompareprefix, sizeof(kHlslCompareprefix) - 1) == 0)
        return name + sizeof(kHlslCompareprefix) - 1;
    return nullptr;
}

// Makes the program current before uniforms are set or reflected. BindProgram is called even if
// the program is already bound.
void gles::UseGLSLProgram(DeviceStateGLES& state, GLuint program, bool usesTessellation, int patchVertices)
{
    (void)state;
    if (gGL->GetBoundProgram() != program)
        gGL->BindProgram(program, usesTessellation);
    else
    {
        // On GPUs with this flag the program is first replaced by program 0, so that the second
        // call is a real change of program and not a repeat of the current one.
        if (GetGraphicsCaps().gles.rebindProgramEachUse)
        {
            gGL->BindProgram(0, false);
            gGL->BindProgram(program, usesTessellation);
        }
        else
            gGL->BindProgram(program, usesTessellation);
    }
    // Patch size is context state, not program state, so it is set again on each use of a
    // tessellating program.
    if (usesTessellation && GetGraphicsCaps().gles.hasTessellationShader)
        gGL->SetPatchVertices(patchVertices);
}

// Fills params from GL's reflection of a linked program. The program must be current, as the
// sampler units are set here with glUniform1i.
void FillParamsBaseGLES(GLuint program, GpuProgramParameters& params, PropertyNamesSet* names)
{
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    char name[kGlslNameBufferSize];
    if (g.hasUniformBuffer && gGL->glGetActiveUniformBlockName != nullptr)
    {
        GLint blocks = 0;
        gGL->glGetProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
        // Blocks are added in GL's index order because the uniforms below pass GL's block index as
        // their constant-buffer index.
        for (GLint i = 0; i < blocks; i++)
        {
            GLsizei length = 0;
            gGL->glGetActiveUniformBlockName(program, static_cast<GLuint>(i), sizeof(name), &length, name);
            name[std::min<GLsizei>(std::max<GLsizei>(length, 0), sizeof(name) - 1)] = '\0';
            GLint size = 0;
            gGL->glGetActiveUniformBlockiv(program, static_cast<GLuint>(i), GL_UNIFORM_BLOCK_DATA_SIZE, &size);
            const int cb = params.AddConstantBuffer(name, size);
            // Each block gets the binding point equal to its own index, both in GL and in params.
            // Applying values later binds the buffer at this bindIndex, so the two must agree.
            params.GetConstantBuffer(cb).bindIndex = i;
            gGL->glUniformBlockBinding(program, static_cast<GLuint>(i), static_cast<GLuint>(i));
        }
    }

    // The interface queries are tested as entry points too, since the helpers above call them
    // without a check of their own.
    const bool compute = GetGraphicsCaps().supportsComputeShaders && gGL->glGetProgramInterfaceiv != nullptr
        && gGL->glGetProgramResourceiv != nullptr && gGL->glGetProgramResourceName != nullptr;
    if (compute)
    {
        // Kept in GL's index order, one entry per counter buffer, even if its binding reads as -1.
        // Uniforms refer to these entries by index, so leaving one out would shift the others.
        std::vector<GpuProgramParameters::AtomicCounterBuffer>& counters = params.GetAtomicCounterBuffers();
        counters.clear();
        const GLint count = GetActiveResourceCountGLES(program, GL_ATOMIC_COUNTER_BUFFER);
        for (GLint i = 0; i < count; i++)
        {
            GpuProgramParameters::AtomicCounterBuffer buffer = { GetResourcePropertyGLES(program, GL_ATOMIC_COUNTER_BUFFER, i, GL_BUFFER_BINDING) };
            counters.push_back(buffer);
        }
    }
    std::vector<BufferCounterCandidate> candidates;

    GLint uniforms = 0;
    gGL->glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
    int textureUnit = 0;
    for (GLint i = 0; i < uniforms; i++)
    {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        gGL->glGetActiveUniform(program, static_cast<GLuint>(i), sizeof(name), &length, &size, &type, name);
        length = std::min<GLsizei>(std::max<GLsizei>(length, 0), sizeof(name) - 1);
        name[length] = '\0';
        // Built-in variables belong to GL and are not parameters to be set.
        if (std::strncmp(name, "gl_", 3) == 0)
            continue;
        // The lookup uses the name exactly as GL reported it, so it must come before the prefix
        // and "[0]" are cut from the buffer below.
        int index = gGL->glGetUniformLocation(program, name);
        int cbIndex = -1;
        // Block members and atomic counters have no location. For a member, index becomes its byte
        // offset and cbIndex its block; for a counter, which is in no block, cbIndex becomes the
        // index of its atomic-counter buffer.
        if (index == -1 && g.hasUniformBuffer && gGL->glGetActiveUniformsiv != nullptr)
        {
            const GLuint u = static_cast<GLuint>(i);
            GLint offset = -1, block = -1;
            gGL->glGetActiveUniformsiv(program, 1, &u, GL_UNIFORM_OFFSET, &offset);
            gGL->glGetActiveUniformsiv(program, 1, &u, GL_UNIFORM_BLOCK_INDEX, &block);
            index = offset;
            cbIndex = block;
            if (block < 0 && compute)
                cbIndex = GetResourcePropertyGLES(program, GL_UNIFORM, i, GL_ATOMIC_COUNTER_BUFFER_INDEX);
        }

        uint8_t flags = GpuProgramParameters::kMatrixFlag;
        const char* paramName = name;
        if (std::strncmp(name, kHlslMatrixPrefix, sizeof(kHlslMatrixPrefix) - 1) == 0)
        {
            // A matrix stored as rows: "hlslcc_mtx", a digit, then the name.
            if (static_cast<size_t>(length) < kHlslMatrixPrefixLength + 1)
                continue;
            // The vector type gives the matrix size and the vectors per matrix. Other types, or
            // arrays too short for one matrix, are skipped.
            const int divisor = type == GL_FLOAT_VEC3 ? 3 : type == GL_FLOAT_VEC4 ? 4 : 0;
            if (divisor == 0 || size < divisor)
                continue;
            flags = GpuProgramParameters::kMatrixFlag | GpuProgramParameters::kVectorizedMatrixFlag;
            type = divisor == 3 ? GL_FLOAT_MAT3 : GL_FLOAT_MAT4;
            // From vectors to matrices. "hlslcc_mtx4World[0]" with 4 vec4 elements becomes
            // "World[0]" with size 1, a single 4 x 4 matrix; with 8 elements it is an array of
            // two.
            size /= divisor;
            paramName = name + kHlslMatrixPrefixLength;
            length -= static_cast<GLsizei>(kHlslMatrixPrefixLength);
            // GL adds "[0]" because the rows form an array, but one matrix is not an array
            // parameter. Cutting the suffix here gives "World" and lets the name be remapped
            // below.
            if (size == 1 && length >= 3 && std::strcmp(paramName + length - 3, "[0]") == 0)
            {
                length -= 3;
                name[kHlslMatrixPrefixLength + length] = '\0';
            }
        }
        bool endsWithZero = false;
        // Stays 0 for a parameter that is not an array; the apply step reads that as one element.
        int arraySize = 0;
        if (glsl::IsShaderParameterArray(paramName, static_cast<size_t>(length), size, endsWithZero))
        {
            if (!endsWithZero)
            {
                ErrorStringMsg("GLSL: unsupported array parameter '%s'", paramName);
                continue;
            }
            arraySize = size;
            // Removes the trailing "[0]", so the parameter is registered under the bare array
            // name. Only names that are not arrays go on to the remapping.
            name[(paramName - name) + length - 3] = '\0';
        }
        else if (const char* remapped = GetGLSLPropertyNameRemapGLES(paramName))
            paramName = remapped;

        int columns = 0;
        int paramType = kParamTypeFloat;
        // Stays -1 unless the type is a sampler, which is how the code after the switch tells
        // textures from values.
        TextureDimension dim = -1;
        switch (type)
        {
            case GL_FLOAT: columns = 1; break;
            case GL_FLOAT_VEC2: columns = 2; break;
            case GL_FLOAT_VEC3: columns = 3; break;
            case GL_FLOAT_VEC4: columns = 4; break;
            case GL_INT: columns = 1; paramType = kParamTypeInt; break;
            case GL_INT_VEC2: columns = 2; paramType = kParamTypeInt; break;
            case GL_INT_VEC3: columns = 3; paramType = kParamTypeInt; break;
            case GL_INT_VEC4: columns = 4; paramType = kParamTypeInt; break;
            case GL_UNSIGNED_INT: columns = 1; paramType = kParamTypeUInt; break;
            case GL_UNSIGNED_INT_VEC2: columns = 2; paramType = kParamTypeUInt; break;
            case GL_UNSIGNED_INT_VEC3: columns = 3; paramType = kParamTypeUInt; break;
            case GL_UNSIGNED_INT_VEC4: columns = 4; paramType = kParamTypeUInt; break;
            case GL_BOOL: columns = 1; paramType = kParamTypeBool; break;
            case GL_BOOL_VEC2: columns = 2; paramType = kParamTypeBool; break;
            case GL_BOOL_VEC3: columns = 3; paramType = kParamTypeBool; break;
            case GL_BOOL_VEC4: columns = 4; paramType = kParamTypeBool; break;
            case GL_FLOAT_MAT3:
                // Matrices are added here, and the continue keeps them from also being added as
                // vectors after the switch.
                params.AddMatrixParamWithFlags(paramName, index, arraySize, kParamTypeFloat, 3, 3, cbIndex, flags, names);
                continue;
            case GL_FLOAT_MAT4:
                params.AddMatrixParamWithFlags(paramName, index, arraySize, kParamTypeFloat, 4, 4, cbIndex, flags, names);
                continue;
            case GL_SAMPLER_2D: case GL_SAMPLER_2D_SHADOW: case GL_INT_SAMPLER_2D: case GL_UNSIGNED_INT_SAMPLER_2D:
                dim = 2; break;
            case GL_SAMPLER_3D: case GL_INT_SAMPLER_3D: case GL_UNSIGNED_INT_SAMPLER_3D:
                dim = 3; break;
            case GL_SAMPLER_CUBE: case GL_SAMPLER_CUBE_SHADOW: case GL_INT_SAMPLER_CUBE: case GL_UNSIGNED_INT_SAMPLER_CUBE:
                dim = 4; break;
            case GL_SAMPLER_2D_ARRAY:
                dim = 5; break;
            case GL_IMAGE_2D: case GL_IMAGE_3D: case GL_IMAGE_CUBE: case GL_IMAGE_2D_ARRAY:
            case GL_INT_IMAGE_2D: case GL_INT_IMAGE_3D: case GL_INT_IMAGE_CUBE: case GL_INT_IMAGE_2D_ARRAY:
            case GL_UNSIGNED_INT_IMAGE_2D: case GL_UNSIGNED_INT_IMAGE_3D: case GL_UNSIGNED_INT_IMAGE_CUBE:
            case GL_UNSIGNED_INT_IMAGE_2D_ARRAY:
            {
                // OpenGL ES fixes image units in the shader's layout and does not let glUniform1i
                // change them. The unit is therefore read back, unlike the sampler units, which
                // are assigned below.
                GLint unit = 0;
                gGL->glGetUniformiv(program, index, &unit);
                params.AddImageParam(paramName, unit, names);
                continue;
            }
            case GL_UNSIGNED_INT_ATOMIC_COUNTER:
                // Only collected at this point. Whether a counter belongs to a storage block is
                // known once the blocks have been listed, after this loop.
                if (compute)
                    AddCounterCandidateGLES(program, i, paramName, cbIndex, params, candidates);
                continue;
            default:
                continue;
        }
        if (dim >= 0)
        {
            // Samplers take units 0, 1, 2 and so on in the order GL lists them. The value is
            // stored in the program object, so setting it once here is enough for later draws.
            const int unit = textureUnit++;
            gGL->glUniform1i(index, unit);
            params.AddTextureParam(paramName, unit, -1, dim, names);
            continue;
        }
        // Scalars are added here too, with one column. index is a location or a byte offset, and
        // cbIndex tells which: -1 stands for a plain uniform.
        params.AddVectorParam(paramName, index, arraySize, paramType, columns, cbIndex, names);
    }
    // Must run after the uniform loop, when the candidates are complete; a counter found later
    // would miss its block.
    if (compute)
        AddStorageBlocksGLES(program, params, candidates, names);
    // Comes last, once the parameters have been added.
    params.UpdateParamBufferSize();
}

// Does nothing without a program or a device state. The bind comes first because reflection
// assigns the sampler units on the current program.
void GlslGpuProgramGLES::FillParams(GLuint program, GpuProgramParameters& params, PropertyNamesSet* names)
{
    if (program == 0 || g_DeviceStateGLES == nullptr)
        return;
    gles::UseGLSLProgram(*g_DeviceStateGLES, program, UsesTessellation(), m_PatchVertices);
    FillParamsBaseGLES(program, params, names);
    // Gives the device the name and size of each constant buffer, with no data yet.
    if (IsGfxDevice())
        for (const GpuProgramParameters::ConstantBuffer& cb : params.GetConstantBuffers())
            GetRealGfxDevice().UpdateConstantBuffer(cb.name.index, static_cast<unsigned>(cb.size), nullptr);
}

// Applies one run of the stream, the plain uniforms for a negative constantBuffer or else that
// buffer's values. Returns the position after the run, or null if the stream does not fit the
// parameters.
const uint8_t* ApplyValueParametersGLES(const GpuProgramParameters& params, int constantBuffer, UniformCacheGLES& cache,
    const uint8_t* buffer)
{
    if (constantBuffer < 0)
    {
        GLESGpuProgramApplier applier = { cache, -1, 0 };
        return WalkValueRunGLES(applier, params.GetValueParams(), params.GetFloatCount(), params.GetVectorCount(), 0, buffer);
    }
    // Cache indices number the plain values first, then the values of each buffer in turn. With 5
    // plain values and 3 in buffer 0, buffer 1 starts at 8.
    unsigned cacheBase = static_cast<unsigned>(params.GetValueParams().size());
    const std::vector<GpuProgramParameters::ConstantBuffer>& cbs = params.GetConstantBuffers();
    for (int i = 0; i < constantBuffer; i++)
        cacheBase += static_cast<unsigned>(cbs[i].valueParams.size());
    const GpuProgramParameters::ConstantBuffer& cb = cbs[constantBuffer];
    // If this stays negative, the applier gets a large positive index in its place, not -1. A
    // negative one would mean plain uniforms, and byte offsets would then be used as uniform
    // locations.
    int handle = -1;
    if (s_ConstantBufferTarget != nullptr)
        handle = s_ConstantBufferTarget->FindAndBindCB(cb.name.index, cb.bindIndex, cb.size);
    // Without a buffer to write into, the run is walked and its values dropped
    // (a buffer of size 0 takes no write).
    GLESGpuProgramApplier applier = { cache, handle >= 0 ? handle : 0x7FFFFFFF, handle >= 0 ? cb.size : 0 };
    return WalkValueRunGLES(applier, cb.valueParams, cb.floatCount, cb.vectorCount, cacheBase, buffer);
}

// Binds the program and feeds it the packed stream. Each section starts where the one before
// ended, so the order of the calls below must match the order in which the stream was written.
void GlslGpuProgramGLES::ApplyGpuProgramGLES(const GpuProgramParameters& params, const uint8_t* buffer)
{
    // Covers a program that was never created and one that holds the marker value.
    if (m_Program == 0 || m_Program == ApiGLES::kInvalidValue || buffer == nullptr || g_DeviceStateGLES == nullptr)
        return;
    gles::UseGLSLProgram(*g_DeviceStateGLES, m_Program, UsesTessellation(), m_PatchVertices);
    // Resets the target's binds before the runs below bind this program's buffers through
    // FindAndBindCB.
    if (s_ConstantBufferTarget != nullptr)
        s_ConstantBufferTarget->ResetBinds();
    buffer = ApplyValueParametersGLES(params, -1, m_UniformCache, buffer);
    // Has to visit each constant buffer in list order, including those with no buffer to write
    // into, or the later sections would be read from the wrong place.
    for (size_t i = 0; buffer != nullptr && i < params.GetConstantBuffers().size(); i++)
        buffer = ApplyValueParametersGLES(params, static_cast<int>(i), m_UniformCache, buffer);
    if (buffer == nullptr)
        return;
    if (IsGfxDevice())
        buffer = ApplyTextureParameters(buffer, GetRealGfxDevice(), kShaderFragment);
    else
    {
        // With no device the texture section is only stepped over: a 4-byte count, then 12 bytes
        // per texture, so 3 textures take 40 bytes.
        int32_t count;
        std::memcpy(&count, buffer, 4);
        buffer += 4 + 12 * count;
    }
    // The buffer run: (parameter index, compute buffer) until index -1.
    if (!GetGraphicsCaps().supportsComputeShaders || !IsGfxDevice())
        return;
    const dynamic_array<GpuProgramParameters::BufferParameter>& buffers = params.GetBufferParams();
    for (;;)
    {
        int32_t record[2];
        // The index is read alone and tested before the second word, so the terminator needs only
        // its own 4 bytes.
        std::memcpy(&record[0], buffer, 4);
        if (record[0] < 0)
            break;
        std::memcpy(&record[1], buffer + 4, 4);
        buffer += 8;
        // The index counts in the buffer parameter list as reflection built it, storage blocks by
        // binding and then the separate counters.
        if (static_cast<size_t>(record[0]) >= buffers.size())
        {
            ErrorString("GLES: parameter buffer does not match the program's parameters");
            return;
        }
        // An ID of 0 names no buffer: the record is passed over, and no SetComputeBuffer call is
        // made for it.
        if (record[1] == 0)
            continue;
        const GpuProgramParameters::BufferParameter& p = buffers[record[0]];
        ComputeBufferCounter counter;
        counter.bindIndex = p.extra0;
        counter.offset = p.extra1;
        static_cast<GfxDeviceGLES&>(GetRealGfxDevice()).SetComputeBuffer(ComputeBufferID(static_cast<uint32_t>(record[1])), p.gpuIndex,
            counter, false, false);
    }
}

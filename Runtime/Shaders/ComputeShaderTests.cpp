// Compute shader assets on a recording device: which stored variant the
// running renderer and level choose, the constant buffers laid out back to
// back and the byte size of each kind of value, values copied within their
// parameter and their buffer, dirty buffers handed to the device once and
// cleared only by kernels that use them, texture and buffer slots (an output
// slot turning from buffer to texture and back), the refusals with their
// messages, stored data beyond the 16 slots of a kind, and the stored form
// read back by the streamed reader (both byte orders) and the safe reader.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderObjectsTestFixture.h"
#include "Testing/LogCapture.h"
#include "Tools/BuildWriter/ComputeShaderWriter.h"

namespace compute_shader_tests
{
// Answers the compute operations as a device would and keeps what it was given.
class ComputeRecordingDevice : public GfxDeviceNull
{
public:
    // Changes which renderer the device reports. The stored variant is picked from this when the
    // shader loads, so a test has to call it before MakeLoaded.
    void SetRenderer(GfxDeviceRenderer renderer) { m_Renderer = renderer; }

    // The handle is the count of programs made so far, so the first is 1 and no live handle is a
    // null pointer. The dispatch records print the same number, which is how "1:2x3x4" can be
    // traced back to the kernel whose code was handed over first.
    ComputeProgramHandle CreateComputeProgram(const uint8_t* code, unsigned int size) override
    {
        programs.push_back(std::string(reinterpret_cast<const char*>(code), size));
        return ComputeProgramHandle(reinterpret_cast<void*>(uintptr_t(programs.size())));
    }
    // Counts the call and empties the handle without looking the program up, so destroyedPrograms
    // counts destroy calls, not distinct programs.
    void DestroyComputeProgram(ComputeProgramHandle& handle) override
    {
        destroyedPrograms++;
        handle.Reset();
    }
    // Plays a device that learns more about a kernel while resolving it. It records what it was
    // handed, then may grow the kernel's texture list or add a loose uniform. Growing the list
    // here lets a variant that fits its 16 slots as stored exceed them afterwards.
    void ResolveComputeProgramResources(ComputeProgramHandle, ComputeShaderKernel& kernel, std::vector<ComputeShaderCB>& cbs,
        std::vector<ComputeShaderParam>& params, bool updateOnly) override
    {
        resolves.push_back(updateOnly);
        cbCountsAtResolve.push_back(cbs.size());
        for (int i = 0; i < extraTexturesAtResolve; i++)
            kernel.textures.push_back(ComputeShaderResource());
        if (looseUniform)
        {
            // One row of four columns and no array, so the value takes 4 * 4 = 16 bytes. Each
            // kernel's resolve adds its own copy, so a single set reaches the device once per
            // kernel.
            ComputeShaderParam p;
            p.name = Prismel::FastPropertyName("_Loose");
            p.rowCount = 1;
            p.colCount = 4;
            params.push_back(p);
        }
    }
    void CreateComputeConstantBuffers(unsigned int count, const unsigned int* sizes, ConstantBufferHandle* handles) override
    {
        // Replaced on each call, so after a reload this holds the sizes of the latest layout only.
        cbSizes.assign(sizes, sizes + count);
        for (unsigned int i = 0; i < count; i++)
            handles[i] = ConstantBufferHandle(reinterpret_cast<void*>(uintptr_t(100 + i)));
    }
    void DestroyComputeConstantBuffers(unsigned int count, ConstantBufferHandle* handles) override
    {
        // Adds the buffers of the call, not the calls: destroying a layout of three buffers raises
        // the count by 3.
        destroyedCBs += count;
        for (unsigned int i = 0; i < count; i++)
            handles[i].Reset();
    }
    // Keeps copies of the arrays, because the pointers lead into the shader's own memory, which
    // later sets change and a reload rebuilds. The whole CPU block arrives each time, with the
    // mask telling which buffers in it changed.
    void UpdateComputeConstantBuffers(unsigned int count, ConstantBufferHandle*, unsigned int dirtyMask, unsigned int dataSize,
        const uint8_t* data, const unsigned int*, const unsigned int* offsets, const int* bindPoints) override
    {
        updates++;
        lastDirty = dirtyMask;
        lastData.assign(data, data + dataSize);
        lastOffsets.assign(offsets, offsets + count);
        lastBindPoints.assign(bindPoints, bindPoints + count);
    }
    // Keeps the resources and the output bindings, and ignores the dimensions, the read bind
    // points and the counters. A test that needs those must read them from the kernel's runtime
    // record.
    void UpdateComputeResources(unsigned int textureCount, const TextureID* textures, const TextureDimension*, const int*,
        unsigned int samplerCount, const unsigned int* samplers, unsigned int bufferCount, const ComputeBufferID* buffers, const int*,
        const ComputeBufferCounter*, unsigned int targetCount, const ComputeBufferID* targetBuffers, const TextureID* targetTextures,
        const TextureDimension*, const unsigned int* targetBindings, const ComputeBufferCounter*) override
    {
        lastTextures.assign(textures, textures + textureCount);
        lastSamplers.assign(samplers, samplers + samplerCount);
        lastBuffers.assign(buffers, buffers + bufferCount);
        lastTargetBuffers.assign(targetBuffers, targetBuffers + targetCount);
        lastTargetTextures.assign(targetTextures, targetTextures + targetCount);
        lastTargetBindings.assign(targetBindings, targetBindings + targetCount);
    }
    // Records the name and byte size as "_Loose:16". The value itself is dropped.
    void SetComputeUniform(ComputeProgramHandle, ComputeShaderParam& param, unsigned int byteSize, const void*) override
    {
        uniforms.push_back(std::string(param.name.GetName()) + ":" + std::to_string(byteSize));
    }
    // Direct dispatches are written as "handle:XxYxZ" and indirect ones as "handle:argsID@offset",
    // both into one list, so their relative order can be checked too.
    void DispatchComputeProgram(ComputeProgramHandle handle, unsigned int x, unsigned int y, unsigned int z) override
    {
        dispatches.push_back(std::to_string(uintptr_t(handle.object)) + ":" + std::to_string(x) + "x" + std::to_string(y) + "x" + std::to_string(z));
    }
    void DispatchComputeProgram(ComputeProgramHandle handle, ComputeBufferID args, unsigned int offset) override
    {
        dispatches.push_back(std::to_string(uintptr_t(handle.object)) + ":args" + std::to_string(args.m_ID) + "@" + std::to_string(offset));
    }

    // The code bytes of each program in creation order; entry i belongs to handle i + 1.
    std::vector<std::string> programs;
    int destroyedPrograms = 0;
    // The updateOnly flag of each resolve call, one entry per kernel resolved.
    std::vector<bool> resolves;
    // How many constant buffers the variant still listed when each resolve began, which shows
    // whether the stored list was cleared beforehand.
    std::vector<size_t> cbCountsAtResolve;
    // A switch set by the test, not a record: how many default-made textures each resolve appends
    // to its kernel.
    int extraTexturesAtResolve = 0;
    bool looseUniform = false;
    std::vector<unsigned int> cbSizes;
    unsigned int destroyedCBs = 0;
    // Number of constant buffer uploads. Zero after a refused dispatch shows that the refusal came
    // before any data reached the device.
    int updates = 0;
    unsigned int lastDirty = 0;
    std::vector<uint8_t> lastData;
    std::vector<unsigned int> lastOffsets;
    std::vector<int> lastBindPoints;
    std::vector<TextureID> lastTextures;
    std::vector<unsigned int> lastSamplers;
    std::vector<ComputeBufferID> lastBuffers, lastTargetBuffers;
    std::vector<TextureID> lastTargetTextures;
    std::vector<unsigned int> lastTargetBindings;
    std::vector<std::string> uniforms;
    std::vector<std::string> dispatches;
};

// The generated name differs from the plain one ("_Tex" gives "_Tex_gen"), so a reader that swaps
// the two fields fails the comparison.
ComputeShaderResource Resource(const char* name, int bindPoint)
{
    ComputeShaderResource r;
    r.name = Prismel::FastPropertyName(name);
    r.generatedName = Prismel::FastPropertyName((std::string(name) + "_gen").c_str());
    r.bindPoint = bindPoint;
    return r;
}

// The type stays 0; the stored-form test sets one to 1 so that this field is covered as well.
ComputeShaderParam Param(const char* name, int offset, int arraySize, int rowCount, int colCount)
{
    ComputeShaderParam p;
    p.name = Prismel::FastPropertyName(name);
    p.offset = offset;
    p.arraySize = arraySize;
    p.rowCount = rowCount;
    p.colCount = colCount;
    return p;
}

// The byte size is taken as given and not derived from the parameters, which lets a test declare a
// parameter that runs past the end of its buffer.
ComputeShaderCB CB(const char* name, int byteSize, std::vector<ComputeShaderParam> params)
{
    ComputeShaderCB cb;
    cb.name = Prismel::FastPropertyName(name);
    cb.byteSize = byteSize;
    cb.params = std::move(params);
    return cb;
}

// The code names the kernel, so the recorded programs show which kernel each came from. The three
// group sizes all differ, so a swap of two would be noticed.
ComputeShaderKernel Kernel(const char* name)
{
    ComputeShaderKernel k;
    k.name = Prismel::FastPropertyName(name);
    const std::string code = std::string("code of ") + name;
    k.code.assign(code.begin(), code.end());
    k.threadGroupSize[0] = 8;
    k.threadGroupSize[1] = 4;
    k.threadGroupSize[2] = 1;
    return k;
}

// Renderer and level are plain integers here because that is how they are stored. The resolved
// flag stays false unless the test sets it.
ComputeShaderVariant Variant(int renderer, int level, std::vector<ComputeShaderKernel> kernels = {})
{
    ComputeShaderVariant v;
    v.targetRenderer = renderer;
    v.targetLevel = level;
    v.kernels = std::move(kernels);
    return v;
}

// Two kernels over three constant buffers: "A" uses buffers 0 and 2, "B"
// buffer 1; "A" reads the texture "_Tex", the buffer "_In", and writes
// "_Out", which "_Tex" also names.
ComputeShaderVariant TwoKernelVariant(int renderer)
{
    // Each kernel lists its buffers by name, in an order of its own. Loading has to match those
    // names against the variant's list, so the bind points 3 and 5 of "A" belong at indices 0 and
    // 2 of its record.
    ComputeShaderKernel a = Kernel("A"), b = Kernel("B");
    a.cbs = { Resource("First", 3), Resource("Third", 5) };
    b.cbs = { Resource("Second", 1) };
    // The same name at two bind points, so setting "_Tex" has to fill both read slots and not stop
    // at the first match.
    a.textures = { Resource("_Tex", 2), Resource("_Tex", 4) };
    ComputeShaderBuiltinSampler sampler;
    sampler.sampler = 7;
    sampler.bindPoint = 2;
    a.builtinSamplers = { sampler };
    a.inBuffers = { Resource("_In", 6) };
    a.outBuffers = { Resource("_Out", 1), Resource("_Tex", 0) };
    ComputeShaderVariant v = Variant(renderer, 0, { a, b });
    // The sizes are chosen to sit on the edges. "_Vec3" covers bytes 4 to 16 and ends exactly with
    // its buffer; "_Array" takes one padded element, 4 + 16 = 20; "_Last" ends at 8 + 4 = 12.
    // "_Outside" would end at 10 + 4 = 14 in a buffer of 12 bytes.
    v.constantBuffers = { CB("First", 16, { Param("_Scalar", 0, 0, 1, 1), Param("_Vec3", 4, 0, 1, 3) }),
                          CB("Second", 20, { Param("_Array", 4, 1, 1, 1) }),
                          CB("Third", 12, { Param("_Last", 8, 0, 1, 1), Param("_Outside", 10, 0, 1, 1) }) };
    return v;
}

// The capabilities the tests switch, put back afterwards.
struct ScopedComputeCaps
{
    // The capabilities are global and shared by the whole test process, so both are saved before a
    // test can change them. A new capability switched by a test needs its own pair of lines here
    // and in the destructor.
    ScopedComputeCaps() : m_Compute(GetGraphicsCaps().supportsComputeShaders), m_Level(GetGraphicsCaps().gles.featureLevel) {}
    ~ScopedComputeCaps()
    {
        GetGraphicsCaps().supportsComputeShaders = m_Compute;
        GetGraphicsCaps().gles.featureLevel = m_Level;
    }
    bool m_Compute;
    int m_Level;
};

// Fixture that ties the recording device to the shader objects. The device's switches and the
// global capabilities are read while a shader loads, so a test sets those first, then makes the
// shader, then checks the records.
class ComputeShaderTest : public ShaderObjectsTest
{
protected:
    // The base is constructed before the member m_Device, so its constructor may keep the
    // reference but must not call the device yet.
    ComputeShaderTest() : ShaderObjectsTest(m_Device) {}
    // Fills in the variants without loading, so there are no programs and no constant buffer
    // memory yet. That is enough to test the choice of a variant and to compare stored data.
    ComputeShader* Make(std::vector<ComputeShaderVariant> variants)
    {
        ComputeShader* shader = Keep(MakeShaderObject<ComputeShader>());
        shader->SetName("TestCompute");
        shader->GetVariants() = std::move(variants);
        return shader;
    }
    // Loading picks the variant, creates the programs and lays out the constant buffers, so the
    // renderer, the feature level and the device's switches must already be in place when this is
    // called.
    ComputeShader* MakeLoaded(std::vector<ComputeShaderVariant> variants)
    {
        ComputeShader* shader = Make(std::move(variants));
        shader->AwakeFromLoad(kDidLoadFromDisk);
        return shader;
    }
    // Passes exactly four bytes. The result is 1 even for a value that was not stored, since
    // SetValueParam also returns true for unknown names.
    int SetUint(ComputeShader& shader, const char* name, uint32_t value)
    {
        return shader.SetValueParam(Prismel::FastPropertyName(name), 4, &value) ? 1 : 0;
    }

    // Declared before m_Caps, so the capabilities are put back before the device is destroyed.
    ComputeRecordingDevice m_Device;
    ScopedComputeCaps m_Caps;
};

// Runs a table of stored (renderer, level) pairs against a running device, then checks that asking
// for an explicit renderer and level gives an exact match or a new variant.
TEST_F(ComputeShaderTest, TheVariantOfTheRunningRendererAndLevelIsChosen)
{
    struct Case
    {
        const char* why;
        // Pairs of renderer and level, in stored order. The order matters where several variants
        // would do.
        std::vector<std::pair<int, int> > stored;
        int renderer, level;
        int chosen;   // index, or -1 for a new empty variant
    };
    // Each row isolates one rule. In the fourth, device level 4 finds stored levels 1, 2 and 2:
    // the highest not above it is 2, and index 1 is the first of the two. In the eighth, device
    // level 11 rules out 12 and prefers 9 to 6, giving index 1.
    const Case cases[] = {
        { "ES 3.1 AEP falls back to the ES 3.1 variant", { { 11, 2 }, { 11, 3 } }, 11, 4, 1 },
        { "ES 2.0 has none of its renderer", { { 11, 2 }, { 11, 3 } }, 8, 1, -1 },
        { "the exact level wins wherever it is", { { 11, 2 }, { 11, 4 }, { 11, 3 } }, 11, 3, 2 },
        { "the highest lower level, the first of equals", { { 11, 1 }, { 11, 2 }, { 11, 2 } }, 11, 4, 1 },
        { "a level above the device is no candidate", { { 11, 4 } }, 11, 3, -1 },
        { "a desktop level never falls back to an ES variant", { { 17, 3 }, { 17, 4 } }, 17, 11, -1 },
        { "nor an ES level to a desktop one", { { 11, 6 } }, 11, 4, -1 },
        { "desktop levels fall back among themselves", { { 17, 6 }, { 17, 9 }, { 17, 12 } }, 17, 11, 1 },
        { "other renderers take their first variant whatever its level", { { 4, 9 }, { 4, 1 } }, 4, 2, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        std::vector<ComputeShaderVariant> stored;
        for (const std::pair<int, int>& s : c.stored)
            stored.push_back(Variant(s.first, s.second, { Kernel("Main") }));
        ComputeShader* shader = Make(stored);
        // The level comes from the global capabilities, not from the device object, so both have
        // to be set for each row.
        m_Device.SetRenderer(static_cast<GfxDeviceRenderer>(c.renderer));
        GetGraphicsCaps().gles.featureLevel = c.level;
        // With kCurrentDeviceRenderer the level argument of 0 gives way to the device's own level.
        // The reference points into the shader's variant vector, so a later call that adds a
        // variant can leave it dangling.
        ComputeShaderVariant& chosen = shader->GetCompatibleVariant(static_cast<GfxDeviceRenderer>(ComputeShader::kCurrentDeviceRenderer), 0);
        if (c.chosen < 0)
        {
            // Asserted first, since the lines below rely on the new variant being the last one.
            ASSERT_EQ(c.stored.size() + 1, shader->GetVariants().size());
            EXPECT_EQ(&shader->GetVariants().back(), &chosen);
            EXPECT_EQ(c.renderer, chosen.targetRenderer);
            EXPECT_TRUE(chosen.kernels.empty());
            // Captures from here on, so the text checked belongs to the FindKernel call and not to
            // the choice of the variant.
            LogCapture log;
            EXPECT_EQ(-1, shader->FindKernel(Prismel::FastPropertyName("Main")));
            EXPECT_NE(std::string::npos, log.Text().find("Kernel 'Main' not found")) << log.Text();
            EXPECT_FALSE(shader->HasKernel(Prismel::FastPropertyName("Main")));
        }
        else
        {
            // An unchanged size shows that a stored variant was used. Comparing addresses then
            // tells apart variants with equal renderer and level, which comparing their contents
            // could not.
            ASSERT_EQ(c.stored.size(), shader->GetVariants().size());
            EXPECT_EQ(&shader->GetVariants()[size_t(c.chosen)], &chosen);
            EXPECT_EQ(0, shader->FindKernel(Prismel::FastPropertyName("Main")));
        }
    }
    // A named renderer and level get no fallback.
    ComputeShader* shader = Make({ Variant(11, 3) });
    // Level 4 is asked for and only level 3 is stored. The running device would fall back to 3,
    // but here a second, empty variant is added.
    shader->GetCompatibleVariant(static_cast<GfxDeviceRenderer>(11), 4);
    EXPECT_EQ(2u, shader->GetVariants().size());
}

// Needs neither device nor fixture, because the size follows from the three counts alone.
TEST(ComputeShaderParams, EachKindOfValueTakesItsByteSize)
{
    struct Case { const char* what; int arraySize, rowCount, colCount; unsigned int bytes; };
    // A lone vector is packed: three columns take 3 * 4 = 12 bytes. Array elements take 16 bytes
    // each, so float[3] is 3 * 16 = 48. A matrix takes 16 per column: float3x2 is 2 * 16 = 32 and
    // float4x4[2] is 2 * 4 * 16 = 128. For the huge array, 0x7FFFFFFF * 16 no longer fits 32 bits,
    // so the result sticks at the maximum instead of wrapping to a small size that would pass a
    // bounds check.
    const Case cases[] = {
        { "float", 0, 1, 1, 4 }, { "float3", 0, 1, 3, 12 }, { "float[3]", 3, 1, 1, 48 }, { "float4[2]", 2, 1, 4, 32 },
        { "float4x4", 0, 4, 4, 64 }, { "float4x4[2]", 2, 4, 4, 128 }, { "float3x2", 0, 3, 2, 32 },
        // Stored counts out of any range: none, or the size saturates.
        { "negative columns", 0, 1, -3, 0 }, { "negative matrix columns", 2, 4, -3, 0 },
        { "huge matrix array", 0x7FFFFFFF, 4, 0x7FFFFFFF, 0xFFFFFFFFu }, { "huge array", 0x7FFFFFFF, 1, 1, 0xFFFFFFFFu },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bytes, GetComputeShaderParamByteSize(Param("x", 0, c.arraySize, c.rowCount, c.colCount))) << c.what;
}

TEST_F(ComputeShaderTest, ConstantBuffersLieBackToBackZeroedAndEveryKernelGetsAProgram)
{
    // The renderer is left as the device reports it from the start, so the variant must be stored
    // for that one, 4, or no kernels would be found.
    ComputeShader* shader = MakeLoaded({ TwoKernelVariant(4) });
    ASSERT_EQ(2u, shader->GetKernelCount());
    EXPECT_EQ((std::vector<std::string>{ "code of A", "code of B" }), m_Device.programs);
    // One resolve per kernel, with updateOnly false because the variant's resolved flag is not
    // set.
    EXPECT_EQ((std::vector<bool>{ false, false }), m_Device.resolves);
    EXPECT_EQ((std::vector<size_t>{ 3, 3 }), m_Device.cbCountsAtResolve) << "a device outside the GL family keeps the stored buffers";
    EXPECT_EQ((std::vector<unsigned int>{ 16, 20, 12 }), m_Device.cbSizes);
    // 16 + 20 + 12 = 48 bytes with no padding between buffers, which also gives the offsets 0, 16
    // and 16 + 20 = 36.
    EXPECT_EQ(48u, shader->GetCBDataSize());
    EXPECT_EQ(0u, shader->GetCBOffset(0));
    EXPECT_EQ(16u, shader->GetCBOffset(1));
    EXPECT_EQ(36u, shader->GetCBOffset(2));
    for (unsigned int i = 0; i < shader->GetCBDataSize(); i++)
        ASSERT_EQ(0, shader->GetCBData()[i]) << i;
    const ComputeKernelRuntime& a = *shader->GetKernelRuntime(0);
    const ComputeKernelRuntime& b = *shader->GetKernelRuntime(1);
    // The index is the buffer's place in the variant, and the value is the bind point the kernel
    // gave it. Buffers the kernel doesn't list hold -1, and so do the slots past the variant's
    // three buffers.
    EXPECT_EQ(3, a.cbBindPoints[0]);
    EXPECT_EQ(-1, a.cbBindPoints[1]);
    EXPECT_EQ(5, a.cbBindPoints[2]);
    EXPECT_EQ(-1, a.cbBindPoints[3]);
    EXPECT_EQ(1, b.cbBindPoints[1]);
    // The sampler goes in the high 16 bits and the bind point in the low 16: sampler 7 at bind
    // point 2 gives 0x70002.
    EXPECT_EQ((7u << 16) | 2u, a.builtinSamplers[0]);
    // Before a texture is set, a slot already counts as a 2D texture, so a dispatch never reads an
    // uninitialised dimension there.
    EXPECT_EQ(kTexDim2D, a.textureDims[1]);
    EXPECT_EQ(0u, a.outBindPoints[1]);
    unsigned int sizes[3] = {};
    EXPECT_TRUE(shader->GetKernelThreadGroupSizes(1, sizes));
    EXPECT_EQ(8u, sizes[0]);
    EXPECT_EQ(4u, sizes[1]);
    // Two kernels make 1 the last valid index; 2 is the first one refused.
    EXPECT_FALSE(shader->GetKernelThreadGroupSizes(2, sizes));

    // A second load builds everything again from zero.
    SetUint(*shader, "_Scalar", 9);
    // The set just before wrote 9 at byte 0 and marked buffer 0 dirty, so the checks below would
    // fail if the reload kept the old memory or the old mask.
    shader->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(2, m_Device.destroyedPrograms);
    // All three buffers are released once. A higher count would mean that some were destroyed
    // twice.
    EXPECT_EQ(3u, m_Device.destroyedCBs);
    EXPECT_EQ(0, shader->GetCBData()[0]);
    EXPECT_EQ(0u, shader->GetCBDirtyMask());
}

TEST_F(ComputeShaderTest, OnAGLDeviceTheStoredBufferListIsLeftForTheDeviceToRebuild)
{
    // Renderer and level have to agree with the stored variant (11 and 3) before the load;
    // otherwise an empty variant would be picked and nothing would be resolved.
    m_Device.SetRenderer(static_cast<GfxDeviceRenderer>(11));
    GetGraphicsCaps().gles.featureLevel = 3;
    ComputeShaderVariant stored = TwoKernelVariant(11);
    stored.targetLevel = 3;
    stored.resourcesResolved = true;
    m_Device.looseUniform = true;
    ComputeShader* shader = MakeLoaded({ stored });
    // The stored list held three buffers, yet the device sees none at either resolve. This device
    // adds none back, so the data size below is 0 and every value has to take the loose uniform
    // path.
    EXPECT_EQ((std::vector<size_t>{ 0, 0 }), m_Device.cbCountsAtResolve);
    EXPECT_EQ((std::vector<bool>{ true, true }), m_Device.resolves) << "resolved variants are only updated";
    EXPECT_EQ(0u, shader->GetCBDataSize());
    // A value no buffer holds goes to the kernels' loose uniforms.
    const float v[4] = { 1, 2, 3, 4 };
    EXPECT_TRUE(shader->SetValueParam(Prismel::FastPropertyName("_Loose"), 16, v));
    // One call per kernel, since both hold the uniform from their own resolve. The size is that of
    // the parameter, 4 columns * 4 bytes.
    EXPECT_EQ((std::vector<std::string>{ "_Loose:16", "_Loose:16" }), m_Device.uniforms);
}

// Follows the constant buffer memory from the first set to the upload. The steps build on each
// other: later checks rely on the bytes and the dirty bits left by the earlier sets.
TEST_F(ComputeShaderTest, ValuesAreCopiedWithinTheirParameterAndMarkTheirBufferDirtyUntilAKernelUsesIt)
{
    ComputeShader* shader = MakeLoaded({ TwoKernelVariant(4) });
    // Four distinct words, so each check can tell which source word landed where, or that none
    // did.
    const uint32_t many[4] = { 0x11111111, 0x22222222, 0x33333333, 0x44444444 };
    // More than the float3 holds: its 12 bytes only.
    EXPECT_TRUE(shader->SetValueParam(Prismel::FastPropertyName("_Vec3"), 16, many));
    // Stays valid for the rest of the test because nothing reloads the shader; a reload would
    // rebuild this memory.
    const uint8_t* data = shader->GetCBData();
    uint32_t word[5];
    // Covers all of buffer 0: word 0 is "_Scalar", still zero, and words 1 to 3 are "_Vec3" at
    // bytes 4 to 16.
    memcpy(word, data, 16);
    EXPECT_EQ(0u, word[0]);
    EXPECT_EQ(0x11111111u, word[1]);
    EXPECT_EQ(0x33333333u, word[3]);
    // Byte 16 starts buffer 1, right behind "_Vec3". Copying all 16 given bytes would have put
    // 0x44444444 here.
    memcpy(word, data + 16, 4);
    EXPECT_EQ(0u, word[0]) << "the next buffer is untouched";
    // Fewer bytes than the array of one (16 bytes): only those.
    EXPECT_TRUE(shader->SetValueParam(Prismel::FastPropertyName("_Array"), 8, many));
    // All 20 bytes of buffer 1. The array starts at byte 4, so word 0 is the gap before it, words
    // 1 and 2 are the 8 bytes given, and word 3 must keep its zero.
    memcpy(word, data + 16, 20);
    EXPECT_EQ(0u, word[0]);
    EXPECT_EQ(0x11111111u, word[1]);
    EXPECT_EQ(0x22222222u, word[2]);
    EXPECT_EQ(0u, word[3]);
    // Bit i stands for buffer i: "_Vec3" set bit 0 and "_Array" set bit 1, giving 1 | 2 = 3.
    EXPECT_EQ(3u, shader->GetCBDirtyMask());
    // Set twice: the later value stays.
    SetUint(*shader, "_Scalar", 5);
    SetUint(*shader, "_Scalar", 6);
    memcpy(word, data, 4);
    EXPECT_EQ(6u, word[0]);
    // A value whose stored offset reaches past its buffer is refused.
    {
        LogCapture log;
        // The call still returns true, so a caller learns of the refusal only from the logged
        // error. The bytes 10 to 14 would have run past the 12 of this buffer, which is the last
        // one in the block.
        EXPECT_TRUE(shader->SetValueParam(Prismel::FastPropertyName("_Outside"), 4, many));
        EXPECT_NE(std::string::npos, log.Text().find("ComputeShader: value '_Outside' lies outside its constant buffer")) << log.Text();
    }
    // Bit 2 stays clear: a refused value must not cause an upload of its buffer.
    EXPECT_EQ(3u, shader->GetCBDirtyMask());
    // Unknown names change nothing.
    EXPECT_TRUE(shader->SetValueParam(Prismel::FastPropertyName("_Nobody"), 4, many));
    // A name found in no buffer is then looked for among the loose uniforms. These kernels have
    // none, so the device hears nothing.
    EXPECT_TRUE(m_Device.uniforms.empty());

    // Dispatches are refused without this capability. Setting values above did not need it.
    GetGraphicsCaps().supportsComputeShaders = true;
    ASSERT_TRUE(shader->DispatchComputeShader(0, 2, 3, 4));
    EXPECT_EQ(3u, m_Device.lastDirty) << "the device is handed what is dirty";
    // One entry for each of the three buffers, with -1 telling the device to leave buffer 1
    // unbound for kernel A.
    EXPECT_EQ((std::vector<int>{ 3, -1, 5 }), m_Device.lastBindPoints);
    EXPECT_EQ(48u, m_Device.lastData.size());
    // The mask was 3 and kernel A uses bits 0 and 2, so 3 & ~5 = 2 remains. Clearing the whole
    // mask would lose the new "_Array" value before kernel B ever uploads it.
    EXPECT_EQ(2u, shader->GetCBDirtyMask()) << "kernel A uses buffers 0 and 2, not 1";
    ASSERT_TRUE(shader->DispatchComputeShader(1, ComputeBufferID(77), 12));
    EXPECT_EQ(2u, m_Device.lastDirty);
    EXPECT_EQ(0u, shader->GetCBDirtyMask());
    // Both forms of dispatch reach the device, each with the program of its own kernel: handle 1
    // for A and 2 for B.
    EXPECT_EQ((std::vector<std::string>{ "1:2x3x4", "2:args77@12" }), m_Device.dispatches);
}

// In kernel A, "_Tex" names read slots 0 and 1 and also output slot 1, so a single call has to
// update all three, while "_Out" in output slot 0 must not change.
TEST_F(ComputeShaderTest, ANameUsedAsTextureAndOutputSetsBothAndBuffersTurnTheOutputBack)
{
    ComputeShader* shader = MakeLoaded({ TwoKernelVariant(4) });
    const Prismel::FastPropertyName tex("_Tex");
    const TextureID texture(41);
    EXPECT_TRUE(shader->SetTextureParam(0, tex, texture, TextureDimension(3)));
    // A reference and not a copy, so the checks after each later set see the current record. It
    // holds only until the shader is loaded again.
    const ComputeKernelRuntime& a = *shader->GetKernelRuntime(0);
    EXPECT_EQ(texture, a.textures[0]);
    EXPECT_EQ(texture, a.textures[1]) << "every read slot of the name";
    EXPECT_EQ(TextureDimension(3), a.textureDims[1]);
    EXPECT_EQ(texture, a.outTextures[1]);
    // The slot's bind point is 0, so only the flag remains: 0x80000000 | 0.
    EXPECT_EQ(kComputeOutputTextureFlag, a.outBindPoints[1]);
    EXPECT_EQ(1u, a.outBindPoints[0]) << "the other output stays a buffer";
    EXPECT_TRUE(shader->SetBufferParam(0, tex, ComputeBufferID(9)));
    // Setting a buffer drops the flag and keeps the bind point. If the flag stayed, the device
    // would go on taking the slot for a texture.
    EXPECT_EQ(0u, a.outBindPoints[1]);
    EXPECT_EQ(ComputeBufferID(9), a.outBuffers[1]);
    EXPECT_TRUE(shader->SetBufferParam(0, Prismel::FastPropertyName("_In"), ComputeBufferID(3)));
    EXPECT_EQ(ComputeBufferID(3), a.inBuffers[0]);
    // As with values, a name the kernel does not use is no error; only a bad kernel index returns
    // false.
    EXPECT_TRUE(shader->SetBufferParam(0, Prismel::FastPropertyName("_Nobody"), ComputeBufferID(4)));

    GetGraphicsCaps().supportsComputeShaders = true;
    ASSERT_TRUE(shader->DispatchComputeShader(0, 1, 1, 1));
    // The lengths are the kernel's own, two textures and one sampler, and not the 16 slots of the
    // record.
    EXPECT_EQ(2u, m_Device.lastTextures.size());
    EXPECT_EQ(1u, m_Device.lastSamplers.size());
    EXPECT_EQ((std::vector<ComputeBufferID>{ ComputeBufferID(3) }), m_Device.lastBuffers);
    // "_Out" was never set, so its slot goes to the device with a default ID. The dispatch is not
    // held back by an unset resource.
    EXPECT_EQ((std::vector<ComputeBufferID>{ ComputeBufferID(), ComputeBufferID(9) }), m_Device.lastTargetBuffers);
    // The bind points of "_Out" and "_Tex", both without the texture flag by now.
    EXPECT_EQ((std::vector<unsigned int>{ 1, 0 }), m_Device.lastTargetBindings);

    // Out of range: the texture quietly, the buffer with a message.
    LogCapture log;
    // With two kernels, index 2 is the first out of range.
    EXPECT_FALSE(shader->SetTextureParam(2, tex, texture, kTexDim2D));
    EXPECT_TRUE(log.Text().empty());
    EXPECT_FALSE(shader->SetBufferParam(5, tex, ComputeBufferID(9)));
    EXPECT_NE(std::string::npos, log.Text().find("Kernel index (5) out of range")) << log.Text();
}

TEST_F(ComputeShaderTest, ADispatchWithoutComputeOrWithAKernelOutOfRangeIsRefusedWithItsMessage)
{
    ComputeShader* shader = MakeLoaded({ TwoKernelVariant(4) });
    GetGraphicsCaps().supportsComputeShaders = false;
    // The second pass shows that the error is repeated each time and not logged just once per
    // process or per shader.
    for (int call = 0; call < 2; call++)
    {
        LogCapture log;
        EXPECT_FALSE(shader->DispatchComputeShader(0, 1, 1, 1));
        EXPECT_FALSE(shader->DispatchComputeShader(0, ComputeBufferID(1), 0));
        const std::string text = log.Text();
        const std::string message = "Platform does not support compute shaders";
        size_t count = 0;
        // Counts the occurrences: each search starts one past the last match, and the direct and
        // the indirect dispatch above must give one message each.
        for (size_t at = text.find(message); at != std::string::npos; at = text.find(message, at + 1))
            count++;
        EXPECT_EQ(2u, count) << "once per call: " << text;
    }
    // The refusal comes before BeforeDispatch could upload anything.
    EXPECT_EQ(0, m_Device.updates);
    EXPECT_TRUE(m_Device.dispatches.empty());
    GetGraphicsCaps().supportsComputeShaders = true;
    LogCapture log;
    EXPECT_FALSE(shader->DispatchComputeShader(2, 1, 1, 1));
    EXPECT_NE(std::string::npos, log.Text().find("Kernel index (2) out of range")) << log.Text();
    EXPECT_EQ(0, m_Device.updates);
}

// Each row puts one kind over its limit or exactly on it. A refused variant must leave an error
// and no kernels; an accepted one must log nothing.
TEST_F(ComputeShaderTest, StoredDataBeyondSixteenOfAKindIsRefusedAndLeavesNoKernels)
{
    struct Case { const char* what; int cbs, textures, outputs, extraAtResolve, cbSize; };
    // The row with an extra texture stores 16, which fits, and reaches 17 only during the resolve,
    // so a check made before the resolve alone would miss it. The last row puts all limits
    // together: 16 * 65536 = 1048576 bytes in one block.
    const Case cases[] = {
        { "constant buffers", 17, 0, 0, 0, 16 },
        { "textures", 1, 17, 0, 0, 16 },
        { "output resources", 1, 0, 17, 0, 16 },
        { "textures added by the device's resolve", 1, 16, 0, 1, 16 },
        { "sixteen of each fit", 16, 16, 16, 0, 16 },
        { "a negative constant buffer size", 1, 0, 0, 0, -16 },
        { "a constant buffer beyond 64 KB", 2, 0, 0, 0, 65537 },
        { "sixteen constant buffers of 64 KB fit", 16, 0, 0, 0, 65536 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ComputeShaderKernel k = Kernel("K");
        ComputeShaderVariant v = Variant(4, 0);
        for (int i = 0; i < c.cbs; i++)
        {
            // The kernel's entry and the variant's buffer share this name, which is what links
            // them at load.
            const std::string name = "CB" + std::to_string(i);
            v.constantBuffers.push_back(CB(name.c_str(), c.cbSize, {}));
            k.cbs.push_back(Resource(name.c_str(), i));
        }
        for (int i = 0; i < c.textures; i++)
            k.textures.push_back(Resource("_T", i));
        for (int i = 0; i < c.outputs; i++)
            k.outBuffers.push_back(Resource("_O", i));
        v.kernels = { k };
        // Assigned for every row, zero included, because the device lives through the whole loop
        // and would carry the last row's value over.
        m_Device.extraTexturesAtResolve = c.extraAtResolve;
        LogCapture log;
        ComputeShader* shader = MakeLoaded({ v });
        // Works out the expected result from the row itself, so a new row needs no separate
        // expectation. The limits are written as numbers, so changing them in the header makes
        // this test fail.
        const bool fits = c.cbs <= 16 && c.textures + c.extraAtResolve <= 16 && c.outputs <= 16 && c.cbSize >= 0 && c.cbSize <= 65536;
        EXPECT_EQ(fits ? 1u : 0u, shader->GetKernelCount());
        EXPECT_EQ(fits, log.Text().empty()) << log.Text();
        EXPECT_EQ(fits, shader->HasKernel(Prismel::FastPropertyName("K")));
    }
}

// Every field set, so that a reader that skips or swaps one is seen.
ComputeShaderStoredForm FullStoredForm()
{
    // The code of kernel A, "code of A", is 9 bytes long, so the alignment step behind it matters:
    // a reader that skips it would take the group sizes from the wrong place.
    ComputeShaderVariant v = TwoKernelVariant(11);
    v.targetLevel = 3;
    v.resourcesResolved = true;
    // The counters are otherwise left at their defaults, and a reader that skipped them would go
    // unnoticed.
    v.kernels[0].outBuffers[0].counter.bindIndex = 2;
    v.kernels[0].outBuffers[0].counter.offset = 8;
    v.kernels[1].threadGroupSize[2] = 3;
    v.constantBuffers[0].params[1].type = 1;
    ComputeShaderStoredForm form;
    form.name = "Stored";
    // Two variants of different shape. The first has a kernel with all resource lists empty, and
    // whatever follows it reads correctly only if the empty lists were consumed properly.
    form.variants = { Variant(8, 1, { Kernel("Only") }), v };
    return form;
}

// Uses only EXPECT checks, so one run reports every field that differs.
void ExpectSameResource(const ComputeShaderResource& a, const ComputeShaderResource& b)
{
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.generatedName, b.generatedName);
    EXPECT_EQ(a.bindPoint, b.bindPoint);
    EXPECT_EQ(a.counter.bindIndex, b.counter.bindIndex);
    EXPECT_EQ(a.counter.offset, b.counter.offset);
}

// Must return void, because ASSERT returns from the function it stands in. Such a return ends only
// this helper and not the test that called it. The size asserts come ahead of each loop so that
// got is never indexed past its end.
void ExpectSameVariants(const std::vector<ComputeShaderVariant>& want, const std::vector<ComputeShaderVariant>& got)
{
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); i++)
    {
        const ComputeShaderVariant& a = want[i];
        const ComputeShaderVariant& b = got[i];
        EXPECT_EQ(a.targetRenderer, b.targetRenderer);
        EXPECT_EQ(a.targetLevel, b.targetLevel);
        EXPECT_EQ(a.resourcesResolved, b.resourcesResolved);
        ASSERT_EQ(a.kernels.size(), b.kernels.size());
        for (size_t k = 0; k < a.kernels.size(); k++)
        {
            const ComputeShaderKernel& x = a.kernels[k];
            const ComputeShaderKernel& y = b.kernels[k];
            EXPECT_EQ(x.name, y.name);
            EXPECT_EQ(x.code, y.code);
            for (int j = 0; j < 3; j++)
                EXPECT_EQ(x.threadGroupSize[j], y.threadGroupSize[j]);
            // Pairs of pointers, so the four lists go through one comparison without being copied.
            for (auto lists : { std::make_pair(&x.cbs, &y.cbs), std::make_pair(&x.textures, &y.textures),
                                std::make_pair(&x.inBuffers, &y.inBuffers), std::make_pair(&x.outBuffers, &y.outBuffers) })
            {
                ASSERT_EQ(lists.first->size(), lists.second->size());
                for (size_t r = 0; r < lists.first->size(); r++)
                    ExpectSameResource((*lists.first)[r], (*lists.second)[r]);
            }
            ASSERT_EQ(x.builtinSamplers.size(), y.builtinSamplers.size());
            for (size_t s = 0; s < x.builtinSamplers.size(); s++)
            {
                EXPECT_EQ(x.builtinSamplers[s].sampler, y.builtinSamplers[s].sampler);
                EXPECT_EQ(x.builtinSamplers[s].bindPoint, y.builtinSamplers[s].bindPoint);
            }
        }
        ASSERT_EQ(a.constantBuffers.size(), b.constantBuffers.size());
        for (size_t c = 0; c < a.constantBuffers.size(); c++)
        {
            EXPECT_EQ(a.constantBuffers[c].name, b.constantBuffers[c].name);
            EXPECT_EQ(a.constantBuffers[c].byteSize, b.constantBuffers[c].byteSize);
            ASSERT_EQ(a.constantBuffers[c].params.size(), b.constantBuffers[c].params.size());
            for (size_t p = 0; p < a.constantBuffers[c].params.size(); p++)
            {
                const ComputeShaderParam& x = a.constantBuffers[c].params[p];
                const ComputeShaderParam& y = b.constantBuffers[c].params[p];
                EXPECT_EQ(x.name, y.name);
                EXPECT_EQ(x.type, y.type);
                EXPECT_EQ(x.offset, y.offset);
                EXPECT_EQ(x.arraySize, y.arraySize);
                EXPECT_EQ(x.rowCount, y.rowCount);
                EXPECT_EQ(x.colCount, y.colCount);
            }
        }
    }
}

TEST_F(ComputeShaderTest, TheStoredFormReadsBackThroughEveryReader)
{
    const ComputeShaderStoredForm form = FullStoredForm();
    struct Reader { const char* name; bool trees, bigEndian; };
    // The first flag writes type trees, which is what leads to the safe reader; the second sets
    // the byte order. Together they cover all four combinations.
    for (const Reader& r : { Reader{ "streamed", false, false }, Reader{ "streamed, other byte order", false, true }, Reader{ "safe", true, false },
                             Reader{ "safe, other byte order", true, true } })
    {
        SCOPED_TRACE(r.name);
        SerializedFileWriter::Settings settings;
        settings.typeTrees = r.trees;
        settings.bigEndian = r.bigEndian;
        SerializedFileWriter writer(settings);
        AddComputeShaderObject(writer, 1, form);
        // A new object for each reader, so values left by an earlier read cannot hide a field that
        // this one skipped.
        ComputeShader* shader = Keep(MakeShaderObject<ComputeShader>());
        ReadFromImage(writer.Build(), *shader);
        EXPECT_STREQ("Stored", shader->GetName());
        ExpectSameVariants(form.variants, shader->GetVariants());
    }
    // The object's own write gives the writer's bytes.
    ComputeShader* shader = Keep(MakeShaderObject<ComputeShader>());
    shader->SetName("Stored");
    shader->GetVariants() = form.variants;
    SerializedFileWriter own, plain;
    // Both files use the same object id, 1, and the same default settings, so any difference in
    // the bytes comes from how the object itself is written.
    own.AddObject(*shader, 1);
    AddComputeShaderObject(plain, 1, form);
    EXPECT_EQ(plain.Build().bytes, own.Build().bytes);
}

// Gives the object's bare bytes without a file around them. The order is fixed: Init hands out the
// cache, InitWrite attaches it to the byte array, the transfer writes through it, and
// CompleteWriting ends the write before the array is returned.
dynamic_array<uint8_t> StreamedBytes(ComputeShader& shader)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite<false> writer;
    CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
    cache.InitWrite(cacher);
    shader.VirtualRedirectTransfer(writer);
    cache.CompleteWriting();
    return bytes;
}

// Writes the seeds of fuzz/ComputeShaderFuzzer (byte 0: bit 0 the other
// byte order, bit 1 the safe reader, bits 2-6 the device's renderer; then
// the byte count of the value sets and the object's bytes); run with
// --gtest_also_run_disabled_tests.
TEST_F(ComputeShaderTest, DISABLED_WriteFuzzSeeds)
{
    // The test fails at once when the variable is not set.
    const char* folder = getenv("KORVI_FUZZ_SEED_DIR");
    ASSERT_NE(nullptr, folder);
    ComputeShader* shader = Keep(MakeShaderObject<ComputeShader>());
    shader->SetName("Stored");
    shader->GetVariants() = FullStoredForm().variants;
    // A variant of a renderer whose constant buffers come from the file.
    shader->GetVariants().push_back(TwoKernelVariant(4));
    // All seeds share these bytes, which hold three variants for renderers 8, 11 and 4. The mode
    // byte decides which of them the fuzzer's device picks.
    const dynamic_array<uint8_t> bytes = StreamedBytes(*shader);
    struct Seed { const char* name; uint8_t mode; int32_t byteCount; };
    // 11 << 2 is 44 for renderer 11 with the streamed reader, and | 2 makes it 46 for the safe
    // one; renderer 4 gives 16 and 18. Bit 0 stays clear, so no seed uses the other byte order.
    // The last seed starts from a negative byte count.
    const Seed seeds[] = { { "gl-streamed", 11 << 2, 16 }, { "gl-safe", (11 << 2) | 2, 16 }, { "stored-cbs-streamed", 4 << 2, 64 },
                           { "stored-cbs-safe", (4 << 2) | 2, 4 }, { "stored-cbs-negative-count", 4 << 2, -1 } };
    for (const Seed& seed : seeds)
    {
        // The folder ComputeShaderFuzzer_seeds has to exist already, since fopen creates the file
        // but not its folders.
        const std::string path = std::string(folder) + "/ComputeShaderFuzzer_seeds/" + seed.name;
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        // Field by field and not as one struct, which would also write the name pointer and the
        // padding. The count follows right after the mode byte, in the byte order of the machine
        // that runs this.
        fwrite(&seed.mode, 1, 1, f);
        fwrite(&seed.byteCount, 4, 1, f);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}
}  // namespace compute_shader_tests

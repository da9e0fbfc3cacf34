// Compute on Mesa's ES 3.2 context through a device started at the ES 3.1
// level: the demo's compute shader loaded from the built shared assets
// writes a buffer that is read back (values from its constant buffer, groups
// direct and from an argument buffer); programs that fail to link; the
// resources a program reflects, and an update-only resolve dropping what
// the program no longer reads; loose uniforms and their size checks;
// counters copied into another buffer; the barrier a read-back waits on.
// At level 1 (the player's ES 2.0) the same asset loads and every dispatch
// is refused.
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/GfxDevice/opengles/ComputeBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/DataBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GLESObjectsTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Shaders/ComputeBuffer.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "Testing/EngineTestSupport.h"
#include "Tools/korvi-gamefolder/DemoCompute.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"

namespace
{
    // The demo's compute shader, read from freshly written shared assets.
    ComputeShader* LoadDemoComputeShader()
    {
        // The object is created empty and filled by the read. The result has not been through
        // AwakeFromLoad: the callers do that themselves to capture its log. They also own the
        // object and must destroy it.
        ComputeShader* shader = static_cast<ComputeShader*>(Object::Produce(ComputeShader::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        const std::string folder = ReadDemoSharedObjectsForTests("korvi-compute", {{kDemoComputeShaderLocalID, shader}});
        if (folder.empty())
        {
            DestroySingleObject(shader);
            return nullptr;
        }
        // The files can go once the object is read; the callers' AwakeFromLoad then has to work
        // from what is in memory.
        shadercache::RemoveTree(folder);
        return shader;
    }

    // GLSL ES wants the version line first, so bodies must not bring their own. The local size of
    // 1 makes one invocation per group, so a dispatch of 4 groups runs main four times with
    // gl_GlobalInvocationID.x from 0 to 3.
    std::string ComputeSource(const std::string& body)
    {
        return "#version 310 es\nlayout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;\n" + body;
    }

    // The wrapper has no use for this query: the tests load it themselves.
    void ReadUniformFloats(GLuint program, GLint location, float* out)
    {
        // GL writes as many floats as the uniform has components, so out needs room for 4 with a
        // vec4. If the function is not found, out stays as the caller set it.
        typedef void (GL_APIENTRY *GetUniformFloats)(GLuint, GLint, GLfloat*);
        const GetUniformFloats get = reinterpret_cast<GetUniformFloats>(gles::GetProcAddress_core("glGetUniformfv"));
        if (get != nullptr)
            get(program, location, out);
    }

    // Returns null when no parameter has the name. The pointer leads into the caller's vector and
    // holds until that vector changes.
    const ComputeShaderParam* FindParam(const std::vector<ComputeShaderParam>& params, const char* name)
    {
        for (const ComputeShaderParam& p : params)
            if (strcmp(p.name.GetName(), name) == 0)
                return &p;
        return nullptr;
    }

    // Runs its tests on a device restarted at the ES 3.1 level. The test programs, kernels and
    // buffers are made and destroyed by the tests; the loaded shader is the one object the fixture
    // cleans up.
    class ComputeGLESTest : public GLESDeviceTest
    {
    protected:
        void SetUp() override
        {
            // Skips before the base SetUp has run, so m_Device may still be null when TearDown
            // comes.
            if (IsES20OverrideMode())
                GTEST_SKIP() << "compute needs ES 3.1";
            ASSERT_TRUE(StartEngineClassesOnce());
            GLESDeviceTest::SetUp();
            ASSERT_TRUE(RestartDeviceAtLevel(m_Device, kGfxLevelES31));
            ASSERT_TRUE(GetGraphicsCaps().supportsComputeShaders);
        }
        void TearDown() override
        {
            // Destroyed before the base class tears down, while the device the shader was loaded
            // on still exists.
            if (m_Shader != nullptr)
                DestroySingleObject(m_Shader);
            // GoogleTest calls TearDown after a skipped or failed SetUp too, hence the test for a
            // device.
            if (m_Device != nullptr)
                GLESDeviceTest::TearDown();
        }
        // The size in bytes is count times stride, so (4, 4, 0) makes 16 bytes. The caller
        // destroys the buffer by its id.
        ComputeBufferID MakeBuffer(unsigned count, unsigned stride, unsigned flags)
        {
            const ComputeBufferID id = m_Device->CreateComputeBufferID();
            m_Device->CreateComputeBuffer(id, count, stride, flags);
            return id;
        }
        // The program of code, resolved fully into kernel and params.
        ComputeProgramHandle MakeProgram(const std::string& code, ComputeShaderKernel& kernel, std::vector<ComputeShaderCB>& cbs,
            std::vector<ComputeShaderParam>& params, bool updateOnly = false)
        {
            // The handle is not checked here. A resolve of an invalid one returns without touching
            // the lists, so tests assert IsValid on the result before they look at them.
            ComputeProgramHandle handle = m_Device->CreateComputeProgram(reinterpret_cast<const uint8_t*>(code.data()), unsigned(code.size()));
            m_Device->ResolveComputeProgramResources(handle, kernel, cbs, params, updateOnly);
            return handle;
        }

        // Kept in the fixture so that a failed ASSERT, which leaves the test body early, still
        // gets the shader destroyed in TearDown.
        ComputeShader* m_Shader = nullptr;
    };
}

// Follows the whole path: load, awake, set values by name, dispatch, read back. The first half
// dispatches with direct group counts, the second takes them from a buffer.
TEST_F(ComputeGLESTest, TheDemoKernelFromTheBuiltFileWritesItsBufferWithItsConstantBufferValues)
{
    m_Shader = LoadDemoComputeShader();
    ASSERT_NE(nullptr, m_Shader);
    EXPECT_STREQ(kDemoComputeShaderName, m_Shader->GetName());
    ASSERT_EQ(2u, m_Shader->GetVariants().size());
    {
        // The scope limits the capture to AwakeFromLoad, so an error while building the program
        // shows up here and not as a wrong value later.
        LogCapture log;
        m_Shader->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_TRUE(log.Text().empty()) << log.Text();
    }
    const int kernel = m_Shader->FindKernel(Prismel::FastPropertyName(kDemoComputeKernelName));
    ASSERT_EQ(0, kernel);
    unsigned int sizes[3] = {};
    ASSERT_TRUE(m_Shader->GetKernelThreadGroupSizes(0, sizes));
    EXPECT_EQ(unsigned(kDemoComputeThreadsPerGroup), sizes[0]);
    EXPECT_EQ(1u, sizes[1]);
    EXPECT_EQ(1u, sizes[2]);
    // The device rebuilt the constant buffer list from the program.
    const std::vector<ComputeShaderCB>& cbs = m_Shader->GetConstantBuffers(static_cast<GfxDeviceRenderer>(ComputeShader::kCurrentDeviceRenderer), 0);
    ASSERT_EQ(1u, cbs.size());
    EXPECT_STREQ("DemoFillParams", cbs[0].name.GetName());
    EXPECT_EQ(2u, cbs[0].params.size());

    // 12 elements of 4 bytes are the 48 bytes read back below. Three groups cover them, so a group
    // writes 4 values.
    ComputeBuffer values(12, 4, 0);
    const uint32_t scale = 3, offset = 5;
    m_Shader->SetValueParam(Prismel::FastPropertyName("_Scale"), 4, &scale);
    m_Shader->SetValueParam(Prismel::FastPropertyName("_Offset"), 4, &offset);
    ASSERT_TRUE(m_Shader->SetBufferParam(0, Prismel::FastPropertyName("_Values"), values.GetBufferID()));
    // Two groups write 8 of the 12 values, which is why the loop below stops at 8.
    ASSERT_TRUE(m_Shader->DispatchComputeShader(0, 2, 1, 1));
    EXPECT_EQ(0u, m_Shader->GetCBDirtyMask()) << "the kernel consumed its buffer";
    // Prefilled with a marker, so a read-back that copied nothing cannot pass for results.
    std::vector<uint32_t> back(12, 0xDEADBEEF);
    values.GetData(back.data(), 48);
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(DemoFillValue(i, scale, offset), back[i]) << i;

    // Groups from an argument buffer, at an offset: 3 groups cover all 12.
    const uint32_t args[4] = { 99, 3, 1, 1 };
    ComputeBuffer arguments(4, 4, 0);
    arguments.SetData(args, sizeof(args));
    const uint32_t scale2 = 2;
    // A new scale makes the expected values differ from the first dispatch, so leftovers would be
    // noticed. _Offset is not set again and must keep its 5.
    m_Shader->SetValueParam(Prismel::FastPropertyName("_Scale"), 4, &scale2);
    ASSERT_TRUE(m_Shader->DispatchComputeShader(0, arguments.GetBufferID(), 4));
    values.GetData(back.data(), 48);
    for (uint32_t i = 0; i < 12; i++)
        EXPECT_EQ(DemoFillValue(i, scale2, offset), back[i]) << i;
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Covers both refusals of the indirect dispatch, and then a valid one to show that the setup
// itself works.
TEST_F(ComputeGLESTest, AnIndirectDispatchOutsideOrMisalignedInItsArgumentBufferIsSkipped)
{
    ComputeShaderKernel kernel;
    std::vector<ComputeShaderCB> cbs;
    std::vector<ComputeShaderParam> params;
    // With one invocation per group, the atomic add makes n[0] the number of groups that ran.
    ComputeProgramHandle program = MakeProgram(ComputeSource("layout(std430, binding = 0) buffer _Out { uint n[]; };\n"
        "void main() { atomicAdd(n[0], 1u); }\n"), kernel, cbs, params);
    ASSERT_TRUE(program.IsValid());
    const ComputeBufferID out = MakeBuffer(1, 4, 0), args = MakeBuffer(4, 4, 0);
    const uint32_t zero = 0, groups[4] = { 2, 1, 1, 0 };
    // The counter starts from a known zero, since the shader adds to whatever the buffer holds.
    m_Device->SetComputeBufferData(out, &zero, 4);
    m_Device->SetComputeBufferData(args, groups, sizeof(groups));
    ComputeBufferCounter none;
    m_Device->SetComputeBuffer(out, 0, none, false, true);
    // Counts the GL calls themselves, so a refused dispatch is shown to stop before GL and not
    // merely to have no visible effect.
    GLES_COUNTING_SHIM(indirect, Api(), glDispatchComputeIndirect);
    m_Device->DispatchComputeProgram(program, args, 2);    // misaligned
    m_Device->DispatchComputeProgram(program, args, 8);    // 8 + 12 > 16
    EXPECT_EQ(0, indirect.Calls());
    // Counts 2, 1, 1 at offset 0 run two groups, so the value read back is 2. A larger number
    // would mean that a refused call had run after all.
    m_Device->DispatchComputeProgram(program, args, 0);
    EXPECT_EQ(1, indirect.Calls());
    uint32_t count = 0;
    m_Device->GetComputeBufferData(out, &count, 4);
    EXPECT_EQ(2u, count);
    m_Device->DestroyComputeProgram(program);
    EXPECT_FALSE(program.IsValid());
    m_Device->DestroyComputeBuffer(out);
    m_Device->DestroyComputeBuffer(args);
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The failure must come at the link step: the message looked for is logged after the shader has
// passed its compile check, so finding it also shows that the source compiled.
TEST_F(ComputeGLESTest, AProgramThatDoesNotLinkGivesNoHandleAndTheLinkError)
{
    // More shared memory than any ES 3.1 driver must give is a link error.
    const std::string code = ComputeSource("shared float big[65536];\nlayout(std430, binding = 0) buffer _Out { float v[]; };\n"
        "void main() { big[gl_LocalInvocationIndex] = 1.0; barrier(); v[0] = big[65535]; }\n");
    LogCapture log;
    ComputeProgramHandle handle = m_Device->CreateComputeProgram(reinterpret_cast<const uint8_t*>(code.data()), unsigned(code.size()));
    EXPECT_FALSE(handle.IsValid());
    EXPECT_NE(std::string::npos, log.Text().find("ERROR: Unable to link compute shader!")) << log.Text();
}

// The same source is resolved twice: into empty lists, and with updateOnly into lists filled by
// hand with other bind points. The first result gives the units expected of the second.
TEST_F(ComputeGLESTest, AFullResolveListsTheProgramsResourcesAndAnUpdateOnlyOneDropsWhatItNoLongerReads)
{
    // main uses each resource it declares, because a linker may drop unused ones and reflection
    // would then not list them.
    const std::string code = ComputeSource(
        "layout(std140, binding = 1) uniform Params { vec4 _Color; float _Gain; };\n"
        "uniform highp sampler2D _Tex;\n"
        "layout(std430, binding = 3) buffer _Data { vec4 d[]; };\n"
        "layout(rgba8, binding = 2) writeonly uniform highp image2D _Target;\n"
        "uniform vec4 _Loose;\n"
        "void main() { vec4 c = textureLod(_Tex, vec2(0.5), 0.0) * _Color * _Gain + _Loose; d[0] = c; imageStore(_Target, ivec2(0), c); }\n");
    ComputeShaderKernel kernel;
    std::vector<ComputeShaderCB> cbs;
    std::vector<ComputeShaderParam> params;
    ComputeProgramHandle program = MakeProgram(code, kernel, cbs, params);
    ASSERT_TRUE(program.IsValid());
    ASSERT_EQ(1u, cbs.size());
    EXPECT_STREQ("Params", cbs[0].name.GetName());
    // In std140 the vec4 takes bytes 0 to 15 and the float 16 to 19, and the block's 20 bytes are
    // rounded up to a multiple of 16, which is 32.
    EXPECT_EQ(32, cbs[0].byteSize);
    ASSERT_NE(nullptr, FindParam(cbs[0].params, "_Gain"));
    EXPECT_EQ(16, FindParam(cbs[0].params, "_Gain")->offset);
    ASSERT_EQ(1u, kernel.cbs.size());
    // The source says binding = 1 for the block, but the expected value is 0: the number in the
    // shader text is not what counts for constant buffers. The storage block and the image below
    // do keep their 3 and 2.
    EXPECT_EQ(0, kernel.cbs[0].bindPoint) << "the device gives block i the binding i";
    ASSERT_EQ(1u, kernel.textures.size());
    EXPECT_STREQ("_Tex", kernel.textures[0].name.GetName());
    ASSERT_EQ(1u, kernel.builtinSamplers.size());
    // The sampler entry is tied to its texture by the unit alone, so the two must be equal.
    EXPECT_EQ(kernel.textures[0].bindPoint, kernel.builtinSamplers[0].bindPoint);
    // Storage blocks and images are both written resources.
    EXPECT_TRUE(kernel.inBuffers.empty());
    // Storage blocks are appended before images, so _Data comes first although its binding is the
    // higher one.
    ASSERT_EQ(2u, kernel.outBuffers.size());
    EXPECT_STREQ("_Data", kernel.outBuffers[0].name.GetName());
    EXPECT_EQ(3, kernel.outBuffers[0].bindPoint);
    EXPECT_STREQ("_Target", kernel.outBuffers[1].name.GetName());
    EXPECT_EQ(2, kernel.outBuffers[1].bindPoint);
    // A uniform outside a block lands in params. A vec4 reflects as 1 row of 4 columns, the shape
    // SetComputeUniform treats as a vector.
    ASSERT_NE(nullptr, FindParam(params, "_Loose"));
    EXPECT_EQ(1, FindParam(params, "_Loose")->rowCount);
    EXPECT_EQ(4, FindParam(params, "_Loose")->colCount);
    m_Device->DestroyComputeProgram(program);

    // Stored lists with a texture the program does not read: the update
    // drops it and its sampler, and moves the other to the program's unit.
    ComputeShaderKernel stored;
    ComputeShaderResource tex, gone;
    tex.name = Prismel::FastPropertyName("_Tex");
    tex.bindPoint = 7;
    gone.name = Prismel::FastPropertyName("_Gone");
    gone.bindPoint = 6;
    // The texture to be dropped stands first, so _Tex moves from index 1 to 0 when it goes.
    stored.textures = { gone, tex };
    // The sampler numbers 1 and 2 differ so that the check below can tell which of the two entries
    // survived.
    ComputeShaderBuiltinSampler s6, s7;
    s6.sampler = 1;
    s6.bindPoint = 6;
    s7.sampler = 2;
    s7.bindPoint = 7;
    stored.builtinSamplers = { s6, s7 };
    ComputeShaderResource data;
    data.name = Prismel::FastPropertyName("_Data");
    data.bindPoint = 9;
    // _Data is stored as a read buffer at 9, although a full resolve would list it as written.
    stored.inBuffers = { data };
    std::vector<ComputeShaderCB> storedCBs;
    std::vector<ComputeShaderParam> storedParams;
    // The handle was reset by the destroy above, so the variable can take the second program. The
    // last argument asks for the update.
    program = MakeProgram(code, stored, storedCBs, storedParams, true);
    ASSERT_EQ(1u, stored.textures.size());
    EXPECT_STREQ("_Tex", stored.textures[0].name.GetName());
    EXPECT_EQ(kernel.textures[0].bindPoint, stored.textures[0].bindPoint);
    ASSERT_EQ(1u, stored.builtinSamplers.size());
    // Sampler 2 was paired with _Tex through unit 7, so it must be the one left, now on the new
    // unit.
    EXPECT_EQ(2, stored.builtinSamplers[0].sampler);
    EXPECT_EQ(kernel.textures[0].bindPoint, stored.builtinSamplers[0].bindPoint);
    ASSERT_EQ(1u, stored.inBuffers.size()) << "a stored read buffer stays where it was listed";
    // The bind point moves from 9 to the program's 3 while the entry stays in its list.
    EXPECT_EQ(3, stored.inBuffers[0].bindPoint);
    // The program also has the image _Target, which the stored lists do not name, so it must not
    // turn up here.
    EXPECT_TRUE(stored.outBuffers.empty()) << "an update adds nothing";
    m_Device->DestroyComputeProgram(program);
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Sets a vec4 with too many and then too few bytes, and an int with exactly enough. The values are
// read back from GL, so the checks do not rest on the messages alone.
TEST_F(ComputeGLESTest, ALooseUniformTakesItsSizeWithExcessDiscardedAndRefusesTooFewBytes)
{
    ComputeShaderKernel kernel;
    std::vector<ComputeShaderCB> cbs;
    std::vector<ComputeShaderParam> params;
    ComputeProgramHandle program = MakeProgram(ComputeSource("uniform vec4 _Tint;\nuniform int _Count;\n"
        "layout(std430, binding = 0) buffer _Out { vec4 v[]; };\nvoid main() { v[0] = _Tint * float(_Count); }\n"), kernel, cbs, params);
    ASSERT_TRUE(program.IsValid());
    // SetComputeUniform takes a non-const parameter while FindParam returns a const one. The
    // vector itself is not const, so casting the const away is allowed.
    ComputeShaderParam* tint = const_cast<ComputeShaderParam*>(FindParam(params, "_Tint"));
    ComputeShaderParam* count = const_cast<ComputeShaderParam*>(FindParam(params, "_Count"));
    ASSERT_NE(nullptr, tint);
    ASSERT_NE(nullptr, count);
    // The handle's holder type is private to the device's source, so the GL name is taken from the
    // program the resolve has just made current.
    const GLuint name = Api().GetBoundProgram();
    const float five[5] = { 1, 2, 3, 4, 5 };
    {
        LogCapture log;
        // 20 bytes are 5 elements against the 4 of a vec4: a warning is logged, and 1, 2, 3, 4 are
        // still set.
        m_Device->SetComputeUniform(program, *tint, 20, five);
        EXPECT_NE(std::string::npos, log.Text().find("ComputeShader: Trying to set uniform with 5 elements whereas only 4 were expected. "
                                                     "The excess data is being discarded.")) << log.Text();
    }
    float read[4] = {};
    ReadUniformFloats(name, tint->offset, read);
    EXPECT_EQ(0, memcmp(read, five, sizeof(read)));
    // Nines differ from the values set before, so a partial write would show in the read-back.
    const float three[3] = { 9, 9, 9 };
    {
        LogCapture log;
        // 12 bytes are 3 elements, one too few, so this is an error and the uniform must keep 1,
        // 2, 3, 4.
        m_Device->SetComputeUniform(program, *tint, 12, three);
        EXPECT_NE(std::string::npos, log.Text().find("ComputeShader: Trying to set uniform with 3 elements whereas 4 were expected. "
                                                     "Could not set uniform.")) << log.Text();
    }
    ReadUniformFloats(name, tint->offset, read);
    EXPECT_EQ(0, memcmp(read, five, sizeof(read))) << "nothing was set";
    // A single int is one element.
    const int32_t seven = 7;
    {
        LogCapture log;
        // The 4 bytes match the one element expected, so neither message may appear.
        m_Device->SetComputeUniform(program, *count, 4, &seven);
        EXPECT_TRUE(log.Text().empty()) << log.Text();
    }
    GLint back = 0;
    Api().glGetUniformiv(name, count->offset, &back);
    EXPECT_EQ(7, back);
    m_Device->DestroyComputeProgram(program);
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Tries a copy past the end, one from a buffer without a counter and one that fits. The
// destination is read once at the end, so it shows the effect of the three together.
TEST_F(ComputeGLESTest, ACounterIsCopiedIntoAnotherBufferOnlyInsideIt)
{
    const ComputeBufferID source = MakeBuffer(4, 4, 2), destination = MakeBuffer(4, 4, 0), plain = MakeBuffer(4, 4, 0);
    // Four different marks make a stray write visible at whichever element it lands.
    const uint32_t marks[4] = { 11, 12, 13, 14 };
    m_Device->SetComputeBufferData(destination, marks, sizeof(marks));
    ComputeBufferCounter counter;
    counter.bindIndex = 0;
    counter.offset = 8;
    m_Device->SetComputeBuffer(source, 0, counter, false, false);
    m_Device->SetComputeBufferCounterValue(source, 42);
    // 14 + 4 = 18 bytes would pass the end of the 16-byte destination, so nothing may be copied.
    m_Device->CopyComputeBufferCount(source, destination, 14);   // past the end
    m_Device->CopyComputeBufferCount(plain, destination, 0);     // no counter
    // Byte offset 4 is element 1, so 42 replaces the 12 there and the other three marks stay.
    m_Device->CopyComputeBufferCount(source, destination, 4);
    uint32_t back[4] = {};
    m_Device->GetComputeBufferData(destination, back, sizeof(back));
    EXPECT_EQ(11u, back[0]);
    EXPECT_EQ(42u, back[1]);
    EXPECT_EQ(13u, back[2]);
    EXPECT_EQ(14u, back[3]);
    for (ComputeBufferID id : { source, destination, plain })
        m_Device->DestroyComputeBuffer(id);
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Checks that a read-back after a dispatch issues the barrier it needs, and that a second read
// with no new write in between does not pay for another.
TEST_F(ComputeGLESTest, AReadBackOfAKernelsBufferWaitsOnOneBufferUpdateBarrierAndASecondOnNone)
{
    ComputeShaderKernel kernel;
    std::vector<ComputeShaderCB> cbs;
    std::vector<ComputeShaderParam> params;
    ComputeProgramHandle program = MakeProgram(ComputeSource("layout(std430, binding = 0) buffer _Out { uint v[]; };\n"
        "void main() { v[gl_GlobalInvocationID.x] = 5u; }\n"), kernel, cbs, params);
    ASSERT_TRUE(program.IsValid());
    const ComputeBufferID out = MakeBuffer(4, 4, 0);
    ComputeBufferCounter none;
    // A binding without the sign bit marks the target as a buffer, so the empty textures[0] is not
    // looked at.
    const unsigned int binding = 0;
    ComputeBufferID targets[1] = { out };
    TextureID textures[1];
    TextureDimension dims[1] = { kTexDim2D };
    ComputeBufferCounter counters[1] = { none };
    // The texture, sampler and buffer counts are 0, which is why their arrays can be null. The one
    // target is bound as written, and that is what the read-back later waits on.
    m_Device->UpdateComputeResources(0, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, 1, targets, textures, dims,
        &binding, counters);
    m_Device->DispatchComputeProgram(program, 4, 1, 1);
    // Made after the dispatch, so barriers issued by the dispatch itself are not in the counts.
    BarrierRecorderGLES barriers(Api());
    uint32_t back[4] = {};
    m_Device->GetComputeBufferData(out, back, sizeof(back));
    EXPECT_EQ(1, barriers.Count(GL_BUFFER_UPDATE_BARRIER_BIT));
    // Four groups of one invocation fill v[0] to v[3]; the last element shows that the read came
    // after the writes.
    EXPECT_EQ(5u, back[3]);
    m_Device->GetComputeBufferData(out, back, sizeof(back));
    EXPECT_EQ(1, barriers.Count(GL_BUFFER_UPDATE_BARRIER_BIT)) << "the write was waited for already";
    // Counts calls of whatever kind, so neither read may have issued some other barrier besides
    // the one expected.
    EXPECT_EQ(1u, barriers.Calls());
    m_Device->DestroyComputeProgram(program);
    m_Device->DestroyComputeBuffer(out);
}

// Built on GLESDeviceTest, because the compute fixture insists on ES 3.1. There is no m_Shader
// here, so the test destroys its shader itself.
TEST_F(GLESDeviceTest, AtTheES2LevelTheDemoComputeShaderLoadsAndEveryDispatchIsRefused)
{
    ASSERT_TRUE(StartEngineClassesOnce());
    ASSERT_TRUE(RestartDeviceAtLevel(m_Device, kGfxLevelES2));
    ASSERT_FALSE(GetGraphicsCaps().supportsComputeShaders);
    ComputeShader* shader = LoadDemoComputeShader();
    ASSERT_NE(nullptr, shader);
    {
        LogCapture log;
        // Loading must stay silent without compute support: the complaint belongs to the dispatch,
        // not to the load.
        shader->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_TRUE(log.Text().empty()) << log.Text();
    }
    // The variant of the ES 2.0 renderer at level 1 lists the kernel.
    EXPECT_EQ(0, shader->FindKernel(Prismel::FastPropertyName(kDemoComputeKernelName)));
    ComputeBuffer values(4, 4, 0);
    EXPECT_EQ(nullptr, m_Device->FindComputeBuffer(values.GetBufferID())) << "no compute buffers at this level";
    // Called twice to show that the message comes with each refused dispatch and not just the
    // first time.
    for (int call = 1; call <= 2; call++)
    {
        LogCapture log;
        EXPECT_FALSE(shader->DispatchComputeShader(0, 1, 1, 1));
        const std::string text = log.Text();
        EXPECT_EQ(0u, text.find("Platform does not support compute shaders")) << text;
        // The first and the last place of the text are the same, so it is logged once per call.
        // The check above puts it at the very start of the log.
        EXPECT_EQ(text.find("Platform does not support compute shaders"), text.rfind("Platform does not support compute shaders"));
    }
    DestroySingleObject(shader);
}

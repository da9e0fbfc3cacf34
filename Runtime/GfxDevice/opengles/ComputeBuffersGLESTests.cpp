// The ES 3.1 paths of programs and draws on Mesa: storage blocks, atomic
// counters and images reflected into a program's parameters; compute
// buffers bound from parameter buffers and as random-write targets of a
// draw, with the fragment shader's writes to buffers, counters and an image
// read back; indirect draws from a compute buffer; and the barrier
// bookkeeping, counted through a shim of glMemoryBarrier. Skipped on the
// ES 2.0 context.
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/GfxDevice/GfxRenderStates.h"
#include "Runtime/GfxDevice/opengles/ComputeBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/DataBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GLESResourceTestSupport.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"

namespace
{
    // The vertex stage takes its corners from a storage block; the fragment
    // stage counts its fragments in a storage block, in that block's counter
    // and in a counter of its own, and writes an image.
    const char kStorageProgramGLES[] =
        "#version 310 es\n"
        "#ifdef VERTEX\n"
        "layout(std430, binding = 2) readonly buffer _Corners { vec4 corners[]; };\n"
        "void main() { gl_Position = corners[gl_VertexID]; }\n"
        "#endif\n"
        "#ifdef FRAGMENT\n"
        "precision highp float;\n"
        "layout(std430, binding = 0) buffer _Hits { uint hits[]; };\n"
        "layout(binding = 1, offset = 4) uniform atomic_uint _Hits_counter;\n"
        "layout(binding = 1, offset = 8) uniform atomic_uint _Lonely_counter;\n"
        "layout(binding = 3, rgba8) writeonly uniform highp image2D _Marks;\n"
        "out vec4 color;\n"
        "void main() {\n"
        "  atomicCounterIncrement(_Hits_counter);\n"
        "  atomicCounterIncrement(_Lonely_counter);\n"
        "  atomicAdd(hits[0], 1u);\n"
        "  imageStore(_Marks, ivec2(gl_FragCoord.xy), vec4(0.0, 1.0, 0.0, 1.0));\n"
        "  color = vec4(1.0, 0.0, 0.0, 1.0);\n"
        "}\n"
        "#endif\n";

    // Null geometry: a triangle over the whole viewport from the vertex index.
    const char kNullGeometryProgramGLES[] =
        "#version 310 es\n"
        "#ifdef VERTEX\n"
        "void main() { vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0); gl_Position = vec4(p, 0.0, 1.0); }\n"
        "#endif\n"
        "#ifdef FRAGMENT\nprecision mediump float;\nout vec4 color;\nvoid main() { color = vec4(0.0, 0.0, 1.0, 1.0); }\n#endif\n";

    // Compares names as text and returns a pointer into the list owned by params, so the result
    // lives no longer than the program that holds the parameters. A name that isn't there gives
    // null.
    const GpuProgramParameters::BufferParameter* FindBufferParamGLES(const GpuProgramParameters& params, const char* name)
    {
        for (const GpuProgramParameters::BufferParameter& b : params.GetBufferParams())
            if (strcmp(b.name.GetName(), name) == 0)
                return &b;
        return nullptr;
    }

    // Maps four bytes at a byte offset and copies them out before the unmap, after which the
    // mapped pointer must not be used. A failed map returns 0xDEADBEEF, so it shows up as a wrong
    // value and not as a plausible zero.
    uint32_t ReadBufferWordGLES(DataBufferGLES* buffer, int offset)
    {
        uint32_t value = 0xDEADBEEF;
        if (const void* mapped = buffer->Map(offset, 4, GL_MAP_READ_BIT))
        {
            memcpy(&value, mapped, 4);
            buffer->Unmap();
        }
        return value;
    }
}

class ES31DrawGLESTest : public GLESDeviceTest
{
protected:
    // Side of the square viewport. A draw that covers it once makes 16 * 16 = 256 fragments, which
    // is the number the hit and counter checks expect.
    enum { kSize = 16 };

    // The skip returns before the base SetUp has run, and gtest still calls TearDown after a skip;
    // that is why TearDown looks at m_Device first. A failed ASSERT here keeps the test body from
    // running.
    void SetUp() override
    {
        if (IsES20OverrideMode())
            GTEST_SKIP() << "storage blocks, counters and images need ES 3.1";
        GLESDeviceTest::SetUp();
        ASSERT_TRUE(RestartDeviceAtLevel(m_Device, kGfxLevelES31));
        ASSERT_TRUE(GetGraphicsCaps().supportsComputeShaders);
        // The frame, viewport and clear follow the restart because they are state of the restarted
        // device. The clear leaves opaque black, which the indirect test relies on to show that
        // refused draws left no pixel behind.
        BeginUnculledFrameGLES(*m_Device);
        m_Device->SetViewport(RectInt(0, 0, kSize, kSize));
        m_Device->Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
    }
    void TearDown() override
    {
        if (m_Device != nullptr)
            GLESDeviceTest::TearDown();
    }

    // Sets the program on the device with the values of sheet, which may be null for a program
    // without properties. m_Buffer is passed along on each call. Random-write targets have to be
    // set separately, before the draw.
    void UseProgram(TestProgramGLES& p, const ShaderPropertySheet* sheet) { UseVertexProgram(*m_Device, p, sheet, m_Buffer); }

    // Pixels of the kSize x kSize corner of the back buffer that differ from rgba.
    int CountOtherPixels(const uint8_t rgba[4])
    {
        // A row is 16 * 4 = 64 bytes, a multiple of every pack alignment GL accepts, so the rows
        // arrive without padding and the vector's 1024 bytes are enough.
        std::vector<uint8_t> pixels(kSize * kSize * 4);
        Api().BindFramebuffer(gl::kReadFramebuffer, 0);
        Api().glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        int wrong = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            wrong += memcmp(&pixels[i], rgba, 4) != 0 ? 1 : 0;
        return wrong;
    }

    // Creates a buffer of count * stride bytes and uploads that many from data, which must be at
    // least that long; with null data nothing is uploaded. Flag 2 gives the buffer a counter. The
    // caller destroys the returned ID.
    ComputeBufferID MakeBuffer(unsigned count, unsigned stride, unsigned flags, const void* data = nullptr)
    {
        const ComputeBufferID id = m_Device->CreateComputeBufferID();
        m_Device->CreateComputeBuffer(id, count, stride, flags);
        if (data != nullptr)
            m_Device->SetComputeBufferData(id, data, count * stride);
        return id;
    }

    // The six corners, as vec4s, of two triangles over the whole target.
    ComputeBufferID MakeScreenCornersBuffer()
    {
        // The two triangles share the diagonal from (-1, -1) to (1, 1) and don't overlap, so each
        // pixel is shaded once. An overlap would raise the hit and counter totals above 256 while
        // the colours still looked right.
        const float corners[6][4] =
        {
            { -1, -1, 0, 1 }, { 1, -1, 0, 1 }, { 1, 1, 0, 1 }, { -1, -1, 0, 1 }, { 1, 1, 0, 1 }, { -1, 1, 0, 1 },
        };
        return MakeBuffer(6, 16, 0, corners);
    }

    dynamic_array<uint8_t> m_Buffer{ kMemTempAlloc };
};

// Checks how the reflected names are put together: a counter called X_counter joins the storage
// block X, and one without such a block becomes a buffer parameter of its own under the name X.
TEST_F(ES31DrawGLESTest, StorageBlocksCountersAndImagesAreReflected)
{
    TestProgramGLES p(kStorageProgramGLES, 4);
    ASSERT_TRUE(p.program->IsSupported());
    const GpuProgramParameters& params = p.Params();
    // Two counters but one entry: _Hits_counter and _Lonely_counter share binding 1 and differ
    // only in offset, and the list holds one entry per binding.
    ASSERT_EQ(params.GetAtomicCounterBuffers().size(), 1u);
    EXPECT_EQ(params.GetAtomicCounterBuffers()[0].binding, 1);

    // In binding order, then the counter without a block.
    ASSERT_EQ(params.GetBufferParams().size(), 3u);
    EXPECT_STREQ(params.GetBufferParams()[0].name.GetName(), "_Hits");
    EXPECT_STREQ(params.GetBufferParams()[1].name.GetName(), "_Corners");
    EXPECT_STREQ(params.GetBufferParams()[2].name.GetName(), "_Lonely");
    const GpuProgramParameters::BufferParameter* hits = FindBufferParamGLES(params, "_Hits");
    // For a buffer parameter gpuIndex is the storage block's binding, while extra0 and extra1 hold
    // the binding and byte offset of its counter. In each of them -1 means there is none, so
    // _Corners has 2, -1, -1 and _Lonely has -1, 1, 8.
    EXPECT_EQ(hits->gpuIndex, 0);
    EXPECT_EQ(hits->extra0, 1) << "the counter's binding";
    EXPECT_EQ(hits->extra1, 4) << "the counter's offset";
    const GpuProgramParameters::BufferParameter* corners = FindBufferParamGLES(params, "_Corners");
    EXPECT_EQ(corners->gpuIndex, 2);
    EXPECT_EQ(corners->extra0, -1);
    EXPECT_EQ(corners->extra1, -1);
    const GpuProgramParameters::BufferParameter* lonely = FindBufferParamGLES(params, "_Lonely");
    EXPECT_EQ(lonely->gpuIndex, -1);
    EXPECT_EQ(lonely->extra0, 1);
    EXPECT_EQ(lonely->extra1, 8);

    ASSERT_EQ(params.GetImageParams().size(), 1u);
    EXPECT_STREQ(params.GetImageParams()[0].name.GetName(), "_Marks");
    EXPECT_EQ(params.GetImageParams()[0].gpuIndex, 3);
    // Counters and images are no value or texture parameters.
    EXPECT_EQ(params.GetValueParams().size(), 0u);
    EXPECT_EQ(params.GetTextureParams().size(), 0u);
    // Every name the program reads is collected.
    for (const char* name : { "_Hits", "_Corners", "_Lonely", "_Marks" })
        EXPECT_TRUE(std::binary_search(p.names.names().begin(), p.names.names().end(), Prismel::FastPropertyName(name).index)) << name;
}

// The tracked bindings run from 0 to maxShaderStorageBufferBindings - 1. The test uses the first
// one past that range, both in a shader and in a direct bind, and needs a driver that allows it so
// that the program still links.
TEST_F(ES31DrawGLESTest, AStorageBlockOnABindingTheDeviceDoesNotTrackIsLeftOut)
{
    // The driver allows more bindings than the device keeps state for.
    const int bindings = GetGraphicsCaps().gles.maxShaderStorageBufferBindings;
    GLint driverBindings = 0;
    Api().glGetIntegerv(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, &driverBindings);
    if (driverBindings <= bindings)
        GTEST_SKIP() << "the device tracks every binding of this driver";
    // _Far sits on the first untracked binding and _Near on binding 1. Having both in one program
    // shows that leaving out a block neither makes the program unsupported nor drops its
    // neighbour.
    const std::string code = std::string("#version 310 es\n")
        + "#ifdef VERTEX\nlayout(std430, binding = " + std::to_string(bindings) + ") readonly buffer _Far { vec4 far[]; };\n"
        + "layout(std430, binding = 1) readonly buffer _Near { vec4 near[]; };\n"
        + "void main() { gl_Position = far[gl_VertexID] + near[gl_VertexID]; }\n#endif\n"
        + "#ifdef FRAGMENT\nprecision mediump float;\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n#endif\n";
    TestProgramGLES p(code, 4);
    ASSERT_TRUE(p.program->IsSupported());
    ASSERT_EQ(p.Params().GetBufferParams().size(), 1u);
    EXPECT_STREQ(p.Params().GetBufferParams()[0].name.GetName(), "_Near");
    EXPECT_EQ(p.Params().GetBufferParams()[0].gpuIndex, 1);
    // Nor does the device bind a buffer there when asked directly.
    const ComputeBufferID id = MakeBuffer(4, 16, 0);
    // The shim goes in after the buffer was made, so it counts just the binds of the two calls
    // below: none for the index equal to the limit, one for the last index within it.
    GLES_COUNTING_SHIM(bindBase, Api(), glBindBufferBase);
    m_Device->SetComputeBuffer(id, bindings, ComputeBufferCounter(), false, false);
    EXPECT_EQ(bindBase.Calls(), 0);
    m_Device->SetComputeBuffer(id, bindings - 1, ComputeBufferCounter(), false, false);
    EXPECT_EQ(bindBase.Calls(), 1);
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    m_Device->DestroyComputeBuffer(id);
}

// Runs one draw through each kind of shader write and reads every result back: the colour, the
// storage block, both counters and the image. Each is expected to show one write per fragment of
// the 16 x 16 viewport.
TEST_F(ES31DrawGLESTest, ADrawReadsAndWritesBuffersCountersAndAnImage)
{
    TestProgramGLES p(kStorageProgramGLES, 4);
    ASSERT_TRUE(p.program->IsSupported());
    const ComputeBufferID cornerBuffer = MakeScreenCornersBuffer();
    const uint32_t zeros[4] = {};
    const ComputeBufferID hitBuffer = MakeBuffer(4, 4, 2, zeros);
    const ComputeBufferID lonelyBuffer = MakeBuffer(1, 4, 2, zeros);
    // A start value other than zero shows that the buffer's own counter is loaded into the pool
    // before the draw: 10 + 256 = 266 must come back, where a pool slot that began at zero would
    // give 256.
    m_Device->SetComputeBufferCounterValue(lonelyBuffer, 10);
    // The image: immutable RGBA8 storage, as image units need.
    const TextureID marks = m_Device->CreateTextureID();
    std::vector<uint8_t> black(kSize * kSize * 4, 0);
    m_Device->UploadTexture2D(marks, kTexDim2D, black.data(), int(black.size()), kSize, kSize, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    ASSERT_NE(TextureIdMapGLES_Query(marks), nullptr);
    // The shader declares its image as rgba8, and the format of the bound texture has to match
    // that; with another internal format the image check below would say nothing about the
    // binding.
    ASSERT_EQ(TextureIdMapGLES_Query(marks)->internalFormat, static_cast<GLenum>(GL_RGBA8));

    // The corners and the lone counter come from the properties; the hit
    // buffer and the image are the draw's random-write targets 0 and 3.
    ShaderPropertySheet sheet(kMemShader);
    sheet.SetComputeBuffer(Prismel::FastPropertyName("_Corners"), cornerBuffer);
    sheet.SetComputeBuffer(Prismel::FastPropertyName("_Lonely"), lonelyBuffer);
    // The target index is the GLSL binding the write goes to: 0 is the block _Hits and 3 is the
    // image _Marks. The targets are set before the program and the draw, and cleared afterwards so
    // that later draws don't write to them.
    m_Device->SetRandomWriteTargetBuffer(0, hitBuffer);
    m_Device->SetRandomWriteTargetTexture(3, marks);
    EXPECT_TRUE(m_Device->HasActiveRandomWriteTarget());
    UseProgram(p, &sheet);
    m_Device->DrawNullGeometry(kPrimitiveTriangles, 6, 1);
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    m_Device->ClearRandomWriteTargets();
    EXPECT_FALSE(m_Device->HasActiveRandomWriteTarget());

    const uint8_t red[4] = { 255, 0, 0, 255 };
    EXPECT_EQ(CountOtherPixels(red), 0);
    // Filled with ones so that the zero expected in hits[1] must come from the buffer; an array of
    // zeros would pass even if nothing had been read.
    uint32_t hits[4] = { 1, 1, 1, 1 };
    m_Device->GetComputeBufferData(hitBuffer, hits, sizeof(hits));
    EXPECT_EQ(hits[0], static_cast<uint32_t>(kSize * kSize)) << "one atomic add per fragment";
    EXPECT_EQ(hits[1], 0u);

    // Another buffer taking a counter's pool slot sends the value back to
    // the counter it belongs to.
    const ComputeBufferID other = MakeBuffer(1, 4, 2, zeros);
    // The pool slots in question are those the shader's counters used, binding 1 at offsets 4 and
    // 8. The index 0x7FFFFFFF lies beyond the tracked storage bindings, so the calls bind no block
    // and just move the counter of other into each slot.
    ComputeBufferCounter slot;
    slot.bindIndex = 1;
    for (int offset : { 4, 8 })
    {
        slot.offset = offset;
        m_Device->SetComputeBuffer(other, 0x7FFFFFFF, slot, false, false);
    }
    // Reads the buffers' own counter storage directly. It holds the final count because other has
    // taken the slots; until a slot changes hands, the current value is in the shared pool.
    EXPECT_EQ(ReadBufferWordGLES(m_Device->FindComputeBuffer(hitBuffer)->counter, 0), static_cast<uint32_t>(kSize * kSize));
    EXPECT_EQ(ReadBufferWordGLES(m_Device->FindComputeBuffer(lonelyBuffer)->counter, 0), static_cast<uint32_t>(10 + kSize * kSize))
        << "the counter started from the value set before";

    const std::vector<uint8_t> image = ReadTextureRGBA(Api(), TextureIdMapGLES_Query(marks)->texture, kSize, kSize);
    // Counts texels that aren't the opaque green the shader stores. The texture was uploaded as
    // zeros, so a fragment whose store was lost is found here.
    int unmarked = 0;
    for (size_t i = 0; i < image.size(); i += 4)
        unmarked += (image[i] == 0 && image[i + 1] == 255 && image[i + 2] == 0 && image[i + 3] == 255) ? 0 : 1;
    EXPECT_EQ(unmarked, 0);

    for (ComputeBufferID id : { cornerBuffer, hitBuffer, lonelyBuffer, other })
        m_Device->DestroyComputeBuffer(id);
    // Destroying a buffer also removes its record, so a lookup by the old ID gives null and not a
    // stale pointer.
    EXPECT_EQ(m_Device->FindComputeBuffer(hitBuffer), nullptr);
    m_Device->DeleteTexture(marks);
}

// Follows the barrier serials through real calls: upload, draw, read, read again. A barrier
// belongs to a write that hasn't been covered yet, so the first read after the draw costs one and
// the second none.
TEST_F(ES31DrawGLESTest, ABufferWrittenByADrawIsReadAfterOneBarrier)
{
    TestProgramGLES p(kStorageProgramGLES, 4);
    ASSERT_TRUE(p.program->IsSupported());
    // One oversized triangle: its long edge runs from (3, -1) to (-1, 3) and just touches the
    // corner (1, 1), so it covers the viewport with a single triangle and each pixel is shaded
    // once.
    const float corners[3][4] = { { -1, -1, 0, 1 }, { 3, -1, 0, 1 }, { -1, 3, 0, 1 } };
    const uint32_t zeros[4] = {};
    const ComputeBufferID cornerBuffer = MakeBuffer(3, 16, 0, corners);
    // Every counter the program increments has its buffer.
    const ComputeBufferID hitBuffer = MakeBuffer(4, 4, 2, zeros);
    const ComputeBufferID lonelyBuffer = MakeBuffer(1, 4, 2, zeros);
    ShaderPropertySheet sheet(kMemShader);
    sheet.SetComputeBuffer(Prismel::FastPropertyName("_Corners"), cornerBuffer);
    sheet.SetComputeBuffer(Prismel::FastPropertyName("_Lonely"), lonelyBuffer);
    // Recording starts after the uploads, so the counts cover the draw and the reads that follow.
    // Several freshly uploaded buffers ask for the storage barrier, but they set the same pending
    // bit and one call serves them together.
    BarrierRecorderGLES barriers(Api());
    m_Device->SetRandomWriteTargetBuffer(0, hitBuffer);
    UseProgram(p, &sheet);
    m_Device->DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    m_Device->ClearRandomWriteTargets();
    // The uploads before the draw were made visible to its storage reads, once.
    EXPECT_EQ(barriers.Count(GL_SHADER_STORAGE_BARRIER_BIT), 1);
    // The draw stamped hitBuffer with a serial later than the last buffer-update barrier, so this
    // read needs one and issues it at once. The repeat below finds the same write serial already
    // covered.
    uint32_t hits[4] = {};
    m_Device->GetComputeBufferData(hitBuffer, hits, sizeof(hits));
    EXPECT_EQ(barriers.Count(GL_BUFFER_UPDATE_BARRIER_BIT), 1);
    EXPECT_EQ(hits[0], static_cast<uint32_t>(kSize * kSize));
    m_Device->GetComputeBufferData(hitBuffer, hits, sizeof(hits));
    EXPECT_EQ(barriers.Count(GL_BUFFER_UPDATE_BARRIER_BIT), 1) << "nothing wrote it since";
    // A read larger than the buffer stops at its end.
    uint32_t more[8];
    // The array is 32 bytes and the buffer 16. more[4] is the first word past the buffer's end and
    // must keep its 0xAB fill, which shows that the copied size is cut down to what the buffer
    // holds.
    memset(more, 0xAB, sizeof(more));
    m_Device->GetComputeBufferData(hitBuffer, more, sizeof(more));
    EXPECT_EQ(more[0], static_cast<uint32_t>(kSize * kSize));
    EXPECT_EQ(more[4], 0xABABABABu);
    for (ComputeBufferID id : { cornerBuffer, hitBuffer, lonelyBuffer })
        m_Device->DestroyComputeBuffer(id);
}

// Covers the checks on the argument buffer, the indirect draw itself and its command barriers. The
// shader takes its corners from the vertex index, so the argument buffer is the one compute buffer
// involved.
TEST_F(ES31DrawGLESTest, IndirectDrawsTakeTheirArgumentsFromAComputeBuffer)
{
    ASSERT_TRUE(GetGraphicsCaps().gles.hasDrawIndirect);
    TestProgramGLES p(kNullGeometryProgramGLES, 4);
    ASSERT_TRUE(p.program->IsSupported());
    UseProgram(p, nullptr);
    // Count, instances, first vertex, reserved; after one unused word.
    const uint32_t args[5] = { 0, 3, 1, 0, 0 };
    const ComputeBufferID argBuffer = MakeBuffer(5, 4, kComputeBufferIndirectArgs, args);
    GLES_COUNTING_SHIM(indirect, Api(), glDrawArraysIndirect);
    BarrierRecorderGLES barriers(Api());

    // An ID without a buffer, a misaligned offset or arguments past the end draw nothing.
    m_Device->DrawNullGeometryIndirect(kPrimitiveTriangles, ComputeBufferID(123456), 0);
    m_Device->DrawNullGeometryIndirect(kPrimitiveTriangles, argBuffer, 2);
    // A command is four words, 16 bytes, and the buffer has 20. From offset 8 it would end at byte
    // 24 and is refused; from offset 4, used below, it ends exactly at 20 and is accepted.
    m_Device->DrawNullGeometryIndirect(kPrimitiveTriangles, argBuffer, 8);
    EXPECT_EQ(indirect.Calls(), 0);
    const uint8_t black[4] = { 0, 0, 0, 255 };
    EXPECT_EQ(CountOtherPixels(black), 0);

    // Reads count 3 and one instance from words 1 and 2. The mask for this draw, 0x3C6F, is the
    // draw mask 0x3C2F plus the command bit 0x40, without which the pending command barrier would
    // not be issued.
    m_Device->DrawNullGeometryIndirect(kPrimitiveTriangles, argBuffer, 4);
    EXPECT_EQ(indirect.Calls(), 1);
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const uint8_t blue[4] = { 0, 0, 255, 255 };
    EXPECT_EQ(CountOtherPixels(blue), 0);
    // The upload's barrier is not one a draw needs (the mask leaves it out).
    EXPECT_EQ(barriers.Count(GL_BUFFER_UPDATE_BARRIER_BIT), 0);
    // The wider mask holds for one operation. Were it left in force, later ordinary draws would
    // issue command barriers they have no use for.
    EXPECT_EQ(m_Device->GetState().barriers.mask, static_cast<GLbitfield>(kBarrierMaskDrawGLES)) << "back to the draw mask";
    // The write serial does not tell uploads from shader writes: the first
    // command read after either takes one barrier, later ones none.
    EXPECT_EQ(barriers.Count(GL_COMMAND_BARRIER_BIT), 1);

    // Arguments a draw wrote are made visible to a later command read, once.
    m_Device->SetComputeBuffer(argBuffer, 0x7FFFFFFF, ComputeBufferCounter(), false, true);
    // The program has no storage block at all; binding the buffer with the last argument true is
    // enough to have it count as written by this draw. The command read that follows therefore
    // takes a second barrier, and the one after that finds the write covered.
    m_Device->DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    EXPECT_EQ(barriers.Count(GL_COMMAND_BARRIER_BIT), 1) << "the writing draw needs none";
    m_Device->DrawNullGeometryIndirect(kPrimitiveTriangles, argBuffer, 4);
    EXPECT_EQ(barriers.Count(GL_COMMAND_BARRIER_BIT), 2);
    m_Device->DrawNullGeometryIndirect(kPrimitiveTriangles, argBuffer, 4);
    EXPECT_EQ(barriers.Count(GL_COMMAND_BARRIER_BIT), 2);
    EXPECT_EQ(indirect.Calls(), 3);
    m_Device->DestroyComputeBuffer(argBuffer);
}

// Valid indices are 0 to 7. A refused call must leave the table untouched, which is checked
// through randomWriteTargetMax: the highest index in use, or -1 when there is none.
TEST_F(ES31DrawGLESTest, RandomWriteTargetsOutsideTheEightSlotsAreRefused)
{
    const ComputeBufferID id = MakeBuffer(1, 4, 0);
    for (int index : { 8, -1, 1000 })
    {
        LogCapture log;
        m_Device->SetRandomWriteTargetBuffer(index, id);
        m_Device->SetRandomWriteTargetTexture(index, TextureID(5));
        EXPECT_NE(log.Text().find("Random write target index out of bounds"), std::string::npos) << index;
    }
    EXPECT_FALSE(m_Device->HasActiveRandomWriteTarget());
    EXPECT_EQ(m_Device->GetState().randomWriteTargetMax, -1);
    m_Device->SetRandomWriteTargetBuffer(7, id);
    EXPECT_EQ(m_Device->GetState().randomWriteTargetMax, 7);
    // Setting a texture on slot 7 has to clear the buffer set there before; otherwise both kinds
    // would claim the same target at the next draw.
    m_Device->SetRandomWriteTargetTexture(7, TextureID(5));
    EXPECT_FALSE(m_Device->GetState().randomWriteTargets[7].buffer.IsValid()) << "a slot holds one kind";
    m_Device->ClearRandomWriteTargets();
    m_Device->DestroyComputeBuffer(id);
}

// Uses CopyComputeBufferCount as the probe: it copies a value only if the counter was given a
// place in the pool, so the destination tells whether the offset was accepted.
TEST_F(ES31DrawGLESTest, ACounterOffsetOutsideThePoolOrUnalignedNamesNoCounter)
{
    struct Case { int offset; bool accepted; };
    // The pool has 1024 bytes in 4-byte slots, so 1020 is the last valid offset and 1024 the first
    // past the end. 0x7FFFFFFC is a multiple of 4 but adding 4 to it overflows an int, so a range
    // check must not be written as offset + 4 <= 1024.
    const Case cases[] = { { 0, true }, { 4, true }, { 1020, true }, { 1024, false }, { -4, false }, { 2, false }, { 0x7FFFFFFC, false } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.offset);
        const ComputeBufferID source = MakeBuffer(1, 4, 2);
        const uint32_t marker = 0xFFFFFFFFu;
        const ComputeBufferID destination = MakeBuffer(1, 4, 0, &marker);
        m_Device->SetComputeBufferCounterValue(source, 42);
        ComputeBufferCounter counter;
        counter.bindIndex = 0;
        counter.offset = c.offset;
        m_Device->SetComputeBuffer(source, 0, counter, false, false);
        // Only a counter the pool took can be copied from.
        m_Device->CopyComputeBufferCount(source, destination, 0);
        // Starts at zero, which is neither 42 nor the marker, so a read that delivers nothing
        // fails the comparison in the accepted and in the refused case.
        uint32_t copied = 0;
        m_Device->GetComputeBufferData(destination, &copied, 4);
        EXPECT_EQ(c.accepted ? 42u : marker, copied);
        m_Device->DestroyComputeBuffer(source);
        m_Device->DestroyComputeBuffer(destination);
    }
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A refused buffer still has an ID that callers hold and use, so upload, read and destroy must
// each cope with an ID that has no storage behind it.
TEST_F(ES31DrawGLESTest, ABufferBeyondTwoGigabytesIsRefusedAndItsDataCallsDoNothing)
{
    LogCapture log;
    // 0x10000000 elements of 64 bytes are 2^34 bytes, which wraps to 0 in 32 bits. The size has to
    // be worked out in a wider type, or the limit check would see an empty buffer and accept it.
    const ComputeBufferID huge = MakeBuffer(0x10000000u, 64, 0);
    EXPECT_NE(log.Text().find("GLES: compute buffer of 268435456 elements of 64 bytes is too large"), std::string::npos) << log.Text();
    uint32_t value = 7;
    m_Device->SetComputeBufferData(huge, &value, 4);
    m_Device->GetComputeBufferData(huge, &value, 4);
    EXPECT_EQ(7u, value);
    m_Device->DestroyComputeBuffer(huge);
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Steps through the serial arithmetic with numbers. A kind is asked for when the write's serial is
// greater than the one stored in lastIssued; issuing stores the current serial there and then
// moves the serial on by one.
TEST(MemoryBarrierGLESTest, PendingBarriersAreIssuedOnceWithinTheMask)
{
    // No GL here: the state alone, with glMemoryBarrier absent.
    ApiGLES api;
    // The barrier functions reach GL through the global gGL, so it is pointed at a local, empty
    // table for the test and must be put back at the end, before api goes out of scope.
    ApiGLES* saved = gGL;
    gGL = &api;
    MemoryBarrierStateGLES state;
    // A barrier issued after the write is not asked for again.
    MemoryBarrierBeforeDraw(state, 0, gl::kBarrierShaderStorage);
    EXPECT_EQ(state.pending, 0u);
    // Both lastIssued entries are still 0, so a write with serial 1 counts as uncovered and sets
    // its bit. The write with serial 0 above did not, since 0 is not greater than 0.
    MemoryBarrierBeforeDraw(state, 1, gl::kBarrierShaderStorage);
    MemoryBarrierBeforeDraw(state, 1, gl::kBarrierBufferUpdate);
    EXPECT_EQ(state.pending, static_cast<GLbitfield>(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT));
    DoMemoryBarriers(state);
    // The draw mask holds the storage bit only: the other stays pending.
    EXPECT_EQ(state.pending, static_cast<GLbitfield>(GL_BUFFER_UPDATE_BARRIER_BIT));
    EXPECT_EQ(state.lastIssued[gl::kBarrierShaderStorage], 1u);
    EXPECT_EQ(state.serial, 2u);
    // Issues its kind without waiting for a draw or looking at the mask. It also clears the bit
    // left pending above, so the next draw won't issue the same barrier again; lastIssued becomes
    // 2 and the serial 3.
    MemoryBarrierImmediate(state, 1, gl::kBarrierBufferUpdate);
    EXPECT_EQ(state.pending, 0u);
    EXPECT_EQ(state.lastIssued[gl::kBarrierBufferUpdate], 2u);
    EXPECT_EQ(state.serial, 3u);
    // A dispatch's mask with nothing pending stays in force; the serial
    // still moves past the dispatch, whose writes carry the next one.
    SetBarrierMask(state, kBarrierMaskDispatchGLES);
    DoMemoryBarriers(state);
    EXPECT_EQ(state.mask, static_cast<GLbitfield>(kBarrierMaskDispatchGLES));
    EXPECT_EQ(state.serial, 4u);
    // The write carries serial 4 and the last barrier of this kind was at 2, so one is issued,
    // stored as 4, and the serial becomes 5. The identical call after it finds 4 against 4 and
    // does nothing.
    MemoryBarrierImmediate(state, 4, gl::kBarrierBufferUpdate);
    EXPECT_EQ(state.lastIssued[gl::kBarrierBufferUpdate], 4u);
    MemoryBarrierImmediate(state, 4, gl::kBarrierBufferUpdate);
    EXPECT_EQ(state.serial, 5u) << "the write is covered: no second barrier";
    gGL = saved;
}

// With tessellation stages GL accepts patches as the draw's primitive, so a draw asked for as
// triangles has to be turned into patches, sized by the hull stage's output count, here 3.
TEST_F(ES31DrawGLESTest, ATessellatedProgramDrawsPatchesOfItsOutputVertexCount)
{
    if (!GetGraphicsCaps().gles.hasTessellationShader)
        GTEST_SKIP() << "the context has no tessellation stages";
    // The domain block comes after the hull block in the text; the split finds both.
    const char code[] =
        "#version 320 es\n"
        "#ifdef VERTEX\nlayout(std430, binding = 2) readonly buffer _Corners { vec4 corners[]; };\n"
        "void main() { gl_Position = corners[gl_VertexID]; }\n#endif\n"
        "#ifdef HULL\nlayout(vertices = 3) out;\n"
        "void main() { gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
        "  gl_TessLevelInner[0] = 2.0; gl_TessLevelOuter[0] = 2.0; gl_TessLevelOuter[1] = 2.0; gl_TessLevelOuter[2] = 2.0; }\n#endif\n"
        "#ifdef DOMAIN\nlayout(triangles, equal_spacing, ccw) in;\n"
        "void main() { gl_Position = gl_TessCoord.x * gl_in[0].gl_Position + gl_TessCoord.y * gl_in[1].gl_Position + gl_TessCoord.z * gl_in[2].gl_Position; }\n#endif\n"
        "#ifdef FRAGMENT\nprecision mediump float;\nout vec4 color;\nvoid main() { color = vec4(1.0, 1.0, 0.0, 1.0); }\n#endif\n";
    // Has to be in place before the program is built, because the one call expected in this test
    // happens during the build.
    GLES_COUNTING_SHIM(patches, Api(), glPatchParameteri);
    TestProgramGLES p(code, 4);
    ASSERT_TRUE(p.program->IsSupported());
    // Reflection binds the program, and with it its patch size.
    EXPECT_EQ(patches.Calls(), 1);
    EXPECT_TRUE(p.program->HasStage(GlslGpuProgramGLES::kStageHull));
    EXPECT_TRUE(p.program->HasStage(GlslGpuProgramGLES::kStageDomain));
    EXPECT_FALSE(p.program->HasStage(GlslGpuProgramGLES::kStageGeometry));
    EXPECT_EQ(p.program->GetPatchVertices(), 3);
    EXPECT_FALSE(m_Device->IsShaderActive(kShaderHull)) << "not yet set on the device";

    const ComputeBufferID cornerBuffer = MakeScreenCornersBuffer();
    ShaderPropertySheet sheet(kMemShader);
    sheet.SetComputeBuffer(Prismel::FastPropertyName("_Corners"), cornerBuffer);
    // Setting the program on the device makes its hull and domain stages active. The patch size is
    // already 3 from the build, so no second glPatchParameteri call is made.
    UseProgram(p, &sheet);
    EXPECT_TRUE(m_Device->IsShaderActive(kShaderHull));
    EXPECT_TRUE(m_Device->IsShaderActive(kShaderDomain));
    EXPECT_EQ(patches.Calls(), 1) << "the patch size is cached";
    EXPECT_EQ(m_Device->GetApi().GetBoundProgram(), p.program->GetGLProgram());
    // Six vertices make two patches of three. The domain stage blends the patch corners by
    // gl_TessCoord, so the subdivided pieces together cover the same two triangles and every pixel
    // must turn yellow.
    m_Device->DrawNullGeometry(kPrimitiveTriangles, 6, 1);
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const uint8_t yellow[4] = { 255, 255, 0, 255 };
    EXPECT_EQ(CountOtherPixels(yellow), 0);
    m_Device->DestroyComputeBuffer(cornerBuffer);
}

// Builds the same program twice with the cache closed and reopened in between, and compares what
// was reflected. The parameters must not depend on whether the program was compiled or loaded as a
// binary.
TEST_F(ES31DrawGLESTest, AProgramLoadedFromTheBinaryCacheReflectsItsBlocksCountersAndImages)
{
    ASSERT_TRUE(GetGraphicsCaps().gles.hasProgramBinary);
    TempFolderForTests temp;
    // The running cache is closed before the path changes and opened again after, so the first
    // build below starts from the new temporary folder and has to compile.
    ShutdownShaderCacheGLES();
    systeminfo::SetTemporaryCachePath(temp.path.c_str());
    InitShaderCacheGLES(Api());
    struct Reflected
    {
        std::vector<std::pair<std::string, int> > buffers;
        std::vector<int> counters, images;
        bool fromCache;
    };
    // Copies the reflected data into plain values, since the program itself is destroyed when the
    // lambda returns. The second call therefore has to make the program anew and can't lean on the
    // first one.
    auto build = []()
    {
        TestProgramGLES p(kStorageProgramGLES, 4);
        EXPECT_TRUE(p.program->IsSupported());
        Reflected r;
        // Packs three fields into one number that differs for each parameter: _Hits gives 0 + 100
        // + 4 = 104, _Corners 20000 - 100 - 1 = 19899 and _Lonely -10000 + 100 + 8 = -9892.
        for (const GpuProgramParameters::BufferParameter& b : p.Params().GetBufferParams())
            r.buffers.push_back(std::make_pair(std::string(b.name.GetName()), b.gpuIndex * 10000 + b.extra0 * 100 + b.extra1));
        for (const GpuProgramParameters::AtomicCounterBuffer& c : p.Params().GetAtomicCounterBuffers())
            r.counters.push_back(c.binding);
        for (const GpuProgramParameters::ImageParameter& i : p.Params().GetImageParams())
            r.images.push_back(i.gpuIndex);
        r.fromCache = p.program->WasLoadedFromCache();
        return r;
    };
    const Reflected built = build();
    EXPECT_FALSE(built.fromCache);
    ShutdownShaderCacheGLES();
    InitShaderCacheGLES(Api());
    const Reflected loaded = build();
    EXPECT_TRUE(loaded.fromCache);
    // The vectors are compared element by element, so the order of the parameters must match too.
    // The size check further down keeps two equally empty lists from passing.
    EXPECT_EQ(loaded.buffers, built.buffers);
    EXPECT_EQ(loaded.counters, built.counters);
    EXPECT_EQ(loaded.images, built.images);
    EXPECT_EQ(built.buffers.size(), 3u);
    ShutdownShaderCacheGLES();
    systeminfo::SetTemporaryCachePath("");
}

// Callers keep the ID across a reload, so the device has to rebuild the storage and the counter
// behind it from the recorded count, stride and flags.
TEST_F(ES31DrawGLESTest, AfterALostContextEveryComputeBufferHasNewStorageUnderItsID)
{
    const ComputeBufferID id = MakeBuffer(4, 4, 2);
    ComputeBufferCounter counter;
    counter.bindIndex = 0;
    counter.offset = 0;
    // Puts the counter into pool slot 0 before the reload, so the reload has to deal with a buffer
    // whose counter was in use. The same bind is repeated afterwards and must work with the new
    // storage.
    m_Device->SetComputeBuffer(id, 0, counter, false, false);
    const ComputeBufferGLES* before = m_Device->FindComputeBuffer(id);
    ASSERT_NE(before, nullptr);
    m_Device->ReloadResources();
    // The engine object holding the ID needs no reload: the ID works as before,
    // with storage of the same size (its contents are not kept).
    const ComputeBufferGLES* after = m_Device->FindComputeBuffer(id);
    ASSERT_NE(after, nullptr);
    ASSERT_NE(after->buffer, nullptr);
    EXPECT_EQ(after->buffer->GetSize(), 16);
    EXPECT_NE(after->counter, nullptr) << "a buffer with a counter gets its counter again";
    const uint32_t data[4] = { 1, 2, 3, 4 };
    m_Device->SetComputeBufferData(id, data, sizeof(data));
    m_Device->SetComputeBuffer(id, 0, counter, false, false);
    uint32_t back[4] = {};
    m_Device->GetComputeBufferData(id, back, sizeof(back));
    EXPECT_EQ(memcmp(back, data, sizeof(data)), 0);
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    m_Device->DestroyComputeBuffer(id);
    EXPECT_EQ(m_Device->FindComputeBuffer(id), nullptr);
}

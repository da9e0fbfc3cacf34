// Command buffers: the byte layout of recorded streams (checked with the
// stream decoder, record sizes from sizeof here and the 32-bit sizes under
// the armhf build's static_asserts), the bookkeeping of ClearCommands and
// Cleanup, the render events context that holds buffers per event, and
// flattening plus execution on the recording null device with fake shaders:
// targets resolved and restored, passes drawn or refused, temporaries,
// shadow sampling, unknown commands, and draws that were not flattened for
// the queue they run against. Every temporary a test takes from the pool is
// checked to be back after the buffer's Cleanup.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "Runtime/Camera/RenderLoopTestSupport.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderEventsContext.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/RenderingCommandBuffer.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Testing/LogCapture.h"

namespace
{
    // One counter per event ID from 0 to 3. SetUp zeroes them, so a count read in a test covers
    // that test alone.
    int g_PluginEvents[4];
    // AddIssuePluginEvent takes a plain function pointer that is handed nothing but the ID, so the
    // callback has to leave its result in a global.
    void CountPluginEvent(int eventID)
    {
        // IDs outside 0 to 3 are ignored, which keeps the increment inside the array.
        if (eventID >= 0 && eventID < 4)
            g_PluginEvents[eventID]++;
    }

    // Copies the record out rather than casting the address: the stream keeps 4-byte steps only,
    // while some records hold pointers that want 8-byte alignment on 64-bit targets. T has to be
    // the record type that belongs to entry.type, as nothing here checks it. The result is a
    // snapshot, so a record that flattening fills in must be read after the flatten.
    template<class T> T ReadRecord(const RenderingCommandBuffer& buffer, const RenderCommandStreamEntry& entry)
    {
        T record;
        std::memcpy(&record, buffer.GetData() + entry.recordOffset, sizeof(T));
        return record;
    }

    // A caller that passes no pointer for complete gets whatever entries the decoder produced and
    // isn't told whether it reached the end of the stream.
    std::vector<RenderCommandStreamEntry> Decode(const RenderingCommandBuffer& buffer, bool* complete = nullptr)
    {
        dynamic_array<RenderCommandStreamEntry> entries(kMemTempAlloc);
        const bool ok = DecodeRenderCommandStream(buffer.GetData(), buffer.GetSizeInBytes(), entries);
        if (complete != nullptr)
            *complete = ok;
        // The entries hold offsets from the start of the stream, not addresses. They can outlive
        // this call and be paired with GetData() for as long as the buffer isn't recorded into
        // anew.
        return std::vector<RenderCommandStreamEntry>(entries.begin(), entries.end());
    }

    // Holds the single reference a new buffer has.
    struct BufferRef
    {
        RenderingCommandBuffer* buffer = new RenderingCommandBuffer();
        // Drops just the reference that came with the new buffer. If a RenderEventsContext still
        // has the buffer attached, its own references keep it alive.
        ~BufferRef() { buffer->Release(); }
        RenderingCommandBuffer* operator->() { return buffer; }
        RenderingCommandBuffer& operator*() { return *buffer; }
    };

    // Fixture that puts the render texture pool, forced graphics capabilities and two fake shaders
    // around each test, and checks the pool on the way out. Tests flatten into a RenderNodeQueue,
    // execute against that same queue and then clean up both; Run does this in one call, and tests
    // that look at the state in between take the steps themselves.
    class CommandBufferTest : public RenderLoopTestBase
    {
    protected:
        void SetUp() override
        {
            // The base goes up first and comes down last, so what is initialized here lives wholly
            // within the base's lifetime.
            RenderLoopTestBase::SetUp();
            // Render textures are found by their surfaces while the test runs.
            RenderTextureMap::Initialize();
            InitRenderBufferManager();
            // The capabilities are global to the process. This copy is taken before the changes
            // below so that TearDown can write the earlier values back; otherwise later tests
            // would run with the forced ones.
            m_Caps = GetGraphicsCaps();
            GetGraphicsCaps().supportsRenderTextures = true;
            // Every format counts as supported, so a temporary isn't refused because of what the
            // null device reports.
            for (bool& format : GetGraphicsCaps().supportsRenderTextureFormat)
                format = true;
            // Several tests count messages that are logged once only. Without this, a message
            // already logged by an earlier test could be missing where it is expected.
            ClearRepeatingLogMessageState();
            std::fill(std::begin(g_PluginEvents), std::end(g_PluginEvents), 0);
            m_OnePass = MakeFakeShader(FakeShaderWithLightModes("Test/CommandBufferOnePass", { Prismel::kLightModeAlways }));
            // The same light mode twice gives a shader with pass indices 0 and 1, which lets a
            // test tell "all passes" from "one pass" and leaves 5 out of range.
            m_TwoPasses = MakeFakeShader(FakeShaderWithLightModes("Test/CommandBufferTwoPasses", { Prismel::kLightModeAlways, Prismel::kLightModeAlways }));
        }
        void TearDown() override
        {
            // Nothing a buffer took from the pool may still be out.
            EXPECT_TRUE(GetRenderBufferManager().GetTakenBuffers().empty());
            // The check above reads the manager, so it has to come before the manager is taken
            // down.
            CleanupRenderBufferManager();
            GetGraphicsCaps() = m_Caps;
            RenderTextureMap::Cleanup();
            RenderLoopTestBase::TearDown();
        }
        // One triangle with three vertices and three indices in submesh 0. The mesh is listed in
        // m_Kept, so a test that destroys one itself must take it off that list first.
        Mesh* MakeTriangleMesh()
        {
            Mesh* mesh = MakeShaderObject<Mesh>();
            m_Kept.push_back(mesh);
            const Vector3f points[3] = { Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0) };
            mesh->SetVertices(points, 3);
            const uint16_t indices[3] = { 0, 1, 2 };
            EXPECT_TRUE(mesh->SetIndices(indices, 3, 0, kPrimitiveTriangles));
            return mesh;
        }
        // The texture is 16 by 16, a width that none of the temporaries in the name reuse test
        // has, so it can't be mistaken for one of them there.
        RenderTexture* MakeRenderTexture(int format = 0)
        {
            RenderTexture* texture = MakeShaderObject<RenderTexture>();
            m_Kept.push_back(texture);
            texture->SetWidth(16);
            texture->SetHeight(16);
            texture->SetColorFormat(format);
            return texture;
        }
        // Flatten into queue, execute against it, give everything back.
        void Run(RenderingCommandBuffer& buffer)
        {
            RenderNodeQueue queue(kMemTempAlloc);
            buffer.FlattenCommandBuffer(*g_SharedPassContext, queue);
            buffer.ExecuteCommandBuffer(*g_SharedPassContext, queue);
            // Cleanup gives back what flattening took but leaves the recorded commands in place,
            // which is why tests can call Run twice on one buffer and expect the work to be done
            // twice.
            buffer.Cleanup();
            queue.Cleanup();
        }
        // Tests call m_Device.ClearCalls() just before the step they measure, so the count doesn't
        // include calls made during setup.
        size_t CountDeviceCalls(const std::string& prefix) const { return CountCalls(prefix); }

        GraphicsCaps m_Caps;
        Shader* m_OnePass = nullptr;
        Shader* m_TwoPasses = nullptr;
    };
}

// ---------------------------------------------------------------- recording

TEST_F(CommandBufferTest, ANewBufferIsEmptyAndUnnamed)
{
    BufferRef buffer;
    EXPECT_EQ(buffer->GetSizeInBytes(), 0u);
    EXPECT_STREQ(buffer->GetName().c_str(), "Unnamed command buffer");
    EXPECT_EQ(buffer->GetDrawCount(), 0);
    EXPECT_FALSE(buffer->HoldsGlobalState());
    EXPECT_EQ(buffer->GetRefCount(), 1);
    EXPECT_EQ(buffer->FindTempRT(42), nullptr);
    // A name that isn't held gives -1 and not 0, because 0 is the index of the first temporary.
    EXPECT_EQ(buffer->FindTempRTIndex(42), -1);
}

// Looks at the raw bytes instead of going through Decode, so a layout mistake made alike in the
// recorder and the decoder would still show.
TEST_F(CommandBufferTest, ASetGlobalFloatIsTwelveBytesOfIDNameAndValue)
{
    BufferRef buffer;
    buffer->AddSetGlobalFloat(77, 2.5f);
    // An ASSERT, because the copies below read bytes 0 to 11 and need them to exist.
    ASSERT_EQ(buffer->GetSizeInBytes(), 12u);
    int32_t id, name;
    float value;
    std::memcpy(&id, buffer->GetData(), 4);
    std::memcpy(&name, buffer->GetData() + 4, 4);
    std::memcpy(&value, buffer->GetData() + 8, 4);
    EXPECT_EQ(id, kRenderCommandSetGlobalFloat);
    EXPECT_EQ(name, 77);
    // An exact comparison is right here: the float's bytes are copied in and out with no
    // arithmetic between.
    EXPECT_EQ(value, 2.5f);
}

// Records each command type from 0 to 18, type 1 twice, and walks the 20 decoded entries against a
// table. The calls and the table's rows must stay in the same order, so a new command needs a line
// in both.
TEST_F(CommandBufferTest, EveryCommandDecodesWithItsRecordSizeAndVariablePart)
{
    Material* material = MakeMaterial(m_OnePass);
    Mesh* mesh = MakeTriangleMesh();
    ShaderPropertySheet sheet(kMemTempAlloc);
    sheet.SetFloat(Prismel::FastPropertyName("_Cutoff"), 0.25f);
    const Vector4f vectors[2] = { Vector4f(1, 2, 3, 4), Vector4f(5, 6, 7, 8) };
    const float floats[3] = { 1, 2, 3 };
    const Matrix4x4f matrices[1] = { Matrix4x4f::identity };
    const RenderTextureParam colors[2] = { RenderTextureParam(2, -1, 0), RenderTextureParam(3, -1, 0) };

    // Nothing in this test is flattened or executed, so names such as 5 and the compute buffer ID
    // 3 needn't refer to anything that exists.
    BufferRef buffer;
    buffer->AddDrawRenderer(nullptr, material, 0, 0);
    buffer->AddDrawMesh(Matrix4x4f::identity, mesh, material, 0, -1, nullptr);
    // The same draw as the one before but with a property sheet, which shows that the block is the
    // variable part: a null sheet adds no bytes after the record.
    buffer->AddDrawMesh(Matrix4x4f::identity, mesh, material, 0, -1, &sheet);
    buffer->AddDrawProcedural(Matrix4x4f::identity, material, 0, kPrimitiveTriangles, 3, 1, &sheet);
    buffer->AddDrawProceduralIndirect(Matrix4x4f::identity, material, 0, kPrimitiveTriangles, ComputeBufferID(3), 16, nullptr);
    buffer->AddSetRenderTarget(RenderTextureParam(2, -1, 0), 0, -1, 0);
    buffer->AddSetRenderTarget(2, colors, RenderTextureParam(2, -1, 0), 0, -1, 0);
    buffer->AddBlitRenderTarget(RenderTextureParam(1, -1, 0), RenderTextureParam(2, -1, 0), nullptr, -1);
    buffer->AddClearRenderTarget(kGfxClearAll, ColorRGBAf(1, 0, 0, 1), 1.0f, 0);
    buffer->AddGetTempRT(5, 16, 16, 0, 0, 1, 0, 1);
    buffer->AddReleaseTempRT(5);
    buffer->AddSetGlobalFloat(1, 1.0f);
    buffer->AddSetGlobalVector(1, Vector4f(1, 2, 3, 4));
    buffer->AddSetGlobalMatrix(1, Matrix4x4f::identity);
    buffer->AddSetGlobalTexture(1, RenderTextureParam(5, -1, 0));
    EXPECT_TRUE(buffer->AddSetGlobalFloatArray(1, floats, 3));
    EXPECT_TRUE(buffer->AddSetGlobalVectorArray(1, vectors, 2));
    EXPECT_TRUE(buffer->AddSetGlobalMatrixArray(1, matrices, 1));
    buffer->AddSetShadowSamplingMode(RenderTextureParam(0, 5, 0), 1);
    buffer->AddIssuePluginEvent(&CountPluginEvent, 1);

    bool complete = false;
    const std::vector<RenderCommandStreamEntry> entries = Decode(*buffer, &complete);
    ASSERT_TRUE(complete);
    struct Expected { int type; size_t recordSize; size_t extraSize; };
    const size_t sheetSize = sheet.GetSerializeSize();
    // The literal sizes follow from the fields: a vector is a 4-byte name plus 16 bytes, 20, and a
    // matrix is 4 + 64 = 68. The last column is the variable part: three floats are 12 bytes, two
    // vectors 32, one matrix 64.
    const Expected expected[] = {
        { 0, sizeof(RenderCommandDrawRenderer), 0 },
        { 1, sizeof(RenderCommandDrawMesh), 0 },
        { 1, sizeof(RenderCommandDrawMesh), sheetSize },
        { 2, sizeof(RenderCommandDrawProcedural), sheetSize },
        { 3, sizeof(RenderCommandDrawProceduralIndirect), 0 },
        { 4, sizeof(RenderCommandSetRenderTarget), 0 },
        { 5, sizeof(RenderCommandSetRenderTargetMulti), 0 },
        { 6, sizeof(RenderCommandBlit), 0 },
        { 7, 28, 0 },
        { 8, 36, 0 },
        { 9, 4, 0 },
        { 10, 8, 0 },
        { 11, 20, 0 },
        { 12, 68, 0 },
        { 13, sizeof(RenderCommandSetGlobalTexture), 0 },
        { 14, 8, 12 },
        { 15, 8, 32 },
        { 16, 8, 64 },
        { 17, sizeof(RenderCommandSetShadowSamplingMode), 0 },
        { 18, sizeof(RenderCommandIssuePluginEvent), 0 },
    };
    // The loop indexes the table with the entry's index, so a different count has to end the test
    // here.
    ASSERT_EQ(entries.size(), std::size(expected));
    // Where the next command ID should begin, computed apart from the decoder's offsets.
    size_t position = 0;
    for (size_t i = 0; i < entries.size(); i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].type, expected[i].type);
        EXPECT_EQ(entries[i].recordSize, expected[i].recordSize);
        EXPECT_EQ(entries[i].extraSize, expected[i].extraSize);
        // ID, record and variable part follow each other at 4-byte steps.
        EXPECT_EQ(entries[i].recordOffset, position + 4);
        // A float command beginning at p has its record at p + 4 and ends at p + 4 + 8 = p + 12.
        // The array of three floats has 12 more bytes after its record and ends at p + 24.
        position = RenderCommandStreamCursor::Align(entries[i].recordOffset + entries[i].recordSize);
        if (entries[i].extraSize != 0)
        {
            EXPECT_EQ(entries[i].extraOffset, position);
            position = RenderCommandStreamCursor::Align(entries[i].extraOffset + entries[i].extraSize);
        }
        EXPECT_EQ(entries[i].recordOffset % 4, 0u);
    }
    // Ending exactly at the buffer's size shows that no bytes trail the last command.
    EXPECT_EQ(position, buffer->GetSizeInBytes());
    // Five draw commands were recorded, yet the count is 3, so GetDrawCount must not be taken for
    // the number of draw entries in the stream.
    EXPECT_EQ(buffer->GetDrawCount(), 3);

    // The draw records name their objects by instance ID, resolved nothing yet.
    const RenderCommandDrawMesh withSheet = ReadRecord<RenderCommandDrawMesh>(*buffer, entries[2]);
    // Because an ID is stored and not a pointer, a mesh destroyed after recording can be noticed
    // when the ID is looked up; GoneRenderersMeshesAndMaterialsDrawNothingSilently depends on
    // that.
    EXPECT_EQ(withSheet.meshID, mesh->GetInstanceID());
    EXPECT_EQ(withSheet.materialID, material->GetInstanceID());
    EXPECT_EQ(withSheet.propertiesSize, sheetSize);
    EXPECT_EQ(withSheet.shader, nullptr);
    EXPECT_EQ(withSheet.materialData, nullptr);
    // A size of 0 is how the record says that no property block follows it.
    EXPECT_EQ(ReadRecord<RenderCommandDrawMesh>(*buffer, entries[1]).propertiesSize, 0u);
    const RenderCommandDrawRenderer drawRenderer = ReadRecord<RenderCommandDrawRenderer>(*buffer, entries[0]);
    // The draw was recorded with a null renderer, which is stored as instance ID 0. Node index -1
    // means no node has been assigned, since 0 would be a usable index.
    EXPECT_EQ(drawRenderer.rendererID, 0);
    EXPECT_EQ(drawRenderer.nodeIndex, -1);
    // The property block reads back as the sheet.
    ShaderPropertySheet back(kMemTempAlloc);
    // extraOffset counts from the start of the stream, just as recordOffset does. The const_cast
    // is there because GetData() gives const bytes and the reader takes a mutable pointer.
    ASSERT_TRUE(back.SerializeFromExternal(reinterpret_cast<uint8_t*>(const_cast<char*>(buffer->GetData())) + entries[2].extraOffset, uint32_t(sheetSize)));
    const int cutoff = back.FindPropertyOffset(Prismel::FastPropertyName("_Cutoff"), ShaderPropertySheet::kPropertyFloat);
    // A missing property gives a negative offset, so the test must stop before that offset is used
    // to read a value.
    ASSERT_GE(cutoff, 0);
    EXPECT_EQ(back.GetValueAt<float>(cutoff), 0.25f);
}

TEST_F(CommandBufferTest, OnlyTheSetGlobalCommandsMarkGlobalState)
{
    const Vector4f vector(1, 2, 3, 4);
    const float value = 1;
    const Matrix4x4f matrix = Matrix4x4f::identity;
    struct Case
    {
        const char* name;
        // The lambdas capture nothing so that they convert to this function pointer type. The
        // vector, float and matrix are therefore handed in as arguments, and each case uses the
        // ones it needs.
        void (*record)(RenderingCommandBuffer&, const Vector4f&, const float&, const Matrix4x4f&);
        bool global;
    };
    const Case cases[] = {
        { "float", [](RenderingCommandBuffer& b, const Vector4f&, const float& f, const Matrix4x4f&) { b.AddSetGlobalFloat(1, f); }, true },
        { "vector", [](RenderingCommandBuffer& b, const Vector4f& v, const float&, const Matrix4x4f&) { b.AddSetGlobalVector(1, v); }, true },
        { "matrix", [](RenderingCommandBuffer& b, const Vector4f&, const float&, const Matrix4x4f& m) { b.AddSetGlobalMatrix(1, m); }, true },
        { "texture", [](RenderingCommandBuffer& b, const Vector4f&, const float&, const Matrix4x4f&) { b.AddSetGlobalTexture(1, RenderTextureParam()); }, true },
        { "float array", [](RenderingCommandBuffer& b, const Vector4f&, const float& f, const Matrix4x4f&) { b.AddSetGlobalFloatArray(1, &f, 1); }, true },
        { "vector array", [](RenderingCommandBuffer& b, const Vector4f& v, const float&, const Matrix4x4f&) { b.AddSetGlobalVectorArray(1, &v, 1); }, true },
        { "matrix array", [](RenderingCommandBuffer& b, const Vector4f&, const float&, const Matrix4x4f& m) { b.AddSetGlobalMatrixArray(1, &m, 1); }, true },
        { "clear", [](RenderingCommandBuffer& b, const Vector4f&, const float&, const Matrix4x4f&) { b.AddClearRenderTarget(1, ColorRGBAf(), 1, 0); }, false },
        { "get temporary", [](RenderingCommandBuffer& b, const Vector4f&, const float&, const Matrix4x4f&) { b.AddGetTempRT(1, 4, 4, 0, 0, 0, 0, 1); }, false },
        { "plugin event", [](RenderingCommandBuffer& b, const Vector4f&, const float&, const Matrix4x4f&) { b.AddIssuePluginEvent(&CountPluginEvent, 0); }, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new buffer for each case, so a flag set by one command can't be carried over to the
        // next.
        BufferRef buffer;
        c.record(*buffer, vector, value, matrix);
        EXPECT_EQ(buffer->HoldsGlobalState(), c.global);
        // The flag has to go together with the commands: once the stream is empty, nothing in it
        // can change global state.
        buffer->ClearCommands();
        EXPECT_FALSE(buffer->HoldsGlobalState());
        EXPECT_EQ(buffer->GetSizeInBytes(), 0u);
    }
}

TEST_F(CommandBufferTest, ArrayRecordersRefuseNegativeAndOversizedCounts)
{
    BufferRef buffer;
    const float value = 1;
    EXPECT_FALSE(buffer->AddSetGlobalFloatArray(1, &value, -1));
    // 2^26 matrices are 2^32 bytes: past what the stream's 32-bit sizes hold.
    EXPECT_FALSE(buffer->AddSetGlobalMatrixArray(1, reinterpret_cast<const Matrix4x4f*>(&value), 1 << 26));
    // Null data is refused when the count is above zero but accepted further down with a count of
    // 0, where there is nothing to read.
    EXPECT_FALSE(buffer->AddSetGlobalVectorArray(1, nullptr, 2));
    // A refused array leaves no bytes at all, not even its command ID. A half-written command
    // would put every later command out of step for the decoder.
    EXPECT_EQ(buffer->GetSizeInBytes(), 0u);
    EXPECT_FALSE(buffer->HoldsGlobalState());
    EXPECT_TRUE(buffer->AddSetGlobalFloatArray(1, nullptr, 0));
    // An empty array is still a whole command: 4 bytes of ID, 8 of record and no variable part.
    EXPECT_EQ(buffer->GetSizeInBytes(), 12u);
}

TEST_F(CommandBufferTest, ClearCommandsZeroesTheDrawCountButKeepsTemporariesUntilCleanup)
{
    Material* material = MakeMaterial(m_OnePass);
    BufferRef buffer;
    buffer->AddGetTempRT(9, 8, 8, 0, 0, 0, 0, 1);
    buffer->AddDrawMesh(Matrix4x4f::identity, MakeTriangleMesh(), material, 0, 0, nullptr);
    RenderNodeQueue queue(kMemTempAlloc);
    // Flattening, not recording, is what takes the temporary from the pool and makes the material
    // data, so the checks on both come after this call.
    buffer->FlattenCommandBuffer(*g_SharedPassContext, queue);
    ASSERT_NE(buffer->FindTempRT(9), nullptr);
    EXPECT_EQ(buffer->FindTempRTIndex(9), 0);
    EXPECT_EQ(buffer->GetMaterialDataCount(), 1u);
    buffer->ClearCommands();
    EXPECT_EQ(buffer->GetDrawCount(), 0);
    EXPECT_NE(buffer->FindTempRT(9), nullptr);
    EXPECT_EQ(GetRenderBufferManager().GetTakenBuffers().size(), 1u);
    // The stream is already empty at this point, so Cleanup has to work from the temporaries the
    // buffer holds and not by walking its commands.
    buffer->Cleanup();
    EXPECT_EQ(buffer->FindTempRT(9), nullptr);
    EXPECT_EQ(buffer->GetMaterialDataCount(), 0u);
    EXPECT_TRUE(GetRenderBufferManager().GetTakenBuffers().empty());
    queue.Cleanup();
}

// ---------------------------------------------------------------- events context

TEST_F(CommandBufferTest, ABufferAttachedTwiceRunsTwiceAndIsRemovedWithBothReferences)
{
    BufferRef buffer;
    buffer->AddIssuePluginEvent(&CountPluginEvent, 0);
    RenderEventsContext context(kRenderCameraEventCount);
    context.AddCommandBuffer(kRenderCameraEventAfterEverything, buffer.buffer);
    context.AddCommandBuffer(kRenderCameraEventAfterEverything, buffer.buffer);
    // The test's own reference plus one for each attachment.
    EXPECT_EQ(buffer->GetRefCount(), 3);
    RenderNodeQueue queue(kMemTempAlloc);
    context.FlattenCommandBuffers(kRenderCameraEventAfterEverything, *g_SharedPassContext, queue, kProfilerBlocksForRenderCameraEvents, 0);
    context.ExecuteCommandBuffers(kRenderCameraEventAfterEverything, *g_SharedPassContext, queue, kProfilerBlocksForRenderCameraEvents, 0);
    // The buffer is attached twice to this event, so one execute call for the event runs its
    // single command twice.
    EXPECT_EQ(g_PluginEvents[0], 2);
    // One call takes out both attachments and gives back both references, from 3 to 1. Releasing
    // once would leave the count at 2 and the buffer would never be freed.
    context.RemoveCommandBuffer(kRenderCameraEventAfterEverything, buffer.buffer);
    EXPECT_EQ(buffer->GetRefCount(), 1);
    EXPECT_EQ(context.GetCommandBufferCount(), 0);
    // Valid events run from 0 to kRenderCameraEventCount - 1. A refused add must not take a
    // reference either, which the last check confirms.
    EXPECT_FALSE(context.AddCommandBuffer(kRenderCameraEventCount, buffer.buffer));
    EXPECT_FALSE(context.AddCommandBuffer(-1, buffer.buffer));
    EXPECT_EQ(buffer->GetRefCount(), 1);
}

TEST_F(CommandBufferTest, OneBufferOnThreeEventsCountsThreeAndOnlyEventsWithBuffersLeaveAnEvent)
{
    BufferRef buffer;
    buffer->AddIssuePluginEvent(&CountPluginEvent, 1);
    RenderEventsContext context(kRenderCameraEventCount);
    for (int event : { kRenderCameraEventBeforeSkybox, kRenderCameraEventAfterSkybox, kRenderCameraEventAfterEverything })
        context.AddCommandBuffer(event, buffer.buffer);
    EXPECT_EQ(context.GetCommandBufferCount(), 3);
    // The next check is on the number of calls of any kind, so what the setup did has to be
    // cleared first.
    m_Device.ClearCalls();
    RenderNodeQueue queue(kMemTempAlloc);
    context.ExecuteCommandBuffers(kRenderCameraEventBeforeDepthTexture, *g_SharedPassContext, queue, kProfilerBlocksForRenderCameraEvents, 0);
    EXPECT_EQ(m_Device.GetCalls().size(), 0u) << "an empty event touches nothing";
    context.FlattenCommandBuffers(kRenderCameraEventBeforeSkybox, *g_SharedPassContext, queue, kProfilerBlocksForRenderCameraEvents, 0);
    context.ExecuteCommandBuffers(kRenderCameraEventBeforeSkybox, *g_SharedPassContext, queue, kProfilerBlocksForRenderCameraEvents, 0);
    // The buffer is attached to three events, but only this one was executed, so the count is 1.
    EXPECT_EQ(g_PluginEvents[1], 1);
    // Gives back the references of all three events, from 4 down to the test's own.
    context.RemoveAllCommandBuffers();
    EXPECT_EQ(buffer->GetRefCount(), 1);
}

TEST_F(CommandBufferTest, ACopiedContextRunsTheOriginalsAndTheSourceKeepsCopies)
{
    // A plain pointer rather than a BufferRef, because the test hands its reference over to the
    // context and must not release it again at the end.
    RenderingCommandBuffer* buffer = new RenderingCommandBuffer();
    buffer->AddIssuePluginEvent(&CountPluginEvent, 0);
    RenderEventsContext source(kRenderLightEventCount);
    source.AddCommandBuffer(kRenderLightEventAfterShadowMap, buffer);
    // This has to follow the add: released first, the count would reach 0 and the buffer would be
    // gone before the context could hold it.
    buffer->Release();  // the context holds the only reference now
    // Copying a context changes its source: the new context takes over the original buffers and
    // the source is left with duplicates of them. Code that keeps a buffer pointer is therefore
    // tied to the copy from here on.
    RenderEventsContext copy(source);
    ASSERT_EQ(copy.GetCommandBuffers(kRenderLightEventAfterShadowMap).size(), 1u);
    EXPECT_EQ(copy.GetCommandBuffers(kRenderLightEventAfterShadowMap)[0], buffer);
    EXPECT_NE(source.GetCommandBuffers(kRenderLightEventAfterShadowMap)[0], buffer);

    // Editing the buffer (its script handle) changes what the copy runs only.
    buffer->AddIssuePluginEvent(&CountPluginEvent, 1);
    RenderNodeQueue queue(kMemTempAlloc);
    // Executed without a flatten and with an empty queue, which works here because a plug-in event
    // needs no node.
    copy.ExecuteCommandBuffers(kRenderLightEventAfterShadowMap, *g_SharedPassContext, queue, kProfilerBlocksForRenderLightEvents, 0);
    EXPECT_EQ(g_PluginEvents[0], 1);
    EXPECT_EQ(g_PluginEvents[1], 1);
    // The source's duplicate was made before the edit and holds event 0 only, so counter 0 goes
    // from 1 to 2 while counter 1 stays at 1.
    source.ExecuteCommandBuffers(kRenderLightEventAfterShadowMap, *g_SharedPassContext, queue, kProfilerBlocksForRenderLightEvents, 0);
    EXPECT_EQ(g_PluginEvents[0], 2);
    EXPECT_EQ(g_PluginEvents[1], 1);
    source.RemoveAllCommandBuffers();
    copy.RemoveAllCommandBuffers();
}

// ---------------------------------------------------------------- execution

TEST_F(CommandBufferTest, TheCameraTargetWithoutTextureIsTheBackBufferAndTargetsComeBack)
{
    RenderTexture* other = MakeRenderTexture();
    // A target other than the back buffer is made active first, so that a missing restore would be
    // visible afterwards.
    ASSERT_TRUE(RenderTexture::SetActive(other));
    ASSERT_EQ(RenderTexture::GetActive(0), other);
    LogCapture log;
    BufferRef buffer;
    buffer->AddSetRenderTarget(RenderTextureParam(kBuiltinRTCameraTarget, -1, 0), 0, -1, 0);
    buffer->AddIssuePluginEvent(&CountPluginEvent, 2);
    // Seen from the plug-in event: the back buffer was active.
    RenderNodeQueue queue(kMemTempAlloc);
    buffer->FlattenCommandBuffer(*g_SharedPassContext, queue);
    m_Device.ClearCalls();
    buffer->ExecuteCommandBuffer(*g_SharedPassContext, queue);
    EXPECT_EQ(g_PluginEvents[2], 1);
    // The camera target resolves without a warning even though there is no camera texture here.
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(RenderTexture::GetActive(0), other) << "the earlier target is active again";
    // At least one call to set the buffer's target and one to bring the earlier target back.
    EXPECT_GE(CountDeviceCalls("SetRenderTargets"), 2u);

    // A buffer that only draws leaves the targets alone.
    BufferRef drawsOnly;
    // With no command that changes targets there is nothing to restore, so execution must not make
    // even a redundant target call.
    drawsOnly->AddIssuePluginEvent(&CountPluginEvent, 2);
    drawsOnly->FlattenCommandBuffer(*g_SharedPassContext, queue);
    m_Device.ClearCalls();
    drawsOnly->ExecuteCommandBuffer(*g_SharedPassContext, queue);
    EXPECT_EQ(CountDeviceCalls("SetRenderTargets"), 0u);
    buffer->Cleanup();
    drawsOnly->Cleanup();
    // The texture must not stay the active target after the test that made it.
    RenderTexture::SetActive(nullptr);
}

TEST_F(CommandBufferTest, DrawMeshAppliesEveryPassForMinusOneAndRefusesAPassOutsideOnce)
{
    Material* material = MakeMaterial(m_TwoPasses);
    Mesh* mesh = MakeTriangleMesh();
    struct Case { int pass; size_t draws; bool error; };
    // Pass -1 stands for all passes and draws twice with this shader, pass 1 draws once, and pass
    // 5 draws nothing and logs an error.
    const Case cases[] = { { -1, 2, false }, { 1, 1, false }, { 5, 0, true } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pass);
        // Cleared for each case so that the error is judged by what this case logs alone.
        ClearRepeatingLogMessageState();
        LogCapture log;
        BufferRef buffer;
        buffer->AddDrawMesh(Matrix4x4f::identity, mesh, material, 0, c.pass, nullptr);
        m_Device.ClearCalls();
        m_Passes->Clear();
        Run(*buffer);
        // The second run separates the two rules: draws double, for instance 2 × 2 = 4 for pass
        // -1, while the error still appears once.
        Run(*buffer);
        EXPECT_EQ(CountDeviceCalls("DrawBuffers"), 2 * c.draws);
        // Passes are counted next to draws, so a refused pass index can't go on to apply a pass
        // without drawing.
        EXPECT_EQ(m_Passes->GetCalls().size(), 2 * c.draws);
        const std::string text = log.Text();
        const std::string expected = "RenderingCommandBuffer: invalid pass index 5 in DrawMesh";
        const size_t first = text.find(expected);
        EXPECT_EQ(first != std::string::npos, c.error) << text;
        if (first != std::string::npos)
        {
            EXPECT_EQ(text.find(expected, first + 1), std::string::npos) << "logged once however often it runs";
        }
    }
}

TEST_F(CommandBufferTest, RunsOfOneMeshDrawEveryMatrixAndHoldTheMeshUntilTheQueueIsCleaned)
{
    Material* material = MakeMaterial(m_OnePass);
    Mesh* meshes[2] = { MakeTriangleMesh(), MakeTriangleMesh() };
    // Two triangles over the same three vertices. The six indices let a recorded draw range tell
    // this mesh from the first one, which has three.
    const uint16_t twoTriangles[6] = { 0, 1, 2, 0, 2, 1 };
    ASSERT_TRUE(meshes[1]->SetIndices(twoTriangles, 6, 0, kPrimitiveTriangles));
    // The references a mesh's shared record has besides the mesh's own.
    auto heldReferences = [](Mesh* mesh) {
        SharedMeshData* data = mesh->AcquireSharedMeshData();
        const int held = data->GetRefCount() - 2;
        // Gives back the reference taken just for reading, so measuring leaves the count as it
        // was.
        data->Release(kMemVertexData);
        return held;
    };
    // Per draw: 0 or 1 for a mesh, -1 for none.
    struct Case { const char* name; std::vector<int> draws; };
    // A mesh drawn several times in a row is where buffers or references could be carried from one
    // draw to the next. The second case returns to mesh 0 after a run of mesh 1, and the third
    // puts a draw without a mesh ahead of more draws of the same mesh.
    const Case cases[] = {
        { "one run", { 0, 0, 0, 0 } },
        { "runs broken by another mesh", { 0, 1, 1, 0 } },
        { "a run broken by a draw without mesh", { 1, -1, 1, 1 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BufferRef buffer;
        std::vector<float> expectedX;
        for (size_t i = 0; i < c.draws.size(); i++)
        {
            Matrix4x4f matrix;
            // The x translation is the draw's position plus one, which marks each draw. For { 1,
            // -1, 1, 1 } the expected values are 1, 3 and 4, as the draw without a mesh leaves a
            // gap.
            matrix.SetTranslate(Vector3f(float(i + 1), 0, 0));
            buffer->AddDrawMesh(matrix, c.draws[i] >= 0 ? meshes[c.draws[i]] : nullptr, material, 0, 0, nullptr);
            if (c.draws[i] >= 0)
                expectedX.push_back(float(i + 1));
        }
        m_Device.ClearCalls();
        m_Device.ClearDrawSnapshots();
        // The snapshots are cleared for each case, but the ranges are read from this starting
        // count, so those of earlier cases aren't compared again.
        const size_t rangesBefore = m_Device.GetDrawRanges().size();
        RenderNodeQueue queue(kMemTempAlloc);
        buffer->FlattenCommandBuffer(*g_SharedPassContext, queue);
        buffer->ExecuteCommandBuffer(*g_SharedPassContext, queue);
        std::vector<float> drawnX;
        // Row 0, column 3 is the x translation of the world matrix.
        for (const GfxDeviceNull::DrawSnapshot& draw : m_Device.GetDrawSnapshots())
            drawnX.push_back(draw.worldMatrix.Get(0, 3));
        EXPECT_EQ(drawnX, expectedX) << "each draw with its own matrix, in order";
        // The second mesh has two triangles: each draw's range tells its mesh.
        std::vector<uint32_t> drawnIndices;
        std::vector<uint32_t> expectedIndices;
        for (size_t i = rangesBefore; i < m_Device.GetDrawRanges().size(); i++)
            drawnIndices.push_back(m_Device.GetDrawRanges()[i].indexCount);
        for (int mesh : c.draws)
            if (mesh >= 0)
                expectedIndices.push_back(mesh == 0 ? 3u : 6u);
        // The second case, for example, should give 3, 6, 6, 3. Drawing with the buffers of the
        // previous mesh would change these counts even where the matrices are right.
        EXPECT_EQ(drawnIndices, expectedIndices) << "each draw with its own mesh's buffers";
        for (Mesh* mesh : meshes)
        {
            const bool drawn = std::find(c.draws.begin(), c.draws.end(), mesh == meshes[0] ? 0 : 1) != c.draws.end();
            // Tested as more than 0 and not as an exact number, so it doesn't matter whether a run
            // takes one reference or one per draw.
            EXPECT_EQ(heldReferences(mesh) > 0, drawn) << "the queue holds a drawn mesh until it is cleaned";
        }
        buffer->Cleanup();
        queue.Cleanup();
        // Exactly 0: a higher value would be a reference never given back, a lower one a reference
        // released twice.
        for (Mesh* mesh : meshes)
            EXPECT_EQ(heldReferences(mesh), 0) << "every reference the nodes took is given back once";
    }
}

TEST_F(CommandBufferTest, GoneRenderersMeshesAndMaterialsDrawNothingSilently)
{
    Material* material = MakeMaterial(m_OnePass);
    Mesh* mesh = MakeTriangleMesh();
    Mesh* doomed = MakeTriangleMesh();
    LogCapture log;
    BufferRef buffer;
    // Three ways for a draw to have nothing to work with: a null renderer, a null material, and a
    // mesh that exists when recorded but is gone when flattened.
    buffer->AddDrawRenderer(nullptr, material, 0, 0);
    buffer->AddDrawMesh(Matrix4x4f::identity, mesh, nullptr, 0, 0, nullptr);
    buffer->AddDrawMesh(Matrix4x4f::identity, doomed, material, 0, 0, nullptr);
    // Taken off the fixture's list before it is destroyed, so the list doesn't keep a pointer to a
    // dead mesh.
    m_Kept.erase(std::find(m_Kept.begin(), m_Kept.end(), doomed));
    DestroySingleObject(doomed);
    m_Device.ClearCalls();
    Run(*buffer);
    EXPECT_EQ(CountDeviceCalls("DrawBuffers"), 0u);
    // A missing object is an ordinary case and leaves no message, unlike a pass index out of
    // range.
    EXPECT_EQ(log.Text(), "");
}

TEST_F(CommandBufferTest, ATemporaryThenABlitToItWorksAndGoesBackOnCleanup)
{
    Material* material = MakeMaterial(m_OnePass);
    const Prismel::FastPropertyName name("_CommandBufferTemp");
    BufferRef buffer;
    buffer->AddGetTempRT(name.index, 32, 16, 0, 0, 1, 0, 1);
    // The first field chooses how a target is found. With kBuiltinRTPropertyName the second field
    // holds the name's index; with kBuiltinRTBindableTexture, used in other tests, the third holds
    // a texture's instance ID.
    buffer->AddBlitRenderTarget(RenderTextureParam(kBuiltinRTCurrentActive, -1, 0), RenderTextureParam(kBuiltinRTPropertyName, name.index, 0),
                                material, 0);
    RenderNodeQueue queue(kMemTempAlloc);
    buffer->FlattenCommandBuffer(*g_SharedPassContext, queue);
    // The temporary can be found as soon as the buffer is flattened, before a single command has
    // been executed.
    RenderTexture* temporary = buffer->FindTempRT(name.index);
    ASSERT_NE(temporary, nullptr);
    EXPECT_EQ(temporary->GetWidth(), 32);
    m_Device.ClearCalls();
    m_Passes->Clear();
    buffer->ExecuteCommandBuffer(*g_SharedPassContext, queue);
    EXPECT_EQ(m_Passes->GetCalls().size(), 1u) << "the blit drew its one pass";
    const ShaderPropertySheet& globals = g_SharedPassContext->properties;
    const int offset = globals.FindPropertyOffset(name, ShaderPropertySheet::kPropertyTexture);
    ASSERT_GE(offset, 0) << "the temporary is bound as the global texture of its name";
    // Binding is compared by texture ID, since the property sheet stores the ID and not the
    // RenderTexture.
    EXPECT_EQ(globals.GetTextureAt(offset).texEnv.textureID.m_ID, temporary->GetTextureID().m_ID);
    // Execution gives nothing back to the pool; that is left to Cleanup.
    EXPECT_EQ(GetRenderBufferManager().GetTakenBuffers().size(), 1u) << "held until the camera is done";
    buffer->Cleanup();
    EXPECT_TRUE(GetRenderBufferManager().GetTakenBuffers().empty());
    queue.Cleanup();
}

namespace
{
    // One slot for each of the two plug-in events in the name reuse test, which fills them with -1
    // beforehand. An event that never ran thus differs from one that saw no active texture and
    // stored 0.
    int g_ActiveWidths[2];
    // Seen from the plug-in event: the width of the target active at that point.
    void RecordActiveWidth(int eventID)
    {
        RenderTexture* active = RenderTexture::GetActive(0);
        if (eventID >= 0 && eventID < 2)
            g_ActiveWidths[eventID] = active != nullptr ? active->GetWidth() : 0;
    }
}

// A name released and got again stands for the texture got after the
// release in every command that follows, while flattening (the blit source)
// and while executing and post-executing (targets, blit destination, global
// textures); the commands before the release keep the first texture. A name
// got twice with no release between keeps its first texture, and one
// released and never got again still reaches its texture, which stays taken
// until Cleanup.
TEST_F(CommandBufferTest, ANameGotAgainAfterItsReleaseStandsForTheNewTexture)
{
    Material* material = MakeMaterial(m_OnePass);
    RenderTexture* sink = MakeRenderTexture();
    const Prismel::FastPropertyName reused("_CommandBufferReused"), twice("_CommandBufferTwice"), released("_CommandBufferReleased");
    const Prismel::FastPropertyName before("_ProbeBefore"), after("_ProbeAfter"), gotTwice("_ProbeTwice"), afterRelease("_ProbeReleased");
    const RenderTextureParam reusedTarget(kBuiltinRTPropertyName, reused.index, 0);
    LogCapture log;
    BufferRef buffer;
    // The temporaries are 256, 128, 64, 32 and 48 wide, all different, so a width is enough to
    // tell which get a name resolved to.
    buffer->AddGetTempRT(reused.index, 256, 256, 0, 0, 1, 0, 1);
    buffer->AddSetGlobalTexture(before.index, reusedTarget);
    buffer->AddReleaseTempRT(reused.index);
    buffer->AddGetTempRT(reused.index, 128, 128, 0, 0, 1, 0, 1);
    buffer->AddSetRenderTarget(reusedTarget, 0, -1, 0);
    buffer->AddIssuePluginEvent(&RecordActiveWidth, 0);
    // This blit goes to the sink, so the 16-wide texture is the target in between. Event 1 can
    // then see 128 only if the next blit really moved to the temporary.
    buffer->AddBlitRenderTarget(reusedTarget, RenderTextureParam(kBuiltinRTBindableTexture, -1, sink->GetInstanceID()), material, 0);
    buffer->AddBlitRenderTarget(RenderTextureParam(kBuiltinRTCurrentActive, -1, 0), reusedTarget, material, 0);
    buffer->AddIssuePluginEvent(&RecordActiveWidth, 1);
    buffer->AddSetGlobalTexture(after.index, reusedTarget);
    buffer->AddGetTempRT(twice.index, 64, 64, 0, 0, 1, 0, 1);
    // The name is still held, so it keeps standing for the 64-wide texture. The get takes a
    // texture from the pool all the same, and Cleanup has to give that one back too.
    buffer->AddGetTempRT(twice.index, 32, 32, 0, 0, 1, 0, 1);
    buffer->AddSetGlobalTexture(gotTwice.index, RenderTextureParam(kBuiltinRTPropertyName, twice.index, 0));
    buffer->AddGetTempRT(released.index, 48, 48, 0, 0, 1, 0, 1);
    buffer->AddReleaseTempRT(released.index);
    buffer->AddSetGlobalTexture(afterRelease.index, RenderTextureParam(kBuiltinRTPropertyName, released.index, 0));

    RenderNodeQueue queue(kMemTempAlloc);
    buffer->FlattenCommandBuffer(*g_SharedPassContext, queue);
    // Two gets for the reused name, two for the name got twice and one for the released name.
    ASSERT_EQ(buffer->GetTemporaryRTs().size(), 5u) << "every get takes a texture; the release gives nothing back";
    EXPECT_EQ(GetRenderBufferManager().GetTakenBuffers().size(), 5u);
    // Decoded after the flatten because flattening writes the resolved source texture into the
    // blit record.
    const std::vector<RenderCommandStreamEntry> entries = Decode(*buffer);
    // Finds the first blit, the one whose source is the reused name; the second blit reads from
    // whatever target is active.
    auto blit = std::find_if(entries.begin(), entries.end(), [](const RenderCommandStreamEntry& e) { return e.type == kRenderCommandBlit; });
    ASSERT_NE(blit, entries.end());
    Texture* blitSource = ReadRecord<RenderCommandBlit>(*buffer, *blit).sourceTexture;
    ASSERT_NE(blitSource, nullptr);
    EXPECT_EQ(blitSource->GetDataWidth(), 128) << "the blit samples the texture got after the release";

    // The width of the temporary bound as the global texture of name, 0 for none.
    const ShaderPropertySheet& globals = g_SharedPassContext->properties;
    // Goes from the bound texture ID back to one of the buffer's temporaries. The result is 0 when
    // the name has no texture property and -1 when the bound texture, such as the sink, isn't one
    // of the temporaries.
    auto globalWidth = [&](const Prismel::FastPropertyName& name) {
        const int offset = globals.FindPropertyOffset(name, ShaderPropertySheet::kPropertyTexture);
        if (offset < 0)
            return 0;
        for (const RenderingCommandBuffer::TemporaryRT& temporary : buffer->GetTemporaryRTs())
            if (temporary.texture->GetTextureID().m_ID == globals.GetTextureAt(offset).texEnv.textureID.m_ID)
                return temporary.texture->GetWidth();
        return -1;
    };
    std::fill(std::begin(g_ActiveWidths), std::end(g_ActiveWidths), -1);
    buffer->ExecuteCommandBuffer(*g_SharedPassContext, queue);
    EXPECT_EQ(g_ActiveWidths[0], 128) << "the render target set after the second get";
    EXPECT_EQ(g_ActiveWidths[1], 128) << "the blit destination after the second get";
    struct
    {
        const Prismel::FastPropertyName& name;
        int width;
        const char* what;
    } const cases[] = {
        { before, 256, "a use before the release" },
        { after, 128, "a use after the second get" },
        { reused, 128, "the second get binds its own texture" },
        { gotTwice, 64, "a name got twice without a release keeps the first" },
        { twice, 64, "the second get of a held name binds the first" },
        { afterRelease, 48, "a name released and never got again" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(globalWidth(c.name), c.width) << c.what;

    // Post-execution binds the same textures.
    ShaderPropertySheet& properties = g_SharedPassContext->properties;
    // Both names are pointed at the sink, for which globalWidth gives -1. A result of 128
    // afterwards can then only come from PostExecuteCommandBuffer binding them itself, not from
    // what execution left behind.
    properties.SetTexture(after, sink);
    properties.SetTexture(reused, sink);
    buffer->PostExecuteCommandBuffer(*g_SharedPassContext, nullptr);
    EXPECT_EQ(globalWidth(after), 128);
    EXPECT_EQ(globalWidth(reused), 128);
    EXPECT_EQ(log.Text().find("CommandBuffer:"), std::string::npos) << "every name resolved";
    buffer->Cleanup();
    queue.Cleanup();
}

TEST_F(CommandBufferTest, ShadowSamplingModeOneIsPointFilteredDuringExecutionOnly)
{
    RenderTexture* shadowMap = MakeRenderTexture(3);
    // Bilinear differs from the nearest filter expected during execution, so both the change and
    // the return to the earlier setting can be seen.
    shadowMap->SetFilterMode(kTexFilterBilinear);
    struct Observed { int mode; int filter; };
    // The callback must convert to a plain function pointer and so can't capture anything; these
    // statics carry the texture in and the observed state out.
    static RenderTexture* s_ShadowMap;
    static Observed s_Seen;
    s_ShadowMap = shadowMap;
    BufferRef buffer;
    buffer->AddSetShadowSamplingMode(RenderTextureParam(kBuiltinRTBindableTexture, -1, shadowMap->GetInstanceID()), kShadowSamplingRawDepth);
    // Recorded after the mode change, so it looks at the texture while the change is in force. The
    // checks after Run see the restored state.
    buffer->AddIssuePluginEvent([](int) { s_Seen = { s_ShadowMap->GetShadowSamplingMode(), s_ShadowMap->GetSettings().m_FilterMode }; }, 0);
    Run(*buffer);
    EXPECT_EQ(s_Seen.mode, int(kShadowSamplingRawDepth));
    EXPECT_EQ(s_Seen.filter, int(kTexFilterNearest));
    EXPECT_EQ(shadowMap->GetShadowSamplingMode(), int(kShadowSamplingCompareDepths));
    EXPECT_EQ(shadowMap->GetSettings().m_FilterMode, int(kTexFilterBilinear));
}

TEST_F(CommandBufferTest, AnUnknownCommandStopsTheWalkWithOneError)
{
    LogCapture log;
    BufferRef buffer;
    buffer->AddIssuePluginEvent(&CountPluginEvent, 0);
    buffer->AddIssuePluginEvent(&CountPluginEvent, 1);
    buffer->AddIssuePluginEvent(&CountPluginEvent, 2);
    // The second command's ID becomes 19.
    const std::vector<RenderCommandStreamEntry> entries = Decode(*buffer);
    const int32_t unknown = 19;
    // recordOffset points just past the command ID, so the ID itself sits 4 bytes before it. 19 is
    // one more than the last known type, 18.
    std::memcpy(const_cast<char*>(buffer->GetData()) + entries[1].recordOffset - 4, &unknown, 4);
    Run(*buffer);
    Run(*buffer);
    // The command before the unknown one runs in both runs. The ones after it never do: without a
    // known record size the walk can't tell where the next command begins.
    EXPECT_EQ(g_PluginEvents[0], 2);
    EXPECT_EQ(g_PluginEvents[1], 0);
    EXPECT_EQ(g_PluginEvents[2], 0);
    const std::string text = log.Text();
    const std::string expected = "Unknown RenderingCommandBuffer command: 19 (previous command: 18) in Unnamed command buffer";
    ASSERT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_EQ(text.find(expected, text.find(expected) + 1), std::string::npos);
    // Starts as true so that the false below must come from the decoder, which can't get past the
    // unknown ID either.
    bool complete = true;
    Decode(*buffer, &complete);
    EXPECT_FALSE(complete);
}

TEST_F(CommandBufferTest, MissingBuiltinAndTemporaryTargetsWarnOnceAndSkipTheCommand)
{
    LogCapture log;
    BufferRef buffer;
    // The buffer's name is part of the warning texts checked below.
    buffer->SetName("Effects");
    const Prismel::FastPropertyName name("_NeverMade");
    buffer->AddSetRenderTarget(RenderTextureParam(7, -1, 0), 0, -1, 0);
    buffer->AddSetRenderTarget(RenderTextureParam(kBuiltinRTPropertyName, name.index, 0), 0, -1, 0);
    // The same missing target as in the first command, so even a single run would warn twice if
    // the warning weren't limited to once.
    buffer->AddSetRenderTarget(RenderTextureParam(7, -1, 0), 0, -1, 0);
    m_Device.ClearCalls();
    Run(*buffer);
    // No target call at all: the failing commands are skipped, and as no target changed there is
    // none to restore.
    EXPECT_EQ(CountDeviceCalls("SetRenderTargets"), 0u);
    const std::string text = log.Text();
    const std::string builtin = "CommandBuffer: built-in render texture type 7 not found while executing Effects (SetRenderTarget)";
    EXPECT_NE(text.find(builtin), std::string::npos) << text;
    EXPECT_EQ(text.find(builtin, text.find(builtin) + 1), std::string::npos);
    EXPECT_NE(text.find("CommandBuffer: temporary render texture _NeverMade not found while executing Effects (SetRenderTarget)"), std::string::npos)
        << text;
}

TEST_F(CommandBufferTest, DrawsRunOnlyAgainstTheQueueAndGenerationTheyWereFlattenedFor)
{
    Material* material = MakeMaterial(m_OnePass);
    Mesh* mesh = MakeTriangleMesh();
    struct Case
    {
        const char* name;
        // What happens between flattening into queue and executing.
        void (*between)(RenderingCommandBuffer& buffer, RenderNodeQueue& queue, RenderNodeQueue& other);
        bool againstOther;
        size_t draws;
    };
    const Case cases[] = {
        { "flattened and executed together", [](RenderingCommandBuffer&, RenderNodeQueue&, RenderNodeQueue&) {}, false, 1 },
        // A light's buffer run under another camera's queue.
        { "another queue", [](RenderingCommandBuffer&, RenderNodeQueue&, RenderNodeQueue&) {}, true, 0 },
        // A direct execution (flatten, execute, Cleanup) while attached.
        { "cleaned up in between", [](RenderingCommandBuffer& b, RenderNodeQueue&, RenderNodeQueue&) { b.Cleanup(); }, false, 0 },
        // The queue emptied and filled anew at the same address.
        { "queue refilled", [](RenderingCommandBuffer&, RenderNodeQueue& q, RenderNodeQueue&) { q.Cleanup(); q.Resize(4); }, false, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        BufferRef buffer;
        buffer->AddDrawMesh(Matrix4x4f::identity, mesh, material, 0, 0, nullptr);
        RenderNodeQueue queue(kMemTempAlloc), other(kMemTempAlloc);
        // Gives the other queue nodes of its own, so the draw's node index would be in range
        // there. The draw must be refused because the queue is a different one, not because an
        // index is too large.
        other.Resize(4);
        buffer->FlattenCommandBuffer(*g_SharedPassContext, queue);
        c.between(*buffer, queue, other);
        m_Device.ClearCalls();
        buffer->ExecuteCommandBuffer(*g_SharedPassContext, c.againstOther ? other : queue);
        // Executed twice against one flatten: a valid draw runs both times, giving 2, while the
        // skip message must come once.
        buffer->ExecuteCommandBuffer(*g_SharedPassContext, c.againstOther ? other : queue);
        EXPECT_EQ(CountDeviceCalls("DrawBuffers"), 2 * c.draws);
        const std::string text = log.Text();
        const std::string skipped = "CommandBuffer: draw skipped in Unnamed command buffer";
        // The resolved references are gone after Cleanup: nothing is left to skip.
        const bool expectSkip = c.draws == 0 && std::string(c.name) != "cleaned up in between";
        EXPECT_EQ(text.find(skipped) != std::string::npos, expectSkip) << text;
        if (expectSkip)
        {
            EXPECT_EQ(text.find(skipped, text.find(skipped) + 1), std::string::npos) << "once per buffer";
        }
        buffer->Cleanup();
        queue.Cleanup();
        other.Cleanup();
    }
}

TEST_F(CommandBufferTest, ACameraRunsItsEventsBuffersAndGivesTheirTemporariesBackAfterItsRender)
{
    Camera& camera = MakeCamera();
    BufferRef buffer;
    buffer->AddGetTempRT(Prismel::FastPropertyName("_AfterEverythingTemp").index, 8, 8, 0, 0, 0, 0, 1);
    buffer->AddIssuePluginEvent(&CountPluginEvent, 3);
    // This refers to the context inside the camera, so it can't be used after the camera is
    // destroyed below.
    RenderEventsContext& events = camera.GetRenderEventsContext();
    events.AddCommandBuffer(kRenderCameraEventAfterEverything, buffer.buffer);
    // One buffer on two events of the same camera, so its temporary is asked for by both and
    // everything taken has to come back.
    events.AddCommandBuffer(kRenderCameraEventBeforeImageEffects, buffer.buffer);
    GetRenderManager().RenderCameras(0, nullptr);
    EXPECT_EQ(g_PluginEvents[3], 2) << "the final image-effect stage and the end of the render";
    EXPECT_TRUE(GetRenderBufferManager().GetTakenBuffers().empty()) << "the camera's clean-up gives the temporaries back";
    EXPECT_EQ(buffer->GetMaterialDataCount(), 0u);
    // Rendering leaves the buffer attached: the test's own reference plus one for each of the two
    // events.
    EXPECT_EQ(buffer->GetRefCount(), 3);
    // Destroying the camera lets go of its buffers.
    Destroy(camera);
    // The camera's context gives back both of its references, and the test's own is the one that
    // remains.
    EXPECT_EQ(buffer->GetRefCount(), 1);
}

// The device interface's base defaults and shared state, exercised on the
// recording null device: limits and primitive counts, matrices, statistics,
// render surfaces, live buffers, the default vertex buffers and the
// recording device's per-draw snapshots.
#include <gtest/gtest.h>
#include <cstring>
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/DrawImmediate.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Testing/LogCapture.h"

namespace
{
    // The null device counting InvalidateState calls.
    class CountingDevice : public GfxDeviceNull
    {
    public:
        // Counts first, then calls the base, so the device otherwise behaves like the plain null
        // device.
        void InvalidateState() override
        {
            invalidations++;
            GfxDeviceNull::InvalidateState();
        }
        int invalidations = 0;
    };

    int s_MarkerEvents = 0;
    // Adds up the event ids instead of counting calls, so one sum shows both that the callback ran
    // and which id it was given.
    void MarkerCallback(int eventId) { s_MarkerEvents += eventId; }
}

TEST(GfxDeviceInterface, RenderTargetConfigAcceptsExactlyTheMaximumSizeWhateverTheFormats)
{
    GfxDeviceNull device;
    // Read from the capabilities, so the test follows whatever limit is in force. The limit itself
    // is still accepted; one more in either dimension is refused.
    const unsigned int maxSize = static_cast<unsigned int>(GetGraphicsCaps().maxRenderTextureSize);
    for (int format : { 0, 2, 7 })
    {
        EXPECT_TRUE(device.IsRenderTargetConfigValid(maxSize, maxSize, format, format));
        EXPECT_FALSE(device.IsRenderTargetConfigValid(maxSize + 1, maxSize, format, 0));
        EXPECT_FALSE(device.IsRenderTargetConfigValid(maxSize, maxSize + 1, 0, format));
    }
}

TEST(GfxDeviceInterface, PrimitiveCountsFollowTheTopology)
{
    // Lists divide: 9 indices make 9 / 3 = 3 triangles, 8 make 2 quads or 4 lines. Strips share
    // vertices, so 9 indices make 9 - 2 = 7 triangles and 8 make 8 - 1 = 7 lines. The cast value 6
    // checks that an unlisted topology gives 0 instead of a guess.
    struct Case { GfxPrimitiveType type; int indices; int primitives; };
    const Case cases[] = {
        { kPrimitiveTriangles, 9, 3 }, { kPrimitiveTriangleStrip, 9, 7 }, { kPrimitiveQuads, 8, 2 },
        { kPrimitiveLines, 8, 4 }, { kPrimitiveLineStrip, 8, 7 }, { kPrimitivePoints, 8, 8 },
        { static_cast<GfxPrimitiveType>(6), 8, 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPrimitiveCount(c.indices, c.type), c.primitives) << "topology " << c.type;
}

TEST(GfxDeviceInterface, BaseDefaultsAnswerAsStated)
{
    GfxDeviceNull device;
    // Nothing to compare here: the call only has to accept null and return.
    device.DestroyGpuProgram(nullptr);
    RenderSurfaceBase rs;
    // The base hands back the surface record itself as the native pointer.
    EXPECT_EQ(device.GetNativeRenderSurfacePointer(&rs), &rs);
    EXPECT_EQ(device.GetNativeGfxDevice(), nullptr);
    EXPECT_EQ(device.GetDefaultRTFormat(), 0);
    EXPECT_EQ(device.GetDefaultHDRRTFormat(), 2);
    EXPECT_EQ(device.GetMultiGPUCount(), 1);
    EXPECT_EQ(device.GetCurrentGPU(), 0);
    EXPECT_EQ(device.CreateSparseTexture(TextureID(1), 4, 4, 4, 1, kTexColorSpaceLinear).tileWidth, 1);
    EXPECT_FALSE(device.CreateComputeProgram(nullptr, 0).IsValid());
    EXPECT_FALSE(device.TimerQueriesIsActive());
    EXPECT_FALSE(device.IsPureThreaded());
    EXPECT_EQ(GfxDevice::GetMaxStaticBatchIndices(), 49152u);
}

TEST(GfxDeviceInterface, CustomMarkerCallbackInvalidatesStateBeforeAndAfter)
{
    CountingDevice device;
    s_MarkerEvents = 0;
    device.InsertCustomMarkerCallback(MarkerCallback, 5);
    // One invalidation on each side of the callback, since foreign code may change API state the
    // device has cached. The count of 2 shows that both happen, though not their order.
    EXPECT_EQ(device.invalidations, 2);
    EXPECT_EQ(s_MarkerEvents, 5);
}

TEST(GfxDeviceInterface, FlipRectForViewportNeverGivesANegativeHeight)
{
    // The flipped y is target - (y + height), so 100 - (0 + 20) = 80. From y 90 the rectangle ends
    // at 110, 10 past the target, so y becomes 0 and the height 20 - 10 = 10. From y 150 it ends
    // 70 past, more than its height, which leaves 0. A negative y needs no clamping: 100 - (-50 +
    // 20) = 130.
    struct Case { RectInt in; int target; RectInt out; };
    const Case cases[] = {
        { RectInt(0, 0, 10, 20), 100, RectInt(0, 80, 10, 20) },
        { RectInt(0, 90, 10, 20), 100, RectInt(0, 0, 10, 10) },
        { RectInt(0, 150, 10, 20), 100, RectInt(0, 0, 10, 0) },   // wholly above the target
        { RectInt(0, -50, 10, 20), 100, RectInt(0, 130, 10, 20) },
    };
    for (const Case& c : cases)
    {
        // The flip works in place, so it gets a copy and the case keeps its input for the failure
        // message.
        RectInt r = c.in;
        GfxDevice::FlipRectForViewport(r, c.target);
        EXPECT_EQ(r, c.out) << "y " << c.in.y;
        EXPECT_GE(r.height, 0);
    }
}

TEST(GfxDeviceInterface, ThreadableDeviceRefusesMainThreadShaders)
{
    GfxDeviceNull device;
    // The refusal shows only as a log message, as the call returns nothing, so the log has to be
    // captured before the call.
    LogCapture log;
    // The programs are never looked at; any object stands for them.
    alignas(16) char programs[16] = {};
    device.SetShadersMainThread(*reinterpret_cast<const SubPrograms*>(programs), nullptr, nullptr);
    EXPECT_NE(log.Text().find("Don't call SetShadersMainThread on threadable device! Use GraphicsHelper instead"), std::string::npos);
}

TEST(GfxDeviceInterface, IdentifiersStartAtOneAndAreNeverReused)
{
    GfxDeviceNull device;
    const TextureID a = device.CreateTextureID();
    const TextureID b = device.CreateTextureID();
    // The first identifier is checked only against 0, and the later ones relative to it, so the
    // test holds wherever the count stands.
    EXPECT_NE(a.m_ID, 0u);
    EXPECT_EQ(b.m_ID, a.m_ID + 1);
    // Freeing must not bring the number back: the next texture gets b + 1, not the freed value.
    // Otherwise a stale identifier could name a new texture.
    device.FreeTextureID(a);
    EXPECT_EQ(device.CreateTextureID().m_ID, b.m_ID + 1);
    EXPECT_NE(device.CreateComputeBufferID().m_ID, 0u);
}

TEST(GfxDeviceState, ConstructionSetsTheScreenParamsAndTheBuiltinDefaults)
{
    GfxDeviceNull device;
    EXPECT_EQ(device.GetFrameStats().GetScreenParams().screenBytes, 49152);
    const BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    // Vectors 8 to 15 start with x at 1 and the others at 0; only the x component is compared.
    for (int i = 0; i < kShaderVecCount; i++)
        EXPECT_EQ(values.vectors[i].x, i >= 8 && i < 16 ? 1.0f : 0.0f) << "vector " << i;
    // Only the first matrix slot of each shader stage is looked at.
    for (int stage = 0; stage < kShaderTypeCount; stage++)
        EXPECT_EQ(device.GetBuiltinParamIndices(static_cast<ShaderType>(stage))->mat[0].gpuIndex, -1);
}

TEST(GfxDeviceState, ScreenParamsKeepNegativeValuesOutAndCountSamples)
{
    GfxDeviceNull device;
    // The two -1 arguments keep the back and depth sizes set at construction, which are 4 bytes
    // each.
    device.SetScreenParams(100, 10, -1, 2, -1, 4);
    // front 2 + (back 4 + depth 4) * 4 samples = 34 bytes per pixel.
    EXPECT_EQ(device.GetFrameStats().GetScreenParams().screenBytes, 100 * 10 * 34);
    // Here front 4 + (back 4 + depth 4) * 8 samples makes 68 bytes per pixel, in all 1,140,850,688
    // bytes.
    device.SetScreenParams(4096, 4096, 4, 4, 4, 8);
    EXPECT_EQ(device.GetFrameStats().GetScreenParams().screenBytes, 4096LL * 4096 * (4 + 8 * 8));
}

TEST(GfxDeviceState, InvertProjectionFlipsTheYRowOnceAndIgnoresTheSameValue)
{
    GfxDeviceNull device;
    Matrix4x4f proj;
    proj.SetPerspective(60.0f, 1.5f, 0.1f, 100.0f);
    device.SetProjectionMatrix(proj);
    // A copy, not a reference, because it is compared with the same slot after the next call.
    const Matrix4x4f viewProj = device.GetBuiltinParamValues().matrices[kShaderMatViewProj];
    // Inversion is off on a new device, so this changes nothing and the view-projection matrix
    // must stay equal byte for byte.
    device.SetInvertProjectionMatrix(false);
    EXPECT_EQ(memcmp(&viewProj, &device.GetBuiltinParamValues().matrices[kShaderMatViewProj], sizeof(viewProj)), 0);

    device.SetInvertProjectionMatrix(true);
    const Matrix4x4f& deviceProj = device.GetDeviceProjectionMatrix();
    // Only the Y row changes sign, here elements (1, 1) and (1, 3); the X scale at (0, 0) is the
    // same as before.
    EXPECT_EQ(deviceProj.Get(1, 1), -proj.Get(1, 1));
    EXPECT_EQ(deviceProj.Get(1, 3), -proj.Get(1, 3));
    EXPECT_EQ(deviceProj.Get(0, 0), proj.Get(0, 0));
    // The x component carries the sign of the flip to the shaders: -1 while inverted, 1 otherwise.
    EXPECT_EQ(device.GetBuiltinParamValues().vectors[kShaderVecProjectionParams].x, -1.0f);
    device.SetInvertProjectionMatrix(false);
    EXPECT_EQ(device.GetBuiltinParamValues().vectors[kShaderVecProjectionParams].x, 1.0f);
    EXPECT_EQ(device.GetDeviceProjectionMatrix().Get(1, 1), proj.Get(1, 1));
}

TEST(GfxDeviceState, DeviceProjectionRemapsDepthOnlyOutsideTheGLRange)
{
    GfxDeviceNull device;
    Matrix4x4f m;
    m.SetIdentity();
    Matrix4x4f gl = m;
    // With the second argument true the matrix comes back untouched, even its Y sign, although the
    // third argument is true here as well.
    device.CalculateDeviceProjectionMatrix(gl, true, true);
    EXPECT_EQ(memcmp(&gl, &m, sizeof(m)), 0);
    // Now Y is flipped and depth moves from -1..1 to 0..1 as 0.5 * z + 0.5 * w. For the identity
    // that puts 0.5 at both (2, 2) and (2, 3), so depth -1 lands on 0 and depth 1 stays at 1.
    device.CalculateDeviceProjectionMatrix(m, false, true);
    EXPECT_EQ(m.Get(1, 1), -1.0f);
    EXPECT_EQ(m.Get(2, 2), 0.5f);
    EXPECT_EQ(m.Get(2, 3), 0.5f);
}

TEST(GfxDeviceState, MatricesTrackTheirDirtyBits)
{
    GfxDeviceNull device;
    Matrix4x4f world;
    world.SetTranslate(Vector3f(1, 2, 3));
    device.SetWorldMatrix(world);
    // The lowest bit records that the world matrix was set.
    EXPECT_EQ(device.GetMatrixDirtyMask() & 1, 1u);
    Matrix4x4f view;
    view.SetTranslate(Vector3f(0, 0, -5));
    device.SetViewMatrix(view);
    // Setting the view puts the world matrix back to identity, so a caller sets the view first and
    // the world after it. Both low bits are then marked.
    EXPECT_TRUE(device.GetWorldMatrix().IsIdentity());
    EXPECT_EQ(device.GetMatrixDirtyMask() & 3, 3u);
    // With the world at identity the product is the view itself. Reading it also brings it up to
    // date, which is why the two low bits are clear on the next line.
    EXPECT_TRUE(CompareApproximately(device.GetWorldViewMatrix(), view));
    EXPECT_EQ(device.GetMatrixDirtyMask() & 3, 0u);
    // A transform with an odd number of negative scales mirrors the winding, so setting its type
    // must also switch the backface mode, as the last logged call shows.
    device.SetWorldMatrixAndType(world, kOddNegativeScaleTransform);
    EXPECT_EQ(device.GetCalls().back(), "SetBackfaceMode(true)");
}

TEST(GfxDeviceState, BatchStatisticsCountOnlyWhileCollecting)
{
    GfxDeviceNull device;
    // Comes before BeginFrameStats, so it must leave no trace in the counters.
    device.AddBatchStats(kGfxBatchStatic, 10, 30, 2, 0);
    EXPECT_EQ(device.GetFrameStats().GetDrawStats().staticBatches, 0);
    device.BeginFrameStats();
    device.AddBatchStats(kGfxBatchStatic, 10, 30, 2, 500);
    device.AddBatchStats(kGfxBatchDynamic, 4, 12, 3, 700);
    device.AddBatchStats(kGfxBatchInstanced, 5, 15, 4, 900);
    device.AddSetPassStat();
    // A reference into the device's live statistics, so the checks on it after the reset see the
    // cleared values without asking again.
    const GfxDeviceStats::DrawStats& s = device.GetFrameStats().GetDrawStats();
    EXPECT_EQ(s.staticBatches, 1);
    EXPECT_EQ(s.staticBatchedCalls, 2);
    EXPECT_EQ(s.staticBatchedPrimitives, 10);
    EXPECT_EQ(s.staticBatchedVertices, 30);
    EXPECT_EQ(s.dynamicBatches, 1);
    EXPECT_EQ(s.dynamicBatchedCalls, 3);
    EXPECT_EQ(s.dynamicBatchingTimeNs, 700u);   // time counts for dynamic batches only
    EXPECT_EQ(s.instancedBatches, 1);
    EXPECT_EQ(s.instancedVertices, 15);
    EXPECT_EQ(s.setPassCalls, 1);
    device.AddUsedTexture(TextureID(3));
    // The same texture again: the set holds it once, so the count below is 1.
    device.AddUsedTexture(TextureID(3));
    device.AccumulateUsedTextureUsage();
    EXPECT_EQ(s.usedTextureCount, 1);
    // The saved copy is separate from the live counters: the reset clears the one static batch,
    // and restoring brings it back.
    device.SaveDrawStats();
    device.ResetFrameStats();
    EXPECT_EQ(s.staticBatches, 0);
    device.RestoreDrawStats();
    EXPECT_EQ(device.GetFrameStats().GetDrawStats().staticBatches, 1);
}

TEST(GfxDeviceState, FailedPlatformCreationStillGivesARecordMarkedFailed)
{
    GfxDeviceNull device;
    RenderSurfaceHandle ok = device.CreateRenderColorSurface(TextureID(7), 32, 16, 2, 1, kTexDim2D, 0, 0x3);
    ASSERT_TRUE(ok.IsValid());
    EXPECT_EQ(ok.object->flags, 0x3u);
    EXPECT_EQ(ok.object->samples, 2);
    EXPECT_TRUE(ok.object->colorSurface);
    // From here on the null device acts as if the platform could not create the surface.
    device.SetFailSurfaceCreation(true);
    RenderSurfaceHandle failed = device.CreateRenderDepthSurface(TextureID(8), 32, 16, 1, kTexDim2D, 1, 0);
    // The handle is valid even though creation failed. The failure is recorded in the flags, so a
    // caller has to test kSurfaceCreateFailed; checking the handle alone would miss it.
    ASSERT_TRUE(failed.IsValid());
    EXPECT_EQ(failed.object->flags & RenderSurfaceBase::kSurfaceCreateFailed, static_cast<unsigned>(RenderSurfaceBase::kSurfaceCreateFailed));
    EXPECT_EQ(failed.object->depth, 1);
    EXPECT_FALSE(failed.object->colorSurface);
    // The failed record needs destroying just like the good one, and both handles are invalid
    // afterwards.
    device.DestroyRenderSurface(ok);
    device.DestroyRenderSurface(failed);
    EXPECT_FALSE(ok.IsValid());
    EXPECT_FALSE(failed.IsValid());
}

TEST(GfxDeviceState, DestroyingTheBackBufferSurfaceKeepsIt)
{
    GfxDeviceNull device;
    RenderSurfaceBase color;
    color.width = 640;
    color.height = 480;
    color.colorSurface = true;
    // Only a color surface is handed over; null for depth is accepted.
    device.SetBackBufferColorDepthSurface(&color, nullptr);
    RenderSurfaceHandle back = device.GetBackBufferColorSurface();
    ASSERT_TRUE(back.IsValid());
    EXPECT_TRUE(back.object->backBuffer);
    EXPECT_EQ(back.object->width, 640);
    // Empties the log, so that any call the destroy makes would show up below.
    device.ClearCalls();
    device.DestroyRenderSurface(back);
    EXPECT_TRUE(back.IsValid());
    EXPECT_TRUE(device.GetCalls().empty());
    // DestroyRenderSurface leaves a back buffer's record in place, so the test gives it up
    // explicitly.
    device.DeallocRenderSurface(back.object);
}

TEST(GfxDeviceState, AliasedSurfaceCarriesTheNewTextureAndTheSameDescription)
{
    GfxDeviceNull device;
    RenderSurfaceHandle rs = device.CreateRenderColorSurface(TextureID(4), 8, 8, 1, 1, kTexDim2D, 0, 0);
    RenderSurfaceHandle alias = device.AliasRenderSurface(TextureID(9), rs.object);
    EXPECT_EQ(alias.object->textureID.m_ID, 9u);
    EXPECT_EQ(alias.object->width, 8);
    // The alias has a record of its own: giving it texture 9 must not rename the original, which
    // keeps 4.
    EXPECT_EQ(rs.object->textureID.m_ID, 4u);
    // Being separate records, the alias and the original are each destroyed once.
    device.DestroyRenderSurface(alias);
    device.DestroyRenderSurface(rs);
}

TEST(GfxDeviceState, OnlyListedBuffersAreCounted)
{
    GfxDeviceNull device;
    // Built directly and not through the device, so it never gets onto the device's list, and a
    // size of 100 bytes does not show in the counts.
    GfxBufferNull unlisted(kGfxBufferTargetVertex);
    unlisted.SetDescription(kGfxBufferModeDynamic, kGfxBufferLabelDefault, 100);
    EXPECT_EQ(device.GetBufferCount(kGfxBufferLabelDefault, kGfxBufferTargetVertex), 0);

    GfxBuffer* vb = device.CreateVertexBuffer();
    // No data is passed, only a size; the totals below are 64 + 12 = 76 bytes in two buffers.
    device.UpdateBuffer(vb, kGfxBufferModeDynamic, kGfxBufferLabelDefault, 64, nullptr, 0);
    GfxBuffer* ib = device.CreateIndexBuffer();
    device.UpdateBuffer(ib, kGfxBufferModeImmutable, kGfxBufferLabelDefault, 12, nullptr, 0);
    device.OnCreateBuffer(vb);  // listing twice keeps one entry
    EXPECT_EQ(device.GetBufferCount(kGfxBufferLabelDefault, kGfxBufferTargetVertex), 1);
    EXPECT_EQ(device.GetBufferBytes(kGfxBufferLabelDefault, kGfxBufferTargetVertex), 64u);
    EXPECT_EQ(device.GetTotalBufferCount(), 2);
    EXPECT_EQ(device.GetTotalBufferBytes(), 76u);

    // Reaches only buffers in dynamic mode, so the immutable index buffer stays at 0 until
    // ResetAllBuffers.
    device.ResetDynamicBuffers();
    EXPECT_EQ(static_cast<GfxBufferNull*>(vb)->m_ResetCount, 1);
    EXPECT_EQ(static_cast<GfxBufferNull*>(ib)->m_ResetCount, 0);
    device.ResetAllBuffers();
    EXPECT_EQ(static_cast<GfxBufferNull*>(ib)->m_ResetCount, 1);
    // Deleting also takes a buffer off the list, which brings the total back to 0.
    device.DeleteBuffer(vb);
    device.DeleteBuffer(ib);
    EXPECT_EQ(device.GetTotalBufferCount(), 0);
}

TEST(GfxDeviceState, DefaultVertexBuffersGrowToPowersOfTwoWithTheirPatterns)
{
    GfxDeviceNull device;
    // The second argument asks for room and is rounded up to a power of two: 0 gives one vertex of
    // 8 bytes, and 3 gives four, or 32 bytes. A later request for 2 already fits, so it logs no
    // call at all.
    VertexStreamSource s = device.GetDefaultVertexBuffer(0, 0);
    ASSERT_NE(s.buffer, nullptr);
    EXPECT_EQ(s.stride, 8u);
    GfxBufferNull* b0 = static_cast<GfxBufferNull*>(s.buffer);
    EXPECT_EQ(b0->data, (std::vector<uint8_t>{ 255, 255, 255, 255, 0, 0, 0, 0 }));
    EXPECT_EQ(device.GetCalls().back(), "UpdateBuffer(ptr,0,1,8,0)");
    device.GetDefaultVertexBuffer(0, 3);
    // Read through the pointer from the first request: growing refills the same buffer object and
    // does not replace it.
    EXPECT_EQ(b0->data.size(), 32u);
    device.ClearCalls();
    device.GetDefaultVertexBuffer(0, 2);
    EXPECT_TRUE(device.GetCalls().empty());

    // The first argument selects the pattern, and each pattern has a buffer of its own.
    GfxBufferNull* b1 = static_cast<GfxBufferNull*>(device.GetDefaultVertexBuffer(1, 1).buffer);
    EXPECT_NE(b1, b0);
    EXPECT_EQ(b1->data, (std::vector<uint8_t>{ 0, 0, 255, 0, 255, 0, 0, 0 }));
}

TEST(GfxDeviceState, ContextCopyTakesMatricesValuesAndFlags)
{
    GfxDeviceNull a, b;
    Matrix4x4f world;
    world.SetTranslate(Vector3f(4, 5, 6));
    a.SetWorldMatrix(world);
    a.SetInvertProjectionMatrix(true);
    a.SetGlobalDepthBias(1.5f, 2.5f);
    a.SetStereoActiveEye(1);
    // The target is a fresh device, so the values checked below can only have come from the copy.
    // The eye index is read from the builtin shader vector, which shows that the shader values
    // travel along too.
    b.CopyContextDataFrom(&a);
    EXPECT_TRUE(CompareApproximately(b.GetWorldMatrix(), world));
    EXPECT_TRUE(b.GetInvertProjectionMatrix());
    EXPECT_EQ(b.GetGlobalSlopeDepthBias(), 2.5f);
    EXPECT_EQ(b.GetBuiltinParamValues().vectors[kShaderVecStereoEyeIndex].x, 1.0f);
}

TEST(GfxDeviceState, ViewportScopeRestoresTheScissorOnlyWhenItWasOn)
{
    GfxDeviceNull device;
    {
        // The scope's destructor does the restoring, hence the inner braces: the log is read after
        // they close. The scissor rectangle is filled in, but scissorEnabled stays false, so only
        // the viewport is set.
        GfxDeviceViewportScissorRestore scope;
        scope.device = &device;
        scope.viewport = RectInt(1, 2, 3, 4);
        scope.scissor = RectInt(5, 6, 7, 8);
    }
    EXPECT_EQ(device.GetCalls(), (std::vector<std::string>{ "SetViewport(1,2,3,4)" }));
    device.ClearCalls();
    {
        GfxDeviceViewportScissorRestore scope;
        scope.device = &device;
        // The viewport is left at its default this time and is still restored, as zeros, ahead of
        // the scissor.
        scope.scissorEnabled = true;
        scope.scissor = RectInt(5, 6, 7, 8);
    }
    EXPECT_EQ(device.GetCalls(), (std::vector<std::string>{ "SetViewport(0,0,0,0)", "SetScissorRect(5,6,7,8)" }));
}

TEST(GfxDeviceState, DynamicVBOIsMadeOnceAndSwapsWithTheFramesLowBits)
{
    GfxDeviceNull device;
    device.SwapDynamicVBOBuffers(0x12345);
    // Only the low 16 bits of the frame number are kept: 0x10001 becomes 0x0001.
    device.SwapDynamicVBOBuffers(0x10001);
    EXPECT_EQ(device.GetDynamicVBO().GetLastSwapFrame(), 0x0001);
    EXPECT_EQ(device.GetDynamicVBO().GetSwapCount(), 2);
    // The comparison adds 1 for each matching call. Two swaps and the two reads above must share a
    // single creation.
    int creations = 0;
    for (const std::string& call : device.GetCalls())
        creations += call == "CreateDynamicVBO";
    EXPECT_EQ(creations, 1);
}

TEST(GfxDeviceState, ShadersCannotBeReloadedHere)
{
    // Reloading is refused with a message and no return value, so the captured log is the only
    // evidence.
    LogCapture log;
    GfxDevice::CommonReloadResources(2);
    EXPECT_NE(log.Text().find("Cannot reload shaders on this platform"), std::string::npos);
}

// A session of many frames: the null device's call log and the dynamic
// buffer's chunk records stay bounded and keep their newest entries.
TEST(GfxDeviceState, CallLogAndChunkRecordsKeepTheirRecentEntriesOnly)
{
    GfxDeviceNull device;
    // Goes 1000 entries past the limit, so the log must have been trimmed by the end.
    const int kFrames = GfxDeviceNull::kMaxLoggedEntries + 1000;
    for (int frame = 0; frame < kFrames; ++frame)
        device.Clear(1, ColorRGBAf(0, 0, 0, 0), static_cast<float>(frame), 0);
    EXPECT_LE(device.GetCalls().size(), size_t(GfxDeviceNull::kMaxLoggedEntries));
    // Trimming may drop many entries at once, so any size from half the limit up to the limit
    // passes. The depth argument is the frame number, so the text of the last entry shows that the
    // newest call survived.
    EXPECT_GE(device.GetCalls().size(), size_t(GfxDeviceNull::kMaxLoggedEntries / 2));
    EXPECT_EQ(device.GetCalls().back(), "Clear(1,0,0,0,0," + std::to_string(kFrames - 1) + ",0)");

    DynamicVBO& vbo = device.GetDynamicVBO();
    for (uint32_t chunk = 0; chunk < DynamicVBO::kMaxChunkRecords + 100; ++chunk)
    {
        void* vertices;
        void* indices;
        DynamicVBOChunkHandle handle;
        ASSERT_TRUE(vbo.GetChunk(16, 3, 0, kPrimitiveTriangles, &vertices, &indices, &handle));
        // The vertex count cycles through 1, 2 and 3, which gives neighboring records different
        // values. The last chunk has index kMaxChunkRecords + 99, and the final check works out
        // its count the same way.
        vbo.ReleaseChunk(handle, chunk % 3 + 1, 0);
    }
    EXPECT_LE(vbo.GetChunkRecords().size(), size_t(DynamicVBO::kMaxChunkRecords));
    EXPECT_EQ(vbo.GetChunkRecords().back().actualVertices, (DynamicVBO::kMaxChunkRecords + 99) % 3 + 1);
}

TEST(GfxDeviceState, DrawSnapshotsHoldTheBuiltinValuesWorldMatrixAndKeywordsOfEachDraw)
{
    GfxDeviceNull device;
    ChannelAssigns channels;
    DrawBuffersRange range;
    range.indexCount = 36;
    // The same draw as in the loop below, made before snapshots are switched on.
    device.DrawBuffers(nullptr, nullptr, 0, &range, 1, nullptr, channels);
    EXPECT_TRUE(device.GetDrawSnapshots().empty()) << "off until asked for";

    device.SetSnapshotDraws(true);
    struct Step { float worldX; float lodFade; int keyword; };
    // The world position and the keyword differ at every step, so a snapshot that pointed at the
    // live state instead of copying it would show the last step's values three times.
    const Step steps[] = { { 1, 0.25f, 12 }, { 2, 0.5f, 24 }, { 3, 0.5f, 25 } };
    for (const Step& s : steps)
    {
        Matrix4x4f world;
        world.SetTranslate(Vector3f(s.worldX, 0, 0));
        device.SetWorldMatrixAndType(world, kNoScaleTransform);
        // Written straight into the builtin values, without a setter, so the snapshot has to read
        // them at the time of the draw.
        device.GetBuiltinParamValues().vectors[60] = Vector4f(s.lodFade, 0, 0, 0);
        ShaderKeywordSet keywords;
        keywords.Enable(s.keyword);
        device.SetAppliedKeywords(keywords);
        device.DrawBuffers(nullptr, nullptr, 0, &range, 1, nullptr, channels);
    }
    const std::vector<GfxDeviceNull::DrawSnapshot>& snapshots = device.GetDrawSnapshots();
    ASSERT_EQ(snapshots.size(), 3u);
    for (size_t i = 0; i < 3; i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(snapshots[i].worldMatrix.Get(0, 3), steps[i].worldX);
        EXPECT_EQ(snapshots[i].values.vectors[60].x, steps[i].lodFade);
        EXPECT_TRUE(snapshots[i].keywords.IsEnabled(steps[i].keyword));
        // Exactly one: keywords enabled for an earlier draw must not pile up in a later snapshot.
        EXPECT_EQ(snapshots[i].keywords.CountEnabled(), 1);
        // callIndex points into the call log and is used as an index next, so a value past the end
        // has to stop the test here.
        ASSERT_LT(snapshots[i].callIndex, device.GetCalls().size());
        // rfind with position 0 matches only at the start of the string, so this is a prefix test.
        EXPECT_EQ(device.GetCalls()[snapshots[i].callIndex].rfind("DrawBuffers(", 0), 0u);
        // The world matrix logs its type, then the backface mode it implies.
        EXPECT_EQ(device.GetCalls()[snapshots[i].callIndex - 2], "SetWorldMatrixAndType(0)");
    }
    // Cleared first, so that an empty list after the draw shows it added nothing, although
    // snapshots are still switched on.
    device.ClearDrawSnapshots();
    device.SetRecording(false);
    device.DrawBuffers(nullptr, nullptr, 0, &range, 1, nullptr, channels);
    EXPECT_TRUE(device.GetDrawSnapshots().empty()) << "nothing is kept while recording is off";
}

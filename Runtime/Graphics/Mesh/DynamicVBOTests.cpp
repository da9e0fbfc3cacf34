// The dynamic vertex buffer over the recording null device: handle lifetime
// across frames (main-thread and render-thread instances), chunk placement
// in the streaming and per-chunk modes, reservation sizes, quad emulation,
// the draw ranges a chunk's sub-draws become, and the refusals of requests
// and releases that do not fit what was reserved.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/GenericDynamicVBO.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Testing/LogCapture.h"

namespace
{
    struct DynamicVBOTest : public ::testing::Test
    {
        void SetUp() override
        {
            SetGfxDevice(&device);
            savedQuads = GetGraphicsCaps().hasNativeQuads;
            GetGraphicsCaps().hasNativeQuads = false;
        }
        void TearDown() override
        {
            GetGraphicsCaps().hasNativeQuads = savedQuads;
            vbo.reset();
            SetGfxDevice(nullptr);
        }
        GenericDynamicVBO& Make(GfxBufferMode mode, uint32_t minVertices, uint32_t minIndices)
        {
            vbo.reset(new GenericDynamicVBO(device, mode, minVertices, minIndices));
            return *vbo;
        }
        int Count(const std::string& prefix) const
        {
            return static_cast<int>(std::count_if(device.GetCalls().begin(), device.GetCalls().end(),
                [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
        }
        // A chunk of count vertices of stride bytes (and indices), released whole.
        DynamicVBOChunkHandle Chunk(DynamicVBO& v, uint32_t stride, uint32_t vertices, uint32_t indices = 0,
            GfxPrimitiveType type = kPrimitiveTriangles)
        {
            DynamicVBOChunkHandle handle;
            EXPECT_TRUE(v.GetChunk(stride, vertices, indices, type, &handle));
            v.ReleaseChunk(handle, vertices, indices);
            return handle;
        }
        GfxDeviceNull device;
        std::unique_ptr<GenericDynamicVBO> vbo;
        ChannelAssigns channels;
        bool savedQuads = false;
    };
}

TEST_F(DynamicVBOTest, MainThreadHandlesExpireAtTheNextFrame)
{
    GenericDynamicVBO& v = Make(kGfxBufferModeStream, 4096, 1024);
    DynamicVBOChunkHandle handle;
    EXPECT_FALSE(v.IsHandleValid(handle)) << "never allocated";
    ASSERT_TRUE(v.GetChunk(16, 3, 0, kPrimitiveTriangles, &handle));
    v.ReleaseChunk(handle, 3, 0);
    EXPECT_TRUE(v.IsHandleValid(handle));
    EXPECT_EQ(handle.frame, DynamicVBO::GetFrameIndex() & DynamicVBOChunkHandle::kFrameMask);
    EXPECT_FALSE(handle.IsRenderThread());

    DynamicVBO::NextFrame();
    EXPECT_FALSE(v.IsHandleValid(handle));
    const int32_t oldId = handle.id;
    ASSERT_TRUE(v.GetChunk(16, 3, 0, kPrimitiveTriangles, &handle));
    EXPECT_EQ(handle.id, 0) << "ids start again each frame (was " << oldId << ")";
    EXPECT_TRUE(v.IsHandleValid(handle));
    v.ReleaseChunk(handle, 3, 0);
    DynamicVBOChunkHandle next;
    ASSERT_TRUE(v.GetChunk(16, 3, 0, kPrimitiveTriangles, &next));
    EXPECT_EQ(next.id, 1);
    v.ReleaseChunk(next, 3, 0);
}

TEST_F(DynamicVBOTest, RenderThreadHandlesOutliveFrames)
{
    std::thread maker([&] { vbo.reset(new GenericDynamicVBO(device, kGfxBufferModeStream, 4096, 1024)); });
    maker.join();
    DynamicVBOChunkHandle handle = Chunk(*vbo, 16, 3);
    EXPECT_TRUE(handle.IsRenderThread());
    DynamicVBO::NextFrame();
    EXPECT_TRUE(vbo->IsHandleValid(handle));
    const size_t draws = device.GetDrawRanges().size();
    vbo->DrawChunk(handle, channels, 1, nullptr);
    EXPECT_EQ(device.GetDrawRanges().size(), draws + 1);
}

TEST_F(DynamicVBOTest, StreamingChunksShareABufferUntilOneWouldReachItsEnd)
{
    GenericDynamicVBO& v = Make(kGfxBufferModeStream, 1024, 256);
    const DynamicVBOChunkHandle a = Chunk(v, 16, 25);    // 400 bytes at 0
    const DynamicVBOChunkHandle b = Chunk(v, 12, 10);    // rounded up from 400 to 408
    const DynamicVBOChunkHandle c = Chunk(v, 16, 26);    // 528 + 416 = 944 < 1024: fits
    const DynamicVBOChunkHandle d = Chunk(v, 16, 5);     // 944 + 80 >= 1024: next buffer
    EXPECT_EQ(v.GetChunkPlacement(a)->vertexOffset, 0u);
    EXPECT_EQ(v.GetChunkPlacement(b)->vertexOffset, 408u);
    EXPECT_EQ(v.GetChunkPlacement(c)->vertexOffset, 528u);
    EXPECT_EQ(v.GetChunkPlacement(c)->vertexBuffer, v.GetVertexBuffer(0));
    EXPECT_EQ(v.GetChunkPlacement(d)->vertexOffset, 0u);
    EXPECT_EQ(v.GetChunkPlacement(d)->vertexBuffer, v.GetVertexBuffer(1));

    // Exactly reaching the end also moves on (the comparison is >=).
    GenericDynamicVBO& w = Make(kGfxBufferModeStream, 1024, 256);
    const DynamicVBOChunkHandle first = Chunk(w, 16, 32);    // 512
    const DynamicVBOChunkHandle exact = Chunk(w, 16, 32);    // 512 + 512 = 1024
    EXPECT_EQ(w.GetChunkPlacement(first)->vertexBuffer, w.GetVertexBuffer(0));
    EXPECT_EQ(w.GetChunkPlacement(exact)->vertexBuffer, w.GetVertexBuffer(1));
    EXPECT_EQ(w.GetChunkPlacement(exact)->vertexOffset, 0u);

    // After the swap the buffers are written again from the first, and
    // nothing is made or re-specified once they are warm.
    w.SwapBuffers(static_cast<uint16_t>(DynamicVBO::GetFrameIndex()));
    DynamicVBO::NextFrame();
    device.ClearCalls();
    for (int frame = 0; frame < 3; frame++)
    {
        const DynamicVBOChunkHandle again = Chunk(w, 16, 32);
        EXPECT_EQ(w.GetChunkPlacement(again)->vertexBuffer, w.GetVertexBuffer(0));
        EXPECT_EQ(w.GetChunkPlacement(again)->vertexOffset, 0u);
        Chunk(w, 16, 32);
        w.SwapBuffers(static_cast<uint16_t>(DynamicVBO::GetFrameIndex()));
        DynamicVBO::NextFrame();
    }
    EXPECT_EQ(Count("CreateVertexBuffer") + Count("UpdateBuffer"), 0);
    EXPECT_EQ(w.GetVertexBufferCount(), 2u);
}

// Chunks after the first in a buffer are written without reserving it
// again while no buffer was lost; a loss in the middle of a frame must
// still re-create the buffer's storage before the next chunk writes to it.
TEST_F(DynamicVBOTest, ABufferLostDuringTheFrameIsReservedAgainBeforeTheNextChunk)
{
    GenericDynamicVBO& v = Make(kGfxBufferModeStream, 1024, 256);
    Chunk(v, 16, 4);
    device.ClearCalls();
    Chunk(v, 16, 4);
    EXPECT_EQ(Count("UpdateBuffer"), 0) << "a warm buffer is not re-specified";

    GfxBufferNull* buffer = static_cast<GfxBufferNull*>(v.GetVertexBuffer(0));
    buffer->SetLost();
    DynamicVBOChunkHandle handle;
    ASSERT_TRUE(v.GetChunk(16, 4, 0, kPrimitiveTriangles, &handle));
    EXPECT_EQ(Count("UpdateBuffer"), 1) << "the lost buffer gets its storage again";
    EXPECT_FALSE(buffer->IsLost());
    memset(handle.vbPtr, 0xAB, 64);
    v.ReleaseChunk(handle, 4, 0);
    const GenericDynamicVBOChunk* chunk = v.GetChunkPlacement(handle);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->vertexBuffer, buffer);
    ASSERT_GE(buffer->data.size(), chunk->vertexOffset + 64u);
    EXPECT_EQ(buffer->data[chunk->vertexOffset], 0xAB);
    EXPECT_EQ(buffer->data[chunk->vertexOffset + 63], 0xAB);

    device.ClearCalls();
    Chunk(v, 16, 4);
    EXPECT_EQ(Count("UpdateBuffer"), 0) << "and is warm again afterwards";
}

TEST_F(DynamicVBOTest, IndexOffsetsStayEvenWhateverTheVertexStride)
{
    GenericDynamicVBO& v = Make(kGfxBufferModeStream, 4096, 1024);
    const DynamicVBOChunkHandle a = Chunk(v, 13, 3, 3);
    const DynamicVBOChunkHandle b = Chunk(v, 13, 3, 3);
    EXPECT_EQ(v.GetChunkPlacement(b)->vertexOffset, 39u);
    EXPECT_EQ(v.GetChunkPlacement(a)->indexOffset, 0u);
    EXPECT_EQ(v.GetChunkPlacement(b)->indexOffset, 6u) << "whole 16-bit indices, not the vertex stride";
}

TEST_F(DynamicVBOTest, OtherModesGiveEveryChunkTheNextBufferAtItsExactSize)
{
    GenericDynamicVBO& v = Make(kGfxBufferModeDynamic, 0, 0);
    const DynamicVBOChunkHandle a = Chunk(v, 12, 3);
    const DynamicVBOChunkHandle b = Chunk(v, 12, 5);
    EXPECT_EQ(v.GetChunkPlacement(a)->vertexBuffer, v.GetVertexBuffer(0));
    EXPECT_EQ(v.GetChunkPlacement(b)->vertexBuffer, v.GetVertexBuffer(1));
    EXPECT_EQ(v.GetVertexBuffer(1)->GetBufferSize(), 60u);
    EXPECT_EQ(v.GetChunkPlacement(b)->vertexOffset, 0u);
}

TEST_F(DynamicVBOTest, ReservationsAreExactOrThePowerOfTwoByMode)
{
    struct Case
    {
        GfxBufferMode mode;
        uint32_t current, request, expected;
    };
    const Case cases[] = {
        { kGfxBufferModeStream, 512, 1000, 1024 },
        { kGfxBufferModeDynamic, 512, 1000, 1000 },
        { kGfxBufferModeImmutable, 512, 1000, 1000 },
        { kGfxBufferModeStream, 2048, 1000, 0 },
        { kGfxBufferModeDynamic, 1000, 1000, 0 },
        { kGfxBufferModeStream, 0, 1025, 2048 },
    };
    for (const Case& c : cases)
    {
        GenericDynamicVBO& v = Make(c.mode, 0, 0);
        GfxBuffer* buffer = device.CreateVertexBuffer();
        if (c.current != 0)
            device.UpdateBuffer(buffer, c.mode, kGfxBufferLabelInternal, c.current, nullptr, 0);
        EXPECT_EQ(v.GetAllocateSize(buffer, c.request), c.expected) << c.mode << " " << c.current << " " << c.request;
        device.DeleteBuffer(buffer);
    }
    GenericDynamicVBO& v = Make(kGfxBufferModeStream, 0x100000, 0x10000);
    GfxBuffer* reserved = v.ReserveVertexBuffer(0, 10);
    ASSERT_NE(reserved, nullptr);
    EXPECT_EQ(reserved->GetBufferSize(), 0x100000u) << "never below the minimum";
    EXPECT_EQ(v.ReserveIndexBuffer(0, 0x10001)->GetBufferSize(), 0x20000u);
}

TEST_F(DynamicVBOTest, QuadsAreDrawnAsIndexedTrianglesWithoutNativeQuads)
{
    GenericDynamicVBO& v = Make(kGfxBufferModeStream, 4096, 1024);
    DynamicVBOChunkHandle handle;
    ASSERT_TRUE(v.GetChunk(12, 8, 10, kPrimitiveQuads, &handle));
    uint16_t* quads = static_cast<uint16_t*>(handle.ibPtr);
    for (uint16_t i = 0; i < 10; i++)
        quads[i] = static_cast<uint16_t>(7 - (i % 8));
    v.ReleaseChunk(handle, 8, 10);
    const GenericDynamicVBOChunk* chunk = v.GetChunkPlacement(handle);
    EXPECT_EQ(chunk->indexCount, 12u) << "the last two of ten quad indices are dropped";
    EXPECT_EQ(chunk->primitiveType, kPrimitiveTriangles);
    const uint16_t expected[12] = { 7, 6, 5, 7, 5, 4, 3, 2, 1, 3, 1, 0 };
    const std::vector<uint8_t>& bytes = static_cast<GfxBufferNull*>(chunk->indexBuffer)->data;
    EXPECT_EQ(memcmp(bytes.data() + chunk->indexOffset, expected, sizeof(expected)), 0);
    v.DrawChunk(handle, channels, 1, nullptr);
    ASSERT_FALSE(device.GetDrawRanges().empty());
    EXPECT_EQ(device.GetDrawRanges().back().indexCount, 12u);
    EXPECT_EQ(device.GetDrawRanges().back().topology, kPrimitiveTriangles);

    // Without indices the quads are the consecutive vertices; three vertices make none.
    const DynamicVBOChunkHandle plain = Chunk(v, 12, 8, 0, kPrimitiveQuads);
    EXPECT_EQ(v.GetChunkPlacement(plain)->indexCount, 12u);
    const DynamicVBOChunkHandle three = Chunk(v, 12, 3, 0, kPrimitiveQuads);
    const size_t draws = device.GetDrawRanges().size();
    v.DrawChunk(three, channels, 1, nullptr);
    EXPECT_EQ(device.GetDrawRanges().size(), draws) << "no triangles, nothing drawn";

    uint16_t triangles[6];
    DynamicVBO::TranslateQuadIndexBufferToTriangleList(triangles, nullptr, 7);
    const uint16_t first[6] = { 0, 1, 2, 0, 2, 3 };
    EXPECT_EQ(memcmp(triangles, first, sizeof(first)), 0);
}

TEST_F(DynamicVBOTest, SubDrawsBecomeRangesInBufferSpace)
{
    GenericDynamicVBO& v = Make(kGfxBufferModeStream, 4096, 1024);
    Chunk(v, 12, 4);                                           // the next chunk starts at byte 48
    const DynamicVBOChunkHandle indexed = Chunk(v, 12, 6, 9);
    const GenericDynamicVBOChunk* placed = v.GetChunkPlacement(indexed);
    ASSERT_EQ(placed->vertexOffset, 48u);
    DynamicVBO::DrawParams params[2];
    params[0].stride = params[1].stride = 12;
    params[0].vertexCount = 3;
    params[0].indexCount = 3;
    params[1].vertexOffset = 24;
    params[1].vertexCount = 3;
    params[1].indexOffset = 6;
    params[1].indexCount = 6;
    v.DrawChunk(indexed, channels, 1, nullptr, params, 2);
    ASSERT_GE(device.GetDrawRanges().size(), 2u);
    const DrawBuffersRange& r0 = device.GetDrawRanges()[device.GetDrawRanges().size() - 2];
    const DrawBuffersRange& r1 = device.GetDrawRanges().back();
    EXPECT_EQ(r0.baseVertex, 4u) << "(48 + 12 + 0 - 1) / 12";
    EXPECT_EQ(r1.baseVertex, 6u) << "(48 + 12 + 24 - 1) / 12";
    EXPECT_EQ(r0.firstIndexByte, placed->indexOffset);
    EXPECT_EQ(r1.firstIndexByte, placed->indexOffset + 6);
    EXPECT_EQ(r1.indexCount, 6u);

    const DynamicVBOChunkHandle plain = Chunk(v, 12, 6);
    const uint32_t offset = v.GetChunkPlacement(plain)->vertexOffset;
    params[1].indexCount = 0;
    v.DrawChunk(plain, channels, 1, nullptr, &params[1], 1);
    EXPECT_EQ(device.GetDrawRanges().back().firstVertex, (offset + 12 + 24 - 1) / 12);
    EXPECT_EQ(device.GetDrawRanges().back().indexCount, 0u);

    // More sub-draws than fit on the stack are all drawn.
    std::vector<DynamicVBO::DrawParams> many(100);
    for (DynamicVBO::DrawParams& p : many)
    {
        p.stride = 12;
        p.vertexCount = 1;
    }
    const size_t before = device.GetDrawRanges().size();
    v.DrawChunk(plain, channels, 1, nullptr, many.data(), static_cast<int>(many.size()));
    EXPECT_EQ(device.GetDrawRanges().size(), before + 100);
}

TEST_F(DynamicVBOTest, RequestsAndReleasesThatDoNotFitAreRefusedOrCut)
{
    GenericDynamicVBO& v = Make(kGfxBufferModeStream, 4096, 1024);
    v.SetMaxChunkBytes(~0ull);
    DynamicVBOChunkHandle handle;
    EXPECT_FALSE(v.GetChunk(0x10000, 0x10001, 0, kPrimitiveTriangles, &handle)) << "stride x vertices past 32 bits";
    EXPECT_EQ(handle.vbPtr, nullptr);
    EXPECT_FALSE(v.GetChunk(4, 65537, 0, kPrimitiveQuads, &handle)) << "quads past 16-bit indices";
    EXPECT_FALSE(v.IsHandleValid(DynamicVBOChunkHandle()));

    LogCapture log;
    ASSERT_TRUE(v.GetChunk(12, 4, 6, kPrimitiveTriangles, &handle));
    v.ReleaseChunk(handle, 40, 60);
    EXPECT_NE(log.Text().find("more vertices or indices than it reserved"), std::string::npos);
    const GenericDynamicVBOChunk* chunk = v.GetChunkPlacement(handle);
    EXPECT_EQ(chunk->vertexCount, 4u);
    EXPECT_EQ(chunk->indexCount, 6u);
    EXPECT_EQ(Count("EndBufferWrite(ptr,48)"), 1) << "only the reserved bytes are committed";

    // An indexed chunk with no indices written draws nothing.
    DynamicVBOChunkHandle empty;
    ASSERT_TRUE(v.GetChunk(12, 4, 6, kPrimitiveTriangles, &empty));
    v.ReleaseChunk(empty, 4, 0);
    const size_t draws = device.GetDrawRanges().size();
    v.DrawChunk(empty, channels, 1, nullptr);
    EXPECT_EQ(device.GetDrawRanges().size(), draws);
}

TEST_F(DynamicVBOTest, HandlesWithANegativeIdOtherThanNeverAllocatedAreRefused)
{
    GenericDynamicVBO& v = Make(kGfxBufferModeStream, 4096, 1024);
    const DynamicVBOChunkHandle drawn = Chunk(v, 16, 3);
    const uint32_t frame = DynamicVBO::GetFrameIndex() & DynamicVBOChunkHandle::kFrameMask;
    struct Case { int32_t id; uint32_t frame; const char* what; };
    const Case cases[] = {
        {-2, frame, "this frame's main-thread handle"},
        {-5, frame, "this frame's main-thread handle"},
        {INT32_MIN, frame, "the lowest id"},
        {-2, DynamicVBOChunkHandle::kRenderThreadBit, "a render-thread handle, which never expires by frame"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.what) + ", id " + std::to_string(c.id));
        DynamicVBOChunkHandle damaged;
        damaged.id = c.id;
        damaged.frame = c.frame;
        EXPECT_FALSE(damaged.IsValid());
        EXPECT_FALSE(v.IsHandleValid(damaged));
        EXPECT_EQ(v.GetChunkPlacement(damaged), nullptr);

        const size_t calls = device.GetCalls().size();
        const size_t draws = device.GetDrawRanges().size();
        v.ReleaseChunk(damaged, 3, 0);
        v.DrawChunk(damaged, channels, 1, nullptr);
        EXPECT_EQ(device.GetCalls().size(), calls) << "nothing reaches the device";
        EXPECT_EQ(device.GetDrawRanges().size(), draws);

        // Asked for a chunk, a damaged handle is treated as never allocated.
        ASSERT_TRUE(v.GetChunk(16, 3, 0, kPrimitiveTriangles, &damaged));
        EXPECT_GE(damaged.id, 0);
        EXPECT_TRUE(v.IsHandleValid(damaged));
        EXPECT_NE(damaged.id, drawn.id);
        v.ReleaseChunk(damaged, 3, 0);
    }
    // The chunk drawn before is still the one its handle names.
    const size_t draws = device.GetDrawRanges().size();
    v.DrawChunk(drawn, channels, 1, nullptr);
    EXPECT_EQ(device.GetDrawRanges().size(), draws + 1);
}

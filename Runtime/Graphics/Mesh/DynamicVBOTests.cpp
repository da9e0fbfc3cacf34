// The dynamic vertex buffer over the recording null device: handle lifetime
// across frames (main-thread and render-thread instances), chunk placement
// in the streaming and per-chunk modes, reservation sizes, quad emulation,
// the draw ranges a chunk's sub-draws become, and the refusals of requests
// and releases that do not fit what was reserved.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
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
    // Each test runs with the null device installed and native quads reported as missing, so quads
    // take the emulated path. The VBO belongs to the fixture; a test uses it through the reference
    // that Make returns.
    struct DynamicVBOTest : public ::testing::Test
    {
        void SetUp() override
        {
            SetGfxDevice(&device);
            // The caps outlive a test, so the old value is kept here and put back in TearDown;
            // otherwise later tests in the process would run with quads switched off.
            savedQuads = GetGraphicsCaps().hasNativeQuads;
            GetGraphicsCaps().hasNativeQuads = false;
        }
        void TearDown() override
        {
            GetGraphicsCaps().hasNativeQuads = savedQuads;
            // The instance goes while its device is still installed, because it ends its open
            // writes and gives up its buffers through that device.
            vbo.reset();
            SetGfxDevice(nullptr);
        }
        // Keeping the chunk records the checks read, unless told otherwise.
        GenericDynamicVBO& Make(GfxBufferMode mode, uint32_t minVertices, uint32_t minIndices, bool keepRecords = true)
        {
            // The new instance is constructed before reset deletes the old one. A reference from
            // an earlier Make, and any placement pointer taken through it, dangles from here on.
            vbo.reset(new GenericDynamicVBO(device, mode, minVertices, minIndices));
            vbo->SetKeepChunkRecords(keepRecords);
            return *vbo;
        }
        int Count(const std::string& prefix) const
        {
            // Counts the calls recorded since the last ClearCalls whose text starts with prefix.
            // rfind with position 0 can match only at the start, so "UpdateBuffer" matches
            // whatever its arguments are, while a longer prefix can include arguments too.
            return static_cast<int>(std::count_if(device.GetCalls().begin(), device.GetCalls().end(),
                [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
        }
        // A chunk of count vertices of stride bytes (and indices), released whole.
        DynamicVBOChunkHandle Chunk(DynamicVBO& v, uint32_t stride, uint32_t vertices, uint32_t indices = 0,
            GfxPrimitiveType type = kPrimitiveTriangles)
        {
            DynamicVBOChunkHandle handle;
            // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in
            // a function that returns a handle. After a refusal the function therefore still goes
            // on to the release.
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

// A main-thread handle is good for the frame it was filled in. Reusing the expired handle for a
// new request gives it a new id, counted from 0 again in the new frame.
TEST_F(DynamicVBOTest, MainThreadHandlesExpireAtTheNextFrame)
{
    GenericDynamicVBO& v = Make(kGfxBufferModeStream, 4096, 1024);
    DynamicVBOChunkHandle handle;
    EXPECT_FALSE(v.IsHandleValid(handle)) << "never allocated";
    ASSERT_TRUE(v.GetChunk(16, 3, 0, kPrimitiveTriangles, &handle));
    v.ReleaseChunk(handle, 3, 0);
    EXPECT_TRUE(v.IsHandleValid(handle));
    // The handle stores only the masked bits of the frame index, so the index must be masked
    // before the two are compared.
    EXPECT_EQ(handle.frame, DynamicVBO::GetFrameIndex() & DynamicVBOChunkHandle::kFrameMask);
    EXPECT_FALSE(handle.IsRenderThread());

    DynamicVBO::NextFrame();
    EXPECT_FALSE(v.IsHandleValid(handle));
    // GetChunk overwrites the id of an expired handle, so the old one is kept for the message.
    const int32_t oldId = handle.id;
    ASSERT_TRUE(v.GetChunk(16, 3, 0, kPrimitiveTriangles, &handle));
    EXPECT_EQ(handle.id, 0) << "ids start again each frame (was " << oldId << ")";
    EXPECT_TRUE(v.IsHandleValid(handle));
    v.ReleaseChunk(handle, 3, 0);
    DynamicVBOChunkHandle next;
    ASSERT_TRUE(v.GetChunk(16, 3, 0, kPrimitiveTriangles, &next));
    // A handle that was never filled takes the next id of the frame, while the first chunk keeps
    // 0.
    EXPECT_EQ(next.id, 1);
    v.ReleaseChunk(next, 3, 0);
}

// Render-thread handles never expire by frame: chunks made over several
// frames keep ids of their own and are all drawn, until the swap empties
// their list and starts their ids again.
TEST_F(DynamicVBOTest, RenderThreadHandlesOutliveFramesUntilTheSwap)
{
    // The thread that constructs the instance decides which kind of handle it gives out: the
    // chunks below are requested on the test's own thread and still get render-thread handles.
    // Make would construct it on this thread, so it is not used here.
    std::thread maker([&] { vbo.reset(new GenericDynamicVBO(device, kGfxBufferModeStream, 4096, 1024)); });
    // Joined before the first use, so the construction is complete and no two threads touch vbo at
    // once.
    maker.join();
    std::vector<DynamicVBOChunkHandle> handles;
    std::set<int32_t> ids;
    for (int frame = 0; frame < 3; frame++)
    {
        for (int c = 0; c < 3; c++)
        {
            handles.push_back(Chunk(*vbo, 16, 3));
            EXPECT_TRUE(handles.back().IsRenderThread());
            // insert reports false in second when the id is already in the set, so a repeat in any
            // of the three frames fails here.
            EXPECT_TRUE(ids.insert(handles.back().id).second) << "id " << handles.back().id << " twice";
        }
        // The frame advances without a swap. Main-thread handles would expire at this point; these
        // must stay valid and keep their chunks.
        DynamicVBO::NextFrame();
    }
    // The device's list of ranges grows over the whole test, so the checks compare against its
    // size before the draws and not against zero.
    size_t draws = device.GetDrawRanges().size();
    for (const DynamicVBOChunkHandle& handle : handles)
    {
        EXPECT_TRUE(vbo->IsHandleValid(handle));
        vbo->DrawChunk(handle, channels, 1, nullptr);
    }
    EXPECT_EQ(device.GetDrawRanges().size(), draws + handles.size());

    // The swap takes a 16-bit frame number. The cast drops the high bits of the index but keeps
    // the lowest, which holds the parity.
    vbo->SwapBuffers(static_cast<uint16_t>(DynamicVBO::GetFrameIndex()));
    draws = device.GetDrawRanges().size();
    for (const DynamicVBOChunkHandle& handle : handles)
    {
        EXPECT_EQ(vbo->GetChunkPlacement(handle), nullptr) << "chunk " << handle.id << " left after the swap";
        vbo->DrawChunk(handle, channels, 1, nullptr);
    }
    EXPECT_EQ(device.GetDrawRanges().size(), draws);
    EXPECT_EQ(Chunk(*vbo, 16, 3).id, 0) << "ids start again at the swap";
}

// SwapBuffers(frame) empties the main-thread list of the frame's parity: a
// handle of that frame (still valid until NextFrame) finds no chunk and
// draws nothing, while a chunk of the other parity's list stays.
TEST_F(DynamicVBOTest, TheSwapEmptiesTheListOfItsFramesParityOnly)
{
    struct Case
    {
        // Added to the frame the chunk was made in: 0 and 2 have that frame's parity and empty its
        // list, 1 has the other parity and leaves it alone.
        uint32_t swappedFrameAfterChunk;
        bool chunkStays;
    };
    const Case cases[] = { { 0, false }, { 1, true }, { 2, false } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("swap of the chunk's frame + " + std::to_string(c.swappedFrameAfterChunk));
        GenericDynamicVBO& v = Make(kGfxBufferModeStream, 4096, 1024, false);
        DynamicVBO::NextFrame();
        const DynamicVBOChunkHandle handle = Chunk(v, 16, 3);
        v.SwapBuffers(static_cast<uint16_t>(DynamicVBO::GetFrameIndex() + c.swappedFrameAfterChunk));
        const size_t draws = device.GetDrawRanges().size();
        v.DrawChunk(handle, channels, 1, nullptr);
        if (c.chunkStays)
        {
            // ASSERT, since the lines below dereference the placement and a null one would crash
            // the whole test program.
            ASSERT_NE(v.GetChunkPlacement(handle), nullptr);
            EXPECT_TRUE(v.GetChunkPlacement(handle)->released);
            EXPECT_EQ(v.GetChunkPlacement(handle)->vertexCount, 3u);
            EXPECT_EQ(device.GetDrawRanges().size(), draws + 1);
        }
        else
        {
            EXPECT_EQ(v.GetChunkPlacement(handle), nullptr);
            EXPECT_EQ(device.GetDrawRanges().size(), draws);
        }
        // The next chunk of the frame takes the next id, its entry in the emptied list.
        const DynamicVBOChunkHandle next = Chunk(v, 16, 3);
        // For a main-thread instance the swap does not restart the ids; only the next frame does.
        // A render-thread instance restarts them at the swap.
        EXPECT_EQ(next.id, handle.id + 1);
        ASSERT_NE(v.GetChunkPlacement(next), nullptr);
        // This holds for all three cases: the write position goes back to 0 even when the swap
        // leaves the chunk's list alone.
        EXPECT_EQ(v.GetChunkPlacement(next)->vertexOffset, 0u) << "every swap rewinds the buffers";
    }
}

// With a 1024-byte minimum, chunks are laid one after another in a buffer. Each offset is rounded
// up to a multiple of the chunk's own stride, and a chunk whose end would reach the buffer's size
// starts the next buffer instead.
TEST_F(DynamicVBOTest, StreamingChunksShareABufferUntilOneWouldReachItsEnd)
{
    GenericDynamicVBO& v = Make(kGfxBufferModeStream, 1024, 256);
    const DynamicVBOChunkHandle a = Chunk(v, 16, 25);    // 400 bytes at 0
    const DynamicVBOChunkHandle b = Chunk(v, 12, 10);    // rounded up from 400 to 408
    const DynamicVBOChunkHandle c = Chunk(v, 16, 26);    // 528 + 416 = 944 < 1024: fits
    const DynamicVBOChunkHandle d = Chunk(v, 16, 5);     // 944 + 80 >= 1024: next buffer
    EXPECT_EQ(v.GetChunkPlacement(a)->vertexOffset, 0u);
    // Offsets are whole multiples of the stride, so a draw can name the chunk by a vertex number:
    // 400 is not a multiple of 12, the next one is 34 x 12 = 408.
    EXPECT_EQ(v.GetChunkPlacement(b)->vertexOffset, 408u);
    // The chunk before ends at 408 + 120 = 528, which is already 33 x 16, so no padding is added
    // here.
    EXPECT_EQ(v.GetChunkPlacement(c)->vertexOffset, 528u);
    EXPECT_EQ(v.GetChunkPlacement(c)->vertexBuffer, v.GetVertexBuffer(0));
    EXPECT_EQ(v.GetChunkPlacement(d)->vertexOffset, 0u);
    EXPECT_EQ(v.GetChunkPlacement(d)->vertexBuffer, v.GetVertexBuffer(1));

    // Exactly reaching the end also moves on (the comparison is >=).
    GenericDynamicVBO& w = Make(kGfxBufferModeStream, 1024, 256);
    const DynamicVBOChunkHandle first = Chunk(w, 16, 32);    // 512
    const DynamicVBOChunkHandle exact = Chunk(w, 16, 32);    // 512 + 512 = 1024
    EXPECT_EQ(w.GetChunkPlacement(first)->vertexBuffer, w.GetVertexBuffer(0));
    // The second 512 bytes would fill the buffer to its last byte, and that already counts as
    // full.
    EXPECT_EQ(w.GetChunkPlacement(exact)->vertexBuffer, w.GetVertexBuffer(1));
    EXPECT_EQ(w.GetChunkPlacement(exact)->vertexOffset, 0u);

    // After the swap the buffers are written again from the first, and
    // nothing is made or re-specified once they are warm.
    w.SwapBuffers(static_cast<uint16_t>(DynamicVBO::GetFrameIndex()));
    DynamicVBO::NextFrame();
    // Forgets the calls that made and sized the two buffers above, so the count after the loop
    // covers the warm frames only.
    device.ClearCalls();
    for (int frame = 0; frame < 3; frame++)
    {
        const DynamicVBOChunkHandle again = Chunk(w, 16, 32);
        EXPECT_EQ(w.GetChunkPlacement(again)->vertexBuffer, w.GetVertexBuffer(0));
        EXPECT_EQ(w.GetChunkPlacement(again)->vertexOffset, 0u);
        // The second 512 bytes again need the second buffer, so every round goes through both
        // buffers and would show a reallocation of either.
        Chunk(w, 16, 32);
        // The swap comes before NextFrame, so it is given the index of the frame whose chunks were
        // just written.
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
    // The first chunk creates the buffer and gives it storage; ClearCalls then drops those calls
    // from the count.
    Chunk(v, 16, 4);
    device.ClearCalls();
    Chunk(v, 16, 4);
    EXPECT_EQ(Count("UpdateBuffer"), 0) << "a warm buffer is not re-specified";

    // The null device makes GfxBufferNull objects, so the cast is valid. It gives the test the
    // loss flag and the stored bytes.
    GfxBufferNull* buffer = static_cast<GfxBufferNull*>(v.GetVertexBuffer(0));
    // The buffer is lost after chunks were placed in it and with no swap in between, so the
    // shortcut for a warm buffer must notice the loss by itself.
    buffer->SetLost();
    DynamicVBOChunkHandle handle;
    ASSERT_TRUE(v.GetChunk(16, 4, 0, kPrimitiveTriangles, &handle));
    EXPECT_EQ(Count("UpdateBuffer"), 1) << "the lost buffer gets its storage again";
    EXPECT_FALSE(buffer->IsLost());
    // Fills the whole chunk, 4 vertices x 16 bytes = 64. The pointer must lead into the new
    // storage, or the bytes checked below would not arrive.
    memset(handle.vbPtr, 0xAB, 64);
    v.ReleaseChunk(handle, 4, 0);
    const GenericDynamicVBOChunk* chunk = v.GetChunkPlacement(handle);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->vertexBuffer, buffer);
    // The size is checked before the bytes are indexed, as reading past the end of the vector is
    // undefined.
    ASSERT_GE(buffer->data.size(), chunk->vertexOffset + 64u);
    EXPECT_EQ(buffer->data[chunk->vertexOffset], 0xAB);
    // The first and the last byte together show that the whole chunk lies in the storage at the
    // recorded offset.
    EXPECT_EQ(buffer->data[chunk->vertexOffset + 63], 0xAB);

    device.ClearCalls();
    Chunk(v, 16, 4);
    EXPECT_EQ(Count("UpdateBuffer"), 0) << "and is warm again afterwards";
}

// Index offsets are counted in 16-bit units, independently of the vertex data. The odd stride of
// 13 makes any mix-up of the two visible.
TEST_F(DynamicVBOTest, IndexOffsetsStayEvenWhateverTheVertexStride)
{
    GenericDynamicVBO& v = Make(kGfxBufferModeStream, 4096, 1024);
    const DynamicVBOChunkHandle a = Chunk(v, 13, 3, 3);
    const DynamicVBOChunkHandle b = Chunk(v, 13, 3, 3);
    // The first chunk takes 3 x 13 = 39 bytes, which is a multiple of 13, so the second follows
    // without padding at an odd offset.
    EXPECT_EQ(v.GetChunkPlacement(b)->vertexOffset, 39u);
    EXPECT_EQ(v.GetChunkPlacement(a)->indexOffset, 0u);
    // Three indices take 6 bytes. Rounding that to the vertex stride would give 13, an odd offset
    // in the middle of a 16-bit index.
    EXPECT_EQ(v.GetChunkPlacement(b)->indexOffset, 6u) << "whole 16-bit indices, not the vertex stride";
}

// Outside the streaming mode chunks do not share buffers: each goes to offset 0 of the next one,
// which with a minimum of 0 is sized to the chunk alone.
TEST_F(DynamicVBOTest, OtherModesGiveEveryChunkTheNextBufferAtItsExactSize)
{
    GenericDynamicVBO& v = Make(kGfxBufferModeDynamic, 0, 0);
    const DynamicVBOChunkHandle a = Chunk(v, 12, 3);
    const DynamicVBOChunkHandle b = Chunk(v, 12, 5);
    EXPECT_EQ(v.GetChunkPlacement(a)->vertexBuffer, v.GetVertexBuffer(0));
    EXPECT_EQ(v.GetChunkPlacement(b)->vertexBuffer, v.GetVertexBuffer(1));
    // 5 vertices x 12 bytes = 60, neither rounded to a power of two nor raised to a minimum.
    EXPECT_EQ(v.GetVertexBuffer(1)->GetBufferSize(), 60u);
    EXPECT_EQ(v.GetChunkPlacement(b)->vertexOffset, 0u);
}

// GetAllocateSize tells how large a buffer's new storage must be, or 0 when the present storage is
// large enough.
TEST_F(DynamicVBOTest, ReservationsAreExactOrThePowerOfTwoByMode)
{
    struct Case
    {
        GfxBufferMode mode;
        // All three are in bytes. A current of 0 stands for a buffer without storage, and an
        // expected 0 means that nothing needs allocating, which includes a request of exactly the
        // current size.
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
        // This buffer is made by the test itself and not by the instance, so the loop has to
        // delete it.
        GfxBuffer* buffer = device.CreateVertexBuffer();
        // A zero size skips this call, which leaves the buffer as it was created, without storage.
        if (c.current != 0)
            device.UpdateBuffer(buffer, c.mode, kGfxBufferLabelInternal, c.current, nullptr, 0);
        EXPECT_EQ(v.GetAllocateSize(buffer, c.request), c.expected) << c.mode << " " << c.current << " " << c.request;
        device.DeleteBuffer(buffer);
    }
    GenericDynamicVBO& v = Make(kGfxBufferModeStream, 0x100000, 0x10000);
    // Ten bytes alone would round up to 16; the instance's minimum of 0x100000 takes over.
    GfxBuffer* reserved = v.ReserveVertexBuffer(0, 10);
    ASSERT_NE(reserved, nullptr);
    EXPECT_EQ(reserved->GetBufferSize(), 0x100000u) << "never below the minimum";
    // One byte more than the minimum of 0x10000 goes to the next power of two, 0x20000.
    EXPECT_EQ(v.ReserveIndexBuffer(0, 0x10001)->GetBufferSize(), 0x20000u);
}

// A quad a, b, c, d becomes the triangles a, b, c and a, c, d. The translation happens at the
// release, so the chunk already holds triangle indices before it is drawn.
TEST_F(DynamicVBOTest, QuadsAreDrawnAsIndexedTrianglesWithoutNativeQuads)
{
    GenericDynamicVBO& v = Make(kGfxBufferModeStream, 4096, 1024);
    DynamicVBOChunkHandle handle;
    ASSERT_TRUE(v.GetChunk(12, 8, 10, kPrimitiveQuads, &handle));
    uint16_t* quads = static_cast<uint16_t*>(handle.ibPtr);
    // Writes 7, 6, 5, 4, 3, 2, 1, 0, 7, 6. Descending values show that the written indices are
    // followed and not simply the vertex order.
    for (uint16_t i = 0; i < 10; i++)
        quads[i] = static_cast<uint16_t>(7 - (i % 8));
    v.ReleaseChunk(handle, 8, 10);
    const GenericDynamicVBOChunk* chunk = v.GetChunkPlacement(handle);
    // 10 / 4 gives two whole quads, and each yields six indices: 2 x 6 = 12, which is more than
    // the ten requested.
    EXPECT_EQ(chunk->indexCount, 12u) << "the last two of ten quad indices are dropped";
    EXPECT_EQ(chunk->primitiveType, kPrimitiveTriangles);
    // Quad 7, 6, 5, 4 gives 7, 6, 5 and 7, 5, 4; quad 3, 2, 1, 0 gives 3, 2, 1 and 3, 1, 0.
    const uint16_t expected[12] = { 7, 6, 5, 7, 5, 4, 3, 2, 1, 3, 1, 0 };
    const std::vector<uint8_t>& bytes = static_cast<GfxBufferNull*>(chunk->indexBuffer)->data;
    // Compared in the buffer itself, from the chunk's own index offset on.
    EXPECT_EQ(memcmp(bytes.data() + chunk->indexOffset, expected, sizeof(expected)), 0);
    v.DrawChunk(handle, channels, 1, nullptr);
    ASSERT_FALSE(device.GetDrawRanges().empty());
    EXPECT_EQ(device.GetDrawRanges().back().indexCount, 12u);
    EXPECT_EQ(device.GetDrawRanges().back().topology, kPrimitiveTriangles);

    // Without indices the quads are the consecutive vertices; three vertices make none.
    const DynamicVBOChunkHandle plain = Chunk(v, 12, 8, 0, kPrimitiveQuads);
    // Eight vertices make two quads, so twelve indices are generated although none were requested.
    EXPECT_EQ(v.GetChunkPlacement(plain)->indexCount, 12u);
    // 3 / 4 is no whole quad, so the chunk ends up with no triangles, which DrawChunk must skip
    // without reaching the device's draw.
    const DynamicVBOChunkHandle three = Chunk(v, 12, 3, 0, kPrimitiveQuads);
    const size_t draws = device.GetDrawRanges().size();
    v.DrawChunk(three, channels, 1, nullptr);
    EXPECT_EQ(device.GetDrawRanges().size(), draws) << "no triangles, nothing drawn";

    uint16_t triangles[6];
    // A null source means the indices 0, 1, 2 and so on. Seven of them hold one whole quad, so
    // exactly six values are written and the array needs no more room.
    DynamicVBO::TranslateQuadIndexBufferToTriangleList(triangles, nullptr, 7);
    const uint16_t first[6] = { 0, 1, 2, 0, 2, 3 };
    EXPECT_EQ(memcmp(triangles, first, sizeof(first)), 0);
}

// The offsets of a sub-draw are bytes from the start of its chunk. DrawChunk adds the chunk's
// place in the buffer and turns the vertex part into a vertex number.
TEST_F(DynamicVBOTest, SubDrawsBecomeRangesInBufferSpace)
{
    GenericDynamicVBO& v = Make(kGfxBufferModeStream, 4096, 1024);
    Chunk(v, 12, 4);                                           // the next chunk starts at byte 48
    const DynamicVBOChunkHandle indexed = Chunk(v, 12, 6, 9);
    const GenericDynamicVBOChunk* placed = v.GetChunkPlacement(indexed);
    // The expected base vertices below are worked out from 48, so the test stops if the chunk lies
    // anywhere else.
    ASSERT_EQ(placed->vertexOffset, 48u);
    DynamicVBO::DrawParams params[2];
    params[0].stride = params[1].stride = 12;
    params[0].vertexCount = 3;
    params[0].indexCount = 3;
    // In bytes: 24 is two vertices of stride 12.
    params[1].vertexOffset = 24;
    params[1].vertexCount = 3;
    // In bytes too: 6 skips the three indices of the first sub-draw, and the six that follow
    // complete the chunk's nine.
    params[1].indexOffset = 6;
    params[1].indexCount = 6;
    v.DrawChunk(indexed, channels, 1, nullptr, params, 2);
    ASSERT_GE(device.GetDrawRanges().size(), 2u);
    // The ranges are appended in the order of the sub-draws, so the last two entries of the list
    // belong to this call.
    const DrawBuffersRange& r0 = device.GetDrawRanges()[device.GetDrawRanges().size() - 2];
    const DrawBuffersRange& r1 = device.GetDrawRanges().back();
    // The division rounds up to a whole vertex: 59 / 12 = 4, and 48 / 12 is exactly 4. For the
    // second range 83 / 12 = 6, the chunk's 4 plus the sub-draw's 2.
    EXPECT_EQ(r0.baseVertex, 4u) << "(48 + 12 + 0 - 1) / 12";
    EXPECT_EQ(r1.baseVertex, 6u) << "(48 + 12 + 24 - 1) / 12";
    EXPECT_EQ(r0.firstIndexByte, placed->indexOffset);
    EXPECT_EQ(r1.firstIndexByte, placed->indexOffset + 6);
    EXPECT_EQ(r1.indexCount, 6u);

    const DynamicVBOChunkHandle plain = Chunk(v, 12, 6);
    const uint32_t offset = v.GetChunkPlacement(plain)->vertexOffset;
    params[1].indexCount = 0;
    v.DrawChunk(plain, channels, 1, nullptr, &params[1], 1);
    // Without indices the place goes into firstVertex and not baseVertex. For a chunk at byte 120
    // this is 155 / 12 = 12: ten vertices before the chunk and two skipped inside it.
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
    // One range for each sub-draw, none lost where the list of ranges outgrows its fixed space.
    EXPECT_EQ(device.GetDrawRanges().size(), before + 100);
}

TEST_F(DynamicVBOTest, RequestsAndReleasesThatDoNotFitAreRefusedOrCut)
{
    GenericDynamicVBO& v = Make(kGfxBufferModeStream, 4096, 1024);
    // Lifts the instance's own size limit, so the refusal below has to come from the 32-bit check.
    v.SetMaxChunkBytes(~0ull);
    DynamicVBOChunkHandle handle;
    // 0x10000 x 0x10001 is 0x100010000. Cut to 32 bits this would be 0x10000, a harmless-looking
    // 64 KB for a chunk of over 4 GB.
    EXPECT_FALSE(v.GetChunk(0x10000, 0x10001, 0, kPrimitiveTriangles, &handle)) << "stride x vertices past 32 bits";
    EXPECT_EQ(handle.vbPtr, nullptr);
    // The size is small here, about 256 KB, but the emulated quads would have to name vertex
    // 65536, one more than 16 bits can hold.
    EXPECT_FALSE(v.GetChunk(4, 65537, 0, kPrimitiveQuads, &handle)) << "quads past 16-bit indices";
    EXPECT_FALSE(v.IsHandleValid(DynamicVBOChunkHandle()));

    LogCapture log;
    ASSERT_TRUE(v.GetChunk(12, 4, 6, kPrimitiveTriangles, &handle));
    v.ReleaseChunk(handle, 40, 60);
    // The message comes once a process, so this has to be the first release in the process that
    // goes over its counts.
    EXPECT_NE(log.Text().find("more vertices or indices than it reserved"), std::string::npos);
    const GenericDynamicVBOChunk* chunk = v.GetChunkPlacement(handle);
    // 40 is cut to the 4 reserved vertices and 60 to the 6 reserved indices; the chunk stays
    // drawable.
    EXPECT_EQ(chunk->vertexCount, 4u);
    EXPECT_EQ(chunk->indexCount, 6u);
    // The buffer's write is committed before its first draw.
    v.DrawChunk(handle, channels, 1, nullptr);
    // 4 vertices x 12 bytes = 48 and, on the next line, 6 indices x 2 bytes = 12. The released
    // counts would have given 480 and 120.
    EXPECT_EQ(Count("EndBufferWrite(ptr,48)"), 1) << "only the reserved bytes are committed";
    EXPECT_EQ(Count("EndBufferWrite(ptr,12)"), 1);

    // An indexed chunk with no indices written draws nothing.
    DynamicVBOChunkHandle empty;
    ASSERT_TRUE(v.GetChunk(12, 4, 6, kPrimitiveTriangles, &empty));
    // Six indices were reserved, so the chunk stays an indexed one when none are released. It must
    // not turn into a plain draw of its four vertices.
    v.ReleaseChunk(empty, 4, 0);
    const size_t draws = device.GetDrawRanges().size();
    v.DrawChunk(empty, channels, 1, nullptr);
    EXPECT_EQ(device.GetDrawRanges().size(), draws);
}

// A negative id must be refused before it is used to look up a chunk. Release, draw and placement
// each have to do so, whatever the handle's frame word says.
TEST_F(DynamicVBOTest, HandlesWithANegativeIdOtherThanNeverAllocatedAreRefused)
{
    GenericDynamicVBO& v = Make(kGfxBufferModeStream, 4096, 1024);
    const DynamicVBOChunkHandle drawn = Chunk(v, 16, 3);
    // With the current frame in the handle, the frame check passes and only the id can give the
    // handle away.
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

        // Both the calls and the ranges are compared, so a write opened or committed for the
        // damaged handle would show as well as a draw.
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
        // Sharing the id would put the new chunk into the entry of the one drawn below.
        EXPECT_NE(damaged.id, drawn.id);
        // The chunk has to be released in every round, as the next round's request would be
        // refused while it is open.
        v.ReleaseChunk(damaged, 3, 0);
    }
    // The chunk drawn before is still the one its handle names.
    const size_t draws = device.GetDrawRanges().size();
    v.DrawChunk(drawn, channels, 1, nullptr);
    EXPECT_EQ(device.GetDrawRanges().size(), draws + 1);
}

namespace
{
    // A null device that holds buffer writes to their protocol: one open
    // write per buffer, never more committed than it began, no new storage
    // and no deletion under an open write, and no draw that reads a buffer
    // with an open write or a byte not committed since it was last opened.
    class WriteCheckingDevice : public GfxDeviceNull
    {
    public:
        // The base device opens the write first. If it returns null, no write exists and nothing
        // is tracked.
        void* BeginBufferWrite(GfxBuffer* buffer, unsigned int offset, unsigned int size) override
        {
            void* write = GfxDeviceNull::BeginBufferWrite(buffer, offset, size);
            if (write == nullptr)
                return nullptr;
            if (m_Open.count(buffer) != 0)
                Fault("a second write opened in one buffer");
            m_Open[buffer] = Range{ offset, size };
            // Opening a range withdraws its bytes until they are committed again. If 160 bytes are
            // opened and 64 committed, the other 96 stay unreadable for draws.
            Mark(buffer, offset, size, false);
            return write;
        }
        void EndBufferWrite(GfxBuffer* buffer, unsigned int bytes) override
        {
            GfxDeviceNull::EndBufferWrite(buffer, bytes);
            const auto open = m_Open.find(buffer);
            if (open == m_Open.end())
                return Fault("a write ended that was not open");
            // bytes counts from the start of the write. A commit past the write's size marks
            // nothing, so a later draw of those bytes is reported too.
            if (bytes > open->second.size)
                Fault("more committed than the write began");
            else
                Mark(buffer, open->second.offset, bytes, true);
            // The write is closed after a fault as well, so one mistake is not reported again as a
            // second open write.
            m_Open.erase(open);
        }
        void UpdateBuffer(GfxBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, unsigned int size, const void* data,
            unsigned int flags) override
        {
            if (m_Open.count(buffer) != 0)
                Fault("new storage made under an open write");
            GfxDeviceNull::UpdateBuffer(buffer, mode, label, size, data, flags);
            // New storage replaces the state of all old bytes: they count as committed when the
            // call brings data and as unwritten when it brings none.
            m_Committed[buffer].assign(size, data != nullptr);
        }
        void DeleteBuffer(GfxBuffer* buffer) override
        {
            if (m_Open.count(buffer) != 0)
                Fault("a buffer deleted with an open write");
            m_Open.erase(buffer);
            // The maps are keyed by address. A later buffer may get the same address and must not
            // inherit the state of this one.
            m_Committed.erase(buffer);
            GfxDeviceNull::DeleteBuffer(buffer);
        }
        void DrawBuffers(GfxBuffer* indexBuf, const VertexStreamSource* vertexStreams, int vertexStreamCount,
            const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl, const ChannelAssigns& channels) override
        {
            if (indexBuf != nullptr && m_Open.count(indexBuf) != 0)
                Fault("a draw reads an index buffer with an open write");
            for (int s = 0; s < vertexStreamCount; s++)
                if (m_Open.count(vertexStreams[s].buffer) != 0)
                    Fault("a draw reads a vertex buffer with an open write");
            // The byte checks cover the first vertex stream, while the open-write check above
            // covers all of them.
            for (int i = 0; i < drawRangeCount && vertexStreamCount > 0; i++)
            {
                const DrawBuffersRange& r = drawRanges[i];
                const uint32_t stride = vertexStreams[0].stride;
                // Indexed ranges carry their place in baseVertex and plain ones in firstVertex, so
                // the sum serves both: base vertex 4 with stride 12 starts at byte 48.
                if (!Committed(vertexStreams[0].buffer, (r.firstVertex + r.baseVertex) * stride, r.vertexCount * stride))
                    Fault("a draw reads vertices not committed");
                // Two bytes an index, as the indices are 16-bit.
                if (indexBuf != nullptr && !Committed(indexBuf, r.firstIndexByte, r.indexCount * 2))
                    Fault("a draw reads indices not committed");
            }
            GfxDeviceNull::DrawBuffers(indexBuf, vertexStreams, vertexStreamCount, drawRanges, drawRangeCount, vertexDecl, channels);
        }

        size_t OpenWrites() const { return m_Open.size(); }
        // Faults are collected with the name of their scenario and not reported at once; a test
        // that uses this device has to go through the list at its end.
        std::vector<std::string> faults;
        std::string scenario;

    private:
        struct Range
        {
            uint32_t offset, size;
        };
        void Fault(const char* what) { faults.push_back(scenario + ": " + what); }
        void Mark(GfxBuffer* buffer, uint32_t offset, uint32_t size, bool committed)
        {
            std::vector<bool>& bytes = m_Committed[buffer];
            // Grows the flags to the buffer's present size, with new bytes starting as not
            // committed. It never shrinks them; UpdateBuffer sets the exact size.
            bytes.resize(std::max<size_t>(bytes.size(), buffer->GetBufferSize()));
            // The end is limited to the flags there are. The start is not, so offset must lie
            // within the buffer.
            std::fill(bytes.begin() + offset, bytes.begin() + std::min<size_t>(bytes.size(), size_t(offset) + size), committed);
        }
        bool Committed(GfxBuffer* buffer, uint32_t offset, uint32_t size) const
        {
            const auto bytes = m_Committed.find(buffer);
            // A buffer without any tracked bytes, or a range past its end, counts as not
            // committed. The sum is made in size_t so that it cannot wrap at 32 bits.
            if (bytes == m_Committed.end() || size_t(offset) + size > bytes->second.size())
                return false;
            return std::all_of(bytes->second.begin() + offset, bytes->second.begin() + offset + size, [](bool b) { return b; });
        }
        // The one open write of each buffer, as it was begun; an entry exists exactly while the
        // write is open.
        std::map<const GfxBuffer*, Range> m_Open;
        // One flag for each byte of a buffer, true when a draw may read it.
        std::map<const GfxBuffer*, std::vector<bool>> m_Committed;
    };

    // Writes chunks with a recognisable byte each and checks, when one is drawn, that it still
    // holds that byte. The base SetUp installs the plain device, so a test must install checking
    // itself and pass it to the instance it makes.
    struct DynamicVBOWriteTest : public DynamicVBOTest
    {
        struct Written
        {
            DynamicVBOChunkHandle handle;
            uint8_t fill;
            // Only the released part: reserved bytes past it may be handed to the next chunk.
            uint32_t bytes;
        };
        // A chunk whose vertex bytes all hold the next fill value, released with released vertices (all when -1).
        Written Write(uint32_t stride, uint32_t vertices, uint32_t indices = 0, GfxPrimitiveType type = kPrimitiveTriangles,
            int released = -1)
        {
            Written w;
            // Counts from 1 and runs on over all scenarios of a test. The cast would repeat values
            // only after 255 chunks, more than these tests write.
            w.fill = static_cast<uint8_t>(++fills);
            EXPECT_TRUE(vbo->GetChunk(stride, vertices, indices, type, &w.handle)) << checking.scenario;
            const uint32_t kept = released < 0 ? vertices : static_cast<uint32_t>(released);
            w.bytes = kept * stride;
            // The whole reservation is filled, including vertices that are not released later, as
            // a caller that reserves for the worst case might do.
            if (w.handle.vbPtr != nullptr)
                memset(w.handle.vbPtr, w.fill, size_t(stride) * vertices);
            uint16_t* quadIndices = static_cast<uint16_t*>(w.handle.ibPtr);
            // The indices name released vertices only. max guards the modulo against a chunk
            // released with none, and the null check covers chunks without an index pointer.
            for (uint32_t i = 0; quadIndices != nullptr && i < indices; i++)
                quadIndices[i] = static_cast<uint16_t>(i % std::max(kept, 1u));
            vbo->ReleaseChunk(w.handle, kept, indices);
            return w;
        }
        // Drawn whole; its bytes in its buffer are still its own.
        void Draw(const Written& w)
        {
            const int draws = checking.GetDrawCount();
            vbo->DrawChunk(w.handle, channels, 1, nullptr);
            EXPECT_EQ(checking.GetDrawCount(), draws + 1) << checking.scenario << ": chunk " << int(w.fill) << " drawn";
            const GenericDynamicVBOChunk* chunk = vbo->GetChunkPlacement(w.handle);
            // These ASSERTs leave Draw only, so the calling scenario carries on with its next
            // chunk.
            ASSERT_NE(chunk, nullptr);
            ASSERT_NE(chunk->vertexBuffer, nullptr) << checking.scenario << ": chunk " << int(w.fill) << " has no buffer";
            const std::vector<uint8_t>& data = static_cast<GfxBufferNull*>(chunk->vertexBuffer)->data;
            ASSERT_LE(size_t(chunk->vertexOffset) + w.bytes, data.size());
            // Looks at the bytes after the draw, when every later chunk of the scenario may
            // already be written, so an overlap with any of them is found.
            EXPECT_TRUE(std::all_of(data.begin() + chunk->vertexOffset, data.begin() + chunk->vertexOffset + w.bytes,
                [&](uint8_t b) { return b == w.fill; }))
                << checking.scenario << ": chunk " << int(w.fill) << " overwritten";
        }
        void NextFrame()
        {
            // The swap needs the index of the frame that was just written, so it comes before the
            // step to the next one.
            vbo->SwapBuffers(static_cast<uint16_t>(DynamicVBO::GetFrameIndex()));
            DynamicVBO::NextFrame();
        }
        // Destroyed before the base's vbo member, so the instance that uses it must be gone by
        // then; the tests and TearDown both reset it.
        WriteCheckingDevice checking;
        int fills = 0;
    };
}

// In the streaming mode a buffer's write stays open across its chunks and is
// committed before a draw reads the buffer; every pattern of writes and
// draws, in every mode, must keep the device's write protocol and draw each
// chunk's own bytes.
TEST_F(DynamicVBOWriteTest, EveryDrawReadsCommittedBytesOfItsOwnChunkAndNoWriteStaysOpen)
{
    struct Case
    {
        const char* what;
        std::function<void()> run;
    };
    const Case cases[] = {
        { "several chunks in one buffer drawn after all are written, the first again last",
            [&] {
                // In the streaming mode these lie at 0, 128 and 216 of one buffer (208 rounded up
                // to 18 x 12). The first draw has to commit all three, and the later draws must
                // find nothing left open.
                const Written a = Write(16, 8), b = Write(16, 5), c = Write(12, 7);
                Draw(a);
                Draw(b);
                Draw(c);
                Draw(a);
            } },
        { "each chunk drawn as soon as it is released, then all again, then two more",
            [&] {
                std::vector<Written> all;
                for (uint32_t n = 1; n <= 4; n++)
                {
                    // Chunks of 48, 96, 144 and 192 bytes, 480 in all, so they share one streaming
                    // buffer. Each draw closes the buffer's write, and the next chunk has to open
                    // a new one behind the committed bytes.
                    all.push_back(Write(16, n * 3));
                    Draw(all.back());
                }
                for (const Written& w : all)
                    Draw(w);
                // Written after those draws, in the same buffer, drawn together.
                const Written later = Write(16, 2), last = Write(16, 3);
                // Drawn in the reverse order of writing: the commit for this draw must cover the
                // earlier chunk as well.
                Draw(last);
                Draw(later);
            } },
        { "a chunk that ends exactly at the buffer's end",
            [&] {
                // 512 + 512 reaches 1024, so when streaming the second chunk moves to the next
                // buffer. The first buffer must still be committed by the time it is drawn.
                const Written first = Write(16, 32), exact = Write(16, 32), after = Write(16, 2);
                Draw(exact);
                Draw(first);
                Draw(after);
            } },
        { "indexed chunks, quads and chunks released with fewer vertices",
            [&] {
                // Streaming, cut starts at byte 176 and keeps 4 x 16 = 64 of its 160 bytes, so
                // next starts at 240, on top of what cut filled but did not release.
                const Written indexed = Write(12, 6, 9), quads = Write(12, 8, 0, kPrimitiveQuads), cut = Write(16, 10, 0, kPrimitiveTriangles, 4),
                              next = Write(16, 3);
                Draw(quads);
                Draw(indexed);
                Draw(next);
                Draw(cut);
            } },
        { "a chunk written after its buffer was lost",
            [&] {
                const Written before = Write(16, 4);
                Draw(before);
                // The chunk from before the loss is not drawn again: new storage for its buffer
                // would no longer hold its bytes.
                static_cast<GfxBufferNull*>(vbo->GetChunkPlacement(before.handle)->vertexBuffer)->SetLost();
                const Written lost = Write(16, 4), again = Write(16, 6);
                Draw(again);
                Draw(lost);
            } },
        { "chunks over two frames",
            [&] {
                const Written first = Write(16, 4);
                // Never drawn, so when streaming no draw commits its bytes and the swap at the end
                // of the frame has to.
                Write(16, 4);
                Draw(first);
                NextFrame();
                // After the swap the streaming buffer is written from its start again, over the
                // chunks of the frame before.
                const Written second = Write(16, 4), third = Write(16, 9);
                Draw(third);
                Draw(second);
            } },
    };
    // Replaces the device that SetUp installed, before any instance is made over the checking one.
    SetGfxDevice(&checking);
    const GfxBufferMode modes[] = { kGfxBufferModeStream, kGfxBufferModeDynamic };
    for (GfxBufferMode mode : modes)
    {
        for (const Case& c : cases)
        {
            // Set before the instance is made, so that a fault at any point of its life carries
            // the right name.
            checking.scenario = std::string(c.what) + (mode == kGfxBufferModeStream ? " (streaming)" : " (per chunk)");
            // A new instance for each case, so every scenario starts at offset 0 of a first
            // buffer, as its byte counts assume.
            vbo.reset(mode == kGfxBufferModeStream ? new GenericDynamicVBO(checking, mode, 1024, 256) : new GenericDynamicVBO(checking, mode, 0, 0));
            c.run();
            NextFrame();
            EXPECT_EQ(checking.OpenWrites(), 0u) << checking.scenario << ": the swap commits every write";
            // A write left open by an unreleased chunk is ended before its buffer goes.
            DynamicVBOChunkHandle open;
            // Opens a vertex and an index write and leaves both open, so the destructor has two
            // writes to end. Deleting either buffer first would be recorded as a fault.
            EXPECT_TRUE(vbo->GetChunk(16, 4, 3, kPrimitiveTriangles, &open));
            vbo.reset();
        }
    }
    // Read after the last instance is gone, so the faults of its destruction are included.
    for (const std::string& fault : checking.faults)
        ADD_FAILURE() << fault;
    SetGfxDevice(nullptr);
}

// The records are a bounded history: once kMaxChunkRecords is reached, each new record pushes out
// the oldest, and index 0 is the oldest one left.
TEST_F(DynamicVBOTest, ChunkRecordsKeepTheNewestInTheOrderOfTheirChunks)
{
    GenericDynamicVBO& v = Make(kGfxBufferModeStream, 4096, 1024);
    EXPECT_TRUE(v.GetChunkRecords().empty());
    const uint32_t total = DynamicVBO::kMaxChunkRecords + 5;
    for (uint32_t n = 0; n < total; n++)
    {
        DynamicVBOChunkHandle handle;
        // Reserves 7 to 106 vertices and releases 0 to 6, so no release is ever cut and the two
        // numbers identify the record.
        ASSERT_TRUE(v.GetChunk(4, n % 100 + 7, 0, kPrimitiveTriangles, &handle));
        v.ReleaseChunk(handle, n % 7, 0);
        if (n == 2)
        {
            ASSERT_EQ(v.GetChunkRecords().size(), 3u);
            // After three chunks the reserved counts are 7, 8 and 9, oldest first.
            EXPECT_EQ(v.GetChunkRecords()[0].maxVertices, 7u);
            EXPECT_EQ(v.GetChunkRecords().back().maxVertices, 9u);
        }
        if (n % 1000 == 999)
        {
            // A regular swap rewinds the streaming buffers, so the long run does not need ever
            // more of them.
            v.SwapBuffers(static_cast<uint16_t>(DynamicVBO::GetFrameIndex()));
            DynamicVBO::NextFrame();
        }
    }
    const DynamicVBO::ChunkRecords& records = v.GetChunkRecords();
    ASSERT_EQ(records.size(), size_t(DynamicVBO::kMaxChunkRecords));
    for (size_t i = 0; i < records.size(); i++)
    {
        // The chunk number behind record i. Five more chunks than records were made, so record 0
        // is chunk 5 and the first five are gone.
        const uint32_t n = static_cast<uint32_t>(total - records.size() + i);
        ASSERT_EQ(records[i].maxVertices, n % 100 + 7) << "record " << i;
        ASSERT_EQ(records[i].actualVertices, n % 7) << "record " << i;
    }
    // back must name the same element as the last index even after older records were pushed out.
    EXPECT_EQ(&records.back(), &records[records.size() - 1]);
}

// The chunk being written is released by its own handle only: a handle of an
// earlier frame with the same id changes nothing, a second release changes
// nothing, and the next chunk starts right after the bytes the release gave.
// With and without records (the chunk is released on the short path only
// without).
TEST_F(DynamicVBOTest, OnlyItsOwnHandleReleasesTheChunkBeingWritten)
{
    for (const bool keepRecords : { true, false })
    {
        SCOPED_TRACE(keepRecords ? "records" : "no records");
        GenericDynamicVBO& v = Make(kGfxBufferModeStream, 4096, 1024, keepRecords);
        // The newest record's released vertices, where records are kept.
        const auto releasedRecord = [&](uint32_t expected) {
            if (keepRecords)
            {
                EXPECT_EQ(v.GetChunkRecords().back().actualVertices, expected);
            }
        };
        // Ids from 0 in both frames.
        DynamicVBO::NextFrame();
        Chunk(v, 16, 3);
        // The second chunk of its frame, so its id is 1, the same id that the open chunk gets in
        // the next frame.
        const DynamicVBOChunkHandle stale = Chunk(v, 16, 3);
        v.SwapBuffers(static_cast<uint16_t>(DynamicVBO::GetFrameIndex()));
        DynamicVBO::NextFrame();

        Chunk(v, 16, 3);
        DynamicVBOChunkHandle open;
        ASSERT_TRUE(v.GetChunk(16, 4, 0, kPrimitiveTriangles, &open));
        ASSERT_EQ(open.id, stale.id) << "the same id in the next frame";
        DynamicVBOChunkHandle staleCopy = stale;
        v.ReleaseChunk(staleCopy, 1, 0);
        ASSERT_NE(v.GetChunkPlacement(open), nullptr);
        EXPECT_FALSE(v.GetChunkPlacement(open)->released) << "an expired handle released the chunk";
        // Until the release the placement holds the reserved count; the count of 1 from the stale
        // release must not show up.
        EXPECT_EQ(v.GetChunkPlacement(open)->vertexCount, 4u);
        releasedRecord(0);

        v.ReleaseChunk(open, 2, 0);
        const GenericDynamicVBOChunk* chunk = v.GetChunkPlacement(open);
        EXPECT_TRUE(chunk->released);
        EXPECT_EQ(chunk->vertexCount, 2u);
        if (keepRecords)
        {
            // The record keeps both numbers: 4 vertices reserved and, checked next, 2 released.
            EXPECT_EQ(v.GetChunkRecords().back().maxVertices, 4u);
        }
        releasedRecord(2);
        // Asks for more than the first release gave, though within the reservation, so accepting
        // it would show as a count of 4.
        v.ReleaseChunk(open, 4, 0);
        EXPECT_EQ(v.GetChunkPlacement(open)->vertexCount, 2u) << "a second release";
        releasedRecord(2);
        // Nor does a handle never allocated, whatever its frame word.
        DynamicVBOChunkHandle never;
        // With the open chunk's frame word, only the id is left to tell this handle from a real
        // one.
        never.frame = open.frame;
        v.ReleaseChunk(never, 1, 0);
        EXPECT_EQ(v.GetChunkPlacement(open)->vertexCount, 2u) << "a handle never allocated";
        releasedRecord(2);

        const DynamicVBOChunkHandle next = Chunk(v, 16, 3);
        ASSERT_NE(v.GetChunkPlacement(next), nullptr);
        // The two reserved but unreleased vertices go back to the buffer: the next chunk starts 32
        // bytes after this one and not 64.
        EXPECT_EQ(v.GetChunkPlacement(next)->vertexOffset, v.GetChunkPlacement(open)->vertexOffset + 2 * 16);
        EXPECT_EQ(v.GetChunkPlacement(next)->vertexBuffer, v.GetChunkPlacement(open)->vertexBuffer);
    }
}

// One chunk is written at a time: while one is open, another is refused
// (null pointers) and the open one keeps its bytes; after its release the
// next is placed after it. With and without records (the chunks take the
// short paths only without), over enough chunks that a refused request comes
// where the instance takes its next ids.
TEST_F(DynamicVBOTest, AChunkIsRefusedWhileAnotherIsBeingWritten)
{
    struct Case { uint32_t firstIndices, secondIndices; };
    // Each side is tried with and without indices, as a request with indices has a second buffer
    // to leave untouched when it is refused.
    const Case cases[] = { { 0, 0 }, { 6, 0 }, { 0, 6 }, { 6, 6 } };
    for (const bool keepRecords : { true, false })
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(keepRecords ? "records, " : "no records, ") + "indices " + std::to_string(c.firstIndices) + ", then " +
                std::to_string(c.secondIndices));
            // Large enough that no round changes buffers, which the offset check at the end of the
            // loop relies on: each round uses 2 x 64 vertex bytes, so 65536 last for about 511
            // rounds.
            GenericDynamicVBO& v = Make(kGfxBufferModeStream, 1 << 16, 1 << 14, keepRecords);
            // Warm, ids from 0: the next chunks are the next bytes of open writes.
            DynamicVBO::NextFrame();
            Chunk(v, 16, 4, 6);
            // Stops at the first failure, as every later round would only repeat it.
            for (int round = 0; round < 3 * DynamicVBO::kChunkIdsPerReservation && !HasFailure(); round++)
            {
                SCOPED_TRACE("round " + std::to_string(round));
                DynamicVBOChunkHandle first;
                ASSERT_TRUE(v.GetChunk(16, 4, c.firstIndices, kPrimitiveTriangles, &first));
                memset(first.vbPtr, 0x5A, 64);
                DynamicVBOChunkHandle second;
                EXPECT_FALSE(v.GetChunk(16, 4, c.secondIndices, kPrimitiveTriangles, &second));
                EXPECT_EQ(second.vbPtr, nullptr);
                EXPECT_EQ(second.ibPtr, nullptr);
                v.ReleaseChunk(first, 4, c.firstIndices);
                const GenericDynamicVBOChunk* placed = v.GetChunkPlacement(first);
                ASSERT_NE(placed, nullptr);
                EXPECT_TRUE(placed->released);
                // The last byte of the first chunk, written before the refused request and read
                // after it.
                EXPECT_EQ(static_cast<GfxBufferNull*>(placed->vertexBuffer)->data[placed->vertexOffset + 63], 0x5A);
                const uint32_t end = placed->vertexOffset + 64;

                const DynamicVBOChunkHandle next = Chunk(v, 16, 4, c.secondIndices);
                ASSERT_NE(v.GetChunkPlacement(next), nullptr);
                // The refused request took no space, so the next chunk starts exactly at the end
                // of the first.
                EXPECT_EQ(v.GetChunkPlacement(next)->vertexOffset, end);
            }
        }
    }
}

// A render-thread chunk being written over a frame's end stays its handle's
// to release, whatever requests are refused meanwhile.
TEST_F(DynamicVBOTest, ARenderThreadChunkWrittenOverAFramesEndIsReleasedByItsHandle)
{
    // Constructed on another thread, so the instance gives out render-thread handles, which stay
    // valid over NextFrame.
    std::thread maker([&] { vbo.reset(new GenericDynamicVBO(device, kGfxBufferModeStream, 4096, 1024)); });
    maker.join();
    Chunk(*vbo, 16, 4);
    DynamicVBOChunkHandle open;
    ASSERT_TRUE(vbo->GetChunk(16, 4, 0, kPrimitiveTriangles, &open));
    DynamicVBO::NextFrame();
    DynamicVBOChunkHandle refused;
    // The open chunk still blocks others after the frame has ended. This request belongs to a
    // newer frame and must not take the open chunk's place as the one to release.
    EXPECT_FALSE(vbo->GetChunk(16, 4, 0, kPrimitiveTriangles, &refused));
    vbo->ReleaseChunk(open, 3, 0);
    ASSERT_NE(vbo->GetChunkPlacement(open), nullptr);
    EXPECT_TRUE(vbo->GetChunkPlacement(open)->released);
    EXPECT_EQ(vbo->GetChunkPlacement(open)->vertexCount, 3u);
    const DynamicVBOChunkHandle next = Chunk(*vbo, 16, 4);
    ASSERT_NE(vbo->GetChunkPlacement(next), nullptr);
    // Three of the four reserved vertices were released, so the next chunk follows after 48 bytes.
    EXPECT_EQ(vbo->GetChunkPlacement(next)->vertexOffset, vbo->GetChunkPlacement(open)->vertexOffset + 3 * 16);
}

// Asking again with the handle of the chunk being written is refused and
// leaves that chunk as it was: its release still places the next chunk
// after its bytes, and every chunk draws its own.
TEST_F(DynamicVBOWriteTest, AChunkAskedForAgainByItsOwnHandleWhileBeingWrittenKeepsItsPlace)
{
    SetGfxDevice(&checking);
    const GfxBufferMode modes[] = { kGfxBufferModeStream, kGfxBufferModeDynamic };
    for (GfxBufferMode mode : modes)
    {
        checking.scenario = mode == kGfxBufferModeStream ? "streaming" : "per chunk";
        vbo.reset(mode == kGfxBufferModeStream ? new GenericDynamicVBO(checking, mode, 1024, 256) : new GenericDynamicVBO(checking, mode, 0, 0));
        const Written before = Write(16, 4);
        // Filled in by hand, as Write would release the chunk at once and this test needs it open.
        Written open;
        // Differs from the fills of 1 to 4 that Write uses in this test, so the three chunks can
        // be told apart.
        open.fill = 0x77;
        open.bytes = 64;
        ASSERT_TRUE(vbo->GetChunk(16, 4, 0, kPrimitiveTriangles, &open.handle));
        memset(open.handle.vbPtr, open.fill, open.bytes);
        // A copy, because the refusal clears the pointers in the handle it is given; open.handle
        // stays as it was for the release.
        DynamicVBOChunkHandle again = open.handle;
        // Asks for eight vertices where four are open, so a request that went through would change
        // the chunk's reserved size.
        EXPECT_FALSE(vbo->GetChunk(16, 8, 0, kPrimitiveTriangles, &again)) << checking.scenario;
        EXPECT_EQ(again.vbPtr, nullptr);
        EXPECT_EQ(again.id, open.handle.id) << "a valid handle keeps its id";
        vbo->ReleaseChunk(open.handle, 4, 0);
        const Written after = Write(16, 4);
        Draw(before);
        Draw(open);
        Draw(after);
        NextFrame();
        vbo.reset();
    }
    for (const std::string& fault : checking.faults)
        ADD_FAILURE() << fault;
    SetGfxDevice(nullptr);
}

// Counts above the reserved ones are cut for every chunk, including one
// placed in the middle of a streaming buffer's open write (the log says so
// once a process, which the test above reads), with and without records.
TEST_F(DynamicVBOTest, ReleaseCountsAboveTheReservedOnesAreCutInTheMiddleOfABuffer)
{
    for (const bool keepRecords : { true, false })
    {
        SCOPED_TRACE(keepRecords ? "records" : "no records");
        GenericDynamicVBO& v = Make(kGfxBufferModeStream, 4096, 1024, keepRecords);
        DynamicVBO::NextFrame();
        // Puts the next chunk in the middle of both buffers, at vertex byte 48 and index byte 6.
        Chunk(v, 16, 3, 3);
        DynamicVBOChunkHandle handle;
        ASSERT_TRUE(v.GetChunk(16, 4, 6, kPrimitiveTriangles, &handle));
        LogCapture log;
        v.ReleaseChunk(handle, 40, 60);
        const GenericDynamicVBOChunk* chunk = v.GetChunkPlacement(handle);
        ASSERT_NE(chunk, nullptr);
        EXPECT_TRUE(chunk->released);
        EXPECT_EQ(chunk->vertexCount, 4u);
        EXPECT_EQ(chunk->indexCount, 6u);
        if (keepRecords)
        {
            EXPECT_EQ(v.GetChunkRecords().back().actualVertices, 4u);
            EXPECT_EQ(v.GetChunkRecords().back().actualIndices, 6u);
        }
        // The ends follow the reserved counts: 48 + 64 = 112 and 6 + 12 = 18. With 40 vertices and
        // 60 indices the next chunk would start far behind.
        const uint32_t vertexEnd = chunk->vertexOffset + 4 * 16, indexEnd = chunk->indexOffset + 6 * 2;
        const DynamicVBOChunkHandle next = Chunk(v, 16, 2, 3);
        ASSERT_NE(v.GetChunkPlacement(next), nullptr);
        EXPECT_EQ(v.GetChunkPlacement(next)->vertexOffset, vertexEnd);
        EXPECT_EQ(v.GetChunkPlacement(next)->indexOffset, indexEnd);
    }
}

// Records are kept only by an instance told to keep them; without them the
// chunks are placed, released and drawn just the same, on both paths
// (the short streaming one and the whole one a new buffer takes).
TEST_F(DynamicVBOTest, ChunksArePlacedTheSameWithOrWithoutRecords)
{
    struct Placed { uint32_t vertexOffset, indexOffset, vertexCount, indexCount; size_t buffers; };
    std::vector<Placed> placed[2];
    for (int keep = 0; keep < 2; keep++)
    {
        SCOPED_TRACE(keep ? "records kept" : "no records");
        // Small buffers, so that the 40 chunks outgrow one again and again and take the whole path
        // as well as the short one.
        GenericDynamicVBO& v = Make(kGfxBufferModeStream, 256, 64, keep != 0);
        EXPECT_EQ(v.KeepsChunkRecords(), keep != 0);
        DynamicVBO::NextFrame();
        const size_t draws = device.GetDrawRanges().size();
        for (uint32_t n = 0; n < 40; n++)
        {
            DynamicVBOChunkHandle handle;
            // Reserves 4 to 6 vertices and releases 3 or 4, with indices in every second chunk, so
            // offsets depend on released counts that vary.
            ASSERT_TRUE(v.GetChunk(16, 4 + n % 3, n % 2 ? 6 : 0, kPrimitiveTriangles, &handle));
            v.ReleaseChunk(handle, 3 + n % 2, n % 2 ? 3 : 0);
            v.DrawChunk(handle, channels, 1, nullptr);
            const GenericDynamicVBOChunk* chunk = v.GetChunkPlacement(handle);
            ASSERT_NE(chunk, nullptr);
            ASSERT_TRUE(chunk->released);
            placed[keep].push_back({ chunk->vertexOffset, chunk->indexOffset, chunk->vertexCount, chunk->indexCount, v.GetVertexBufferCount() });
        }
        EXPECT_EQ(device.GetDrawRanges().size(), draws + 40);
        EXPECT_EQ(v.GetChunkRecords().size(), keep ? 40u : 0u);
        if (keep)
        {
            // The last chunk is number 39, an odd one, which reserved six indices and released
            // three.
            EXPECT_EQ(v.GetChunkRecords().back().actualIndices, 3u);
        }
    }
    ASSERT_EQ(placed[0].size(), placed[1].size());
    EXPECT_GT(placed[0].back().buffers, 1u) << "the chunks reached a second buffer";
    // Compared chunk by chunk, buffer count included, so the first chunk that differs is the one
    // reported.
    for (size_t i = 0; i < placed[0].size(); i++)
    {
        EXPECT_EQ(placed[0][i].vertexOffset, placed[1][i].vertexOffset) << "chunk " << i;
        EXPECT_EQ(placed[0][i].indexOffset, placed[1][i].indexOffset) << "chunk " << i;
        EXPECT_EQ(placed[0][i].vertexCount, placed[1][i].vertexCount) << "chunk " << i;
        EXPECT_EQ(placed[0][i].indexCount, placed[1][i].indexCount) << "chunk " << i;
        EXPECT_EQ(placed[0][i].buffers, placed[1][i].buffers) << "chunk " << i;
    }
}

// Handles a chunk request makes and handles AllocateHandle gives on the same
// thread in the same frame never share an id (a shared one would make two
// chunks one entry), however they alternate across reservations.
TEST_F(DynamicVBOTest, ChunkHandlesAndAllocatedHandlesNeverShareAnId)
{
    GenericDynamicVBO& v = Make(kGfxBufferModeStream, 4096, 1024);
    // A second instance on the same thread draws its ids from the same sequence. It has its own
    // owner because Make holds one instance at a time.
    std::unique_ptr<GenericDynamicVBO> otherOwner(new GenericDynamicVBO(device, kGfxBufferModeStream, 4096, 1024));
    GenericDynamicVBO& other = *otherOwner;
    // All ids below come from this one frame; the loop must not advance it, since ids start again
    // with each frame.
    DynamicVBO::NextFrame();
    std::set<int32_t> ids;
    // Enough rounds to use up several reservations of ids, as a clash would be most likely where
    // one ends and the next begins.
    const int kRounds = 3 * DynamicVBO::kChunkIdsPerReservation;
    for (int n = 0; n < kRounds; n++)
    {
        const DynamicVBOChunkHandle allocated = v.AllocateHandle();
        EXPECT_TRUE(ids.insert(allocated.id).second) << "allocated id " << allocated.id;
        const DynamicVBOChunkHandle made = Chunk(v, 16, 3);
        EXPECT_TRUE(ids.insert(made.id).second) << "chunk id " << made.id;
        const DynamicVBOChunkHandle elsewhere = Chunk(other, 16, 3);
        EXPECT_TRUE(ids.insert(elsewhere.id).second) << "another instance's chunk id " << elsewhere.id;
        // The allocated handle's own chunk is another entry than the one made just before.
        DynamicVBOChunkHandle reused = allocated;
        ASSERT_TRUE(v.GetChunk(16, 2, 0, kPrimitiveTriangles, &reused));
        // The handle is valid without ever having had a chunk, so the request keeps its id and
        // does not take a new one.
        EXPECT_EQ(reused.id, allocated.id);
        v.ReleaseChunk(reused, 2, 0);
        // If the two shared an entry, the second chunk would have replaced the first. The counts
        // of 3 and 2 below tell them apart.
        ASSERT_NE(v.GetChunkPlacement(made), v.GetChunkPlacement(reused));
        EXPECT_EQ(v.GetChunkPlacement(made)->vertexCount, 3u);
        EXPECT_EQ(v.GetChunkPlacement(reused)->vertexCount, 2u);
    }
}

// The client device's recording, read back with a decoder on the test's own
// thread: each command's item split, alignment and payload, the byte-block
// forms (inline up to half the ring, streamed beyond, always inline while a
// display list records), the getters answered from the client's copies,
// render-state records, ownership and fences, and the faults the client
// refuses (over-long buffer writes, names passed by pointer, non-replayable
// operations in display lists), and client declarations asking a real
// device made anew for its own. The client has no worker here; forwarded
// calls reach a null device on this thread.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <optional>
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/Shaders/SubProgram.h"
#include "Runtime/GfxDevice/threaded/GfxCommandRecords.h"
#include "Runtime/GfxDevice/threaded/GfxThreadedTestSupport.h"
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"
#include "Runtime/GfxDevice/threaded/ThreadedResources.h"
#include "Runtime/GfxDevice/threaded/ThreadedTimerQuery.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Testing/LogCapture.h"

namespace
{
    // Couples a client whose first constructor argument is true, so that it records, with the null
    // device that receives whatever it forwards. The device is declared before the client, so it
    // is destroyed after it and stays valid for the client's whole life. Nothing drains the ring
    // in the background: what a test records stays there until the test reads it.
    struct RecordingClient
    {
        // The default of 262144 bytes holds what an ordinary test records between two reads. Tests
        // of the size limits pass a small ring instead (65536 or 4096 bytes), so that blocks of
        // modest size already cross them.
        explicit RecordingClient(unsigned int ringSize = 256 * 1024) : client(true, kGfxCreateFlagNoRealDevice, ringSize)
        {
            // Forwarded calls end up in this device's call log. A test can therefore tell a
            // recorded call, found in the stream, from a forwarded one, found in real.GetCalls().
            client.SetRealGfxDevice(&real);
        }
        GfxStreamDecoder Decoder()
        {
            // Submitting comes first so that the commands recorded so far are visible to the
            // reader. The decoder works on the client's own queue and consumes it, so a second
            // Decoder() goes on where the one before stopped.
            client.SubmitCommands();
            return GfxStreamDecoder(*client.GetCurrentCommandQueue());
        }
        GfxDeviceNull real;
        GfxDeviceClient client;
    };

    // Ends a recording that must be kept: the main queue holds the commands
    // in sentFirst, then the list's call; both references go afterwards.
    void ExpectListKeptAndCalled(RecordingClient& rc, std::initializer_list<GfxCommand> sentFirst)
    {
        ThreadedDisplayList* list = nullptr;
        // Ending the recording does two things that the checks below separate: it hands the list
        // to the caller, and it queues a call of that list in the main queue.
        EXPECT_TRUE(rc.client.EndRecording(&list, nullptr));
        // A failed ASSERT leaves this helper but not the test that called it, which then runs on
        // with whatever is still queued.
        ASSERT_NE(list, nullptr);
        GfxStreamDecoder d = rc.Decoder();
        for (GfxCommand command : sentFirst)
            EXPECT_EQ(d.Command(), command);
        ASSERT_EQ(d.Command(), kGfxCmd_CallDisplayList);
        // The queued call holds its own reference, which the reader of the command has to drop.
        // The one dropped at the end is the caller's, received from EndRecording.
        d.Item<ThreadedDisplayList*>()->Release();
        EXPECT_TRUE(d.AtEnd());
        list->Release();
    }

    Matrix4x4f Diagonal(float v)
    {
        // Diagonal(2) gives the diagonal 2, 2, 2, 1. Starting from a scaled identity lets a test
        // tell a transported matrix from a default one by a single element.
        Matrix4x4f m = Matrix4x4f::identity;
        m.Get(0, 0) = m.Get(1, 1) = m.Get(2, 2) = v;
        return m;
    }
}

TEST(GfxDeviceClientStream, CommandsCarryTheirItemsInOrder)
{
    // Seven commands are recorded and then read back in the same order. Reading is purely
    // positional: every item has to be taken with the type it was written with, because a skipped
    // or mistyped one would shift all reads after it.
    RecordingClient rc;
    GfxDeviceClient& c = rc.client;
    c.SetViewport(RectInt(1, 2, 3, 4));
    c.SetWorldMatrix(Diagonal(2.0f));
    c.SetSRGBWrite(true);
    c.Clear(kGfxClearColor | kGfxClearDepth, ColorRGBAf(0.25f, 0.5f, 0.75f, 1.0f), 0.5f, 7);
    c.SetGlobalDepthBias(1.5f, 2.5f);
    c.SetTextureName(TextureID(9), "");
    // Only the second element gets an ID. Finding 5 there later shows that the array travelled
    // whole and with the right element size, not just its first entry.
    GfxTextureParam textures[2];
    textures[1].textureID = TextureID(5);
    c.SetTextures(kShaderFragment, 2, textures);

    GfxStreamDecoder d = rc.Decoder();
    EXPECT_EQ(d.Command(), kGfxCmd_SetViewport);
    const RectInt viewport = d.Item<RectInt>();
    EXPECT_EQ(viewport.x, 1);
    EXPECT_EQ(viewport.height, 4);
    EXPECT_EQ(d.Command(), kGfxCmd_SetWorldMatrix);
    EXPECT_EQ(d.Item<Matrix4x4f>().Get(1, 1), 2.0f);
    EXPECT_EQ(d.Command(), kGfxCmd_SetSRGBWrite);
    EXPECT_TRUE(d.Bool());
    EXPECT_EQ(d.Command(), kGfxCmd_Clear);
    const GfxCmdClear clear = d.Item<GfxCmdClear>();
    // The colour and depth flags combine to 3, and the mask crosses the stream unchanged.
    EXPECT_EQ(clear.flags, 3u);
    EXPECT_EQ(clear.color.b, 0.75f);
    EXPECT_EQ(clear.depth, 0.5f);
    EXPECT_EQ(clear.stencil, 7u);
    EXPECT_EQ(d.Command(), kGfxCmd_SetGlobalDepthBias);
    // The two biases are separate float items with no struct around them, so their order in the
    // stream is all that tells them apart.
    EXPECT_EQ(d.Item<float>(), 1.5f);
    EXPECT_EQ(d.Item<float>(), 2.5f);
    // A name of length 0 travels as L = 1 and one NUL.
    EXPECT_EQ(d.Command(), kGfxCmd_SetTextureName);
    EXPECT_EQ(d.Item<TextureID>().m_ID, 9u);
    EXPECT_EQ(d.Item<uint32_t>(), 1u);
    EXPECT_EQ(d.Inline(1)[0], 0);
    EXPECT_EQ(d.Command(), kGfxCmd_SetTextures);
    const GfxCmdSetTextures header = d.Item<GfxCmdSetTextures>();
    EXPECT_EQ(header.type, kShaderFragment);
    EXPECT_EQ(header.count, 2);
    // The elements follow the header as raw bytes, so the test copies the second one out, starting
    // one element size in, instead of casting a pointer into a byte vector.
    const std::vector<uint8_t> array = d.Inline(2 * sizeof(GfxTextureParam));
    GfxTextureParam second;
    memcpy(&second, array.data() + sizeof(GfxTextureParam), sizeof(second));
    EXPECT_EQ(second.textureID.m_ID, 5u);
    EXPECT_TRUE(d.AtEnd());
}

TEST(GfxDeviceClientStream, PointerItemsStartAtThePointerAlignment)
{
    // After an odd number of 4-byte items the next pointer item skips to the
    // pointer's alignment (8 on a 64-bit host); the decoder checks it.
    RecordingClient rc;
    GfxDeviceClient& c = rc.client;
    GfxBlendState blend;
    c.SetBackfaceMode(true);            // two 4-byte items: position 8
    c.RenderTargetBarrier();            // position 12
    // The argument is evaluated first, so the create command precedes the set command. On a 64-bit
    // host the create word ends at 16 and its pointer fits there without a skip, up to 24. The set
    // word then ends at 28, and its pointer has to skip to 32.
    c.SetBlendState(c.CreateBlendState(blend));
    GfxStreamDecoder d = rc.Decoder();
    EXPECT_EQ(d.Command(), kGfxCmd_SetBackfaceMode);
    EXPECT_TRUE(d.Bool());
    EXPECT_EQ(d.Command(), kGfxCmd_RenderTargetBarrier);
    EXPECT_EQ(d.Command(), kGfxCmd_CreateBlendState);
    // The record's address is what identifies the state in the stream: the create command
    // introduces it and the later set command must name the same one.
    ClientDeviceBlendState* record = d.Item<ClientDeviceBlendState*>();
    EXPECT_EQ(d.Command(), kGfxCmd_SetBlendState);
    EXPECT_EQ(d.Item<ClientDeviceBlendState*>(), record);
    EXPECT_TRUE(d.AtEnd());
}

TEST(GfxDeviceClientStream, BufferDataIsInlineUpToHalfTheRingAndStreamedBeyond)
{
    // With a ring of 65536 bytes the limit is 32768. The two vectors sit on either side of it:
    // 32768 bytes must still travel inline, 32769 must be streamed.
    const unsigned int ring = 64 * 1024;
    RecordingClient rc(ring);
    GfxDeviceClient& c = rc.client;
    std::vector<uint8_t> half(ring / 2, 0x11), more(ring / 2 + 1, 0x22), empty;
    c.UploadTexture2D(TextureID(1), kTexDim2D, half.data(), static_cast<int>(half.size()), 4, 4, 0, 1, 0, 0, kTexColorSpaceLinear);
    {
        GfxStreamDecoder d = rc.Decoder();
        EXPECT_EQ(d.Command(), kGfxCmd_UploadTexture2D);
        // The header gives the byte count in both forms, but not which form follows. Reader and
        // writer both have to derive that from the size and the ring, so the half-ring rule must
        // stay the same on both sides.
        EXPECT_EQ(d.Item<GfxCmdUploadTexture2D>().dataSize, half.size());
        EXPECT_EQ(d.Inline(static_cast<uint32_t>(half.size())), half);
        // No worker consumes the ring, so the test gives the bytes it has read back to the writer.
        // Without this, the next upload, which again needs more than half of the ring, would find
        // the first one still occupying its half.
        c.GetCurrentCommandQueue()->ReadReleaseData();
    }
    c.UploadTexture2D(TextureID(2), kTexDim2D, more.data(), static_cast<int>(more.size()), 4, 4, 0, 1, 0, 0, kTexColorSpaceLinear);
    {
        GfxStreamDecoder d = rc.Decoder();
        EXPECT_EQ(d.Command(), kGfxCmd_UploadTexture2D);
        EXPECT_EQ(d.Item<GfxCmdUploadTexture2D>().dataSize, more.size());
        // One byte more than before switches the form, so the same header is now followed by a
        // chunked block, which needs the decoder's other read method.
        EXPECT_EQ(d.Streamed(static_cast<uint32_t>(more.size())), more);
        c.GetCurrentCommandQueue()->ReadReleaseData();
    }
    // Flag bit 0: the caller keeps its memory, only the pointer travels.
    c.UploadTexture2D(TextureID(3), kTexDim2D, more.data(), static_cast<int>(more.size()), 4, 4, 0, 1, 1, 0, kTexColorSpaceLinear);
    {
        GfxStreamDecoder d = rc.Decoder();
        EXPECT_EQ(d.Command(), kGfxCmd_UploadTexture2D);
        d.Item<GfxCmdUploadTexture2D>();
        // The item after the header is the caller's own address, and nothing of the 32769 bytes
        // follows it. The memory must therefore stay valid and unchanged until the command has
        // been consumed.
        EXPECT_EQ(d.Item<const void*>(), more.data());
        EXPECT_TRUE(d.AtEnd());
    }
}

// A range list or a text that can never fit the ring is refused by the
// stream with a report; the client leaves it out instead of copying it
// through the refused (null) room, and goes on recording.
TEST(GfxDeviceClientStream, AnArrayOrTextThatCanNeverFitTheRingIsReportedNotCopiedThroughNull)
{
    // Both inputs are sized from the ring. The division rounds down and one range is added, so the
    // range array is larger than 4096 bytes whatever the size of a range. The name has 4096
    // characters and needs 4097 bytes with its NUL.
    const unsigned int kRing = 4096;
    const std::vector<DrawBuffersRange> ranges(kRing / sizeof(DrawBuffersRange) + 1);
    const std::string name(kRing, 'n');
    struct Case
    {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers. Both oversized
        // inputs are passed to both cases, and each case uses the one it is about.
        void (*record)(GfxDeviceClient& client, const std::vector<DrawBuffersRange>& ranges, const std::string& name);
        GfxCommand command;
    } cases[] = {
        {"draw ranges",
         [](GfxDeviceClient& client, const std::vector<DrawBuffersRange>& r, const std::string&) {
             VertexStreamSource stream;
             ChannelAssigns channels;
             client.DrawBuffers(nullptr, &stream, 1, r.data(), static_cast<int>(r.size()), nullptr, channels);
         },
         kGfxCmd_DrawBuffers},
        {"profile event name",
         [](GfxDeviceClient& client, const std::vector<DrawBuffersRange>&, const std::string& n) { client.BeginProfileEvent(n.c_str()); },
         kGfxCmd_BeginProfileEvent},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RecordingClient rc(kRing);
        // The capture has to exist before the call, since the report is made while the command is
        // being recorded.
        LogCapture log;
        c.record(rc.client, ranges, name);
        EXPECT_NE(log.Text().find("can never fit"), std::string::npos);
        // A second, ordinary command follows the refused one. Finding it intact shows that the
        // stream position is still consistent after the block was left out.
        rc.client.SetWorldMatrix(Diagonal(2.0f));
        GfxStreamDecoder d = rc.Decoder();
        // The command word and its fixed items are recorded even though the array or text is not.
        // A draw with this many ranges also uses the unpacked command, unlike the small draws of
        // the next test.
        EXPECT_EQ(d.Command(), c.command);
        if (c.command == kGfxCmd_DrawBuffers)
        {
            // The count is still that of the caller's whole list. The stream source comes next,
            // and then directly the following command, where the ranges would otherwise have been.
            EXPECT_EQ(d.Item<GfxCmdDrawBuffers>().rangeCount, static_cast<int32_t>(ranges.size()));
            d.Item<VertexStreamSource>();
        }
        else
        {
            // The length includes the NUL, 4097 here, but no characters follow it.
            EXPECT_EQ(d.Item<uint32_t>(), name.size() + 1);
        }
        EXPECT_EQ(d.Command(), kGfxCmd_SetWorldMatrix);
        EXPECT_EQ(d.Item<Matrix4x4f>().Get(1, 1), 2.0f);
        EXPECT_TRUE(d.AtEnd());
    }
}

// A draw carries its declaration and channel assignments only when they
// differ from the last ones its queue sent; a draw of one stream and one
// range that repeats them moves 48 bytes at most (116 unpacked).
TEST(GfxDeviceClientStream, ADrawCarriesItsLayoutOnlyWhenItChanged)
{
    RecordingClient rc;
    // The second set of assignments is the first plus one more binding, so the two differ in a
    // single channel. The declaration is null in all draws, which leaves the channels as the only
    // part of the layout that can change.
    ChannelAssigns a, b;
    a.Bind(kShaderChannelVertex, 0);
    b = a;
    b.Bind(kShaderChannelNormal, 1);
    VertexStreamSource stream;
    stream.stride = 12;
    DrawBuffersRange range;
    // The rows depend on each other: one client runs through all of them, and each draw is
    // compared with the one sent before it. The last row shows that just the latest layout is
    // remembered, since returning to an earlier one sends it again.
    const struct Case
    {
        const char* what;
        const ChannelAssigns* channels;
        bool carriesLayout;
    } cases[] = {
        { "the first draw", &a, true },
        { "the same layout", &a, false },
        { "channels changed", &b, true },
        { "the same again", &b, false },
        { "back to the first", &a, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        rc.client.DrawBuffers(nullptr, &stream, 1, &range, 1, nullptr, *c.channels);
        GfxStreamDecoder d = rc.Decoder();
        ASSERT_EQ(d.Command(), kGfxCmd_DrawBuffersPacked);
        // One word packs three things: the number of streams in the masked low bits, the flag that
        // a layout follows, and the number of ranges from the shift upwards. With one stream and
        // one range, both counts read as 1 whether or not the flag is set.
        const uint32_t counts = d.Item<uint32_t>();
        EXPECT_EQ((counts & kGfxPackedDrawHasLayout) != 0, c.carriesLayout);
        EXPECT_EQ(counts & kGfxPackedDrawStreamMask, 1u);
        EXPECT_EQ(counts >> kGfxPackedDrawRangeShift, 1u);
        // The body's size follows from the counts word alone, so a reader needs no further length
        // item to find the next command.
        const std::vector<uint8_t> body = d.Inline(GfxPackedDrawBodySize(counts));
        // The command and counts words, then the body: no padding between.
        if (!c.carriesLayout)
        {
            // The two leading words take 8 of the 48 bytes, which leaves at most 40 for the body.
            EXPECT_LE(2 * sizeof(uint32_t) + body.size(), 48u);
        }
        EXPECT_TRUE(d.AtEnd());
        // The queue is emptied after each row while the client, and with it the remembered layout,
        // lives on.
        rc.client.GetCurrentCommandQueue()->ReadReleaseData();
    }
}

TEST(GfxDeviceClientStream, UploadsWhoseSizeTheStreamCannotCarryAreRefusedNotCutShort)
{
    // Only the pointer travels (flag bit 0), so the sizes need no real memory.
    static const uint8_t kByte = 0;
    // The pairs sit on either side of 32 bits. Six faces of 0x2AAAAAAA bytes make 0xFFFFFFFC,
    // which fits, while one byte more per face makes 0x100000002, which would wrap to 2. Fifteen
    // layers of 0x10000000 bytes make 0xF0000000, and sixteen make exactly 2^32, which would wrap
    // to 0.
    struct Case
    {
        const char* what;
        bool cube;
        int faceOrElementSize, depth;
        bool refused;
    } cases[] = {
        {"cube, 6 faces fit", true, 0x2AAAAAAA, 0, false},
        {"cube, 6 faces pass 32 bits", true, 0x2AAAAAAB, 0, true},
        {"array, layers fit", false, 0x10000000, 15, false},
        {"array, layers pass 32 bits", false, 0x10000000, 16, true},
    };
    for (const Case& c : cases)
    {
        // A new client for each case starts with an empty stream, so the test for the end below
        // speaks about this upload alone.
        RecordingClient rc;
        LogCapture log;
        if (c.cube)
            rc.client.UploadTextureCube(TextureID(1), &kByte, c.faceOrElementSize, 4, 0, 1, 1, kTexColorSpaceLinear);
        else
            rc.client.UploadTexture2DArray(TextureID(1), &kByte, static_cast<unsigned int>(c.faceOrElementSize), 4, 4, c.depth, 0, 1, 1,
                                           kTexColorSpaceLinear);
        GfxStreamDecoder d = rc.Decoder();
        // A refused upload leaves nothing at all in the stream, not even its command word. This
        // differs from an array that is too long for the ring, whose command and header are kept.
        EXPECT_EQ(d.AtEnd(), c.refused) << c.what;
        EXPECT_EQ(log.Text().find("too large for the command stream") != std::string::npos, c.refused) << c.what;
        if (!c.refused)
        {
            EXPECT_EQ(d.Command(), c.cube ? kGfxCmd_UploadTextureCube : kGfxCmd_UploadTexture2DArray) << c.what;
        }
    }
}

TEST(GfxDeviceClientStream, StreamedBlocksAreChunkedWithMarkers)
{
    RecordingClient rc;
    // The block writer is called on the queue itself, with no device command around it, so the
    // stream holds nothing but the two blocks.
    ThreadedStreamBuffer& stream = *rc.client.GetCurrentCommandQueue();
    // One byte more than a 4096-byte chunk, the smallest size that needs a second chunk.
    std::vector<uint8_t> data(4097, 0x5A);
    WriteGfxStreamedBlock(stream, data.data(), 0);
    // The layout is a length word, then chunks that each end with a marker word. For 4097 bytes
    // that is 4 + 4096 + 4 + 4 + 4 = 4112 bytes in the stream, the single last byte being padded
    // to 4.
    WriteGfxStreamedBlock(stream, data.data(), static_cast<uint32_t>(data.size()));
    GfxStreamDecoder d = rc.Decoder();
    EXPECT_EQ(d.Item<uint32_t>(), 0u);   // an empty block is its length alone
    EXPECT_EQ(d.Item<uint32_t>(), 4097u);
    EXPECT_EQ(d.Inline(4096), std::vector<uint8_t>(4096, 0x5A));
    EXPECT_EQ(d.Item<uint32_t>(), static_cast<uint32_t>(ThreadedStreamBuffer::kChunkMarker));
    const std::vector<uint8_t> last = d.Inline(4);   // one byte, rounded to a 4-byte item
    EXPECT_EQ(last[0], 0x5A);
    // The last chunk has its marker too, so a reader can expect one after every chunk without
    // first checking whether more data follows.
    EXPECT_EQ(d.Item<uint32_t>(), static_cast<uint32_t>(ThreadedStreamBuffer::kChunkMarker));
    EXPECT_TRUE(d.AtEnd());
}

TEST(GfxDeviceClientStream, PresentWithoutChannelsCarriesNoChannelItemAndOnlyTheFirstPendingPresentSignals)
{
    RecordingClient rc;
    GfxDeviceClient& c = rc.client;
    // The first present asks to be signalled. The second comes while that one is still pending and
    // must not ask again, so one wait is matched by one signal.
    c.PresentFrame();
    c.PresentFrame();
    ChannelAssigns channels;
    c.BeginFrame();   // no worker: the wait ends at once and clears the pending present
    c.PresentFrame(&channels);
    GfxStreamDecoder d = rc.Decoder();
    // Indexed by frame number minus one, as frame numbers start at 1: the first present signals
    // and the second does not.
    const uint32_t expectSignal[] = { 1, 0 };
    for (uint32_t frame = 1; frame <= 2; frame++)
    {
        EXPECT_EQ(d.Command(), kGfxCmd_PresentFrame);
        const GfxCmdPresentFrame p = d.Item<GfxCmdPresentFrame>();
        EXPECT_EQ(p.signalPresent, expectSignal[frame - 1]);
        EXPECT_EQ(p.hasChannels, 0);
        EXPECT_EQ(p.frameNumber, frame);
    }
    EXPECT_EQ(d.Command(), kGfxCmd_BeginFrame);
    EXPECT_EQ(d.Command(), kGfxCmd_PresentFrame);
    const GfxCmdPresentFrame p = d.Item<GfxCmdPresentFrame>();
    // BeginFrame cleared the pending present, so this one signals again although no worker ever
    // answered the first.
    EXPECT_EQ(p.signalPresent, 1);
    EXPECT_EQ(p.hasChannels, 1);
    // The assignments follow the header by value, and only because hasChannels is 1. A reader has
    // to check that flag before it takes the item, or it would read the next command as channels.
    EXPECT_TRUE(d.Item<ChannelAssigns>() == channels);
    EXPECT_TRUE(d.AtEnd());
}

TEST(GfxDeviceClientStream, ConstantBufferWithoutDataCarriesNoBlock)
{
    RecordingClient rc;
    const float values[4] = { 1, 2, 3, 4 };
    // The update without data comes first on purpose: if it wrote a block all the same, the next
    // read would not find the second command word.
    rc.client.UpdateConstantBuffer(3, 16, nullptr);
    rc.client.UpdateConstantBuffer(4, 16, values);
    GfxStreamDecoder d = rc.Decoder();
    EXPECT_EQ(d.Command(), kGfxCmd_UpdateConstantBuffer);
    // Both headers describe 16 bytes, so the size alone cannot tell the reader whether a block
    // follows. The hasData flag decides that.
    EXPECT_FALSE(d.Item<GfxCmdUpdateConstantBuffer>().hasData);
    EXPECT_EQ(d.Command(), kGfxCmd_UpdateConstantBuffer);
    EXPECT_TRUE(d.Item<GfxCmdUpdateConstantBuffer>().hasData);
    // Four floats of 4 bytes, inline directly after the header.
    EXPECT_EQ(d.Inline(16).size(), 16u);
    EXPECT_TRUE(d.AtEnd());
}

TEST(GfxDeviceClientStream, ProfileEventNamesTravelAsTextNotAsThePointer)
{
    RecordingClient rc;
    char name[16] = "Camera.Render";
    rc.client.BeginProfileEvent(name);
    // The caller's buffer changes between recording and reading. Had only its address been
    // recorded, the decoder would now find the new text instead of the old.
    strcpy(name, "overwritten");
    GfxStreamDecoder d = rc.Decoder();
    EXPECT_EQ(d.Command(), kGfxCmd_BeginProfileEvent);
    EXPECT_EQ(d.Text(), "Camera.Render");
}

TEST(GfxDeviceClientBufferWrite, WritesTravelWithTheirStagedOffsetAndNothingBeyondTheStagingIsRead)
{
    RecordingClient rc;
    GfxDeviceClient& c = rc.client;
    GfxBuffer* buffer = c.CreateVertexBuffer();
    // A null source gives the buffer its size of 64 bytes without contents, so the update is
    // recorded with no data block and the later writes have a range to fall into.
    c.UpdateBuffer(buffer, kGfxBufferModeDynamic, kGfxBufferLabelDefault, 64, nullptr, 0);
    // The returned memory is the staging of these 8 bytes, not the whole buffer. Byte 0 of it
    // belongs at offset 16, and that offset has to travel with the write.
    uint8_t* staging = static_cast<uint8_t*>(c.BeginBufferWrite(buffer, 16, 8));
    ASSERT_NE(staging, nullptr);
    memset(staging, 0x7F, 8);
    c.EndBufferWrite(buffer, 8);
    c.BeginBufferWrite(buffer, 0, 0);
    c.EndBufferWrite(buffer, 0);   // nothing written: nothing recorded
    // The capture starts after the valid writes, so the report it holds can come only from the
    // call below that claims too much.
    LogCapture log;
    c.BeginBufferWrite(buffer, 0, 4);
    // Five bytes are claimed where four were staged. Recording them would read one byte past the
    // staging, so the write is refused as a whole, not cut to four.
    c.EndBufferWrite(buffer, 5);   // more than staged
    EXPECT_NE(log.Text().find("Illegal offset/size in BeginBufferWrite()"), std::string::npos);

    GfxStreamDecoder d = rc.Decoder();
    EXPECT_EQ(d.Command(), kGfxCmd_CreateVertexBuffer);
    ThreadedBuffer* proxy = d.Item<ThreadedBuffer*>();
    // The buffer the caller holds is the client's proxy itself, and commands name it by address.
    // It must therefore outlive the commands that mention it.
    EXPECT_EQ(proxy, buffer);
    EXPECT_EQ(d.Command(), kGfxCmd_UpdateBuffer);
    const GfxCmdUpdateBuffer update = d.Item<GfxCmdUpdateBuffer>();
    EXPECT_EQ(update.size, 64u);
    EXPECT_EQ(update.hasData, 0u);
    EXPECT_EQ(d.Command(), kGfxCmd_WriteBufferRange);
    const GfxCmdWriteBufferRange write = d.Item<GfxCmdWriteBufferRange>();
    EXPECT_EQ(write.offset, 16u);
    EXPECT_EQ(write.size, 8u);
    EXPECT_EQ(d.Inline(8), std::vector<uint8_t>(8, 0x7F));
    // Three writes were ended but one was recorded: neither the empty nor the over-long one left a
    // command behind.
    EXPECT_TRUE(d.AtEnd());
    // The staging is gone after the last write as well, although that write was refused.
    EXPECT_EQ(proxy->stagingData, nullptr);
    // The worker would free the proxy; with no worker the test does.
    c.DeleteBuffer(buffer);
    // DeleteBuffer just records a command, so the proxy is still valid here. It is freed after
    // that command has been read, in the order a consumer of the stream would follow.
    GfxStreamDecoder after = rc.Decoder();
    EXPECT_EQ(after.Command(), kGfxCmd_DeleteBuffer);
    KORVI_DELETE(proxy, kMemGfxThread);
}

TEST(GfxDeviceClientState, GettersAnswerFromTheClientsCopies)
{
    RecordingClient rc;
    GfxDeviceClient& c = rc.client;
    EXPECT_FALSE(c.IsScissorEnabled());
    // Setting a rectangle also switches the scissor on, with no separate call to enable it, so the
    // tracked flag has to change in this method too.
    c.SetScissorRect(RectInt(1, 1, 2, 2));
    EXPECT_TRUE(c.IsScissorEnabled());
    c.DisableScissor();
    EXPECT_FALSE(c.IsScissorEnabled());
    c.SetWireframe(true);
    EXPECT_TRUE(c.GetWireframe());
    c.SetViewport(RectInt(0, 0, 640, 480));
    EXPECT_EQ(c.GetViewport().width, 640);
    c.SetWorldMatrix(Diagonal(3.0f));
    EXPECT_EQ(c.GetWorldMatrix().Get(2, 2), 3.0f);
    // The client reports the size of its own proxy type and not that of the device behind it,
    // because callers who allocate surface memory themselves are given a proxy to keep there.
    EXPECT_EQ(c.RenderSurfaceStructMemorySize(true), sizeof(ClientDeviceRenderSurface));
    EXPECT_EQ(c.GetPresentMode(), kPresentAfterDraw);
    // Nothing reached the real device: every call was recorded.
    EXPECT_TRUE(rc.real.GetCalls().empty());
}

TEST(GfxDeviceClientState, RenderStatesAreOneRecordPerDistinctDescription)
{
    RecordingClient rc;
    GfxDeviceClient& c = rc.client;
    GfxBlendState a, b;
    // The two descriptions differ in one field, which is enough to need a record of its own.
    b.srcBlend = kBlendZero;
    DeviceBlendState* first = c.CreateBlendState(a);
    EXPECT_EQ(c.CreateBlendState(a), first);
    DeviceBlendState* other = c.CreateBlendState(b);
    EXPECT_NE(other, first);
    GfxStreamDecoder d = rc.Decoder();
    // Three creations were asked for and two commands were sent. The repeated description was
    // answered with the existing record and reached neither the stream nor the device.
    EXPECT_EQ(d.Command(), kGfxCmd_CreateBlendState);
    // The state pointer that callers receive is really the address of the client's record. The
    // cast lets the test compare it with what the command carries.
    EXPECT_EQ(reinterpret_cast<DeviceBlendState*>(d.Item<ClientDeviceBlendState*>()), first);
    EXPECT_EQ(d.Command(), kGfxCmd_CreateBlendState);
    EXPECT_EQ(reinterpret_cast<DeviceBlendState*>(d.Item<ClientDeviceBlendState*>()), other);
    EXPECT_TRUE(d.AtEnd());

    // A client that does not record makes the real state before returning.
    GfxDeviceNull real;
    // With recording off there is no stream to hold commands, so a ring size of 0 is enough.
    GfxDeviceClient direct(false, kGfxCreateFlagNoRealDevice, 0);
    direct.SetRealGfxDevice(&real);
    GfxRasterState raster;
    const ClientDeviceRasterState* record = reinterpret_cast<const ClientDeviceRasterState*>(direct.CreateRasterState(raster));
    // The record already holds the device's state when the creation returns, and the log's last
    // entry shows that the null device was asked for it.
    EXPECT_NE(record->realState, nullptr);
    EXPECT_EQ(real.GetCalls().back(), "CreateRasterState(ptr)");
}

TEST(GfxDeviceClientState, UnchangedInvertProjectionAndSelfCopyRecordNothing)
{
    RecordingClient rc;
    // False is already the starting value, so the client sees no change and sends nothing. The
    // copy from itself is dropped in the same way, and an empty stream confirms both at once.
    rc.client.SetInvertProjectionMatrix(false);
    rc.client.CopyContextDataFrom(&rc.client);
    EXPECT_TRUE(rc.Decoder().AtEnd());
}

TEST(GfxDeviceClientState, MismatchedColorAndDepthTargetsAreReported)
{
    RecordingClient rc;
    GfxDeviceClient& c = rc.client;
    c.BeginFrameStats();
    RenderSurfaceBase* color = c.AllocRenderSurface(true);
    RenderSurfaceBase* depth = c.AllocRenderSurface(false);
    // Just the widths differ, 64 against 32, while the heights agree. One unequal dimension has to
    // be enough for the report.
    color->width = 64;
    color->height = 64;
    depth->width = 32;
    depth->height = 64;
    GfxRenderTargetSetup setup;
    setup.color[0] = color;
    setup.depth = depth;
    LogCapture log;
    c.SetRenderTargets(setup);
    EXPECT_NE(log.Text().find("Dimensions of color surface does not match dimensions of depth surface"), std::string::npos);
    // The mismatch is reported but not refused: the targets become active all the same, and the
    // active width is taken from the colour surface.
    EXPECT_EQ(c.GetActiveRenderColorSurface(0).object, color);
    EXPECT_EQ(c.GetActiveRenderSurfaceWidth(), 64);
    // No worker made real surfaces: the proxies go with the test.
    ClientDeviceRenderSurface* colorProxy = AsClientSurface(color);
    ClientDeviceRenderSurface* depthProxy = AsClientSurface(depth);
    KORVI_DELETE(colorProxy, kMemGfxThread);
    KORVI_DELETE(depthProxy, kMemGfxThread);
}

// A render texture released while it is the active target: the render
// thread's device then draws into the back buffer, and the client's tracked
// targets must follow instead of keeping the freed proxy (read by the size
// getters and written by the load-state tracking of the next draw).
TEST(GfxDeviceClientState, DestroyingAnActiveTargetLeavesTheBackBufferActive)
{
    // The values double as indices into the handles array below, so the two must keep the same
    // order: kColor0 is 0 and selects color0, kInactive is 3 and selects the surface that was
    // never bound.
    enum Destroyed { kColor0, kColor1, kDepth, kInactive };
    const struct { Destroyed destroyed; bool fallsBack; } kCases[] = {
        { kColor0, true }, { kColor1, true }, { kDepth, true }, { kInactive, false } };
    for (const auto& test : kCases)
    {
        SCOPED_TRACE(static_cast<int>(test.destroyed));
        GfxDeviceNull real;
        // With recording off, the calls run on the null device at once, so the surface is already
        // destroyed when the tracked targets are read.
        GfxDeviceClient c(false, kGfxCreateFlagNoRealDevice, 0);
        c.SetRealGfxDevice(&real);
        RenderSurfaceHandle color0 = c.CreateRenderColorSurface(TextureID(1), 64, 32, 1, 1, kTexDim2D, 0, 0);
        RenderSurfaceHandle color1 = c.CreateRenderColorSurface(TextureID(2), 64, 32, 1, 1, kTexDim2D, 0, 0);
        RenderSurfaceHandle depth = c.CreateRenderDepthSurface(TextureID(3), 64, 32, 1, kTexDim2D, 1, 0);
        RenderSurfaceHandle other = c.CreateRenderColorSurface(TextureID(4), 16, 16, 1, 1, kTexDim2D, 0, 0);
        GfxRenderTargetSetup setup;
        setup.color[0] = color0.object;
        setup.color[1] = color1.object;
        // The count covers both colour targets. Destroying the second one therefore concerns an
        // active target just as much as destroying the first.
        setup.colorCount = 2;
        setup.depth = depth.object;
        c.SetRenderTargets(setup);
        ASSERT_EQ(c.GetActiveRenderSurfaceWidth(), 64);

        RenderSurfaceHandle* handles[] = { &color0, &color1, &depth, &other };
        // The destroy must come before the draw bookkeeping that follows, since it is the targets
        // left behind by the destroy that the next draw goes through.
        c.DestroyRenderSurface(*handles[test.destroyed]);
        c.BeginFrameStats();
        c.BeforeDrawCall();
        c.EndFrameStats();
        if (test.fallsBack)
        {
            // The set falls back as a whole. Losing color1 alone also drops color0 and the depth
            // surface, leaving one colour target and the depth of the back buffer.
            EXPECT_EQ(c.GetActiveRenderTargetCount(), 1);
            EXPECT_EQ(c.GetActiveRenderColorSurface(0).object, c.GetBackBufferColorSurface().object);
            EXPECT_EQ(c.GetActiveRenderColorSurface(1).object, nullptr);
            EXPECT_EQ(c.GetActiveRenderDepthSurface().object, c.GetBackBufferDepthSurface().object);
        }
        else
        {
            // The surface destroyed here was not bound, so the tracked set must stay exactly as it
            // was, with both colour targets and the depth.
            EXPECT_EQ(c.GetActiveRenderTargetCount(), 2);
            EXPECT_EQ(c.GetActiveRenderColorSurface(0).object, color0.object);
            EXPECT_EQ(c.GetActiveRenderColorSurface(1).object, color1.object);
            EXPECT_EQ(c.GetActiveRenderDepthSurface().object, depth.object);
            EXPECT_EQ(c.GetActiveRenderSurfaceWidth(), 64);
        }
        // The surface destroyed above passes through here a second time, so DestroyRenderSurface
        // has to accept a handle it has already dealt with.
        for (RenderSurfaceHandle* handle : handles)
            c.DestroyRenderSurface(*handle);
    }
}

TEST(GfxDeviceClientFences, FencesCountOnlyWhenThreadedAndReportOnesNotYetIssued)
{
    RecordingClient rc;
    // Asking for the next fence does not use it up: it names 1, the insertion then returns 1, and
    // only after that is the next one 2.
    EXPECT_EQ(rc.client.GetNextCPUFence(), 1u);
    EXPECT_EQ(rc.client.InsertCPUFence(), 1u);
    EXPECT_EQ(rc.client.GetNextCPUFence(), 2u);
    GfxDeviceNull real;
    GfxDeviceClient direct(false, kGfxCreateFlagNoRealDevice, 0);
    direct.SetRealGfxDevice(&real);
    // Without recording there is nothing to wait for. Both calls return 0, which the threaded
    // client, starting at 1, does not hand out here.
    EXPECT_EQ(direct.GetNextCPUFence(), 0u);
    EXPECT_EQ(direct.InsertCPUFence(), 0u);
}

TEST(GfxDeviceClientOwnership, NestedOwnershipSendsOneHandOverEachWay)
{
    RecordingClient rc;
    GfxDeviceClient& c = rc.client;
    // Ownership is counted. The second acquire and the first release change nothing but the count,
    // so the client stays out of recording until the outermost release.
    c.AcquireThreadOwnership();
    c.AcquireThreadOwnership();
    EXPECT_FALSE(c.IsSerializing());
    c.SetViewport(RectInt(0, 0, 8, 8));   // forwarded while this thread holds the device
    c.ReleaseThreadOwnership();
    EXPECT_FALSE(c.IsSerializing());
    c.ReleaseThreadOwnership();
    EXPECT_TRUE(c.IsSerializing());
    GfxStreamDecoder d = rc.Decoder();
    // The commands are named from the worker's side: when the client acquires the device, the
    // worker is told to release it, and the other way round. The viewport set in between is
    // missing here because it went straight to the device.
    EXPECT_EQ(d.Command(), kGfxCmd_ReleaseThreadOwnership);
    EXPECT_EQ(d.Command(), kGfxCmd_AcquireThreadOwnership);
    EXPECT_TRUE(d.AtEnd());
    EXPECT_EQ(rc.real.GetCalls().back(), "SetViewport(0,0,8,8)");
}

TEST(GfxDeviceClientDisplayList, OperationsThatMayRunOnlyOnceFailTheRecording)
{
    // Each case returns what it made, freed afterwards as the worker would.
    struct Case { const char* name; void* (*run)(GfxDeviceClient&); void (*free)(GfxDeviceClient&, void*); };
    // An entry without a free function made nothing that has to be given back. The others return
    // the object that their command names.
    const Case cases[] = {
        { "SetTextureName", [](GfxDeviceClient& c) -> void* { c.SetTextureName(TextureID(1), "t"); return nullptr; }, nullptr },
        { "CreateVertexBuffer", [](GfxDeviceClient& c) -> void* { return c.CreateVertexBuffer(); },
          [](GfxDeviceClient& c, void* p) { ThreadedBuffer* b = static_cast<ThreadedBuffer*>(p); c.DeleteBuffer(b); KORVI_DELETE(b, kMemGfxThread); } },
        { "UploadTexture2D", [](GfxDeviceClient& c) -> void* { uint8_t p[4] = {}; c.UploadTexture2D(TextureID(1), kTexDim2D, p, 4, 1, 1, 0, 1, 0, 0, kTexColorSpaceLinear); return nullptr; }, nullptr },
        { "AllocRenderSurface", [](GfxDeviceClient& c) -> void* { return c.AllocRenderSurface(true); },
          [](GfxDeviceClient&, void* p) { ClientDeviceRenderSurface* rs = static_cast<ClientDeviceRenderSurface*>(p); KORVI_DELETE(rs, kMemGfxThread); } },
    };
    for (const Case& test : cases)
    {
        RecordingClient rc;
        ASSERT_TRUE(rc.client.BeginRecording());
        void* made = test.run(rc.client);
        // Starting from an address that is not null shows that a failed EndRecording clears the
        // caller's pointer and does not just leave it alone.
        ThreadedDisplayList* list = reinterpret_cast<ThreadedDisplayList*>(1);
        EXPECT_FALSE(rc.client.EndRecording(&list, nullptr)) << test.name;
        EXPECT_EQ(list, nullptr) << test.name;
        // It ran once all the same: the call is in the main queue, holding the last reference.
        GfxStreamDecoder d = rc.Decoder();
        ASSERT_EQ(d.Command(), kGfxCmd_CallDisplayList) << test.name;
        ThreadedDisplayList* called = d.Item<ThreadedDisplayList*>();
        // A count of 1 means that the caller got no reference. Reading the call and releasing it
        // therefore destroys the list.
        EXPECT_EQ(called->GetRefCount(), 1) << test.name;
        called->Release();
        // The object is freed after the list that mentions it, so no command outlives what it
        // names.
        if (test.free != nullptr)
            test.free(rc.client, made);
    }
    // The counterpart: a viewport may be set any number of times, so this list is kept. The empty
    // set of expected commands also shows that the viewport went into the list and not into the
    // main queue.
    RecordingClient rc;
    ASSERT_TRUE(rc.client.BeginRecording());
    rc.client.SetViewport(RectInt(0, 0, 1, 1));
    ExpectListKeptAndCalled(rc, {});
}

TEST(GfxDeviceClientDisplayList, AListWithoutPatchesIsCalledWithItsAddressAlone)
{
    RecordingClient rc;
    ASSERT_TRUE(rc.client.BeginRecording());
    rc.client.SetViewport(RectInt(0, 0, 1, 1));
    ThreadedDisplayList* list = nullptr;
    ASSERT_TRUE(rc.client.EndRecording(&list, nullptr));
    GfxStreamDecoder d = rc.Decoder();
    // Finding the end right after the pointer shows that a list with nothing to patch costs just
    // its command word and its address.
    EXPECT_EQ(d.Command(), kGfxCmd_CallDisplayList);
    EXPECT_EQ(d.Item<ThreadedDisplayList*>(), list);
    EXPECT_TRUE(d.AtEnd());
    // The call's reference belongs to the worker; there is none here.
    EXPECT_EQ(list->GetRefCount(), 2);
    // One release is for the reference that came from EndRecording, the other for the one the
    // queued call holds.
    list->Release();
    list->Release();
}

TEST(GfxDeviceClientDisplayList, NestingDeeperThanTheWorkersCallStackFailsTheRecording)
{
    RecordingClient rc;
    GfxDeviceClient& c = rc.client;
    std::vector<ThreadedDisplayList*> lists;
    bool recorded = true;
    // The loop goes one step past the limit. The list made in round n contains a call of the list
    // from round n - 1, so its nesting depth is n, and just the last round may fail.
    for (int depth = 1; depth <= kGfxMaxDisplayListDepth + 1; depth++)
    {
        ASSERT_TRUE(c.BeginRecording());
        if (!lists.empty())
            lists.back()->Call(nullptr);
        ThreadedDisplayList* list = nullptr;
        recorded = c.EndRecording(&list, nullptr);
        if (!recorded)
        {
            // A failure in an earlier round would mean that the limit is lower than the constant
            // says.
            EXPECT_EQ(depth, kGfxMaxDisplayListDepth + 1);
            break;
        }
        EXPECT_EQ(list->GetNestingDepth(), depth);
        lists.push_back(list);
    }
    // The flag starts as true, so it is false here only if the last recording was turned down. The
    // failed round added no list, which leaves as many as the limit allows.
    EXPECT_FALSE(recorded);
    EXPECT_EQ(lists.size(), static_cast<size_t>(kGfxMaxDisplayListDepth));
    // Drop the calls' references that no worker took, then the owners'.
    ThreadedStreamBuffer& stream = *c.GetCurrentCommandQueue();
    c.SubmitCommands();
    // The queue is walked by hand: a command word and then, for a call, the pointer, whose
    // reference is dropped. A call command read without taking its pointer would leave the next
    // read in the wrong place.
    while (stream.HasDataToRead())
    {
        if (ReadGfxItem<uint32_t>(stream) == kGfxCmd_CallDisplayList)
            ReadGfxItem<ThreadedDisplayList*>(stream)->Release();
    }
    // The queued calls are gone by now, so these are the references that the test received from
    // EndRecording.
    for (ThreadedDisplayList* list : lists)
        list->Release();
}

TEST(GfxDeviceClientDynamicVBO, OnlyChunksWithTheirVerticesAndRequestedIndicesAreSent)
{
    RecordingClient rc;
    DynamicVBO& vbo = rc.client.GetDynamicVBO();
    void* vb = nullptr;
    void* ib = nullptr;
    DynamicVBOChunkHandle handle;
    // A chunk of no vertices is still granted, so callers need no special case for it, and its
    // release sends nothing.
    EXPECT_TRUE(vbo.GetChunk(12, 0, 0, kPrimitiveTriangles, &vb, &ib, &handle));
    vbo.ReleaseChunk(handle, 0, 0);
    EXPECT_TRUE(rc.Decoder().AtEnd());

    // Six vertices with a stride of 4 bytes make the 24 bytes that are filled here and expected in
    // the stream.
    ASSERT_TRUE(vbo.GetChunk(4, 6, 0, kPrimitiveTriangles, &vb, &ib, &handle));
    memset(vb, 0x33, 24);
    vbo.ReleaseChunk(handle, 6, 0);
    // The same vertices, but with three indices requested. Vertices alone cannot be drawn when the
    // chunk was meant to be indexed, so the release has to drop the whole chunk.
    ASSERT_TRUE(vbo.GetChunk(4, 6, 3, kPrimitiveTriangles, &vb, &ib, &handle));
    vbo.ReleaseChunk(handle, 6, 0);   // indices requested, none written: dropped
    ChannelAssigns channels;
    vbo.DrawChunk(handle, channels, 1, nullptr);   // the dropped chunk left nothing to draw
    GfxStreamDecoder d = rc.Decoder();
    EXPECT_EQ(d.Command(), kGfxCmd_DynVBOChunkRelease);
    const GfxCmdDynVBOChunkRelease release = d.Item<GfxCmdDynVBOChunkRelease>();
    EXPECT_EQ(release.vertexCount, 6u);
    EXPECT_EQ(release.indexCount, 0u);
    // Vertex data uses the streamed form even for 24 bytes, unlike uploads, which go inline when
    // they are small. No index block follows, because indexCount is 0.
    EXPECT_EQ(d.Streamed(24), std::vector<uint8_t>(24, 0x33));
    EXPECT_TRUE(d.AtEnd());
}

// Chunks reuse the staging of the ones before (no allocation per chunk),
// still send exactly their own bytes, and one large chunk leaves no large
// staging behind.
TEST(GfxDeviceClientDynamicVBO, StagingStaysForTheNextChunksUnlessOneMadeItLarge)
{
    RecordingClient rc;
    ThreadedDynamicVBO& vbo = static_cast<ThreadedDynamicVBO&>(rc.client.GetDynamicVBO());
    struct Chunk { uint32_t stride, vertices, indices; uint8_t fill; };
    // The first chunk is the largest in both parts, 24 x 4 = 96 bytes of vertices and 6 x 2 = 12
    // of indices, so the later ones fit into what it left. Changing the order would make the
    // capacity grow along the way and the check below fail.
    const Chunk chunks[] = { { 24, 4, 6, 0x11 }, { 16, 3, 0, 0x22 }, { 24, 4, 6, 0x33 }, { 12, 2, 3, 0x44 } };
    size_t kept = 0;
    for (const Chunk& c : chunks)
    {
        void* vb = nullptr;
        void* ib = nullptr;
        DynamicVBOChunkHandle handle;
        ASSERT_TRUE(vbo.GetChunk(c.stride, c.vertices, c.indices, kPrimitiveTriangles, &vb, &ib, &handle));
        // Another fill value for each chunk makes leftovers of an earlier one visible, since they
        // share the same staging memory.
        memset(vb, c.fill, size_t(c.stride) * c.vertices);
        for (uint32_t i = 0; i < c.indices; i++)
            static_cast<uint16_t*>(ib)[i] = static_cast<uint16_t>(c.fill + i);
        vbo.ReleaseChunk(handle, c.vertices, c.indices);
        // The capacity is taken once, after the first release, and serves as the reference for all
        // chunks including the first.
        if (kept == 0)
            kept = vbo.GetStagingCapacity();
        EXPECT_EQ(vbo.GetStagingCapacity(), kept) << "no larger chunk than the first: the staging is the first's";
    }
    // At least 96 + 12 = 108 bytes. The check allows more, since a container may reserve more than
    // it was asked for.
    EXPECT_GE(kept, 24u * 4 + 2 * 6);

    void* vb = nullptr;
    void* ib = nullptr;
    DynamicVBOChunkHandle large;
    // The rounded-down quotient plus one vertex of 16 bytes always lands past the limit, by 16
    // bytes at most.
    ASSERT_TRUE(vbo.GetChunk(16, ThreadedDynamicVBO::kKeptStagingBytes / 16 + 1, 0, kPrimitiveTriangles, &vb, &ib, &large));
    vbo.ReleaseChunk(large, 0, 0);
    EXPECT_EQ(vbo.GetStagingCapacity(), sizeof(uint16_t) * 6) << "a vertex staging past the kept size goes with its chunk; the small index staging stays";

    // The chunks are decoded after all of them were released and the staging was reused several
    // times. Their bytes are still their own, so a release must copy the data into the stream and
    // not refer to the staging.
    GfxStreamDecoder d = rc.Decoder();
    for (const Chunk& c : chunks)
    {
        SCOPED_TRACE(int(c.fill));
        ASSERT_EQ(d.Command(), kGfxCmd_DynVBOChunkRelease);
        const GfxCmdDynVBOChunkRelease release = d.Item<GfxCmdDynVBOChunkRelease>();
        EXPECT_EQ(release.vertexCount, c.vertices);
        EXPECT_EQ(release.indexCount, c.indices);
        EXPECT_EQ(d.Streamed(c.stride * c.vertices), std::vector<uint8_t>(size_t(c.stride) * c.vertices, c.fill));
        // A chunk without indices sends no index block at all, not even an empty one, so reading
        // one here would consume the next command.
        if (c.indices == 0)
            continue;
        const std::vector<uint8_t> indexBytes = d.Streamed(2 * c.indices);
        ASSERT_EQ(indexBytes.size(), 2u * c.indices);
        uint16_t last = 0;
        memcpy(&last, indexBytes.data() + 2 * (c.indices - 1), 2);
        // The indices count up from the fill value. For the first chunk, 0x11 with 6 indices, the
        // last one is 0x11 + 5 = 0x16, which shows that the block was sent to its end.
        EXPECT_EQ(last, c.fill + c.indices - 1);
    }
    EXPECT_TRUE(d.AtEnd()) << "the large chunk had nothing written: nothing sent";
}

TEST(GfxDeviceClientStream, SetShadersCarriesTheProgramsAndEachPresentStagesValuesInline)
{
    InitializeBuiltinShaderParamNames();
    TestGpuProgram vertex(kShaderVertex), fragment(kShaderFragment);
    GpuProgramParameters vertexParams, fragmentParams;
    vertexParams.AddVectorParam("_StreamTint", 0, 1, 0, 4, -1, nullptr);
    vertexParams.UpdateParamBufferSize();
    fragmentParams.AddTextureParam("_StreamTex", 0, 0, kTexDim2D, nullptr);
    fragmentParams.UpdateParamBufferSize();
    // The third subprogram has parameters but no program. It shares the vertex parameters, so
    // values sent for it by mistake would be real data and show up in the stream.
    Prismel::SubProgram vertexSub(&vertex, &vertexParams), fragmentSub(&fragment, &fragmentParams), noProgram(nullptr, &vertexParams);
    SubPrograms programs;
    programs.programs[kShaderVertex] = &vertexSub;
    programs.programs[kShaderFragment] = &fragmentSub;
    programs.programs[kShaderHull] = &noProgram;   // a stage whose program could not be made
    ShaderPropertySheet sheet(kMemShader);
    // The sheet has a value for the vector but none for the texture. The texture entry is still
    // expected in the fragment block further down.
    sheet.SetVector(Prismel::FastPropertyName("_StreamTint"), Vector4f(1, 2, 3, 4));

    RecordingClient rc;
    rc.client.SetShadersMainThread(programs, &sheet, nullptr);
    EXPECT_TRUE(rc.client.IsShaderActive(kShaderVertex));
    EXPECT_FALSE(rc.client.IsShaderActive(kShaderHull));
    GfxStreamDecoder d = rc.Decoder();
    EXPECT_EQ(d.Command(), kGfxCmd_SetShaders);
    const GfxCmdSetShaders p = d.Item<GfxCmdSetShaders>();
    EXPECT_EQ(p.programs[kShaderVertex], &vertex);
    EXPECT_EQ(p.params[kShaderFragment], &fragmentParams);
    EXPECT_EQ(p.programs[kShaderHull], nullptr);
    // The parameters of the hull stage are cleared along with its program, although the subprogram
    // had some. A reader can thus take a null program to mean that no value block follows for that
    // stage.
    EXPECT_EQ(p.params[kShaderHull], nullptr);
    // Vertex: header, one vector, end header, no textures, no buffers.
    const uint32_t vertexSize = d.Item<uint32_t>();
    // The sum is 32 bytes: 4 for the header, 16 for the four floats, then three words of 4 bytes
    // that close the values, the textures and the buffers.
    EXPECT_EQ(vertexSize, 4u + 16 + 4 + 4 + 4);
    const std::vector<uint8_t> vertexValues = d.Inline(vertexSize);
    float x;
    // The vector starts after the 4-byte header, so these bytes are its first component, the 1
    // that was set in the sheet.
    memcpy(&x, &vertexValues[4], 4);
    EXPECT_EQ(x, 1.0f);
    // Fragment: end header, one texture, no buffers.
    EXPECT_EQ(d.Item<uint32_t>(), 4u + 4 + 12 + 4);
    // 4 + 4 + 12 + 4 = 24 bytes. They are read without a look at their contents, so that the end
    // check can show that nothing follows for the hull stage.
    d.Inline(24);
    EXPECT_TRUE(d.AtEnd());
}

TEST(GfxDeviceClientStream, SheetsBatchesReleasesAndTimerQueriesCarryTheirItems)
{
    RecordingClient rc;
    GfxDeviceClient& c = rc.client;
    ShaderPropertySheet sheet(kMemShader);
    sheet.SetFloat(Prismel::FastPropertyName("_StreamValue"), 2.0f);
    SharedMeshData* mesh = KORVI_NEW(SharedMeshData, kMemVertexData)();
    // The test takes a second reference. One is given up through ReleaseSharedMeshData, whose
    // command nobody runs here, and the other keeps the mesh valid until the end of the test.
    mesh->AddRef();
    ChannelAssigns channels;
    channels.Bind(kShaderChannelVertex, 0);
    VertexBufferData vertices;
    vertices.vertexCount = 3;
    const uint16_t indices[3] = { 0, 1, 2 };

    // The same sheet is sent in both ways: first as serialized bytes, which are independent of the
    // sheet afterwards, then as an address with a reference that keeps it alive.
    c.SetShaderPropertiesCopied(sheet);
    c.SetShaderPropertiesShared(sheet);
    c.SetBackfaceMode(true);
    c.AddBatchStats(kGfxBatchDynamic, 1, 3, 1, 77);
    c.BeginDynamicBatching(channels, 1, 12, nullptr, 3, 3, kPrimitiveTriangles);
    c.DynamicBatchMesh(Matrix4x4f::identity, vertices, 0, 3, indices, 3, 0x10);
    c.EndDynamicBatching(kNonUniformScaleTransform);
    c.ReleaseSharedMeshData(mesh);
    GfxTimerQuery* query = c.CreateTimerQuery();
    query->Measure();

    GfxStreamDecoder d = rc.Decoder();
    EXPECT_EQ(d.Command(), kGfxCmd_SetShaderPropertiesCopied);
    const uint32_t size = d.Item<uint32_t>();
    EXPECT_EQ(size, sheet.GetSerializeSize());
    std::vector<uint8_t> bytes = d.Inline(size);
    ShaderPropertySheet rebuilt(kMemShader);
    // The values are rebuilt in another sheet from the stream's bytes alone, which shows that the
    // copy does not depend on the original.
    ASSERT_TRUE(rebuilt.SerializeFromExternal(bytes.data(), size));
    EXPECT_EQ(rebuilt.GetValueAt<float>(rebuilt.GetPropertyOffset(rebuilt.FindPropertyIndex(Prismel::FastPropertyName("_StreamValue"),
        ShaderPropertySheet::kPropertyFloat))), 2.0f);
    EXPECT_EQ(d.Command(), kGfxCmd_SetShaderPropertiesShared);
    EXPECT_EQ(d.Item<const ShaderPropertySheet*>(), &sheet);
    EXPECT_EQ(sheet.GetRefCount(), 2);   // the reference the worker will drop
    EXPECT_EQ(d.Command(), kGfxCmd_SetBackfaceMode);
    d.Bool();
    EXPECT_EQ(d.Command(), kGfxCmd_AddBatchStats);
    // On a 64-bit host the shared sheet's pointer ends on a multiple of 8 and the backface command
    // adds 8. The word of this command then leaves the position 4 bytes off, so the header is
    // reached only after a skip of 4.
    const GfxCmdAddBatchStats stats = d.Item<GfxCmdAddBatchStats>();   // the decoder checks its 8-byte start
    EXPECT_EQ(stats.type, kGfxBatchDynamic);
    EXPECT_EQ(stats.nanoseconds, 77u);
    EXPECT_EQ(d.Command(), kGfxCmd_BeginDynamicBatching);
    const GfxCmdBeginDynamicBatching begin = d.Item<GfxCmdBeginDynamicBatching>();
    EXPECT_EQ(begin.stride, 12u);
    EXPECT_TRUE(begin.channels == channels);
    EXPECT_EQ(d.Command(), kGfxCmd_DynamicBatchMesh);
    const GfxCmdDynamicBatchMesh batchMesh = d.Item<GfxCmdDynamicBatchMesh>();
    // The indices are passed by address and not copied, so the caller's array has to outlive the
    // command. The vertex description, by contrast, is carried by value.
    EXPECT_EQ(batchMesh.indices, indices);
    EXPECT_EQ(batchMesh.vertices.vertexCount, 3u);
    EXPECT_EQ(batchMesh.flags, 0x10u);
    EXPECT_EQ(d.Command(), kGfxCmd_EndDynamicBatching);
    EXPECT_EQ(d.Item<int32_t>(), kNonUniformScaleTransform);
    EXPECT_EQ(d.Command(), kGfxCmd_ReleaseSharedMeshData);
    EXPECT_EQ(d.Item<SharedMeshData*>(), mesh);
    EXPECT_EQ(d.Command(), kGfxCmd_CreateTimerQuery);
    ClientDeviceTimerQuery* record = d.Item<ClientDeviceTimerQuery*>();
    EXPECT_EQ(d.Command(), kGfxCmd_MeasureTimerQuery);
    // Measuring refers to the query through the record that the create command introduced, so the
    // creation has to come first in the stream.
    EXPECT_EQ(d.Item<ClientDeviceTimerQuery*>(), record);
    EXPECT_TRUE(d.AtEnd());

    // Nothing runs these commands here: give back what the worker would have.
    sheet.Release();
    mesh->Release(kMemVertexData);
    c.DeleteTimerQuery(query);
    // The delete command has to be read before the record is freed, since the record is what the
    // timer commands refer to.
    EXPECT_EQ(rc.Decoder().Command(), kGfxCmd_DeleteTimerQuery);
    KORVI_DELETE(record, kMemGfxThread);
    // The second of the two releases matches the AddRef at the start, and with it the last
    // reference to the mesh is gone.
    mesh->Release(kMemVertexData);
}

// An operation that waits for the worker's answer is refused while a list
// records: the worker would answer only when the list is called. Finishing
// the rendering goes through the main queue instead of the list.
TEST(GfxDeviceClientDisplayList, OperationsThatWaitForTheWorkerAreNotRecorded)
{
    struct Case { const char* name; void (*run)(GfxDeviceClient&); };
    // The cases check their own results: a screenshot and a readback return false, and a refused
    // acquire leaves the client recording.
    const Case cases[] = {
        { "CaptureScreenshot", [](GfxDeviceClient& c) { uint8_t pixels[4] = {}; EXPECT_FALSE(c.CaptureScreenshot(0, 0, 1, 1, pixels)); } },
        { "ReadbackImage", [](GfxDeviceClient& c) {
              uint8_t pixels[4] = {};
              ImageReference image(1, 1, 4, kTexFormatRGBA32, pixels);
              EXPECT_FALSE(c.ReadbackImage(image, 0, 0, 1, 1, 0, 0)); } },
        { "AcquireThreadOwnership", [](GfxDeviceClient& c) { c.AcquireThreadOwnership(); EXPECT_TRUE(c.IsSerializing()); c.ReleaseThreadOwnership(); } },
        { "SetActiveContext", [](GfxDeviceClient& c) { c.SetActiveContext(nullptr); } },
    };
    // What a list holds when nothing was recorded in it.
    uint32_t emptySize;
    {
        RecordingClient rc;
        ASSERT_TRUE(rc.client.BeginRecording());
        ThreadedDisplayList* empty = nullptr;
        ASSERT_TRUE(rc.client.EndRecording(&empty, nullptr));
        // The size of an empty list is measured and not assumed to be 0, so the comparison below
        // still holds if a list always contains something of its own.
        emptySize = empty->GetSize();
        GfxStreamDecoder d = rc.Decoder();
        ASSERT_EQ(d.Command(), kGfxCmd_CallDisplayList);
        d.Item<ThreadedDisplayList*>()->Release();
        empty->Release();
    }
    for (const Case& test : cases)
    {
        RecordingClient rc;
        ASSERT_TRUE(rc.client.BeginRecording());
        {
            // The capture covers just the operation itself, so a message from EndRecording could
            // not satisfy the check.
            LogCapture log;
            test.run(rc.client);
            EXPECT_NE(log.Text().find(std::string(test.name) + " cannot wait for the render thread while a display list is recorded"), std::string::npos)
                << test.name;
        }
        ThreadedDisplayList* list = reinterpret_cast<ThreadedDisplayList*>(1);
        // Refusing the operation also fails the whole recording, so a caller who ignored the
        // refusal cannot go on to replay a list that lacks it.
        EXPECT_FALSE(rc.client.EndRecording(&list, nullptr)) << test.name;
        EXPECT_EQ(list, nullptr);
        GfxStreamDecoder d = rc.Decoder();
        ASSERT_EQ(d.Command(), kGfxCmd_CallDisplayList) << test.name;
        ThreadedDisplayList* called = d.Item<ThreadedDisplayList*>();
        EXPECT_EQ(called->GetSize(), emptySize) << test.name; // nothing of it was recorded
        called->Release();
        // The main queue holds the call and nothing else: the refused operation did not slip into
        // it instead of the list.
        EXPECT_TRUE(d.AtEnd()) << test.name;
    }

    RecordingClient rc;
    ASSERT_TRUE(rc.client.BeginRecording());
    // Finishing does not fail the recording. Its command is in the main queue ahead of the call,
    // because the call is queued only when the recording ends.
    rc.client.FinishRendering();
    rc.client.SetViewport(RectInt(0, 0, 1, 1));
    ExpectListKeptAndCalled(rc, {kGfxCmd_FinishRendering});
}

// The client's declarations are shared by every client and may outlive the
// real device: one made anew, even at the old one's address, is asked for
// its own declaration instead of being handed the freed one.
TEST(GfxDeviceClientState, ADeclarationAsksARealDeviceMadeAnewForItsOwn)
{
    // The client gets no real device at all. Its declaration is made from the layout alone, and a
    // device comes in only when GetRealDecl is called.
    GfxDeviceClient client(false, kGfxCreateFlagNoRealDevice, 0);
    VertexChannelsInfo layout;
    layout.channels[kShaderChannelVertex].format = kChannelFormatFloat;
    layout.channels[kShaderChannelVertex].dimension = 3;
    VertexDeclaration* declaration = client.GetVertexDeclaration(layout);
    ASSERT_NE(declaration, nullptr);
    // The optional keeps its device inside itself, so emplacing a second one builds it at the
    // address of the first. Comparing addresses could not tell the two apart, which is exactly the
    // situation wanted here.
    std::optional<GfxDeviceNull> real;
    real.emplace();
    VertexDeclaration* first = GetRealDecl(*real, declaration);
    EXPECT_EQ(GetRealDecl(*real, declaration), first) << "kept while the device lives";

    real.reset();
    real.emplace();
    VertexDeclaration* renewed = GetRealDecl(*real, declaration);
    const std::vector<std::string>& calls = real->GetCalls();
    // A search backwards from position 0 can match only at the start, so this counts the log
    // entries that begin with the name. The new device has its own log, and the count is taken
    // before the test itself asks for a declaration below.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.rfind("CreateVertexDeclaration", 0) == 0; }), 1)
        << "the new device is asked";
    EXPECT_EQ(renewed, real->GetVertexDeclaration(layout));
    // The new device's declaration must describe the layout the client was given at the start,
    // even though the first device is long gone.
    EXPECT_EQ(memcmp(&GfxDeviceNull::GetDeclarationChannels(renewed), &layout, sizeof(layout)), 0);
}

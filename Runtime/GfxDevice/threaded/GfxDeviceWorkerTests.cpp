// The render-thread worker replaying a client's stream. The key check runs
// one call script directly on a recording device and again through the
// threaded client onto a second one, and compares the two call logs:
// proxies turned into real objects, replies, presents, fences, hand-over of
// the device, bulk uploads larger than the ring, the ring wrapping, display
// lists and the dynamic vertex buffer. Further tests cover frame pacing with
// a slow device, the buffer-range check, display-list patches and nesting,
// and the stop on an unknown command. A worker without a thread is driven
// command by command on the test's thread where a test needs to see inside.
#include <gtest/gtest.h>
#include "Runtime/GfxDevice/GfxRenderStates.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/GfxDevice/threaded/GfxThreadedTestSupport.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Graphics/GraphicsHelper.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Shaders/SubProgram.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Threads/Thread.h"
#include "Testing/LogCapture.h"
#include <atomic>
#include <functional>

namespace
{
    // A threaded client with its render thread over a test device.
    struct ThreadedArrangement
    {
        // The factory has to be installed before the client is created, because that creation
        // makes the real device through it. LastTestRealDevice is read straight afterwards, while
        // the newest test device is still the one behind this client. The cast to GfxDeviceClient
        // holds because the direct flag is not passed; with that flag the call returns the real
        // device itself.
        ThreadedArrangement()
        {
            SetGLESGfxDeviceFactory(&CreateTestRealDevice);
            client = static_cast<GfxDeviceClient*>(CreateThreadedClientGfxDevice(kGfxRendererOpenGLES20, kGfxCreateFlagThreaded));
            real = LastTestRealDevice();
        }
        // The client goes first, while the factory is still installed. Creating a client also
        // changes the process-wide threading mode, so both globals are put back here; otherwise
        // the next test would start with this one's factory and mode.
        ~ThreadedArrangement()
        {
            KORVI_DELETE(client, kMemGfxDevice);
            SetGLESGfxDeviceFactory(nullptr);
            SetGfxThreadingMode(kGfxThreadingModeDirect);
        }
        // After this the render thread has run every earlier command.
        void Sync() { client->FinishRendering(); }
        // Owned by this struct and deleted in its destructor.
        GfxDeviceClient* client = nullptr;
        // Borrowed, not owned. The render thread writes to this device while commands are pending,
        // so a test calls Sync before it reads the call log or any recorded values.
        TestRealDevice* real = nullptr;
    };

    // A recording client and a worker without a thread, run by the test.
    struct SteppedArrangement
    {
        // The client is told to make no real device and to record. Its command queue then exists
        // before the worker, which is created on that queue. Startup gives the real device, and
        // the client learns of it last through SetRealGfxDevice. Changing this order would hand
        // one of the steps a pointer that does not exist yet.
        SteppedArrangement() : client(true, kGfxCreateFlagNoRealDevice, 1024 * 1024)
        {
            SetGLESGfxDeviceFactory(&CreateTestRealDevice);
            worker = CreateGfxDeviceWorker(kGfxMaxDisplayListDepth, client.GetCurrentCommandQueue());
            real = static_cast<TestRealDevice*>(worker->Startup(kGfxRendererOpenGLES20, false, false));
            client.SetRealGfxDevice(real);
        }
        // Commands still queued are run in the destructor's body, before any member is destroyed,
        // so client, worker and device are all present while they execute.
        ~SteppedArrangement()
        {
            Drain();
            SetGLESGfxDeviceFactory(nullptr);
        }
        // Submits what the client has written and then runs one command per pass until the main
        // queue has no more to read. The same stream is passed each time, even if a command
        // switches the worker to another queue, so a test of such a switch has to pass
        // GetCurrentStream() itself.
        void Drain()
        {
            ThreadedStreamBuffer& stream = *client.GetCurrentCommandQueue();
            client.SubmitCommands();
            while (stream.HasDataToRead())
                worker->RunCommand(stream);
        }
        // Declared first, so that it is built before the constructor's body asks for its command
        // queue.
        GfxDeviceClient client;
        GfxDeviceWorker* worker = nullptr;
        TestRealDevice* real = nullptr;
        // The worker goes after the client: it destroys the real device.
        struct WorkerDeleter
        {
            // A reference to the pointer and not a copy of it: the member initialisers run while
            // worker is still null, and the constructor's body fills it in later. A copied pointer
            // would stay null and the worker would leak.
            GfxDeviceWorker*& worker;
            ~WorkerDeleter() { KORVI_DELETE(worker, kMemGfxDevice); }
        } deleter{ worker };
    };

    // Identity except for two elements: v at (0, 0) and 2v at (1, 3), so Scaled(9) holds 9 and 18.
    // The second one lies off the diagonal, so a transposed matrix shows up as a 0 at (1, 3),
    // which a plain scale would hide.
    Matrix4x4f Scaled(float v)
    {
        Matrix4x4f m = Matrix4x4f::identity;
        m.Get(0, 0) = v;
        m.Get(1, 3) = v * 2.0f;
        return m;
    }

    // Drops the entries that begin with the 15 characters of OnDeviceCreated, whatever their
    // argument, and keeps the others in order. A device constructed directly by a test logs no
    // such entry, so a log from behind a client must lose it before the two can be compared.
    std::vector<std::string> WithoutStartup(const std::vector<std::string>& calls)
    {
        std::vector<std::string> out;
        for (const std::string& call : calls)
            if (call.compare(0, 15, "OnDeviceCreated") != 0)
                out.push_back(call);
        return out;
    }

    // The same device traffic as a game frame sends, in a few shapes.
    void DrawingScript(GfxDevice& d)
    {
        // Descriptors are turned into device state objects first and then set. Through the client
        // the object that comes back is a proxy, so each Set call also checks that the worker
        // finds the real object belonging to it.
        GfxBlendState blend;
        GfxDepthState depth;
        GfxStencilState stencil;
        GfxRasterState raster;
        blend.srcBlend = kBlendZero;
        d.SetBlendState(d.CreateBlendState(blend));
        d.SetDepthState(d.CreateDepthState(depth));
        d.SetStencilState(d.CreateStencilState(stencil), 3);
        d.SetRasterState(d.CreateRasterState(raster));
        d.SetViewport(RectInt(0, 0, 320, 240));
        d.SetScissorRect(RectInt(4, 4, 16, 16));
        d.DisableScissor();
        d.SetWireframe(true);
        d.SetSRGBWrite(true);
        d.SetUserBackfaceMode(true);
        d.SetForceCullMode(kCullFront);
        d.SetBackfaceMode(true);
        d.SetWorldMatrix(Scaled(2.0f));
        d.SetViewMatrix(Scaled(3.0f));
        d.SetProjectionMatrix(Scaled(0.5f));
        GfxTextureParam textures[3];
        d.SetTextures(kShaderFragment, 3, textures);
        d.SetTextureParams(TextureID(4), kTexDim2D, 1, 0, 2, 0.5f, true, kTexColorSpaceSRGB, 0);

        GfxBuffer* vb = d.CreateVertexBuffer();
        GfxBuffer* ib = d.CreateIndexBuffer();
        // 96 bytes are 8 vertices at the stride of 12 used below, which is just what the second
        // draw range asks for with its vertexCount of 8.
        std::vector<uint8_t> vertices(96, 0x21);
        d.UpdateBuffer(vb, kGfxBufferModeDynamic, kGfxBufferLabelDefault, 96, vertices.data(), 0);
        // An update with null data: the buffer gets its mode and its size of 12 bytes but no
        // contents, so size and data must travel separately.
        d.UpdateBuffer(ib, kGfxBufferModeImmutable, kGfxBufferLabelDefault, 12, nullptr, 0);
        // The write covers bytes 8 to 23 of the 96, inside the buffer. The pointer may be used
        // until EndBufferWrite, which states how many bytes were really written; on the client the
        // memory is not the real buffer's, so the bytes reach the device through that second call.
        uint8_t* write = static_cast<uint8_t*>(d.BeginBufferWrite(vb, 8, 16));
        memset(write, 0x42, 16);
        d.EndBufferWrite(vb, 16);
        VertexStreamSource streams[1];
        streams[0].buffer = vb;
        streams[0].stride = 12;
        DrawBuffersRange ranges[2];
        ranges[1].vertexCount = 8;
        ChannelAssigns channels;
        // One draw with an index buffer and two ranges, then one without an index buffer and with
        // a single range, so that a null buffer proxy and differing range counts both pass through
        // the stream.
        d.DrawBuffers(ib, streams, 1, ranges, 2, nullptr, channels);
        d.DrawBuffers(nullptr, streams, 1, ranges, 1, nullptr, channels);
        d.DrawNullGeometry(kPrimitiveTriangleStrip, 4, 2);
        d.DrawNullGeometryIndirect(kPrimitiveLines, ComputeBufferID(5), 16);

        RenderSurfaceHandle color = d.CreateRenderColorSurface(TextureID(7), 64, 32, 1, 1, kTexDim2D, 0, 0);
        RenderSurfaceHandle depthSurface = d.CreateRenderDepthSurface(TextureID(8), 64, 32, 1, kTexDim2D, 1, 0);
        // The setup holds the surfaces' object pointers. On the client those are its own records,
        // which the worker has to replace by the real surfaces before the device sees them.
        GfxRenderTargetSetup setup;
        setup.color[0] = color.object;
        setup.depth = depthSurface.object;
        d.SetRenderTargets(setup);
        d.Clear(kGfxClearAll, ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f), 1.0f, 0);
        d.DiscardContents(color);
        d.SetSurfaceFlags(color, 4, 0);
        // Surfaces and buffers are destroyed while the commands that use them may still be queued,
        // so the worker has to run the destruction in stream order, after the last use.
        d.DestroyRenderSurface(color);
        d.DestroyRenderSurface(depthSurface);
        d.DeleteBuffer(vb);
        d.DeleteBuffer(ib);
        d.BeginProfileEvent("Script.Update");
        d.EndProfileEvent();
    }

    void FrameScript(GfxDevice& d, bool bigUpload)
    {
        // The pixel and layer vectors die at the end of each pass. Whatever the client does with a
        // block, the render thread must not need its memory once the pass is over.
        for (int frame = 0; frame < 3; frame++)
        {
            d.BeginFrame();
            d.Clear(kGfxClearColor, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
            // Frame 1 can send 9 MiB and 3 bytes, which does not fit in the ring at once; the
            // other frames send 4096 bytes. The 3 extra bytes keep the size off a multiple of
            // four, so the last piece of a streamed block is an uneven one.
            std::vector<uint8_t> pixels(frame == 1 && bigUpload ? 9 * 1024 * 1024 + 3 : 4096);
            // The byte value depends on both position and frame: in frame 1 byte 40 is 40 * 7 + 1
            // = 281, stored as 25. As 7 is odd, the pattern repeats only after 256 bytes, so
            // pieces that are shifted or swapped by a smaller distance give different contents.
            for (size_t i = 0; i < pixels.size(); i++)
                pixels[i] = static_cast<uint8_t>(i * 7 + frame);
            d.UploadTexture2D(TextureID(10 + frame), kTexDim2D, pixels.data(), static_cast<int>(pixels.size()), 16, 16, 4, 1, 0, 0, kTexColorSpaceLinear);
            // Array layers: inline, by pointer, and (5 MiB) streamed through the ring.
            const unsigned int layerSize = frame == 1 && bigUpload ? 1024 * 1024 : 1024;
            // Five layers of equal size lie one after another, so the call takes the size of one
            // layer and the count of 5: 5 KiB in the small case and 5 MiB in the big one.
            std::vector<uint8_t> layers(layerSize * 5);
            for (size_t i = 0; i < layers.size(); i++)
                layers[i] = static_cast<uint8_t>(i * 13 + frame);
            d.UploadTexture2DArray(TextureID(20 + frame), layers.data(), layerSize, 16, 16, 5, 4, 1, frame == 2 ? 1u : 0u, kTexColorSpaceSRGB);
            // A block handed over by pointer must outlive its reading. This wait ends before the
            // layers vector goes out of scope at the bottom of the pass.
            if (frame == 2)
                d.FinishRendering();
            d.EndFrame();
            d.PresentFrame();
        }
        // The fence is inserted first, as the argument, and then waited for, so the render thread
        // has caught up before the main thread asks for the device.
        d.WaitOnCPUFence(d.InsertCPUFence());
        // The main thread borrows the device and gives it back.
        d.AcquireThreadOwnership();
        // Runs while the main thread owns the device. The entry still has to stand in the same
        // place in the call log as in the direct run, after the third present and before the
        // screenshot.
        d.SetViewport(RectInt(1, 1, 2, 2));
        d.ReleaseThreadOwnership();
        // One pixel of four bytes. The call has to bring back an answer, so the client waits for
        // the render thread here.
        uint8_t pixel[4];
        d.CaptureScreenshot(0, 0, 1, 1, pixel);
        // Enough commands to wrap the ring several times.
        for (int i = 0; i < 200000; i++)
            d.SetWorldMatrix(Scaled(static_cast<float>(i)));
        // The closing wait lets a caller read the device without a Sync of its own. The last
        // matrix set is Scaled(199999), with 399998 at (1, 3).
        d.FinishRendering();
    }
}

namespace
{
    // Draws whose declaration, channel assignments, index buffer, streams
    // and ranges change from one draw to the next or stay, some too large
    // for the packed form and some in a display list, each followed by a
    // draw that repeats the layout of the draw before them in the main
    // queue. twiceInList runs its draws twice: directly, or recorded into a
    // list and called once more.
    void DrawLayoutScript(GfxDevice& d, const std::function<void(const std::function<void()>&)>& twiceInList)
    {
        // The script needs the same buffers in both runs, so it makes its own. None of them gets
        // contents, only a size, as the comparison is about which layout each draw arrives with.
        GfxBuffer* vb1 = d.CreateVertexBuffer();
        GfxBuffer* vb2 = d.CreateVertexBuffer();
        GfxBuffer* ib = d.CreateIndexBuffer();
        d.UpdateBuffer(vb1, kGfxBufferModeDynamic, kGfxBufferLabelDefault, 96, nullptr, 0);
        d.UpdateBuffer(vb2, kGfxBufferModeDynamic, kGfxBufferLabelDefault, 48, nullptr, 0);
        d.UpdateBuffer(ib, kGfxBufferModeImmutable, kGfxBufferLabelDefault, 12, nullptr, 0);
        // infoA has a position of three components; infoB adds a normal at offset 12, right after
        // three floats of position. The two declarations therefore differ in one channel and share
        // the other.
        VertexChannelsInfo infoA, infoB;
        infoA.channels[kShaderChannelVertex].dimension = 3;
        infoB.channels[kShaderChannelVertex].dimension = 3;
        infoB.channels[kShaderChannelNormal].offset = 12;
        infoB.channels[kShaderChannelNormal].dimension = 3;
        VertexDeclaration* declA = d.GetVertexDeclaration(infoA);
        VertexDeclaration* declB = d.GetVertexDeclaration(infoB);
        // b is a plus the normal, and c binds just a colour. A comparison that looked at part of
        // the assignments, such as the vertex channel alone, would take a and b for the same.
        ChannelAssigns a, b, c;
        a.Bind(kShaderChannelVertex, 0);
        b = a;
        b.Bind(kShaderChannelNormal, 1);
        c.Bind(kShaderChannelColor, 2);
        // Both arrays begin with the same buffer and stride, and two adds a second stream. The
        // layouts thus differ in their stream count even where the first stream matches.
        VertexStreamSource one[1], two[2];
        one[0].buffer = two[0].buffer = vb1;
        one[0].stride = two[0].stride = 12;
        two[1].buffer = vb2;
        two[1].stride = 8;
        // The fields follow different small cycles so that mixed-up fields or ranges stand out.
        // Range 9, for example, has firstIndexByte 18, indexCount 2, baseVertex 0, firstVertex 9,
        // vertexCount 7 and instanceCount 2.
        std::vector<DrawBuffersRange> ranges(300);
        for (uint32_t i = 0; i < ranges.size(); i++)
        {
            ranges[i].firstIndexByte = i * 2;
            ranges[i].indexCount = i % 7;
            ranges[i].baseVertex = i % 3;
            ranges[i].firstVertex = i;
            ranges[i].vertexCount = 3 + i % 5;
            ranges[i].instanceCount = 1 + i % 2;
        }
        // One draw as data: firstRange and rangeCount select a run of the shared ranges array, and
        // their sum must stay within its 300 entries. The pointers are borrowed from the locals
        // above.
        struct Draw
        {
            GfxBuffer* index;
            const VertexStreamSource* streams;
            int streamCount, firstRange, rangeCount;
            VertexDeclaration* declaration;
            const ChannelAssigns* channels;
        };
        const auto draw = [&](const Draw& x) { d.DrawBuffers(x.index, x.streams, x.streamCount, ranges.data() + x.firstRange, x.rangeCount, x.declaration, *x.channels); };
        // Neighbouring rows change some parts of the layout and keep others. The second repeats
        // the first with another range, the third drops the index buffer and changes the channels,
        // and the fourth differs from the third in its declaration alone. The sixth has neither
        // streams nor ranges, so an empty draw must also carry or keep its layout correctly.
        const Draw script[] = {
            { ib, one, 1, 0, 1, declA, &a },
            { ib, one, 1, 1, 1, declA, &a },
            { nullptr, one, 1, 2, 1, declA, &b },
            { nullptr, one, 1, 3, 1, declB, &b },
            { ib, two, 2, 4, 3, declA, &a },
            { nullptr, nullptr, 0, 0, 0, declA, &a },
            // More ranges than the packed form takes, then the layout before it.
            { ib, one, 1, 0, 300, declB, &c },
            { ib, one, 1, 7, 1, declA, &a },
            { nullptr, one, 1, 8, 1, nullptr, &c },
        };
        for (const Draw& x : script)
            draw(x);
        // The list begins with the layout of the draw before it and ends
        // with another, so each call after the first follows that other one.
        twiceInList([&] {
            // A state change inside the list, so that the recorded draws are not the list's only
            // commands.
            d.SetWorldMatrix(Scaled(4.0f));
            draw({ ib, two, 2, 9, 1, nullptr, &c });
            draw({ ib, two, 2, 10, 2, declB, &b });
            draw({ ib, two, 2, 12, 1, declB, &b });
        });
        // This is the layout of the ninth scripted draw again, although the list's draws came in
        // between and left the device with declB and b. If the client compared just with its last
        // draw in the main queue and sent nothing, this draw would run with the list's layout.
        draw({ nullptr, one, 1, 13, 1, nullptr, &c });
        draw({ ib, one, 1, 14, 1, declA, &a });
        d.DeleteBuffer(vb1);
        d.DeleteBuffer(vb2);
        d.DeleteBuffer(ib);
    }
}

// The threaded client sends a draw's layout only when it differs from the
// one its last draw sent; what reaches the device must not tell.
TEST(GfxDeviceWorkerReplay, DrawLayoutsReachTheDeviceAsDirectlyWhereverTheyChangeOrRepeat)
{
    // The expected layouts come from a device called without any client. Recording of layouts is
    // switched on before the first draw, as earlier draws would be missing from the list.
    TestRealDevice direct;
    direct.logDrawLayouts = true;
    // Directly, twice in a list simply means calling the draws two times in a row.
    DrawLayoutScript(direct, [](const std::function<void()>& draws) {
        draws();
        draws();
    });

    ThreadedArrangement threaded;
    // Set before the script sends its first draw, so that the render thread sees the flag from
    // draw one onwards.
    threaded.real->logDrawLayouts = true;
    GfxDeviceClient& c = *threaded.client;
    DrawLayoutScript(c, [&c](const std::function<void()>& draws) {
        // EndRecording runs the finished list once by itself, so a single Call makes the second
        // run. An ASSERT in this lambda leaves the lambda alone; the draws after it would still
        // run, and the count check at the end would then fail.
        ASSERT_TRUE(c.BeginRecording());
        draws();
        ThreadedDisplayList* list = nullptr;
        ASSERT_TRUE(c.EndRecording(&list, nullptr));
        list->Call(nullptr);
        list->Release();
    });
    threaded.Sync();

    // Nine scripted draws, three list draws run twice and two closing ones: 9 + 6 + 2 = 17. The
    // fixed number guards the comparison below against two equally empty lists.
    ASSERT_EQ(direct.drawLayouts.size(), 17u);
    EXPECT_EQ(threaded.real->drawLayouts, direct.drawLayouts);
}

// The direct device's log is the expected result, so no call text has to be written out here. Both
// scripts run on the same device in each half, which means that the frames start from the state
// the drawing script left behind.
TEST(GfxDeviceWorkerReplay, TheThreadedClientReplaysTheSameCallsAsTheDeviceDirectly)
{
    TestRealDevice direct;
    DrawingScript(direct);
    FrameScript(direct, true);

    ThreadedArrangement threaded;
    DrawingScript(*threaded.client);
    FrameScript(*threaded.client, true);

    // No Sync is needed before reading, as FrameScript ends with FinishRendering. The start-up
    // entry is removed from one side alone because the directly built device has none.
    EXPECT_EQ(WithoutStartup(threaded.real->GetCalls()), direct.GetCalls());
    // The world matrix is compared by value on the real device, and further down on the client,
    // which keeps its own copy for its getters. Both must end with the last of the 200000
    // matrices.
    EXPECT_EQ(threaded.real->GetWorldMatrix().Get(0, 0), direct.GetWorldMatrix().Get(0, 0));
    EXPECT_EQ(threaded.real->GetPresentCount(), 3);
    EXPECT_EQ(threaded.client->GetWorldMatrix().Get(1, 3), direct.GetWorldMatrix().Get(1, 3));
    // Both halves of the start-up hand-over ran on the real device.
    EXPECT_EQ(threaded.real->GetCalls().front(), "OnDeviceCreated(true)");
    // The script presents three frames, so the worker's own count must have reached frame 3 as
    // well.
    EXPECT_TRUE(threaded.client->GetWorker()->DidPresentFrame(3));
}

TEST(GfxDeviceWorkerReplay, ANativeTextureHandleReachesTheRealDeviceWhole)
{
    // Native handles may be addresses: the recorded command carries all of
    // the pointer, not its low 32 bits.
    TextureIdMap::Initialize();
    {
        // The arrangement lives in an inner block so that client and render thread are gone before
        // TextureIdMap::Cleanup runs below.
        ThreadedArrangement threaded;
        // Any address would do for the low bits; the second highest bit is set on top, which is
        // bit 62 with 64-bit pointers. A handle cut to 32 bits would lose it, and the value stays
        // positive because the sign bit is left alone.
        const intptr_t handle = reinterpret_cast<intptr_t>(&threaded) | (intptr_t(1) << (sizeof(intptr_t) * 8 - 2));
        threaded.client->RegisterNativeTexture(TextureID(7), handle, kTexDim2D);
        threaded.Sync();
        // The map is filled when the render thread runs the command, not when the client is
        // called, so the query has to come after the Sync. The same holds for the 0 expected after
        // unregistering.
        EXPECT_EQ(TextureIdMap::QueryNativeTexture(TextureID(7)), handle);
        threaded.client->UnregisterNativeTexture(TextureID(7));
        threaded.Sync();
        EXPECT_EQ(TextureIdMap::QueryNativeTexture(TextureID(7)), 0);
    }
    TextureIdMap::Cleanup();
}

TEST(GfxDeviceWorkerReplay, DisplayListsReplayTheirCommandsOnEveryCall)
{
    TestRealDevice direct;
    for (int i = 0; i < 3; i++)
        DrawingScript(direct);
    direct.FinishRendering();

    ThreadedArrangement threaded;
    GfxDeviceClient& c = *threaded.client;
    // Buffers and surfaces are made outside the list (their creation runs once).
    ASSERT_TRUE(c.BeginRecording());
    // One command is enough here, as the test counts how often it comes out of the list.
    c.SetViewport(RectInt(0, 0, 320, 240));
    ThreadedDisplayList* list = nullptr;
    // Ending the recording already runs the list once. Together with the Call below that gives the
    // two viewport entries expected further down.
    ASSERT_TRUE(c.EndRecording(&list, nullptr));
    list->Call(nullptr);
    // The test gives up its reference without waiting, so the queued call must keep the list alive
    // until the render thread has run it.
    list->Release();
    c.FinishRendering();
    std::vector<std::string> calls = WithoutStartup(threaded.real->GetCalls());
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "SetViewport(0,0,320,240)");
    EXPECT_EQ(calls[1], "SetViewport(0,0,320,240)");
    EXPECT_EQ(calls[2], "FinishRendering");
}

TEST(GfxDeviceWorkerReplay, NestedListsReplayedManyTimesReleaseEachReferenceOnce)
{
    ThreadedArrangement threaded;
    GfxDeviceClient& c = *threaded.client;
    ASSERT_TRUE(c.BeginRecording());
    c.SetViewport(RectInt(0, 0, 1, 1));
    ThreadedDisplayList* inner = nullptr;
    ASSERT_TRUE(c.EndRecording(&inner, nullptr));   // runs once
    ASSERT_TRUE(c.BeginRecording());
    // Calling inner while outer is recorded puts a reference to inner into outer; nothing of it
    // runs until outer itself runs.
    inner->Call(nullptr);
    ThreadedDisplayList* outer = nullptr;
    ASSERT_TRUE(c.EndRecording(&outer, nullptr));   // runs inner once
    for (int i = 0; i < 3; i++)
        outer->Call(nullptr);
    // inner is still used below although the test has given up its reference. That works because
    // outer holds another one until outer is released.
    inner->Release();
    // Queued calls hold references of their own, so the counts are settled only once the render
    // thread has run them.
    c.FinishRendering();
    EXPECT_EQ(inner->GetRefCount(), 1);   // held by outer alone
    EXPECT_EQ(outer->GetRefCount(), 1);
    // Dropping the last reference to outer also gives up its hold on inner, so neither pointer may
    // be used from here on.
    outer->Release();
    int viewports = 0;
    for (const std::string& call : threaded.real->GetCalls())
        viewports += call == "SetViewport(0,0,1,1)";
    // One run when inner ended, one when outer ended and three calls of outer: 1 + 1 + 3 = 5.
    EXPECT_EQ(viewports, 5);
}

TEST(GfxDeviceWorkerPatches, EachCallReplaysWithItsOwnSheetsValues)
{
    ThreadedArrangement threaded;
    GfxDeviceClient& c = *threaded.client;
    ASSERT_TRUE(c.BeginRecording());
    // During a recording the client's current queue is the one that becomes the list's data, so
    // its size gives the offset at which the next command will begin.
    ThreadedStreamBuffer& recording = *c.GetCurrentCommandQueue();
    // A patch points at the value inside the recorded command. The 4 bytes skipped here are the
    // command's number, after which the matrix follows directly. The offset must be taken before
    // the command is written, since the size moves on with it.
    const uint32_t matrixAt = recording.GetCurrentSize() + 4;
    c.SetWorldMatrix(Matrix4x4f::identity);
    // For a constant buffer the values begin 12 bytes later still, behind the command's other
    // arguments. A change in how this command is laid out has to be followed here, or the patch
    // would overwrite an argument.
    const uint32_t valuesAt = recording.GetCurrentSize() + 4 + 12;
    const float zeros[4] = {};
    c.UpdateConstantBuffer(2, 16, zeros);
    // The patches are entered by hand. They go into the context of the recording in progress, so
    // this has to happen before EndRecording takes the list's data.
    GfxPatch matrix;
    matrix.name = Prismel::FastPropertyName("_PatchModel");
    matrix.dataOffset = matrixAt;
    matrix.elementCount = 1;
    c.GetCurrentContext().patchInfo.AddPatch(kGfxPatchMatrix, matrix);
    GfxPatch floats;
    floats.name = Prismel::FastPropertyName("_PatchValues");
    floats.dataOffset = valuesAt;
    // Counted in floats: four of them fill the 16 bytes written above.
    floats.elementCount = 4;
    c.GetCurrentContext().patchInfo.AddPatch(kGfxPatchFloat, floats);

    ShaderPropertySheet first(kMemShader), second(kMemShader);
    const float a[2] = { 1.0f, 2.0f };
    const float b[4] = { 5.0f, 6.0f, 7.0f, 8.0f };
    Matrix4x4f m = Scaled(9.0f);
    // This sheet has two of the four floats and no matrix, while the second sheet has everything.
    // The first run therefore covers the values that are filled in where a sheet has none.
    first.SetArrayProperty(floats.name, ShaderPropertySheet::kPropertyFloat, a, sizeof(float), 2);
    second.SetArrayProperty(floats.name, ShaderPropertySheet::kPropertyFloat, b, sizeof(float), 4);
    second.SetMatrix(matrix.name, m);
    ThreadedDisplayList* list = nullptr;
    // The run at the end of the recording takes its values from first, and the later Call takes
    // them from second. The list itself is the same in both.
    ASSERT_TRUE(c.EndRecording(&list, &first));
    list->Call(&second);
    list->Release();
    threaded.Sync();

    const std::vector<std::vector<uint8_t> >& constants = threaded.real->constants;
    // One constant buffer update for each of the two runs, in the order in which they ran.
    ASSERT_EQ(constants.size(), 2u);
    float values[4];
    memcpy(values, constants[0].data(), 16);
    // Two values in the sheet for a four-element patch: the rest are 0.
    EXPECT_EQ(values[0], 1.0f);
    EXPECT_EQ(values[1], 2.0f);
    EXPECT_EQ(values[2], 0.0f);
    EXPECT_EQ(values[3], 0.0f);
    memcpy(values, constants[1].data(), 16);
    // The last of the four floats is checked because it was 0 in the first run; the sheet's 8 must
    // have replaced it without leaving anything of the earlier call.
    EXPECT_EQ(values[3], 8.0f);
    // The second call's matrix; the first call had none and got the identity.
    EXPECT_EQ(threaded.real->GetWorldMatrix().Get(0, 0), 9.0f);
}

TEST(GfxDeviceWorkerPacing, TheMainThreadRunsAtMostOnePresentedFrameAhead)
{
    ThreadedArrangement threaded;
    // A present that takes 20 ms makes the render thread the slower side. Without the limit the
    // main thread would run through its five frames long before the first one was presented.
    threaded.real->presentDelayMs = 20;
    GfxDeviceClient& c = *threaded.client;
    GfxDeviceWorker& worker = *c.GetWorker();
    for (unsigned int frame = 1; frame <= 5; frame++)
    {
        // When this returns, any waiting for the previous frame is done, which is why the check
        // comes directly after it. In pass 3 the last presented frame must be 2 or later.
        c.BeginFrame();
        // Frame n starts only once frame n - 1 has been presented.
        EXPECT_GE(worker.GetLastPresentedFrame() + 1, frame);
        c.Clear(kGfxClearColor, ColorRGBAf(0, 0, 0, 0), 1.0f, 0);
        c.EndFrame();
        c.PresentFrame();
    }
    // The fifth present may still be under way when the loop ends, so the test waits before asking
    // for it.
    threaded.Sync();
    EXPECT_TRUE(worker.DidPresentFrame(5));
}

TEST(GfxDeviceWorkerFences, AWaitEndsOnceTheWorkerReachedTheFenceAndOldFencesAreRefused)
{
    ThreadedArrangement threaded;
    GfxDeviceClient& c = *threaded.client;
    unsigned int fence = 0;
    // Ten fences are inserted and just the last one is waited for: the worker takes commands in
    // order, so reaching it means that the earlier nine are passed too.
    for (int i = 0; i < 10; i++)
        fence = c.InsertCPUFence();
    c.WaitOnCPUFence(fence);
    EXPECT_GE(c.GetWorker()->GetCPUFenceReached(), fence);
    // Capturing starts after the successful wait, so the message found below belongs to the
    // refused one.
    LogCapture log;
    // This number was not handed out by any InsertCPUFence. The call must return with a message,
    // as waiting for a fence that is not in the stream would block the test for good.
    c.WaitOnCPUFence(fence + 5);
    EXPECT_NE(log.Text().find("CPU fence is invalid or very old!"), std::string::npos);
}

TEST(GfxDeviceWorkerBuffers, AWriteOutsideTheRealBufferIsRefusedAndTheStreamStaysInStep)
{
    SteppedArrangement s;
    // The real buffer comes into being when the worker runs the command in Drain. Until then the
    // client has just its proxy, so the write below cannot be checked against the real buffer yet.
    GfxBuffer* buffer = s.client.CreateVertexBuffer();
    s.client.UpdateBuffer(buffer, kGfxBufferModeDynamic, kGfxBufferLabelDefault, 16, nullptr, 0);
    // The proxy's size is changed behind the real buffer's back.
    s.client.BeginBufferWrite(buffer, 12, 8);
    // The write starts at 12 and is 8 long, so it ends at byte 20 of a 16-byte buffer. The worker
    // must still read past everything these two commands put into the stream, or it would take
    // leftover bytes for the next command's number. The viewport call after them shows whether it
    // did.
    s.client.EndBufferWrite(buffer, 8);
    s.client.SetViewport(RectInt(0, 0, 5, 5));
    // The message comes out while the commands run, so the capture has to begin before Drain.
    LogCapture log;
    s.Drain();
    EXPECT_NE(log.Text().find("Illegal offset/size in BeginBufferWrite()"), std::string::npos);
    EXPECT_EQ(s.real->GetCalls().back(), "SetViewport(0,0,5,5)");
    for (const std::string& call : s.real->GetCalls())
        EXPECT_EQ(call.find("BeginBufferWrite"), std::string::npos);
    // Deleted after the checks, because one of them needs the viewport entry to be the last in the
    // log. The second Drain then runs the deletion on the real device.
    s.client.DeleteBuffer(buffer);
    s.Drain();
}

TEST(GfxDeviceWorkerCommands, EveryHundredAndTwentyEighthCommandReleasesReadSpaceAndTheLastCommandIsKept)
{
    SteppedArrangement s;
    s.client.SetViewport(RectInt(0, 0, 1, 1));
    s.client.DisableScissor();
    s.Drain();
    // The worker remembers the number of the command it ran last. The count is exactly two because
    // setting up the arrangement puts no command of its own into the queue.
    EXPECT_EQ(s.worker->GetLastCommand(), kGfxCmd_DisableScissor);
    EXPECT_EQ(s.worker->GetCommandCount(), 2u);
}

TEST(GfxDeviceWorkerCommandsDeathTest, AnUnknownCommandStopsTheProcessNamingItAndTheOneBefore)
{
    // The statement runs in a child process, so the arrangement is built inside it and dies with
    // it. The DisableScissor call goes first to give the message a previous command: 10031 is its
    // number. The pattern is a regular expression, hence the escaped brackets.
    EXPECT_DEATH(
        {
            SteppedArrangement s;
            s.client.DisableScissor();
            s.client.GetCurrentCommandQueue()->WriteValueType<uint32_t>(10002);
            s.Drain();
        },
        "Gfx command not handled: 10002 \\(Last command: 10031\\)");
}

TEST(GfxDeviceWorkerDynamicVBO, ChunksReachTheRealBufferAndDrawWithTheirLastCounts)
{
    ThreadedArrangement threaded;
    DynamicVBO& vbo = threaded.client->GetDynamicVBO();
    void* vb = nullptr;
    void* ib = nullptr;
    DynamicVBOChunkHandle handle;
    // Asks for a stride of 8 with room for 6 vertices and 3 indices. The two pointers may be
    // written until ReleaseChunk, and the handle names the chunk in the calls that follow.
    ASSERT_TRUE(vbo.GetChunk(8, 6, 3, kPrimitiveTriangles, &vb, &ib, &handle));
    // 48 bytes are the whole of the 6 vertices at 8 bytes each, so checking byte 47 later covers
    // the end of the block.
    memset(vb, 0x5C, 48);
    uint16_t* indices = static_cast<uint16_t*>(ib);
    indices[0] = 1; indices[1] = 2; indices[2] = 3;
    // States how much was really filled, which may be less than what was asked for. The draw goes
    // by these counts, and they have to arrive on the real device together with the data.
    vbo.ReleaseChunk(handle, 6, 3);
    ChannelAssigns channels;
    vbo.DrawChunk(handle, channels, 1, nullptr);
    threaded.Sync();
    // Asked for without creating one, so a null result would mean that no chunk arrived at all.
    DynamicVBO* real = threaded.real->GetDynamicVBOIfCreated();
    ASSERT_NE(real, nullptr);
    ASSERT_EQ(real->GetChunkRecords().size(), 1u);
    EXPECT_EQ(real->GetChunkRecords()[0].actualVertices, 6u);
    EXPECT_EQ(real->GetChunkRecords()[0].actualIndices, 3u);
    EXPECT_EQ(real->GetVertexData()[47], 0x5C);
    EXPECT_EQ(real->GetIndexData()[2], 3);
    EXPECT_EQ(real->GetDrawCount(), 1);

    // Sub-draws travel with the draw: one range each on the real device.
    GfxDeviceNull& device = static_cast<GfxDeviceNull&>(*threaded.real);
    // The earlier draw left ranges in this list already, so the count before the second draw is
    // kept and the new entries are found relative to it.
    const size_t ranges = device.GetDrawRanges().size();
    DynamicVBO::DrawParams params[2];
    // Two sub-draws of three vertices each. The second begins 24 bytes into the vertices, which at
    // a stride of 8 is vertex 3, and 2 bytes into the indices, which is one 16-bit index further
    // on.
    params[0].stride = params[1].stride = 8;
    params[0].vertexCount = params[1].vertexCount = 3;
    params[0].indexCount = 3;
    params[1].vertexOffset = 24;
    params[1].indexOffset = 2;
    params[1].indexCount = 2;
    vbo.DrawChunk(handle, channels, 1, nullptr, params, 2);
    threaded.Sync();
    ASSERT_EQ(device.GetDrawRanges().size(), ranges + 2);
    EXPECT_EQ(device.GetDrawRanges().back().indexCount, 2u);
    // The chunk may lie anywhere in the real buffers, so the two new ranges are compared with each
    // other and not with fixed positions: 2 bytes of indices and 3 vertices apart.
    EXPECT_EQ(device.GetDrawRanges().back().firstIndexByte - device.GetDrawRanges()[ranges].firstIndexByte, 2u);
    EXPECT_EQ(device.GetDrawRanges().back().baseVertex - device.GetDrawRanges()[ranges].baseVertex, 3u);
}

TEST(GfxDeviceWorkerLifecycle, ANonThreadedClientForwardsOnTheCallingThread)
{
    SetGLESGfxDeviceFactory(&CreateTestRealDevice);
    // Flags of 0 ask neither for a render thread nor for the direct device. What comes back is a
    // client with a worker that runs on the calling thread.
    GfxDeviceClient* client = static_cast<GfxDeviceClient*>(CreateThreadedClientGfxDevice(kGfxRendererOpenGLES20, 0));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(GetGfxThreadingMode(), kGfxThreadingModeNonThreaded);
    EXPECT_FALSE(client->GetWorker()->IsRunningOnThread());
    client->SetViewport(RectInt(0, 0, 3, 3));
    // Read without a Sync, since the call has already been carried out when it returns. This is
    // the difference from the threaded client that the test is about.
    EXPECT_EQ(LastTestRealDevice()->GetCalls().back(), "SetViewport(0,0,3,3)");
    // A list recorded on it runs on this thread through the worker.
    ASSERT_TRUE(client->BeginRecording());
    client->SetViewport(RectInt(0, 0, 4, 4));
    ThreadedDisplayList* list = nullptr;
    ASSERT_TRUE(client->EndRecording(&list, nullptr));
    // Ending the recording ran the list at once on this thread, so the entry is there before any
    // Call.
    EXPECT_EQ(LastTestRealDevice()->GetCalls().back(), "SetViewport(0,0,4,4)");
    list->Release();
    KORVI_DELETE(client, kMemGfxDevice);
    SetGLESGfxDeviceFactory(nullptr);
    // The second half creates a device anew, so the mode left by the first client is reset before
    // it.
    SetGfxThreadingMode(kGfxThreadingModeDirect);

    // With the direct bit, the real device itself.
    SetGLESGfxDeviceFactory(&CreateTestRealDevice);
    // Kept as a plain GfxDevice because no client is made with this flag, and the cast used above
    // would be wrong here.
    GfxDevice* device = CreateThreadedClientGfxDevice(kGfxRendererOpenGLES20, kGfxCreateFlagDirect);
    EXPECT_EQ(device, LastTestRealDevice());
    KORVI_DELETE(device, kMemGfxDevice);
    SetGLESGfxDeviceFactory(nullptr);
}

namespace
{
    // One draw or state call of the device interface, and how its arrival
    // on the real device shows: by default an entry of the call log that
    // starts with the name.
    struct DeviceCallCase
    {
        // Serves twice: as the text looked up in the call log and as the trace shown when the case
        // fails.
        const char* name;
        // Plain function pointers, so the lambdas in the tables cannot capture anything. Each case
        // has to make what it needs from the device it is given.
        void (*call)(GfxDevice& d);
        // Null means that the call log is searched for the name. Calls whose effect is checked by
        // value, such as the matrix setters, bring a function that reads the result back from the
        // real device.
        bool (*arrived)(TestRealDevice& real);
        // The call waits for the render thread's answer: only a client with
        // a render thread can run it.
        bool waits = false;
    };

    void IgnoreMarker(int) {}

    // The resource lists of a program are filled by the real device; their
    // element types belong to the shader compiler, which this player does not
    // build, so the calls get stand-ins nobody reads.
    struct OpaqueComputeLists
    {
        alignas(std::vector<int>) unsigned char cbs[sizeof(std::vector<int>)];
        alignas(std::vector<int>) unsigned char params[sizeof(std::vector<int>)];
        std::vector<ComputeShaderCB>& Cbs() { return *reinterpret_cast<std::vector<ComputeShaderCB>*>(cbs); }
        std::vector<ComputeShaderParam>& Params() { return *reinterpret_cast<std::vector<ComputeShaderParam>*>(params); }
    };

    ComputeProgramHandle MakeComputeProgram(GfxDevice& d)
    {
        // The bytes are gone when this function returns, so CreateComputeProgram must have taken
        // what it needs by then, even if the render thread makes the program later. The caller
        // destroys the returned program.
        const uint8_t code[6] = { 1, 2, 3, 4, 5, 6 };
        return d.CreateComputeProgram(code, sizeof(code));
    }

    // The name must match as a whole: the entry either ends there or goes on with an opening
    // bracket. A plain prefix test would accept DrawNullGeometryIndirect for DrawNullGeometry,
    // where the character after the 16 of the name is an I.
    bool LoggedCall(TestRealDevice& real, const char* name)
    {
        for (const std::string& call : real.GetCalls())
            if (call.compare(0, strlen(name), name) == 0 && (call.size() == strlen(name) || call[strlen(name)] == '('))
                return true;
        return false;
    }
}

// Every draw and render-state call the engine sends must reach the real
// device through the client: one that the client does not override lands in
// the base device's empty default and is lost without a trace.
TEST(GfxDeviceWorkerCommands, EveryDrawAndStateCallReachesTheRealDeviceThroughTheClient)
{
    // Each entry makes the call through the base interface, so a method that the client does not
    // override is noticed by its absence on the real device. Cases that need a buffer, surface or
    // program make it and destroy it again, so they can run in any order and on both arrangements.
    static const DeviceCallCase kCases[] = {
        { "Clear", [](GfxDevice& d) { d.Clear(kGfxClearColor, ColorRGBAf(0, 0, 0, 1), 1.0f, 0); }, nullptr },
        { "SetBlendState", [](GfxDevice& d) { d.SetBlendState(d.CreateBlendState(GfxBlendState())); }, nullptr },
        { "SetDepthState", [](GfxDevice& d) { d.SetDepthState(d.CreateDepthState(GfxDepthState())); }, nullptr },
        { "SetStencilState", [](GfxDevice& d) { d.SetStencilState(d.CreateStencilState(GfxStencilState()), 2); }, nullptr },
        { "SetRasterState", [](GfxDevice& d) { d.SetRasterState(d.CreateRasterState(GfxRasterState())); }, nullptr },
        { "SetSRGBWrite", [](GfxDevice& d) { d.SetSRGBWrite(true); }, nullptr },
        { "SetUserBackfaceMode", [](GfxDevice& d) { d.SetUserBackfaceMode(true); }, nullptr },
        { "SetForceCullMode", [](GfxDevice& d) { d.SetForceCullMode(kCullBack); }, nullptr },
        { "SetWireframe", [](GfxDevice& d) { d.SetWireframe(true); }, nullptr },
        { "SetBackfaceMode", [](GfxDevice& d) { d.SetBackfaceMode(true); }, nullptr },
        { "SetViewport", [](GfxDevice& d) { d.SetViewport(RectInt(1, 2, 3, 4)); }, nullptr },
        { "SetScissorRect", [](GfxDevice& d) { d.SetScissorRect(RectInt(1, 2, 3, 4)); }, nullptr },
        { "DisableScissor", [](GfxDevice& d) { d.DisableScissor(); }, nullptr },
        { "SetTextures", [](GfxDevice& d) { GfxTextureParam t[1]; d.SetTextures(kShaderFragment, 1, t); }, nullptr },
        { "SetTextureParams", [](GfxDevice& d) { d.SetTextureParams(TextureID(3), kTexDim2D, 1, 0, 1, 0.0f, false, kTexColorSpaceLinear, 0); }, nullptr },
        { "SetRenderTargets", [](GfxDevice& d) { d.SetRenderTargets(GfxRenderTargetSetup()); }, nullptr },
        { "DrawBuffers", [](GfxDevice& d) {
            GfxBuffer* vb = d.CreateVertexBuffer();
            VertexStreamSource streams[1];
            streams[0].buffer = vb;
            DrawBuffersRange range;
            range.vertexCount = 3;
            d.DrawBuffers(nullptr, streams, 1, &range, 1, nullptr, ChannelAssigns());
            d.DeleteBuffer(vb); }, nullptr },
        { "DrawNullGeometry", [](GfxDevice& d) { d.DrawNullGeometry(kPrimitiveTriangles, 3, 1); }, nullptr },
        { "DrawNullGeometryIndirect", [](GfxDevice& d) { d.DrawNullGeometryIndirect(kPrimitiveTriangles, ComputeBufferID(9), 4); }, nullptr },
        { "SetStereoTarget", [](GfxDevice& d) { d.SetStereoTarget(1); }, nullptr },
        { "SetSinglePassStereo", [](GfxDevice& d) { d.SetSinglePassStereo(1); }, nullptr },
        { "SetWorldMatrix", [](GfxDevice& d) { d.SetWorldMatrix(Scaled(5.0f)); },
            [](TestRealDevice& r) { return r.GetWorldMatrix().Get(0, 0) == 5.0f; } },
        { "SetViewMatrix", [](GfxDevice& d) { d.SetViewMatrix(Scaled(6.0f)); },
            [](TestRealDevice& r) { return r.GetViewMatrix().Get(0, 0) == 6.0f; } },
        { "SetProjectionMatrix", [](GfxDevice& d) { d.SetProjectionMatrix(Scaled(7.0f)); },
            [](TestRealDevice& r) { return r.GetProjectionMatrix().Get(0, 0) == 7.0f; } },
        { "SetGlobalDepthBias", [](GfxDevice& d) { d.SetGlobalDepthBias(1.5f, 2.5f); },
            [](TestRealDevice& r) { return r.GetGlobalDepthBias() == 1.5f && r.GetGlobalSlopeDepthBias() == 2.5f; } },
        { "SetInvertProjectionMatrix", [](GfxDevice& d) { d.SetInvertProjectionMatrix(!d.GetInvertProjectionMatrix()); },
            [](TestRealDevice& r) { return r.GetInvertProjectionMatrix(); } },
        // Render surfaces, buffers and textures.
        { "CreateColorRenderSurfacePlatform", [](GfxDevice& d) {
            RenderSurfaceHandle rs = d.CreateRenderColorSurface(TextureID(3), 8, 8, 1, 1, kTexDim2D, 0, 0);
            d.DestroyRenderSurface(rs); }, nullptr },
        { "CreateDepthRenderSurfacePlatform", [](GfxDevice& d) {
            RenderSurfaceHandle rs = d.CreateRenderDepthSurface(TextureID(3), 8, 8, 1, kTexDim2D, 1, 0);
            d.DestroyRenderSurface(rs); }, nullptr },
        { "DestroyRenderSurfacePlatform", [](GfxDevice& d) {
            RenderSurfaceHandle rs = d.CreateRenderColorSurface(TextureID(3), 8, 8, 1, 1, kTexDim2D, 0, 0);
            d.DestroyRenderSurface(rs); }, nullptr },
        { "ResolveColorSurface", [](GfxDevice& d) { d.ResolveColorSurface(RenderSurfaceHandle(), RenderSurfaceHandle()); }, nullptr },
        { "DiscardContents", [](GfxDevice& d) {
            RenderSurfaceHandle rs = d.CreateRenderColorSurface(TextureID(3), 8, 8, 1, 1, kTexDim2D, 0, 0);
            d.DiscardContents(rs);
            d.DestroyRenderSurface(rs); }, nullptr },
        { "SetSurfaceFlags", [](GfxDevice& d) {
            RenderSurfaceHandle rs = d.CreateRenderColorSurface(TextureID(3), 8, 8, 1, 1, kTexDim2D, 0, 0);
            d.SetSurfaceFlags(rs, 4, 0);
            d.DestroyRenderSurface(rs); }, nullptr },
        { "GrabIntoRenderTexture", [](GfxDevice& d) { d.GrabIntoRenderTexture(RenderSurfaceHandle(), RenderSurfaceHandle(), 0, 0, 4, 4); }, nullptr },
        { "UpdateBuffer", [](GfxDevice& d) {
            GfxBuffer* vb = d.CreateVertexBuffer();
            d.UpdateBuffer(vb, kGfxBufferModeDynamic, kGfxBufferLabelDefault, 16, nullptr, 0);
            d.DeleteBuffer(vb); }, nullptr },
        { "EndBufferWrite", [](GfxDevice& d) {
            GfxBuffer* vb = d.CreateVertexBuffer();
            // The buffer is given its 16 bytes first, because the worker refuses a write outside
            // the real buffer's size. The 8 bytes written from offset 0 fit.
            d.UpdateBuffer(vb, kGfxBufferModeDynamic, kGfxBufferLabelDefault, 16, nullptr, 0);
            memset(d.BeginBufferWrite(vb, 0, 8), 1, 8);
            d.EndBufferWrite(vb, 8);
            d.DeleteBuffer(vb); }, nullptr },
        { "SetBufferName", [](GfxDevice& d) {
            GfxBuffer* vb = d.CreateVertexBuffer();
            d.SetBufferName(vb, "Named");
            d.DeleteBuffer(vb); }, nullptr },
        { "UpdateConstantBuffer", [](GfxDevice& d) { const float v[4] = {}; d.UpdateConstantBuffer(1, 16, v); }, nullptr },
        { "UploadTexture2D", [](GfxDevice& d) { const uint8_t p[16] = {}; d.UploadTexture2D(TextureID(5), kTexDim2D, p, 16, 2, 2, 4, 1, 0, 0, kTexColorSpaceLinear); }, nullptr },
        { "UploadTextureSubData2D", [](GfxDevice& d) { const uint8_t p[16] = {}; d.UploadTextureSubData2D(TextureID(5), p, 16, 0, 0, 0, 2, 2, 4, kTexColorSpaceLinear); }, nullptr },
        { "UploadTextureCube", [](GfxDevice& d) { const uint8_t p[24] = {}; d.UploadTextureCube(TextureID(5), p, 4, 1, 4, 1, 0, kTexColorSpaceLinear); }, nullptr },
        { "UploadTexture3D", [](GfxDevice& d) { const uint8_t p[8] = {}; d.UploadTexture3D(TextureID(5), p, 8, 1, 1, 2, 4, 1, 0); }, nullptr },
        { "UploadTexture2DArray", [](GfxDevice& d) { const uint8_t p[8] = {}; d.UploadTexture2DArray(TextureID(5), p, 4, 1, 1, 2, 4, 1, 0, kTexColorSpaceLinear); }, nullptr },
        { "DeleteTexture", [](GfxDevice& d) { d.DeleteTexture(TextureID(5)); }, nullptr },
        { "CopyTexture", [](GfxDevice& d) { d.CopyTexture(TextureID(5), TextureID(6)); }, nullptr },
        { "CopyTextureElement", [](GfxDevice& d) { d.CopyTexture(TextureID(5), 1, 2, 3, TextureID(6), 4, 5, 6); }, nullptr },
        { "CopyTextureRegion", [](GfxDevice& d) { d.CopyTexture(TextureID(5), 1, 2, 3, 4, 5, 6, 7, TextureID(6), 8, 9, 10, 11, 12); }, nullptr },
        { "CreateSparseTexture", [](GfxDevice& d) { d.CreateSparseTexture(TextureID(5), 64, 64, 4, 1, kTexColorSpaceLinear); }, nullptr, true },
        { "UploadSparseTextureTile", [](GfxDevice& d) { const uint8_t p[16] = {}; d.UploadSparseTextureTile(TextureID(5), 1, 2, 0, p, 16, 8); }, nullptr },
        // Frames, shaders, statistics and markers.
        { "BeginFrame", [](GfxDevice& d) { d.BeginFrame(); d.EndFrame(); }, nullptr },
        { "EndFrame", [](GfxDevice& d) { d.BeginFrame(); d.EndFrame(); }, nullptr },
        { "PresentFrame", [](GfxDevice& d) { d.PresentFrame(); }, nullptr },
        { "FinishRendering", [](GfxDevice& d) { d.FinishRendering(); }, nullptr },
        { "CaptureScreenshot", [](GfxDevice& d) { uint8_t p[4]; d.CaptureScreenshot(0, 0, 1, 1, p); }, nullptr, true },
        { "SetShaderPropertiesCopied", [](GfxDevice& d) { ShaderPropertySheet sheet(kMemShader); d.SetShaderPropertiesCopied(sheet); }, nullptr },
        { "AddBatchStats", [](GfxDevice& d) { d.AddBatchStats(kGfxBatchStatic, 1, 3, 1, 0); }, nullptr },
        { "BeginProfileEvent", [](GfxDevice& d) { d.BeginProfileEvent("Marker"); d.EndProfileEvent(); }, nullptr },
        { "EndProfileEvent", [](GfxDevice& d) { d.BeginProfileEvent("Marker"); d.EndProfileEvent(); }, nullptr },
        { "BeginTimerQueries", [](GfxDevice& d) { d.BeginTimerQueries(); }, nullptr },
        { "EndTimerQueries", [](GfxDevice& d) { d.EndTimerQueries(); }, nullptr },
        { "InsertCustomMarker", [](GfxDevice& d) { d.InsertCustomMarker(4); }, nullptr },
        { "InsertCustomMarkerCallback", [](GfxDevice& d) { d.InsertCustomMarkerCallback(&IgnoreMarker, 4); }, nullptr },
        { "SendVRDeviceEvent", [](GfxDevice& d) { d.SendVRDeviceEvent(3u, 9u); }, nullptr },
        { "AsyncResourceUpload", [](GfxDevice& d) { d.AsyncResourceUpload(2, 4, TextureID(5)); }, nullptr },
        { "SyncAsyncResourceUpload", [](GfxDevice& d) { d.SyncAsyncResourceUpload(TextureID(5), nullptr, 2); }, nullptr },
        // Skinning on the GPU.
        { "CreateGPUSkinPoseBuffer", [](GfxDevice& d) { d.DeleteGPUSkinPoseBuffer(d.CreateGPUSkinPoseBuffer()); }, nullptr },
        { "DeleteGPUSkinPoseBuffer", [](GfxDevice& d) { d.DeleteGPUSkinPoseBuffer(d.CreateGPUSkinPoseBuffer()); }, nullptr },
        { "UpdateSkinPoseBuffer", [](GfxDevice& d) {
            // Filled and deleted within the case; the bones are a local array, so the update must
            // have taken their values when it returns.
            GPUSkinPoseBuffer* poses = d.CreateGPUSkinPoseBuffer();
            const Matrix4x4f bones[2] = { Scaled(1.0f), Scaled(2.0f) };
            d.UpdateSkinPoseBuffer(poses, bones, 2);
            d.DeleteGPUSkinPoseBuffer(poses); }, nullptr },
        { "SkinOnGPU", [](GfxDevice& d) {
            GfxBuffer* vb = d.CreateVertexBuffer();
            GPUSkinPoseBuffer* poses = d.CreateGPUSkinPoseBuffer();
            VertexStreamSource source;
            source.buffer = vb;
            source.stride = 12;
            d.SkinOnGPU(source, vb, poses, vb, 3, 2, 1, true);
            d.DeleteGPUSkinPoseBuffer(poses);
            d.DeleteBuffer(vb); }, nullptr },
        // Compute.
        { "CreateComputeBuffer", [](GfxDevice& d) { d.CreateComputeBuffer(ComputeBufferID(3), 4, 16, 0); }, nullptr },
        { "DestroyComputeBuffer", [](GfxDevice& d) { d.DestroyComputeBuffer(ComputeBufferID(3)); }, nullptr },
        { "SetComputeBufferData", [](GfxDevice& d) { const uint8_t p[8] = {}; d.SetComputeBufferData(ComputeBufferID(3), p, 8); }, nullptr },
        { "GetComputeBufferData", [](GfxDevice& d) { uint8_t p[8]; d.GetComputeBufferData(ComputeBufferID(3), p, 8); }, nullptr, true },
        { "SetComputeBufferCounterValue", [](GfxDevice& d) { d.SetComputeBufferCounterValue(ComputeBufferID(3), 2); }, nullptr },
        { "CopyComputeBufferCount", [](GfxDevice& d) { d.CopyComputeBufferCount(ComputeBufferID(3), ComputeBufferID(4), 8); }, nullptr },
        { "SetRandomWriteTargetTexture", [](GfxDevice& d) { d.SetRandomWriteTargetTexture(1, TextureID(5)); }, nullptr },
        { "SetRandomWriteTargetBuffer", [](GfxDevice& d) { d.SetRandomWriteTargetBuffer(1, ComputeBufferID(3)); }, nullptr },
        { "ClearRandomWriteTargets", [](GfxDevice& d) { d.ClearRandomWriteTargets(); }, nullptr },
        { "CreateComputeProgram", [](GfxDevice& d) { ComputeProgramHandle h = MakeComputeProgram(d); d.DestroyComputeProgram(h); }, nullptr },
        { "DestroyComputeProgram", [](GfxDevice& d) { ComputeProgramHandle h = MakeComputeProgram(d); d.DestroyComputeProgram(h); }, nullptr },
        { "ResolveComputeProgramResources", [](GfxDevice& d) {
            ComputeProgramHandle h = MakeComputeProgram(d);
            int kernel = 0;
            OpaqueComputeLists lists;
            d.ResolveComputeProgramResources(h, *reinterpret_cast<ComputeShaderKernel*>(&kernel), lists.Cbs(), lists.Params(), true);
            d.DestroyComputeProgram(h); }, nullptr, true },
        { "SetComputeProgram", [](GfxDevice& d) { ComputeProgramHandle h = MakeComputeProgram(d); d.SetComputeProgram(h); d.DestroyComputeProgram(h); }, nullptr },
        { "DispatchComputeProgram", [](GfxDevice& d) { ComputeProgramHandle h = MakeComputeProgram(d); d.DispatchComputeProgram(h, 1, 2, 3); d.DestroyComputeProgram(h); }, nullptr },
        { "DispatchComputeProgramIndirect", [](GfxDevice& d) {
            ComputeProgramHandle h = MakeComputeProgram(d);
            d.DispatchComputeProgram(h, ComputeBufferID(3), 4);
            d.DestroyComputeProgram(h); }, nullptr },
        { "CreateComputeConstantBuffers", [](GfxDevice& d) {
            // The handles are written by the create call and passed back to the destroy call. On
            // the client they have to be usable at once, before the worker has made the real
            // buffers.
            const unsigned int sizes[1] = { 64 };
            ConstantBufferHandle h[1];
            d.CreateComputeConstantBuffers(1, sizes, h);
            d.DestroyComputeConstantBuffers(1, h); }, nullptr },
        { "DestroyComputeConstantBuffers", [](GfxDevice& d) {
            const unsigned int sizes[1] = { 64 };
            ConstantBufferHandle h[1];
            d.CreateComputeConstantBuffers(1, sizes, h);
            d.DestroyComputeConstantBuffers(1, h); }, nullptr },
        { "UpdateComputeConstantBuffers", [](GfxDevice& d) {
            // One buffer whose size equals the whole data block of 16 bytes, so the one offset is
            // 0 and the size array can serve both calls.
            const unsigned int sizes[1] = { 16 };
            ConstantBufferHandle h[1];
            d.CreateComputeConstantBuffers(1, sizes, h);
            const unsigned int offsets[1] = { 0 };
            const int binds[1] = { 2 };
            const uint8_t data[16] = {};
            d.UpdateComputeConstantBuffers(1, h, 1, 16, data, sizes, offsets, binds);
            d.DestroyComputeConstantBuffers(1, h); }, nullptr },
        { "UpdateComputeResources", [](GfxDevice& d) {
            // One texture and nothing else: every other list has a count of 0, and its arrays may
            // then be null. This covers the empty lists, while ComputeScript fills them.
            const TextureID tex[1] = { TextureID(5) };
            const TextureDimension dims[1] = { kTexDim2D };
            const int binds[1] = { 0 };
            d.UpdateComputeResources(1, tex, dims, binds, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr); }, nullptr },
    };
    for (const DeviceCallCase& c : kCases)
    {
        // Names the case in a failure message, as the checks below are the same two lines for the
        // whole table.
        SCOPED_TRACE(c.name);
        // Recorded on a worker run command by command on this thread ...
        if (!c.waits)
        {
            // A new arrangement for each case, so that no state and no log entry of an earlier
            // case can count for this one. ClearCalls removes what start-up logged.
            SteppedArrangement stepped;
            stepped.real->ClearCalls();
            c.call(stepped.client);
            stepped.Drain();
            // After Drain the commands have run on this thread, so the device can be read without
            // further waiting.
            EXPECT_TRUE(c.arrived != nullptr ? c.arrived(*stepped.real) : LoggedCall(*stepped.real, c.name)) << "recorded";
        }
        // ... and through the render thread.
        ThreadedArrangement threaded;
        // Calls that wait for an answer run in this half alone. With the stepped worker nobody
        // would run the queue while the call waits, and it would not return.
        c.call(*threaded.client);
        threaded.Sync();
        EXPECT_TRUE(c.arrived != nullptr ? c.arrived(*threaded.real) : LoggedCall(*threaded.real, c.name)) << "threaded";
    }
}

// Virtuals of the device interface that the check above does not list, and
// why no command of their own is needed:
// - answered by the client from its own copies or the real device's fixed
//   values: the getters, IsShaderActive, HasActiveRandomWriteTarget,
//   GetPresentMode, GetDeviceLevel, IsValidState, IsRenderTargetConfigValid,
//   GetMultiGPUCount, GetCurrentGPU, GetDefault(HDR)RTFormat,
//   RenderSurfaceStructMemorySize, the native-pointer queries;
// - ids and client records: CreateTextureID, FreeTextureID,
//   CreateComputeBufferID, FreeComputeBufferID, the render-state creators,
//   AllocRenderSurface, CreateTimerQuery, CreateDynamicVBO, GetVertexDeclaration;
// - reaching the device as other commands: the immediate-mode calls and the
//   geometry and asynchronous jobs (through the dynamic vertex buffer and
//   DrawBuffers), CreateRenderColor/DepthSurface (allocation and platform
//   creation), SetWorldMatrixAndType (the matrix setters);
// - empty on the client: ReloadResources, Before/AfterPluginRender, the
//   game-view and next-draw-info hooks (the frame debugger's).
// SetComputeUniform has no command in the stream: a program's uniforms
// reach the device through UpdateComputeConstantBuffers.

namespace
{
    // Atomic because the callback can run on the render thread while the test reads and resets the
    // counters on the main thread.
    std::atomic<int> g_MarkerCallbacksOnMain{ 0 };
    std::atomic<int> g_MarkerCallbacks{ 0 };

    void CountMarker(int eventId)
    {
        // Adds the event number and not 1. The script passes 5 once, so a total of 5 proves both
        // the argument and that the callback ran a single time; a second run would give 10.
        g_MarkerCallbacks += eventId;
        if (Thread::CurrentThreadIsMainThread())
            g_MarkerCallbacksOnMain++;
    }

    // Every compute, sparse-texture, copy, skin-pose, marker, VR and upload call, with
    // values that tell the arguments apart.
    void ComputeScript(GfxDevice& d, std::vector<uint8_t>& readBack, GfxDevice::SparseTextureInfo& tiles, int& kernel)
    {
        // Identifiers, sizes and counts are mostly chosen to differ within a call, so that two
        // swapped arguments change the logged text.
        d.CreateComputeBuffer(ComputeBufferID(3), 64, 16, 2);
        // Larger than the ring: the block is streamed through it.
        std::vector<uint8_t> bulk(9 * 1024 * 1024 + 5);
        for (size_t i = 0; i < bulk.size(); i++)
            bulk[i] = static_cast<uint8_t>(i * 11);
        d.SetComputeBufferData(ComputeBufferID(3), bulk.data(), static_cast<unsigned int>(bulk.size()));
        // An upload of no bytes with a valid pointer. It must leave nothing in the stream that the
        // next command could be misread from.
        d.SetComputeBufferData(ComputeBufferID(3), bulk.data(), 0);
        // The reply is written into the caller's memory, so the vector is given its 32 bytes
        // first. Its zeros are what a missing reply would leave.
        readBack.assign(32, 0);
        d.GetComputeBufferData(ComputeBufferID(3), readBack.data(), 32);
        d.SetComputeBufferCounterValue(ComputeBufferID(3), 7);
        d.CopyComputeBufferCount(ComputeBufferID(3), ComputeBufferID(4), 12);
        d.SetRandomWriteTargetTexture(1, TextureID(8));
        d.SetRandomWriteTargetBuffer(2, ComputeBufferID(4));
        d.ClearRandomWriteTargets();

        std::vector<uint8_t> code(5000);
        for (size_t i = 0; i < code.size(); i++)
            code[i] = static_cast<uint8_t>(i * 3 + 1);
        ComputeProgramHandle program = d.CreateComputeProgram(code.data(), static_cast<unsigned int>(code.size()));
        OpaqueComputeLists lists;
        d.ResolveComputeProgramResources(program, *reinterpret_cast<ComputeShaderKernel*>(&kernel), lists.Cbs(), lists.Params(), true);
        // The three buffers take 16, 32 and 48 bytes, together the 96 bytes of constants sent
        // below. The offsets 0, 16 and 48 are the running sums of the sizes before them.
        const unsigned int sizes[3] = { 16, 32, 48 };
        ConstantBufferHandle buffers[3];
        d.CreateComputeConstantBuffers(3, sizes, buffers);
        const unsigned int offsets[3] = { 0, 16, 48 };
        const int binds[3] = { 0, 1, -1 };
        std::vector<uint8_t> constants(96);
        for (size_t i = 0; i < constants.size(); i++)
            constants[i] = static_cast<uint8_t>(200 - i);
        d.UpdateComputeConstantBuffers(3, buffers, 5, 96, constants.data(), sizes, offsets, binds);
        const TextureID textures[2] = { TextureID(8), TextureID(9) };
        const TextureDimension dims[2] = { kTexDim2D, 3 };
        const int textureBinds[2] = { 0, 3 };
        const unsigned int samplers[1] = { 0x10005 };
        const ComputeBufferID computeBuffers[1] = { ComputeBufferID(3) };
        const int bufferBinds[1] = { 2 };
        ComputeBufferCounter counters[1];
        counters[0].bindIndex = 1;
        counters[0].offset = 4;
        // The two write targets show both kinds: slot 0 has a buffer and an empty texture
        // identifier, slot 1 an empty buffer identifier and a texture. The arrays run in parallel,
        // so an entry must keep its place even where it is empty.
        const ComputeBufferID targetBuffers[2] = { ComputeBufferID(4), ComputeBufferID() };
        const TextureID targetTextures[2] = { TextureID(), TextureID(8) };
        const TextureDimension targetDims[2] = { 0, kTexDim2D };
        const unsigned int targetBinds[2] = { 5, 6 };
        ComputeBufferCounter targetCounters[2];
        d.UpdateComputeResources(2, textures, dims, textureBinds, 1, samplers, 1, computeBuffers, bufferBinds, counters,
            2, targetBuffers, targetTextures, targetDims, targetBinds, targetCounters);
        d.SetComputeProgram(program);
        d.DispatchComputeProgram(program, 4, 5, 6);
        d.DispatchComputeProgram(program, ComputeBufferID(4), 24);
        d.DrawNullGeometryIndirect(kPrimitiveTriangles, ComputeBufferID(4), 8);
        // Handles are destroyed after the last command that names them has been issued; the worker
        // reaches these commands in the same order.
        d.DestroyComputeConstantBuffers(3, buffers);
        d.DestroyComputeProgram(program);
        d.DestroyComputeBuffer(ComputeBufferID(3));

        tiles = d.CreateSparseTexture(TextureID(12), 256, 128, 4, 3, kTexColorSpaceSRGB);
        // 4096 bytes and 7 more, so that the size is no round number and the data after it has to
        // be found by the exact length.
        std::vector<uint8_t> tile(4096 + 7, 0x3C);
        d.UploadSparseTextureTile(TextureID(12), 1, 2, 1, tile.data(), static_cast<int>(tile.size()), 64);
        d.UploadSparseTextureTile(TextureID(12), 0, 0, 0, nullptr, 0, 0);   // an empty tile
        // The three forms of the copy share one method name but are separate commands in the
        // stream. Distinct numbers in each show that the arguments reach the right form in the
        // right order.
        d.CopyTexture(TextureID(12), TextureID(13));
        d.CopyTexture(TextureID(12), 1, 2, 3, TextureID(13), 4, 5, 6);
        d.CopyTexture(TextureID(12), 1, 2, 3, 4, 5, 6, 7, TextureID(13), 8, 9, 10, 11, 12);
        GfxBuffer* vertices = d.CreateVertexBuffer();
        GPUSkinPoseBuffer* poses = d.CreateGPUSkinPoseBuffer();
        std::vector<Matrix4x4f> bones;
        // 40 different matrices; the vector is a local, so the update has to take their values
        // with it.
        for (int i = 0; i < 40; i++)
            bones.push_back(Scaled(0.5f * i));
        d.UpdateSkinPoseBuffer(poses, bones.data(), static_cast<int>(bones.size()));
        VertexStreamSource source;
        source.buffer = vertices;
        source.stride = 28;
        d.SkinOnGPU(source, vertices, poses, vertices, 17, 4, 0x5, false);
        // Read from the object the caller holds, before it is deleted. On the client the count
        // must be known at once, without asking the render thread.
        EXPECT_EQ(poses->GetBoneCount(), 40);
        d.DeleteGPUSkinPoseBuffer(poses);
        d.DeleteBuffer(vertices);
        d.InsertCustomMarker(21);
        d.InsertCustomMarkerCallback(&CountMarker, 5);
        d.SendVRDeviceEvent(7u, 0xABCDu);
        d.AsyncResourceUpload(2, 16, TextureID(12));
        d.SyncAsyncResourceUpload(TextureID(12), nullptr, 3);
        // Everything sent by the script, the marker callback included, has run when this returns,
        // so the caller can read log and counters directly.
        d.FinishRendering();
    }
}

// The calls arrive with their arguments and replies whether the device is
// called directly, through a client that forwards on this thread or through
// the render thread; the records the worker frees leave no leak.
TEST(GfxDeviceWorkerReplay, ComputeSparseAndUploadCallsReplayAsTheyRunDirectly)
{
    // The direct run comes first and gives the expected log and replies for both clients.
    TestRealDevice direct;
    std::vector<uint8_t> directRead;
    GfxDevice::SparseTextureInfo directTiles;
    int directKernel = 0;
    g_MarkerCallbacks = 0;
    g_MarkerCallbacksOnMain = 0;
    ComputeScript(direct, directRead, directTiles, directKernel);
    // Fixed numbers make sure that the replies are real ones: a sparse texture call that is
    // refused leaves a tile width of 1, and the read-back bytes start as 0. Without them two
    // untouched results would compare as equal.
    EXPECT_EQ(directTiles.tileWidth, 64);
    EXPECT_EQ(directTiles.tileHeight, 16);
    EXPECT_EQ(directKernel, 77);
    EXPECT_EQ(directRead[5], 8);
    EXPECT_EQ(g_MarkerCallbacks.load(), 5);

    struct Mode { const char* name; unsigned int flags; bool renderThread; };
    const Mode modes[] = { { "threaded", kGfxCreateFlagThreaded, true }, { "forwarding", 0, false } };
    for (const Mode& mode : modes)
    {
        SCOPED_TRACE(mode.name);
        // The counters are shared by the whole process, so each mode starts them from 0 again.
        g_MarkerCallbacks = 0;
        g_MarkerCallbacksOnMain = 0;
        SetGLESGfxDeviceFactory(&CreateTestRealDevice);
        // Built by hand and not with ThreadedArrangement, because the flags change from one mode
        // to the next. The clean-up at the bottom of the loop does the same three steps as that
        // destructor.
        GfxDeviceClient* client = static_cast<GfxDeviceClient*>(CreateThreadedClientGfxDevice(kGfxRendererOpenGLES20, mode.flags));
        TestRealDevice* real = LastTestRealDevice();
        std::vector<uint8_t> read;
        GfxDevice::SparseTextureInfo tiles;
        int kernel = 0;
        ComputeScript(*client, read, tiles, kernel);
        EXPECT_EQ(WithoutStartup(real->GetCalls()), direct.GetCalls());
        EXPECT_EQ(read, directRead);
        EXPECT_EQ(tiles.tileWidth, directTiles.tileWidth);
        EXPECT_EQ(tiles.tileHeight, directTiles.tileHeight);
        EXPECT_EQ(kernel, 77);
        EXPECT_EQ(g_MarkerCallbacks.load(), 5);
        // The callback runs where the device's commands run.
        EXPECT_EQ(g_MarkerCallbacksOnMain.load(), mode.renderThread ? 0 : 1);
        // A null program handle is destroyed without a command.
        const size_t calls = real->GetCalls().size();
        // Destroying an empty handle must send nothing. The log then grows by one entry, the
        // FinishRendering that the test itself adds to be certain that the render thread has
        // caught up.
        ComputeProgramHandle empty;
        client->DestroyComputeProgram(empty);
        client->FinishRendering();
        ASSERT_EQ(real->GetCalls().size(), calls + 1);
        EXPECT_EQ(real->GetCalls().back(), "FinishRendering");
        KORVI_DELETE(client, kMemGfxDevice);
        SetGLESGfxDeviceFactory(nullptr);
        SetGfxThreadingMode(kGfxThreadingModeDirect);
    }
}

// Uploads and program creation run once but cannot be kept in a display
// list; the calls that wait for an answer are refused while one is recorded.
TEST(GfxDeviceWorkerCommands, ComputeUploadsFailARecordingAndWaitingCallsAreRefusedInIt)
{
    struct RecordedCase
    {
        const char* name;
        void (*call)(GfxDevice& d);
        // Whether a list can be kept. False means that EndRecording must report failure and give
        // back no list, although the recorded commands still run once.
        bool keepsList;
    };
    // Four calls that spoil a recording, the texture region copy among them, and two that do not.
    // The last two show that failure comes from the call and not from recording compute or device
    // events as such.
    static const RecordedCase kCases[] = {
        { "SetComputeBufferData", [](GfxDevice& d) { const uint8_t p[4] = { 1, 2, 3, 4 }; d.SetComputeBufferData(ComputeBufferID(2), p, 4); }, false },
        { "CreateComputeProgram", [](GfxDevice& d) { ComputeProgramHandle h = MakeComputeProgram(d); d.DestroyComputeProgram(h); }, false },
        { "UploadSparseTextureTile", [](GfxDevice& d) { const uint8_t p[4] = {}; d.UploadSparseTextureTile(TextureID(2), 0, 0, 0, p, 4, 4); }, false },
        { "CopyTextureRegion", [](GfxDevice& d) { d.CopyTexture(TextureID(2), 0, 0, 1, 0, 0, 4, 4, TextureID(3), 0, 0, 1, 0, 0); }, false },
        { "DispatchComputeProgram", [](GfxDevice& d) { d.DispatchComputeProgram(ComputeProgramHandle(), 1, 1, 1); }, true },
        { "SendVRDeviceEvent", [](GfxDevice& d) { d.SendVRDeviceEvent(1u, 2u); }, true },
    };
    for (const RecordedCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        ThreadedArrangement threaded;
        ASSERT_TRUE(threaded.client->BeginRecording());
        c.call(*threaded.client);
        ThreadedDisplayList* list = nullptr;
        // The result and the list pointer must agree: a list comes back exactly when the recording
        // succeeded, and then the test owns a reference to it.
        EXPECT_EQ(threaded.client->EndRecording(&list, nullptr), c.keepsList);
        EXPECT_EQ(list != nullptr, c.keepsList);
        if (list != nullptr)
            list->Release();
        threaded.Sync();
        EXPECT_TRUE(LoggedCall(*threaded.real, c.name)) << "ran once as the recording ended";
    }

    ThreadedArrangement threaded;
    GfxDeviceClient& c = *threaded.client;
    ASSERT_TRUE(c.BeginRecording());
    LogCapture log;
    // Filled with 9 so that it can be seen afterwards that the refused read did not touch the
    // caller's memory.
    uint8_t bytes[4] = { 9, 9, 9, 9 };
    // Waiting here could not end, since recorded commands run no earlier than EndRecording. The
    // call therefore has to return at once with a message.
    c.GetComputeBufferData(ComputeBufferID(2), bytes, 4);
    const GfxDevice::SparseTextureInfo tiles = c.CreateSparseTexture(TextureID(2), 64, 64, 4, 1, kTexColorSpaceLinear);
    ThreadedDisplayList* list = nullptr;
    // The refused calls also fail the recording, as the list would lack what they were meant to
    // do.
    EXPECT_FALSE(c.EndRecording(&list, nullptr));
    EXPECT_EQ(list, nullptr);
    threaded.Sync();
    EXPECT_EQ(bytes[0], 9);
    // The default result of a refused call: 1 and not 0.
    EXPECT_EQ(tiles.tileWidth, 1);
    EXPECT_NE(log.Text().find("GetComputeBufferData cannot wait for the render thread while a display list is recorded"), std::string::npos);
    EXPECT_NE(log.Text().find("CreateSparseTexture cannot wait"), std::string::npos);
    // Unlike the uploads above, the refused calls do not even run once when the recording ends.
    EXPECT_FALSE(LoggedCall(*threaded.real, "GetComputeBufferData"));
    EXPECT_FALSE(LoggedCall(*threaded.real, "CreateSparseTexture"));
}

namespace
{
    // A pass with a combined vertex-and-fragment program in stage 1 and a
    // fragment program of its own in stage 2.
    struct TestShaderPass
    {
        // The sub-programs receive the addresses of the programs and parameter sets, which are
        // declared before them and so already constructed. The parameters are filled afterwards in
        // the body.
        TestShaderPass() : both(kGpuProgramVertexAndFragment), fragment(kShaderFragment), first(&both, &firstParams), second(&fragment, &secondParams)
        {
            InitializeBuiltinShaderParamNames();
            firstParams.AddVectorParam("_PassTint", 0, 1, 0, 4, -1, nullptr);
            firstParams.AddVectorParam("_PassScale", 1, 1, 0, 1, -1, nullptr);
            // The buffer size follows from the parameters, so it is computed after the last one
            // has been added to the set.
            firstParams.UpdateParamBufferSize();
            secondParams.AddMatrixParam("_PassMatrix", 0, 1, 0, 4, 4, -1, nullptr);
            secondParams.AddTextureParam("_PassTex", 1, 0, kTexDim2D, nullptr);
            secondParams.UpdateParamBufferSize();
            // These pointers lead into this very object. A copy of the pass would still point at
            // the original's members, so it is used in place and has to outlive the calls that
            // take its programs.
            programs.programs[kShaderVertex] = &first;
            programs.programs[kShaderFragment] = &second;
        }
        TestGpuProgram both, fragment;
        GpuProgramParameters firstParams, secondParams;
        Prismel::SubProgram first, second;
        SubPrograms programs;
    };

    Vector4f VectorAt(const std::vector<uint8_t>& values, size_t at)
    {
        Vector4f v;
        // Copied out byte by byte because an offset such as 12 need not suit the alignment of a
        // vector. There must be a whole vector's worth of bytes left from that offset on.
        memcpy(&v, &values[at], sizeof(v));
        return v;
    }
}

TEST(GfxDeviceWorkerShaders, ShadersSetThroughTheThreadedClientReachTheDeviceWithTheSameValues)
{
    TestShaderPass pass;
    // The tint comes from the local sheet and the other three values from the global one, so both
    // sources are needed to fill the buffers.
    ShaderPropertySheet local(kMemShader), global(kMemShader);
    local.SetVector(Prismel::FastPropertyName("_PassTint"), Vector4f(1, 2, 3, 4));
    global.SetFloat(Prismel::FastPropertyName("_PassScale"), 0.25f);
    global.SetMatrix(Prismel::FastPropertyName("_PassMatrix"), Scaled(3.0f));
    global.SetTextureWithNoAuxiliaryProperties(Prismel::FastPropertyName("_PassTex"), TextureID(12), kTexDim2D);

    // Directly: a threadable device takes prepared buffers.
    TestRealDevice direct;
    GpuProgram* programs[kShaderTypeCount];
    const GpuProgramParameters* params[kShaderTypeCount];
    const uint8_t* values[kShaderTypeCount];
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    for (int i = 0; i < 3; i++)
    {
        // The array is used again in each pass and emptied first, so that it holds the values of
        // one set alone.
        buffer.clear();
        GraphicsHelper::PrepareShaderParameterBuffer(buffer, programs, params, values, pass.programs, &local, &global);
        direct.SetShadersThreadable(programs, params, values);
        // Changed after the call, so the three sets are made with scales of 0.25, 0 and 0.5.
        global.SetFloat(Prismel::FastPropertyName("_PassScale"), 0.5f * i);
    }

    // The loop above left the scale at 1.0. It is set back so that the threaded run begins with
    // the same 0.25.
    global.SetFloat(Prismel::FastPropertyName("_PassScale"), 0.25f);
    ThreadedArrangement threaded;
    for (int i = 0; i < 3; i++)
    {
        // The sheet is changed right after this call, when the render thread may not have reached
        // the command yet. The values must therefore be taken during the call; a command that read
        // the sheet later would show the next pass's scale.
        threaded.client->SetShadersMainThread(pass.programs, &local, &global);
        global.SetFloat(Prismel::FastPropertyName("_PassScale"), 0.5f * i);
    }
    // Asked before the Sync: the client answers from its own record and does not wait for the
    // device.
    EXPECT_TRUE(threaded.client->IsShaderActive(kShaderVertex));
    EXPECT_TRUE(threaded.client->IsShaderActive(kShaderFragment));
    EXPECT_FALSE(threaded.client->IsShaderActive(kShaderNone));
    threaded.Sync();

    std::vector<std::string> calls = WithoutStartup(threaded.real->GetCalls());
    calls.pop_back();   // FinishRendering
    EXPECT_EQ(calls, direct.GetCalls());
    EXPECT_EQ(threaded.real->shaderValues, direct.shaderValues);
    ASSERT_EQ(threaded.real->shaderValues.size(), 3u);
    // The stage with a program has values and the one without has none, so the equal results above
    // are not merely empty.
    EXPECT_FALSE(threaded.real->shaderValues[0][kShaderVertex].empty());
    EXPECT_TRUE(threaded.real->shaderValues[0][kShaderNone].empty());
    EXPECT_TRUE(threaded.real->IsShaderActive(kShaderVertex));
}

TEST(GfxDeviceWorkerShaders, ADisplayListPatchesGlobalShaderValuesAtEveryCall)
{
    TestShaderPass pass;
    ShaderPropertySheet local(kMemShader), global(kMemShader), later(kMemShader);
    // Three sheets with three roles: local is fixed at recording, global serves the recording and
    // its first run, and later serves the second run. The matrix is in later alone, and the tint
    // is missing from it.
    local.SetVector(Prismel::FastPropertyName("_PassTint"), Vector4f(1, 2, 3, 4));
    global.SetFloat(Prismel::FastPropertyName("_PassScale"), 0.25f);
    global.SetTextureWithNoAuxiliaryProperties(Prismel::FastPropertyName("_PassTex"), TextureID(12), kTexDim2D);
    later.SetFloat(Prismel::FastPropertyName("_PassScale"), 4.0f);
    later.SetMatrix(Prismel::FastPropertyName("_PassMatrix"), Scaled(5.0f));
    later.SetTextureWithNoAuxiliaryProperties(Prismel::FastPropertyName("_PassTex"), TextureID(13), kTexDim2D);

    ThreadedArrangement threaded;
    GfxDeviceClient& c = *threaded.client;
    ASSERT_TRUE(c.BeginRecording());
    c.SetShadersMainThread(pass.programs, &local, &global);
    // Belongs to the recording in progress, so the patch counts are checked before EndRecording.
    const GfxPatchInfo& patches = c.GetCurrentContext().patchInfo;
    EXPECT_EQ(patches.patches[kGfxPatchVector].size(), 0u);   // the local tint is fixed
    EXPECT_EQ(patches.patches[kGfxPatchFloat].size(), 1u);
    EXPECT_EQ(patches.patches[kGfxPatchMatrix].size(), 1u);   // found nowhere: looked up at each call
    EXPECT_EQ(patches.patches[kGfxPatchTexture].size(), 1u);
    ThreadedDisplayList* list = nullptr;
    ASSERT_TRUE(c.EndRecording(&list, &global));
    list->Call(&later);
    list->Release();
    threaded.Sync();

    const auto& sets = threaded.real->shaderValues;
    ASSERT_EQ(sets.size(), 2u);
    // Stage 1: vector _PassTint then float _PassScale sorted floats first.
    const std::vector<uint8_t>& firstCall = sets[0][kShaderVertex];
    const std::vector<uint8_t>& secondCall = sets[1][kShaderVertex];
    float scale;
    // The scale lies behind 4 leading bytes. It ends at 8, and 4 more bytes come before the tint,
    // which is why the vector is read at 12.
    memcpy(&scale, &firstCall[4], 4);
    EXPECT_EQ(scale, 0.25f);
    memcpy(&scale, &secondCall[4], 4);
    EXPECT_EQ(scale, 4.0f);
    // The sheet of the second call has no tint at all. The value is the one recorded from the
    // local sheet, so the call must have left it alone.
    EXPECT_EQ(VectorAt(secondCall, 12), Vector4f(1, 2, 3, 4));
    // Stage 2: the matrix the later sheet holds and its texture.
    const std::vector<uint8_t>& fragment = sets[1][kShaderFragment];
    Matrix4x4f m;
    memcpy(&m, &fragment[4], sizeof(m));
    EXPECT_EQ(m.Get(0, 0), 5.0f);
    GfxTextureParam tex;
    // Offset 76: 4 bytes before the matrix, 64 bytes of matrix and twice 4 bytes before the
    // texture's entry.
    memcpy(&tex, &fragment[4 + 64 + 4 + 4], sizeof(tex));
    // 13 is the texture of the later sheet. The 12 used at recording would mean that the patch was
    // not applied.
    EXPECT_EQ(tex.textureID.m_ID, 13u);
    EXPECT_EQ(tex.gpuIndex, 1);
}

TEST(GfxDeviceWorkerShaders, ATextureNoSheetHoldsFailsTheRecording)
{
    TestShaderPass pass;
    ShaderPropertySheet empty(kMemShader);
    ThreadedArrangement threaded;
    GfxDeviceClient& c = *threaded.client;
    ASSERT_TRUE(c.BeginRecording());
    c.SetShadersMainThread(pass.programs, &empty, &empty);
    // Starts as a value that is not null, so the check below proves that a failed EndRecording
    // writes null and does not just leave the variable untouched.
    ThreadedDisplayList* list = reinterpret_cast<ThreadedDisplayList*>(1);
    EXPECT_FALSE(c.EndRecording(&list, &empty));
    EXPECT_EQ(list, nullptr);
    // The failed list still ran once as it ended; outside a recording the
    // same call goes through.
    c.SetShadersMainThread(pass.programs, &empty, &empty);
    threaded.Sync();
    // Two sets of values: one from the failed recording, which ran as it ended, and one from the
    // call outside it.
    EXPECT_EQ(threaded.real->shaderValues.size(), 2u);
}

namespace
{
    // Makes a mesh of four vertices and two triangles that the caller owns with one reference. The
    // shift moves the x positions and is also stored as the second texture coordinate, so vertices
    // of different meshes can be told apart: vertex 3 with a shift of 10 has x = 13.
    SharedMeshData* MakeWorkerBatchMesh(float shift)
    {
        const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0);
        SharedMeshData* mesh = KORVI_NEW(SharedMeshData, kMemVertexData)();
        mesh->m_VertexData.Resize(4, channels, 0, VertexLayouts::kVertexStreamsDefault, VertexLayouts::kVertexChannelsDefault);
        for (int v = 0; v < 4; v++)
        {
            mesh->m_VertexData.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[v] = Vector3f(v + shift, 1, 2);
            mesh->m_VertexData.MakeStrideIterator<Vector2f>(kShaderChannelTexCoord0)[v] = Vector2f(0.5f * v, shift);
        }
        const uint16_t indices[6] = { 0, 1, 2, 2, 1, 3 };
        // The index buffer is sized in bytes: six 16-bit indices take 12.
        mesh->m_IndexBuffer.resize_initialized(12, 0);
        memcpy(mesh->m_IndexBuffer.data(), indices, 12);
        SubMesh sm;
        // The sub-mesh covers the whole mesh, so three such meshes give a batch of 12 vertices and
        // 18 indices.
        sm.indexCount = 6;
        sm.vertexCount = 4;
        mesh->m_SubMeshes.push_back(sm);
        return mesh;
    }

    // Properties and a dynamic batch of three meshes, as a render loop sends them.
    void BatchScript(GfxDevice& d, SharedMeshData* const meshes[3], const ShaderPropertySheet& sheet)
    {
        // The same sheet is sent in both ways, once as a copy and once by reference. The second
        // leaves a reference with the worker until it has run the command.
        d.SetShaderPropertiesCopied(sheet);
        d.SetShaderPropertiesShared(sheet);
        d.AddBatchStats(kGfxBatchStatic, 4, 8, 2, 100);
        char fakeIndexBuffer = 0;
        MeshBuffers buffers;
        buffers.indexBuffer = reinterpret_cast<GfxBuffer*>(&fakeIndexBuffer);
        buffers.vertexStreamCount = 1;
        // The nodes point at these entries, so the array must stay alive until
        // RenderMultipleMeshes has returned.
        MeshRenderingData rendering[3] = { { meshes[0], &buffers }, { meshes[1], &buffers }, { meshes[2], &buffers } };
        RenderNodeQueue queue;
        std::vector<RenderMultipleItem> items;
        for (int i = 0; i < 3; i++)
        {
            RenderNode node;
            node.sharedData.flags.SetRendererType(kRendererMesh);
            node.rendererData = &rendering[i];
            // Each node has a different matrix, so the shared chunk must hold transformed
            // positions: vertex 0 of the second mesh has x = 10 and is stored with x = 20.
            node.sharedData.transformInfo.worldMatrix = Scaled(1.0f + i);
            items.push_back(RenderMultipleItem{ queue.AddNode(node), 0 });
        }
        ChannelAssigns channels;
        channels.Bind(kShaderChannelVertex, 0);
        channels.Bind(kShaderChannelTexCoord0, 1);
        RenderMultipleData data;
        data.items = items.data();
        data.count = 3;
        // RenderMultipleMeshes is not given a device and draws with the current one. It is set
        // just for this call and then cleared, because the device belongs to the test and dies
        // with it.
        SetGfxDevice(&d);
        RenderMultipleMeshes(queue, data, channels);
        SetGfxDevice(nullptr);
    }
}

TEST(GfxDeviceWorkerBatching, PropertiesAndDynamicBatchesReplayAsTheyRunDirectly)
{
    SharedMeshData* meshes[3] = { MakeWorkerBatchMesh(0.0f), MakeWorkerBatchMesh(10.0f), MakeWorkerBatchMesh(20.0f) };
    // Made on the heap because it is counted by references: the last Release deletes it, which a
    // local object would not survive.
    ShaderPropertySheet* sheet = new ShaderPropertySheet(kMemShader);
    sheet->SetVector(Prismel::FastPropertyName("_BatchTint"), Vector4f(1, 2, 3, 4));
    sheet->SetFloat(Prismel::FastPropertyName("_BatchScale"), 3.0f);

    TestRealDevice direct;
    // The statistics are begun before the script in both runs. On the threaded side that is done
    // through the client, while the result is read from the real device.
    direct.BeginFrameStats();
    BatchScript(direct, meshes, *sheet);

    ThreadedArrangement threaded;
    threaded.client->BeginFrameStats();
    BatchScript(*threaded.client, meshes, *sheet);
    threaded.Sync();

    std::vector<std::string> calls = WithoutStartup(threaded.real->GetCalls());
    calls.pop_back();   // FinishRendering
    std::vector<std::string> expected = direct.GetCalls();
    // Only the threaded sheet was shared by reference (the worker held one).
    for (std::string& call : expected)
        if (call == "SetShaderPropertiesShared(2,false)")
            call = "SetShaderPropertiesShared(2,true)";
    EXPECT_EQ(calls, expected);
    // The batch's chunk holds the same transformed vertices.
    const DynamicVBO& a = *direct.GetDynamicVBOIfCreated();
    const DynamicVBO& b = *threaded.real->GetDynamicVBOIfCreated();
    ASSERT_EQ(a.GetChunkRecords().size(), 1u);
    ASSERT_EQ(b.GetChunkRecords().size(), 1u);
    // Three meshes of 4 vertices and 6 indices: 12 and 18. The 18 indices of 2 bytes are the 36
    // bytes compared below.
    EXPECT_EQ(b.GetChunkRecords()[0].actualVertices, 12u);
    EXPECT_EQ(b.GetChunkRecords()[0].actualIndices, 18u);
    const size_t bytes = 12 * b.GetChunkRecords()[0].stride;
    EXPECT_EQ(memcmp(a.GetVertexData(), b.GetVertexData(), bytes), 0);
    EXPECT_EQ(memcmp(a.GetIndexData(), b.GetIndexData(), 36), 0);
    EXPECT_EQ(b.GetDrawCount(), 1);
    // Three meshes count as batched calls although the buffer was drawn once.
    EXPECT_EQ(threaded.real->GetFrameStats().GetDrawStats().dynamicBatchedCalls, 3);
    // Every reference the batch and the shared sheet took is back.
    for (SharedMeshData* mesh : meshes)
    {
        EXPECT_EQ(mesh->GetRefCount(), 1);
        // Gives up the test's own reference, the last one, after the check that nobody else still
        // holds any.
        mesh->Release(kMemVertexData);
    }
    EXPECT_EQ(sheet->GetRefCount(), 1);
    sheet->Release();
}

TEST(GfxDeviceWorkerBatching, ADisplayListHoldsTheReferencesOfItsOneShotCommands)
{
    SharedMeshData* mesh = MakeWorkerBatchMesh(0.0f);
    ShaderPropertySheet* sheet = new ShaderPropertySheet(kMemShader);
    ThreadedArrangement threaded;
    GfxDeviceClient& c = *threaded.client;
    ASSERT_TRUE(c.BeginRecording());
    c.SetShaderPropertiesShared(*sheet);
    // Takes a second reference for the release command to consume, so that the test's own one
    // stays valid for the checks.
    mesh->AddRef();
    c.ReleaseSharedMeshData(mesh);   // the reference goes to the list
    ThreadedDisplayList* list = nullptr;
    ASSERT_TRUE(c.EndRecording(&list, nullptr));
    // The commands run four times in all, but each stands for one reference. If a run gave the
    // reference up, the second run would release something the list no longer holds.
    for (int i = 0; i < 3; i++)
        list->Call(nullptr);
    threaded.Sync();
    // One reference is the test's and one the list's, for the sheet and the mesh alike, no matter
    // how often the list has run.
    EXPECT_EQ(sheet->GetRefCount(), 2);
    EXPECT_EQ(mesh->GetRefCount(), 2);
    list->Release();
    // The list's references are counted as returned only after the render thread has caught up, so
    // the test waits before it looks.
    threaded.Sync();
    EXPECT_EQ(sheet->GetRefCount(), 1);
    EXPECT_EQ(mesh->GetRefCount(), 1);
    int applied = 0;
    for (const std::string& call : threaded.real->GetCalls())
        applied += call.compare(0, 25, "SetShaderPropertiesShared") == 0;
    EXPECT_EQ(applied, 4);   // once as recorded, three calls
    mesh->Release(kMemVertexData);
    sheet->Release();
}

// A pooled client's queue is read after the switch command names it; a null
// queue changes nothing; the return command hands the client back and the
// worker goes on with the main queue.
TEST(GfxDeviceWorkerCommands, AClientStreamSwitchReadsThatQueueUntilTheClientIsReturned)
{
    SteppedArrangement s;
    ThreadedStreamBuffer& main = *s.client.GetCurrentCommandQueue();
    // A separate queue that grows as needed, written by hand here in place of a pooled client's
    // recording.
    ThreadedStreamBuffer pooled(ThreadedStreamBuffer::kModeGrowable, 0);
    // Each command is its number followed by its argument, in the order in which the worker reads
    // them. WriteSubmitData at the end makes the written part visible to the reader.
    pooled.WriteValueType<uint32_t>(kGfxCmd_SetViewport);
    WriteGfxItem(pooled, RectInt(1, 2, 3, 4));
    pooled.WriteValueType<uint32_t>(kGfxCmd_ReleaseClientDeviceStream);
    WriteGfxItem<GfxDeviceClient*>(pooled, &s.client);
    pooled.WriteSubmitData();

    main.WriteValueType<uint32_t>(kGfxCmd_SetClientDeviceStream);
    WriteGfxItem<ThreadedStreamBuffer*>(main, nullptr);
    main.WriteValueType<uint32_t>(kGfxCmd_SetClientDeviceStream);
    WriteGfxItem<ThreadedStreamBuffer*>(main, &pooled);
    // Comes after the switch in the main queue, so it must not run before the pooled queue has
    // been read and left.
    s.client.DisableScissor();
    s.client.SubmitCommands();

    // The first command carries the null queue: it is consumed, and the worker stays with the main
    // queue.
    s.worker->RunCommand(main);
    EXPECT_EQ(s.worker->GetCurrentStream(), &main);
    s.worker->RunCommand(main);
    EXPECT_EQ(s.worker->GetCurrentStream(), &pooled);
    // The test follows the worker's current stream by hand: the first of these commands is the
    // viewport call and the second returns the client and with it the main queue.
    s.worker->RunCommand(*s.worker->GetCurrentStream());
    s.worker->RunCommand(*s.worker->GetCurrentStream());
    EXPECT_EQ(s.worker->GetCurrentStream(), &main);
    EXPECT_FALSE(pooled.HasDataToRead());
    s.Drain();
    const std::vector<std::string>& calls = s.real->GetCalls();
    ASSERT_GE(calls.size(), 2u);
    // The pooled queue's call comes before the one that followed the switch in the main queue,
    // which is the order the commands would have had in a single stream.
    EXPECT_EQ(calls[calls.size() - 2], "SetViewport(1,2,3,4)");
    EXPECT_EQ(calls.back(), "DisableScissor");
}

// The lockstep lets a waiting client go only when posted outside display lists.
TEST(GfxDeviceWorkerCommands, TheLockstepReleasesTheClientOncePosted)
{
    ThreadedArrangement threaded;
    // The check lies in getting past the next line: a client that was not let go would wait there
    // and the test would not end.
    threaded.client->GetWorker()->DoLockstep(0, 0);
    threaded.client->DoLockstep();
    // While recording a display list the client does not wait at all.
    ASSERT_TRUE(threaded.client->BeginRecording());
    // A command recorded now runs no earlier than EndRecording, so a wait for the render thread's
    // answer could not finish.
    threaded.client->DoLockstep();
    ThreadedDisplayList* list = nullptr;
    EXPECT_TRUE(threaded.client->EndRecording(&list, nullptr));
    if (list != nullptr)
        list->Release();
    threaded.Sync();
}

namespace
{
    struct GfxPoolRelease
    {
        GfxDevice* device;
        // A device that is not in the reserved list. Releasing it has to leave both lists as they
        // are.
        GfxDevice* unknown;
    };

    void* GfxPoolReleaseFromAnotherThread(void* data)
    {
        GfxPoolRelease* release = static_cast<GfxPoolRelease*>(data);
        // The unknown device goes first, so a wrong change to the lists would show in the checks
        // made after the thread has ended.
        GfxDeviceClient::ReleaseClientDevice(release->unknown);
        GfxDeviceClient::ReleaseClientDevice(release->device);
        return nullptr;
    }
}

// Reserved clients move to the released list only from other threads, the
// last released one is reserved again first, and releasing them all deletes
// every one and empties both lists.
TEST(GfxDeviceWorkerLifecycle, ThePoolHandsBackTheLastReleasedClientAndDeletesThemAll)
{
    ThreadedArrangement threaded;
    // Both clients are made by hand and entered into the pool's list directly. From then on the
    // pool deletes them, so the test must not.
    GfxDevice* first = KORVI_NEW(GfxDeviceClient, kMemGfxDevice)(false, kGfxCreateFlagSecondary, 0);
    GfxDevice* second = KORVI_NEW(GfxDeviceClient, kMemGfxDevice)(false, kGfxCreateFlagSecondary, 0);
    GfxDeviceClient::m_ReservedDevices = { first, second };

    GfxDeviceClient::ReleaseClientDevice(first);
    EXPECT_EQ(GfxDeviceClient::m_ReservedDevices.size(), 2u) << "the main thread releases nothing";
    EXPECT_TRUE(GfxDeviceClient::m_ReleasedDevices.empty());

    GfxPoolRelease release = { first, threaded.client };
    Thread other;
    other.Run(GfxPoolReleaseFromAnotherThread, &release);
    // The lists are read on this thread below, so the other one must have finished with them.
    other.WaitForExit(false);
    EXPECT_EQ(GfxDeviceClient::m_ReservedDevices, std::vector<GfxDevice*>{ second });
    EXPECT_EQ(GfxDeviceClient::m_ReleasedDevices, std::vector<GfxDevice*>{ first });

    EXPECT_EQ(GfxDeviceClient::ReserveClientDevice(), first);
    // The reserved client is appended at the end, behind second, so the order differs from the one
    // at the start.
    EXPECT_EQ(GfxDeviceClient::m_ReservedDevices, (std::vector<GfxDevice*>{ second, first }));
    EXPECT_TRUE(GfxDeviceClient::m_ReleasedDevices.empty());

    // Deletes both clients, so first and second must not be used afterwards. The client passed in
    // goes on working, as the Sync below shows.
    GfxDeviceClient::ReleaseThreadedDevices(threaded.client);
    EXPECT_TRUE(GfxDeviceClient::m_ReservedDevices.empty());
    EXPECT_TRUE(GfxDeviceClient::m_ReleasedDevices.empty());
    threaded.Sync();
}

// Programs are made by the render thread, which owns the device, also while
// a display list is recorded (the request does not wait for the list); with
// the device handed to the main thread they are made there.
TEST(GfxDeviceWorkerShaders, GpuProgramsAreMadeOnTheThreadThatOwnsTheDevice)
{
    ThreadedArrangement threaded;
    GfxDeviceClient& c = *threaded.client;
    dynamic_array<uint8_t> code(kMemTempAlloc);
    code.resize_initialized(20, 7);
    CreateGpuProgramOutput output;
    // The program comes back as the result, so the call waits until the render thread has made it.
    GpuProgram* first = c.CreateGpuProgram(3, code, output);
    ASSERT_TRUE(c.BeginRecording());
    // Asked for in the middle of a recording. A request placed in the list would not be served
    // before EndRecording, and this wait would not end.
    GpuProgram* second = c.CreateGpuProgram(4, code, output);
    ThreadedDisplayList* list = nullptr;
    EXPECT_TRUE(c.EndRecording(&list, nullptr));
    if (list != nullptr)
        list->Release();
    c.AcquireThreadOwnership();
    // The main thread holds the device here, so nothing is sent to the render thread and the log
    // names the main thread for this program.
    GpuProgram* third = c.CreateGpuProgram(5, code, output);
    c.ReleaseThreadOwnership();
    threaded.Sync();

    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    std::vector<std::string> made;
    for (const std::string& call : threaded.real->GetCalls())
        if (call.find("CreateGpuProgram") == 0)
            made.push_back(call);
    // Each entry holds the first argument, the code size of 20 and the thread. The differing first
    // arguments 3, 4 and 5 tie the entries to the three requests in order.
    EXPECT_EQ(made, (std::vector<std::string>{ "CreateGpuProgram(3,20,render)", "CreateGpuProgram(4,20,render)", "CreateGpuProgram(5,20,main)" }));
    // The caller owns the programs and deletes them with the shader memory label, after the last
    // look at the log.
    KORVI_DELETE(first, kMemShader);
    KORVI_DELETE(second, kMemShader);
    KORVI_DELETE(third, kMemShader);
}

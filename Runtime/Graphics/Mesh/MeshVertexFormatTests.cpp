// Vertex formats on the recording null device: declarations for what a
// shader reads (repeated texture coordinates, default streams in first-need
// order, additional formats after the own streams), the manager's one format
// per layout, the default streams a draw gets and their bytes, the
// statically declared formats, the scripting layouts with their refusals,
// and the rendering record's unloading.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <optional>
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/ScriptingVertexLayout.h"
#include "Runtime/Graphics/Mesh/SharedMeshRenderingData.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Testing/LogCapture.h"

using namespace MeshTestMasks;

namespace
{

    ChannelInfo Channel(uint8_t stream, uint8_t offset, uint8_t format, uint8_t dimension)
    {
        ChannelInfo c;
        c.stream = stream;
        c.offset = offset;
        c.format = format;
        c.dimension = dimension;
        return c;
    }

    // Position and texture coordinate 0 in stream 0.
    VertexChannelsInfo PositionUV0()
    {
        // Three floats fill bytes 0 to 11, so the coordinate starts at 12. The mask is kPos | kUV0
        // and one stream is used, which is why default streams in the tests below start at 1.
        VertexChannelsInfo info;
        info.channels[kShaderChannelVertex] = Channel(0, 0, kChannelFormatFloat, 3);
        info.channels[kShaderChannelTexCoord0] = Channel(0, 12, kChannelFormatFloat, 2);
        return info;
    }

    struct MeshVertexFormats : public ::testing::Test
    {
        void SetUp() override { SetGfxDevice(&device); }
        void TearDown() override
        {
            // The manager is shared by the whole process and outlives this fixture's device, so
            // its formats must drop their declarations before the device goes.
            GetMeshVertexFormatManager().ReleaseAll();
            // TearDown runs before the fixture's members are destroyed, so the device stops being
            // current while it still exists.
            SetGfxDevice(nullptr);
        }
        const VertexChannelsInfo& Declared(VertexDeclaration* declaration)
        {
            // EXPECT and not ASSERT, since the fatal form can be used only in functions returning
            // void.
            EXPECT_NE(declaration, nullptr);
            return GfxDeviceNull::GetDeclarationChannels(declaration);
        }
        GfxDeviceNull device;
    };
}

TEST_F(MeshVertexFormats, ADeclarationServesWhatTheShaderReadsFromTheLayoutRepeatsOrDefaultStreams)
{
    struct Case
    {
        const char* name;
        uint32_t required;
        int channel;
        ChannelInfo expected;
    };
    // The default-stream rows need normal, colour and tangent to be in the device's
    // defaultStreamChannelMask. Rows that read the normal put it in stream 1 because channels are
    // visited in ascending order; colour gets stream 2 there, but stream 1 when it is the sole
    // missing channel.
    const Case cases[] = {
        { "present channels are copied", kPos | kUV0, kShaderChannelTexCoord0, Channel(0, 12, kChannelFormatFloat, 2) },
        { "a missing texture coordinate repeats the one below", kPos | kUV0 | kUV1, kShaderChannelTexCoord1,
            Channel(0, 12, kChannelFormatFloat, 2) },
        { "normal opens the group-1 stream at offset 0", kPos | kNormal | kTangent, kShaderChannelNormal,
            Channel(1, 0, kChannelFormatColor, 4) },
        { "tangent shares it at offset 4", kPos | kNormal | kTangent, kShaderChannelTangent, Channel(1, 4, kChannelFormatColor, 4) },
        { "colour then opens group 0 as the next stream", kPos | kNormal | kColor, kShaderChannelColor,
            Channel(2, 0, kChannelFormatColor, 4) },
        { "colour alone takes the first free stream", kPos | kColor, kShaderChannelColor, Channel(1, 0, kChannelFormatColor, 4) },
        { "a channel the shader does not read stays absent", kPos, kShaderChannelTexCoord0, ChannelInfo() },
    };
    // One format serves all rows, so its cache must also keep their different channel masks apart.
    MeshVertexFormat format(1, PositionUV0(), false);
    for (const Case& c : cases)
    {
        const VertexChannelsInfo& declared = Declared(format.GetVertexDeclaration(c.required, nullptr));
        EXPECT_EQ(declared.channels[c.channel], c.expected) << c.name;
    }
}

TEST_F(MeshVertexFormats, ChannelsTheDeviceCannotDefaultStayAbsentAndDeclarationsAreCachedPerKey)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    // The caps are global: the mask is put back at the end so that later tests see the device's
    // own value.
    const unsigned savedMask = caps.defaultStreamChannelMask;
    MeshVertexFormat format(1, PositionUV0(), false);
    // Has no channels but still counts as one stream, so a declaration made with it opens its
    // default streams at 2 and not at 1.
    MeshVertexFormat extra(7, VertexChannelsInfo(), false);

    VertexDeclaration* first = format.GetVertexDeclaration(kPos | kNormal, nullptr);
    EXPECT_EQ(format.GetVertexDeclaration(kPos | kNormal, nullptr), first);
    // The additional format's number is part of the key.
    format.GetVertexDeclaration(kPos | kNormal, &extra);
    // Three requests left two entries, which shows the second was answered from the cache. Equal
    // pointers alone would not, as the device itself returns the same declaration for the same
    // layout.
    EXPECT_EQ(format.GetCachedDeclarationCount(), 2u);

    caps.defaultStreamChannelMask = 0;
    // Empties the cache, so the next request has to be built under the changed mask.
    format.ReleaseDeclarations();
    const VertexChannelsInfo& declared = Declared(format.GetVertexDeclaration(kPos | kNormal | kUV1, nullptr));
    // With no default streams the normal's bit is dropped from the request, leaving position and
    // the second texture coordinate.
    EXPECT_FALSE(declared.channels[kShaderChannelNormal].IsValid());
    EXPECT_EQ(declared.channels[kShaderChannelTexCoord1], PositionUV0().channels[kShaderChannelTexCoord0]) << "texture coordinates always repeat";
    caps.defaultStreamChannelMask = savedMask;
}

TEST_F(MeshVertexFormats, AnAdditionalFormatsStreamsFollowTheOwnAndItsChannelsWin)
{
    // This layout takes streams 0 and 1, so stream 0 of the additional format must come out as 2.
    VertexChannelsInfo hotCold = PositionUV0();
    hotCold.channels[kShaderChannelNormal] = Channel(1, 0, kChannelFormatFloat, 3);
    VertexChannelsInfo colors;
    colors.channels[kShaderChannelColor] = Channel(0, 0, kChannelFormatColor, 4);
    // Texture coordinate 0 is in both layouts on purpose: the expected stream 2, offset 4 can come
    // only from the additional one.
    colors.channels[kShaderChannelTexCoord0] = Channel(0, 4, kChannelFormatFloat, 2);
    MeshVertexFormat own(1, hotCold, false);
    MeshVertexFormat additional(2, colors, false);
    EXPECT_EQ(own.GetUsedStreamCount(), 2);
    EXPECT_EQ(MeshVertexFormat(3, VertexChannelsInfo(), false).GetUsedStreamCount(), 1);

    const VertexChannelsInfo& declared = Declared(own.GetVertexDeclaration(kPos | kNormal | kColor | kUV0 | kTangent, &additional));
    EXPECT_EQ(declared.channels[kShaderChannelColor], Channel(2, 0, kChannelFormatColor, 4));
    EXPECT_EQ(declared.channels[kShaderChannelTexCoord0], Channel(2, 4, kChannelFormatFloat, 2));
    EXPECT_EQ(declared.channels[kShaderChannelNormal], Channel(1, 0, kChannelFormatFloat, 3));
    // Own streams 0 and 1 and the additional 2 leave 3 as the first default stream. Tangent sits
    // at offset 4 even though no normal is defaulted beside it.
    EXPECT_EQ(declared.channels[kShaderChannelTangent], Channel(3, 4, kChannelFormatColor, 4)) << "defaults after both";
}

TEST_F(MeshVertexFormats, TheManagerGivesOneFormatPerLayoutNumberedInOrderOfCreation)
{
    // A local manager starts counting at 1, whatever formats the shared one already holds.
    MeshVertexFormatManager manager;
    MeshVertexFormat* a = manager.GetMeshVertexFormat(PositionUV0());
    EXPECT_EQ(manager.GetMeshVertexFormat(PositionUV0()), a);
    EXPECT_EQ(a->GetId(), 1u);
    // Visits bytes 0, 5, 10 up to 30. With four bytes to a channel, each step moves to the next
    // channel and to the next byte within it, so different fields are shown to take part in the
    // comparison.
    for (int byte = 0; byte < 32; byte += 5)
    {
        VertexChannelsInfo changed = PositionUV0();
        // Flipping one bit guarantees a different value, whatever the byte held before.
        reinterpret_cast<uint8_t*>(changed.channels)[byte] ^= 0x40;
        const uint32_t before = manager.GetFormatCount();
        MeshVertexFormat* b = manager.GetMeshVertexFormat(changed);
        EXPECT_NE(b, a) << "byte " << byte;
        EXPECT_EQ(b->GetId(), before + 1) << "byte " << byte;
    }
    // Read through the first pointer after seven more formats were inserted, so this also checks
    // that insertions leave it valid.
    EXPECT_EQ(a->GetAvailableChannels(), kPos | kUV0);

    a->GetVertexDeclaration(kPos, nullptr);
    manager.ReleaseAll();
    EXPECT_EQ(a->GetCachedDeclarationCount(), 0u);
    EXPECT_EQ(manager.GetMeshVertexFormat(PositionUV0()), a) << "formats outlive their declarations";
}

// Declarations belong to the device that made them: once another device is
// current, or the current one was destroyed and made anew (at its old
// address: the format cannot tell them apart by pointer), the format asks
// the current device again and hands out what that device made.
TEST_F(MeshVertexFormats, DeclarationsComeFromTheCurrentDeviceAfterADeviceIsSwappedOrMadeAnew)
{
    MeshVertexFormat format(1, PositionUV0(), false);
    const uint32_t required = kPos | kUV0;
    // Built without asking a device, so it can serve as the expected result for each of them.
    const VertexChannelsInfo layout = format.BuildDeclarationChannels(required, nullptr);
    GfxDeviceNull other;
    // An optional constructs its value in place, so reset and emplace give a new device at the
    // same address.
    std::optional<GfxDeviceNull> renewed;
    renewed.emplace();
    struct Case
    {
        const char* what;
        std::function<GfxDeviceNull&()> change;
    };
    // The rows depend on their order: each starts from the device the previous one left current,
    // and the last destroys and remakes the one made current just before it.
    const Case cases[] = {
        { "another device made current", [&]() -> GfxDeviceNull& { SetGfxDevice(&other); return other; } },
        { "the first device current again", [&]() -> GfxDeviceNull& { SetGfxDevice(&device); return device; } },
        { "a third device made current", [&]() -> GfxDeviceNull& { SetGfxDevice(&*renewed); return *renewed; } },
        { "the current device destroyed and made anew at its address",
            [&]() -> GfxDeviceNull& { renewed.reset(); return renewed.emplace(); } },
    };
    for (const Case& c : cases)
    {
        // The first request fills both the sorted entries and the last-used shortcut, and the
        // second is answered by the shortcut. The device change must defeat both.
        format.GetVertexDeclaration(required, nullptr);
        format.GetVertexDeclaration(required, nullptr);
        GfxDeviceNull& current = c.change();
        VertexDeclaration* declaration = format.GetVertexDeclaration(required, nullptr);
        EXPECT_EQ(memcmp(&Declared(declaration), &layout, sizeof(layout)), 0) << c.what;
        // The device returns the same declaration for an equal layout, so matching pointers show
        // that the current device made this one.
        EXPECT_EQ(declaration, current.GetVertexDeclaration(layout)) << c.what;
        // One entry, not two: those of the earlier device were cleared and not kept beside the new
        // one.
        EXPECT_EQ(format.GetCachedDeclarationCount(), 1u) << c.what;
    }
    // The other devices are locals and are destroyed before TearDown runs, so the fixture's device
    // has to be current again by then.
    SetGfxDevice(&device);
}

TEST_F(MeshVertexFormats, DefaultFormatsResolveToSingleStreamLayoutsOfTheirMasks)
{
    // Constructing the static objects only listed them; their format pointers stay null until this
    // call.
    InitializeMeshVertexFormatManager();
    struct Case
    {
        const DefaultMeshVertexFormat& format;
        uint32_t mask;
    };
    // The masks are the decimal forms of those in the definitions, for instance 141 = 128 + 8 + 4
    // + 1 = 0x8D.
    const Case cases[] = { { gMeshVertexFormatPosColorUV, 13 }, { gMeshVertexFormatPosNormalColorUV, 15 },
        { gMeshVertexFormatPosColorUVTangent, 141 }, { gMeshVertexFormatPosNormalColorUVTangent, 143 }, { gMeshVertexFormatFull60, 159 } };
    for (const Case& c : cases)
    {
        ASSERT_NE(c.format.GetMeshVertexFormat(), nullptr) << c.mask;
        EXPECT_EQ(c.format.GetMeshVertexFormat()->GetAvailableChannels(), c.mask);
        EXPECT_EQ(c.format.GetMeshVertexFormat()->GetUsedStreamCount(), 1);
        // Asking the manager for the mask again must find the format made by Resolve, not create a
        // second one.
        EXPECT_EQ(c.format.GetMeshVertexFormat(), GetMeshVertexFormatManager().GetDefault(c.mask));
    }
    const VertexChannelsInfo& full = gMeshVertexFormatFull60.GetMeshVertexFormat()->GetChannels();
    const ChannelInfo& tangent = full.channels[kShaderChannelTangent];
    // The tangent is the last channel, so its end is the vertex size. Three-float position and
    // normal, a four-byte colour, two two-float coordinates and a four-float tangent give 12 + 12
    // + 4 + 16 + 16 = 60.
    EXPECT_EQ(tangent.offset + tangent.GetElementSize(), 60) << "the 60-byte vertex";
}

TEST_F(MeshVertexFormats, DefaultStreamsAreAppendedOncePerGroupWithTheirBytes)
{
    MeshBuffers buffers;
    // Stands for the mesh's own stream; the function goes by the count and appends after it.
    buffers.vertexStreamCount = 1;
    // Normal, colour and tangent are missing. Normal adds group 1, colour adds group 0, and
    // tangent finds group 1 already there, so the count goes from 1 to 3.
    AddDefaultStreamsToMeshBuffers(device, buffers, 3, kPos | kNormal | kColor | kUV0 | kTangent, kPos | kUV0);
    ASSERT_EQ(buffers.vertexStreamCount, 3);
    // The first four bytes are what a normal reads and the last four what a tangent reads; in
    // group 0 they belong to colour and the texture coordinates.
    const uint8_t group1[8] = { 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00 };
    const uint8_t group0[8] = { 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00 };
    const uint8_t* expected[2] = { group1, group0 };   // normal is needed before colour
    for (int s = 1; s < 3; s++)
    {
        EXPECT_EQ(buffers.vertexStreams[s].stride, 8u);
        const std::vector<uint8_t>& bytes = static_cast<GfxBufferNull*>(buffers.vertexStreams[s].buffer)->data;
        // At least, not exactly: the device may hand out a buffer with room for more vertices than
        // were asked for.
        ASSERT_GE(bytes.size(), 3u * 8);
        for (int v = 0; v < 3; v++)
            EXPECT_EQ(memcmp(bytes.data() + v * 8, expected[s - 1], 8), 0) << "stream " << s << " vertex " << v;
    }

    // A draw range asks for room up to its last vertex; four streams at most.
    MeshBuffers full;
    // Leaves a single free slot: the normal's stream takes index 3, and colour, which would need a
    // fifth, is not added.
    full.vertexStreamCount = 3;
    DrawBuffersRange range;
    range.firstVertex = 100;
    range.vertexCount = 200;
    AddDefaultStreamsToMeshBuffers(device, full, range, kPos | kNormal | kColor, kPos);
    EXPECT_EQ(full.vertexStreamCount, 4);
    // First vertex 100 plus 200 vertices makes 300, at 8 bytes each 2400 bytes.
    EXPECT_GE(full.vertexStreams[3].buffer->GetBufferSize(), 300u * 8);
}

TEST(ScriptingVertexLayout, LayoutsConvertBothWays)
{
    ScriptingVertexDataLayout layouts[kMaxVertexStreams];
    layouts[0].channels[kShaderChannelVertex] = kScriptingVertexFloat3;
    layouts[0].channels[kShaderChannelColor] = kScriptingVertexUNorm8x4;
    layouts[1].channels[kShaderChannelTexCoord0] = kScriptingVertexHalf2;
    layouts[1].channels[kShaderChannelTangent] = kScriptingVertexFloat4;
    uint32_t streams[kMaxVertexStreams] = {};
    ChannelInfo channels[kShaderChannelCount];
    ASSERT_TRUE(ScriptingToNativeVertexLayout(layouts, 2, streams, channels));
    EXPECT_EQ(streams[0], kPos | kColor);
    EXPECT_EQ(streams[1], kUV0 | kTangent);
    EXPECT_EQ(channels[kShaderChannelTexCoord0].format, kChannelFormatFloat16);
    EXPECT_EQ(channels[kShaderChannelTexCoord0].dimension, 2);

    // The way back is given the channels without the stream masks, so the stream numbers have to
    // be in the channels themselves. These two were defined in the second layout.
    channels[kShaderChannelTexCoord0].stream = 1;
    channels[kShaderChannelTangent].stream = 1;
    ScriptingVertexDataLayout back[kMaxVertexStreams];
    int streamCount = 0;
    NativeToScriptingVertexLayout(channels, back, streamCount);
    EXPECT_EQ(streamCount, 2);
    // Goes through all channels, so those left undefined must come back undefined as well.
    for (int s = 0; s < 2; s++)
        for (int c = 0; c < kShaderChannelCount; c++)
            EXPECT_EQ(back[s].channels[c], layouts[s].channels[c]) << s << "/" << c;
}

TEST(ScriptingVertexLayout, BadLayoutsAreRefusedWithTheirMessage)
{
    struct Case
    {
        const char* message;
        int streamCount;
        int secondStreamChannel; // defined again in stream 1, or -1
        int32_t positionType;
        int32_t colorType;
    };
    // Rows refused for their stream count lie outside 1 to 4. The count of 5 must be refused
    // before the layouts are read, as the array below holds only kMaxVertexStreams of them.
    const Case cases[] = {
        { "Invalid number of vertex streams", 0, -1, kScriptingVertexFloat3, 0 },
        { "Invalid number of vertex streams", 5, -1, kScriptingVertexFloat3, 0 },
        { "Invalid number of vertex streams", -1, -1, kScriptingVertexFloat3, 0 },
        { "Channel was already defined in another vertex stream: color", 2, kShaderChannelColor, kScriptingVertexFloat3, 7 },
        { "Vertex layout requires Float3 or Float4 positions", 1, -1, kScriptingVertexHalf4, 0 },
        { "Vertex layout requires Float3 or Float4 positions", 1, -1, kScriptingVertexFloat2, 0 },
        { "Unknown VertexDataType", 1, -1, kScriptingVertexFloat3, 99 },
        { "Unknown VertexDataType", 1, -1, kScriptingVertexFloat3, -3 },
    };
    for (const Case& c : cases)
    {
        // A new capture per row, so a message logged by an earlier row cannot satisfy this one.
        LogCapture log;
        ScriptingVertexDataLayout layouts[kMaxVertexStreams];
        layouts[0].channels[kShaderChannelVertex] = c.positionType;
        layouts[0].channels[kShaderChannelColor] = c.colorType;
        if (c.secondStreamChannel >= 0)
            layouts[1].channels[c.secondStreamChannel] = kScriptingVertexUNorm8x4;
        uint32_t streams[kMaxVertexStreams] = {};
        ChannelInfo channels[kShaderChannelCount];
        const bool ok = ScriptingToNativeVertexLayout(layouts, c.streamCount, streams, channels);
        EXPECT_NE(log.Text().find(c.message), std::string::npos) << c.message << " / " << log.Text();
        // Compares the text and not the pointers. An unknown type is the one case here that logs
        // its message and yet lets the conversion succeed.
        if (std::string(c.message) == "Unknown VertexDataType")
            EXPECT_TRUE(ok) << "an unknown type is no channel";
        else
            EXPECT_FALSE(ok) << c.message;
    }

    LogCapture log;
    // Three half floats and four plain bytes have no scripting type; the result is then 0, the
    // same value that leaves a channel undefined in a layout.
    EXPECT_EQ(NativeToScriptingVertexDataType(MakeChannelFormatDimension(kChannelFormatFloat16, 3)), 0);
    EXPECT_EQ(NativeToScriptingVertexDataType(MakeChannelFormatDimension(kChannelFormatByte, 4)), 0);
    EXPECT_NE(log.Text().find("Format does not match a VertexDataType"), std::string::npos);
    EXPECT_EQ(NativeToScriptingVertexDataType(MakeChannelFormatDimension(kChannelFormatFloat16, 4)), kScriptingVertexHalf4);
    // A colour gives the four-component type even when its dimension says 2.
    EXPECT_EQ(NativeToScriptingVertexDataType(MakeChannelFormatDimension(kChannelFormatColor, 2)), kScriptingVertexUNorm8x4);
}

TEST_F(MeshVertexFormats, UnloadingTheRenderingRecordDeletesItsBuffersAndForgetsTheFormat)
{
    SharedMeshRenderingData record;
    record.CreateIndexBuffer();
    // Stream 1 is filled and stream 0 is not, so Unload has to look past an empty stream to find
    // this buffer.
    record.m_VertexStreams[1].buffer = device.CreateVertexBuffer();
    record.m_VertexStreams[1].stride = 12;
    device.UpdateBuffer(record.m_IndexBuffer, kGfxBufferModeImmutable, kGfxBufferLabelDefault, 6, nullptr, 0);
    device.UpdateBuffer(record.m_VertexStreams[1].buffer, kGfxBufferModeImmutable, kGfxBufferLabelDefault, 36, nullptr, 0);
    MeshVertexFormat format(1, PositionUV0(), false);
    // The record merely points at this format, a local of the test, so Unload may clear the
    // pointer but must not delete what it points to.
    record.m_VertexFormat = &format;
    // 6 bytes of indices plus 36 bytes of vertices.
    EXPECT_EQ(record.GetRuntimeMemorySize(), 42u);

    // Drops the calls recorded while the buffers were set up, so the count below covers what
    // Unload did.
    device.ClearCalls();
    record.Unload();
    EXPECT_EQ(record.GetRuntimeMemorySize(), 0u);
    EXPECT_EQ(record.m_IndexBuffer, nullptr);
    EXPECT_EQ(record.m_VertexStreams[1].buffer, nullptr);
    EXPECT_EQ(record.m_VertexStreams[1].stride, 0u);
    EXPECT_EQ(record.m_VertexFormat, nullptr);
    int deletes = 0;
    for (const std::string& call : device.GetCalls())
        deletes += call.rfind("DeleteBuffer", 0) == 0;
    // One for the index buffer and one for stream 1; streams without a buffer cause no call.
    EXPECT_EQ(deletes, 2);
}

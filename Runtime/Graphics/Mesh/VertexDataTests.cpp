// Vertex data: the layout rule (offsets, strides, stream alignment), resizing
// with data kept, element conversion, remapping, byte swapping, and the stored
// form in both byte orders with its legacy and damaged variants.
#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Math/Half.h"
#include "Runtime/Serialize/SerializeTestSupport.h"

namespace
{
    // Starts from the default layout and replaces one channel's format and dimension, so the other
    // channels keep their default entries and a test varies a single thing.
    VertexChannelsLayout LayoutWith(int channel, uint8_t format, uint8_t dimension)
    {
        VertexChannelsLayout layout = VertexLayouts::kVertexChannelsDefault;
        layout.channels[channel] = {format, dimension};
        return layout;
    }

    // Gives each component its own value: vertex v, component c holds base + v * 10 + c, so base 1
    // puts 12 in component 1 of vertex 1. It steps by the stream's stride and so works in any
    // stream split, but the channel must be stored as 32-bit floats.
    void FillFloats(VertexData& data, int channel, float base)
    {
        StrideIterator<float> it = data.MakeStrideIterator<float>(channel);
        const int dim = data.GetChannel(channel).dimension;
        for (uint32_t v = 0; v < data.GetVertexCount(); v++, ++it)
            for (int c = 0; c < dim; c++)
                (&*it)[c] = base + v * 10 + c;
    }
}

TEST(VertexData, DefaultChannelsInOneStreamHaveTheStatedOffsetsAndStride)
{
    VertexData data;
    data.Resize(2, kVertexChannelMaskAll, 0, VertexLayouts::kVertexStreamsDefault, VertexLayouts::kVertexChannelsDefault);
    // Running sums of the element sizes: position and normal take 12 bytes each, colour 4, the
    // four texture coordinates 8 each, which puts the 16-byte tangent at 60 and ends the vertex at
    // 76.
    const uint32_t offsets[] = {0, 12, 24, 28, 36, 44, 52, 60};
    for (int c = 0; c < kShaderChannelCount; c++)
    {
        EXPECT_EQ(offsets[c], data.GetChannel(c).offset) << kShaderChannelNames[c];
        EXPECT_EQ(0, data.GetChannel(c).stream);
    }
    EXPECT_EQ(76, data.GetStream(0).stride);
    EXPECT_EQ(76u, data.GetVertexSize());
    // Two vertices of 76 bytes; a single stream brings no alignment gap into the total.
    EXPECT_EQ(152u, data.GetDataSize());
    EXPECT_EQ(1, data.GetActiveStreamCount());
    EXPECT_TRUE(data.IsDynamicBatchable());
    // The start of the block has to lie on a 32-byte boundary, which is stricter than the 16 bytes
    // used between streams.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(data.GetDataPtr()) % 32);

    // The free function must reach the same size and offsets from a mask and a layout alone, with
    // no VertexData behind it.
    uint32_t calculated[8] = {};
    EXPECT_EQ(76u, CalculateVertexSize(kVertexChannelMaskAll, VertexLayouts::kVertexChannelsDefault, calculated));
    EXPECT_EQ(60u, calculated[kShaderChannelTangent]);
}

TEST(VertexData, HotColdSplitAlignsTheSecondStreamTo16)
{
    VertexData data;
    data.Resize(3, kVertexChannelMaskAll, 0, VertexLayouts::kVertexStreamsSkinnedHotColdSplit, VertexLayouts::kVertexChannelsDefault);
    // The first stream holds position, normal and tangent: 12 + 12 + 16 = 40 bytes. The second
    // holds colour and the four texture coordinates: 4 + 4 * 8 = 36.
    EXPECT_EQ(40, data.GetStream(0).stride);
    EXPECT_EQ(0u, data.GetStream(0).offset);
    EXPECT_EQ(36, data.GetStream(1).stride);
    // Three vertices of 40 bytes end at 120, and the next multiple of 16 is 128. The second stream
    // then adds 3 * 36 = 108 bytes, and the total of 236 shows that the end of the last stream is
    // not rounded up.
    EXPECT_EQ(128u, data.GetStream(1).offset);
    EXPECT_EQ(236u, data.GetDataSize());
    EXPECT_EQ(1, data.GetStreamIndex(kShaderChannelColor));
    EXPECT_EQ(0, data.GetStreamIndex(kShaderChannelTangent));
    // GetChannelOffset counts from the start of the whole block, so it adds the stream's 128 to
    // the 4 bytes of colour before this channel. ChannelInfo::offset, checked below for the
    // tangent, counts only within its own stream.
    EXPECT_EQ(128u + 4u, data.GetChannelOffset(kShaderChannelTexCoord0));
    EXPECT_EQ(24, data.GetChannel(kShaderChannelTangent).offset);
}

TEST(VertexData, StridesAreNotRoundedOnlyStreamOffsetsAre)
{
    VertexData data;
    // Each entry is the mask of channels that stream may carry: position alone in the first,
    // colour and the first texture coordinate in the second.
    const VertexStreamsLayout streams = {{0x01, (1 << kShaderChannelColor) | (1 << kShaderChannelTexCoord0), 0, 0}};
    data.Resize(1, 0x01 | (1 << kShaderChannelColor) | (1 << kShaderChannelTexCoord0), 0, streams, VertexLayouts::kVertexChannelsDefault);
    // Colour and texture coordinate make 4 + 8 = 12 bytes, and the stride stays 12. Only the
    // stream's start moves, from 12 to 16, so one vertex takes 16 + 12 = 28 bytes.
    EXPECT_EQ(12, data.GetStream(1).stride);
    EXPECT_EQ(16u, data.GetStream(1).offset);
    EXPECT_EQ(28u, data.GetDataSize());
}

TEST(VertexData, RemovingAnUncoveredChannelChangesNothingAddingOneDropsIt)
{
    VertexData data;
    // No stream here covers the normal, so a request for it has nowhere to put the data.
    const VertexStreamsLayout onlyVertex = {{0x01, 0, 0, 0}};
    data.Resize(4, 0x01, 0, onlyVertex, VertexLayouts::kVertexChannelsDefault);
    const uint32_t size = data.GetDataSize();
    // The second argument adds channels and the third removes them; removing one that is not
    // present must leave mask and size alone.
    data.Resize(4, 0, 1 << kShaderChannelNormal, onlyVertex, VertexLayouts::kVertexChannelsDefault);
    EXPECT_EQ(0x01u, data.GetChannelMask());
    EXPECT_EQ(size, data.GetDataSize());

    // The uncovered normal is dropped from the mask without an error, and its ChannelInfo stays
    // invalid, so callers have to look at the mask after a resize rather than assume that they got
    // what they asked for.
    data.Resize(4, 1 << kShaderChannelNormal, 0, onlyVertex, VertexLayouts::kVertexChannelsDefault);
    EXPECT_EQ(0x01u, data.GetChannelMask());
    EXPECT_FALSE(data.GetChannel(kShaderChannelNormal).IsValid());
    EXPECT_EQ(0, data.GetChannel(kShaderChannelNormal).format);
}

TEST(VertexData, ResizeKeepsOldVerticesZeroesNewOnesAndFreesAtZero)
{
    // Both splits are run because old data moves differently in them: with one stream only the
    // stride changes, with two the second stream's start moves as well.
    for (const VertexStreamsLayout* streams : {&VertexLayouts::kVertexStreamsDefault, &VertexLayouts::kVertexStreamsSkinnedHotColdSplit})
    {
        VertexData data;
        const uint32_t mask = 0x01 | (1 << kShaderChannelTexCoord0);
        data.Resize(3, mask, 0, *streams, VertexLayouts::kVertexChannelsDefault);
        FillFloats(data, kShaderChannelVertex, 1.0F);
        FillFloats(data, kShaderChannelTexCoord0, 100.0F);
        // Growing and adding a channel in one call means old elements can't stay where they are.
        // In one stream the stride goes from 20 to 32; in the split one the first stride goes from
        // 12 to 24 and the second stream's start from 48 to 144.
        data.Resize(6, 1 << kShaderChannelNormal, 0, *streams, VertexLayouts::kVertexChannelsDefault);
        StrideIterator<Vector3f> v = data.MakeStrideIterator<Vector3f>(kShaderChannelVertex);
        StrideIterator<Vector2f> uv = data.MakeStrideIterator<Vector2f>(kShaderChannelTexCoord0);
        StrideIterator<Vector3f> n = data.MakeStrideIterator<Vector3f>(kShaderChannelNormal);
        for (int i = 0; i < 6; i++)
        {
            // Old vertices keep FillFloats' pattern, so vertex 1 reads 11, 12, 13 and its first
            // texture coordinate 110. Vertices 3 to 5 and the whole new normal channel must read
            // zero.
            const float base = i < 3 ? 1.0F + i * 10 : 0.0F;
            EXPECT_EQ(i < 3 ? Vector3f(base, base + 1, base + 2) : Vector3f::zero, v[i]) << i;
            EXPECT_EQ(i < 3 ? 100.0F + i * 10 : 0.0F, uv[i].x) << i;
            EXPECT_EQ(Vector3f::zero, n[i]) << i;
        }
        // A count of zero frees the block even though no channel is removed, and an iterator made
        // afterwards carries a null pointer instead of one into freed memory.
        data.Resize(0, 0, 0, *streams, VertexLayouts::kVertexChannelsDefault);
        EXPECT_EQ(nullptr, data.GetDataPtr());
        EXPECT_EQ(nullptr, data.MakeStrideIterator<float>(kShaderChannelVertex).GetPointer());
    }
}

// Widening three components to four goes two ways. A real format conversion fills w by channel, 1
// for positions and 0 for normals, while an unchanged format only copies the three components and
// leaves w as the zero of the new block, even for a position.
TEST(VertexData, ConversionPadsTheFourthComponentByChannel)
{
    struct Case { int channel; uint8_t fromFormat; float expectedW; };
    const Case cases[] = {
        {kShaderChannelVertex, kChannelFormatFloat16, 1.0F},
        {kShaderChannelNormal, kChannelFormatFloat16, 0.0F},
        {kShaderChannelVertex, kChannelFormatFloat, 0.0F}, // same format: zero-filled tail
    };
    for (const Case& c : cases)
    {
        VertexData source;
        source.Resize(2, 1u << c.channel, 0, VertexLayouts::kVertexStreamsDefault, LayoutWith(c.channel, c.fromFormat, 3));
        uint8_t* p = source.GetDataPtr() + source.GetChannelOffset(c.channel);
        for (int v = 0; v < 2; v++)
            for (int k = 0; k < 3; k++)
            {
                // The source has a single channel, but the step still comes from the stream, so
                // the fill holds for either element size. The values 0.5, 1.5 and 2.5 are exact as
                // half floats, which lets the checks below compare for equality.
                uint8_t* at = p + v * source.GetStream(0).stride;
                if (c.fromFormat == kChannelFormatFloat16)
                    reinterpret_cast<uint16_t*>(at)[k] = FloatToHalf(0.5F + k);
                else
                    reinterpret_cast<float*>(at)[k] = 0.5F + k;
            }
        VertexData dest(source, 1u << c.channel, VertexLayouts::kVertexStreamsDefault, LayoutWith(c.channel, kChannelFormatFloat, 4));
        StrideIterator<Vector4f> out = dest.MakeStrideIterator<Vector4f>(c.channel);
        for (int v = 0; v < 2; v++)
        {
            EXPECT_EQ(0.5F, out[v].x);
            EXPECT_EQ(2.5F, out[v].z);
            EXPECT_EQ(c.expectedW, out[v].w) << c.channel << " " << int(c.fromFormat);
        }
    }
}

TEST(VertexData, NormalizedByteConversions)
{
    // The signed range is symmetric: -1 maps to -127 and not -128, and input outside the range is
    // clamped first, so -5 gives -127 too.
    EXPECT_EQ(-127, NormalizedToSignedByte(-1.0F));
    EXPECT_EQ(127, NormalizedToSignedByte(1.0F));
    EXPECT_EQ(-127, NormalizedToSignedByte(-5.0F));
    EXPECT_EQ(0, NormalizedToSignedByte(0.0F));
    // 0.5 * 255 is 127.5, which has to round up to 128 and not be cut to 127.
    EXPECT_EQ(128, NormalizedToByte(0.5F));

    // Float normals into signed bytes and back through the copier.
    VertexData source;
    source.Resize(1, 1 << kShaderChannelNormal, 0, VertexLayouts::kVertexStreamsDefault, VertexLayouts::kVertexChannelsDefault);
    *source.MakeStrideIterator<Vector3f>(kShaderChannelNormal) = Vector3f(-1.0F, 1.0F, 0.5F);
    VertexData bytes(source, 1 << kShaderChannelNormal, VertexLayouts::kVertexStreamsDefault,
                     LayoutWith(kShaderChannelNormal, kChannelFormatByte, 4));
    const int8_t* b = reinterpret_cast<const int8_t*>(bytes.GetDataPtr() + bytes.GetChannelOffset(kShaderChannelNormal));
    EXPECT_EQ(-127, b[0]);
    EXPECT_EQ(127, b[1]);
    // 0.5 * 127 is 63.5 and rounds to 64. The fourth byte was not in the source and gets the
    // normal's padding of 0.
    EXPECT_EQ(64, b[2]);
    EXPECT_EQ(0, b[3]);
    VertexData back(bytes, 1 << kShaderChannelNormal, VertexLayouts::kVertexStreamsDefault, VertexLayouts::kVertexChannelsDefault);
    // -127 divides back to exactly -1, so the end of the range survives the trip; a value in
    // between, such as 64 / 127, only comes back near 0.5.
    EXPECT_FLOAT_EQ(-1.0F, back.MakeStrideIterator<Vector3f>(kShaderChannelNormal)->x);
}

TEST(VertexData, UnsupportedConversionSkipsOnlyThatChannel)
{
    SerializeLogCapture log;
    VertexData source;
    source.Resize(1, 0x01 | 0x02, 0, VertexLayouts::kVertexStreamsDefault, VertexLayouts::kVertexChannelsDefault);
    *source.MakeStrideIterator<Vector3f>(kShaderChannelVertex) = Vector3f(1, 2, 3);
    *source.MakeStrideIterator<Vector3f>(kShaderChannelNormal) = Vector3f(0, 1, 0);
    // Only the normal's target format is changed, to half floats, which the copier can't make from
    // floats. The position in the same copy must still arrive, and the message must appear once.
    VertexChannelsLayout layout = LayoutWith(kShaderChannelNormal, kChannelFormatFloat16, 3);
    VertexData dest(source, 0x03, VertexLayouts::kVertexStreamsDefault, layout);
    EXPECT_EQ(1u, log.Count("Unsupported conversion of vertex formats"));
    EXPECT_EQ(Vector3f(1, 2, 3), *dest.MakeStrideIterator<Vector3f>(kShaderChannelVertex));
}

TEST(VertexData, RemapReordersAndLeavesOutOfRangeElementsZero)
{
    SerializeLogCapture log;
    VertexData data;
    data.Resize(3, 0x01, 0, VertexLayouts::kVertexStreamsDefault, VertexLayouts::kVertexChannelsDefault);
    FillFloats(data, kShaderChannelVertex, 0.0F);
    // Entry i names the old vertex that becomes new vertex i, so the list may be longer than the
    // old data. Index 7 lies past the three old vertices: its slot stays zero, one message is
    // logged, and the entries after it are still handled.
    const uint32_t indices[] = {2, 0, 7, 1};
    RemapVertexDataChannels(indices, 4, data);
    ASSERT_EQ(4u, data.GetVertexCount());
    StrideIterator<Vector3f> v = data.MakeStrideIterator<Vector3f>(kShaderChannelVertex);
    EXPECT_EQ(Vector3f(20, 21, 22), v[0]);
    EXPECT_EQ(Vector3f(0, 1, 2), v[1]);
    EXPECT_EQ(Vector3f::zero, v[2]);
    EXPECT_EQ(Vector3f(10, 11, 12), v[3]);
    EXPECT_EQ(1u, log.Count("Index out of range in RemapVertexDataChannels()"));
}

TEST(VertexData, ClearFillsColourWhiteAndOthersZero)
{
    VertexData data;
    data.Resize(3, 0x01 | 0x04, 0, VertexLayouts::kVertexStreamsDefault, VertexLayouts::kVertexChannelsDefault);
    FillFloats(data, kShaderChannelVertex, 5.0F);
    // Clears vertices 1 and 2 in the position and colour channels (0x01 | 0x04). Vertex 0 lies
    // before the range, so it keeps its position of 5 and the zero colour that Resize gave it.
    ClearVertexDataChannels(1, 2, 0x05, data);
    StrideIterator<ColorRGBA32> c = data.MakeStrideIterator<ColorRGBA32>(kShaderChannelColor);
    EXPECT_EQ(0, c[0].r);
    EXPECT_EQ(255, c[1].r);
    EXPECT_EQ(255, c[2].a);
    StrideIterator<Vector3f> v = data.MakeStrideIterator<Vector3f>(kShaderChannelVertex);
    EXPECT_EQ(5.0F, v[0].x);
    EXPECT_EQ(Vector3f::zero, v[1]);
}

TEST(VertexData, SwapEndianessReversesFloatsAndHalvesNotBytes)
{
    VertexData data;
    VertexChannelsLayout layout = LayoutWith(kShaderChannelTexCoord0, kChannelFormatFloat16, 2);
    data.Resize(2, 0x01 | 0x04 | 0x08, 0, VertexLayouts::kVertexStreamsDefault, layout);
    FillFloats(data, kShaderChannelVertex, 1.0F);
    StrideIterator<ColorRGBA32> c = data.MakeStrideIterator<ColorRGBA32>(kShaderChannelColor);
    c[1] = ColorRGBA32(1, 2, 3, 4);
    // Points at the second vertex's element, one stride past the first, so the swap is checked
    // beyond the first vertex.
    uint16_t* uv = reinterpret_cast<uint16_t*>(data.GetDataPtr() + data.GetChannelOffset(kShaderChannelTexCoord0) + data.GetStream(0).stride);
    uv[0] = 0x1234;
    uv[1] = 0xABCD;
    data.SwapEndianess();
    float x = data.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[1].y;
    uint32_t bits;
    // Compares bit patterns rather than floats, since a swapped float is no meaningful number:
    // 12.0 is 0x41400000 and becomes 0x00004041. The 12 is FillFloats' value for vertex 1,
    // component 1: 1 + 10 + 1.
    memcpy(&bits, &x, 4);
    float expected = 12.0F;
    uint32_t expectedBits;
    memcpy(&expectedBits, &expected, 4);
    EXPECT_EQ(__builtin_bswap32(expectedBits), bits);
    EXPECT_EQ(0x3412, uv[0]);
    EXPECT_EQ(0xCDAB, uv[1]);
    // Colour is made of single bytes, which have no byte order, so a swap that treated it as a
    // 32-bit word would turn g from 2 into 3.
    EXPECT_EQ(2, c[1].g);
    // Swapping is its own inverse, which the round trip through the stored form relies on.
    data.SwapEndianess();
    EXPECT_EQ(12.0F, data.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[1].y);
}

TEST(VertexData, SingleChannelDescribesAnOutsideBlock)
{
    float block[6] = {1, 2, 3, 4, 5, 6};
    VertexDataInfo info;
    // The info describes memory that it did not allocate: two tightly packed float3 elements, 12
    // bytes apart, so the second vertex reads block[3] to block[5].
    info.SetAsSingleChannel(block, 2, kShaderChannelVertex, MakeChannelFormatDimension(kChannelFormatFloat, 3));
    EXPECT_EQ(12u, info.GetVertexSize());
    EXPECT_EQ(24u, info.GetDataSize());
    EXPECT_EQ(0x01u, info.GetChannelMask());
    EXPECT_EQ(Vector3f(4, 5, 6), info.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[1]);
    VertexDataInfo none;
    // Channel 9 is past the last of the eight channels; the call must leave the mask empty rather
    // than set a bit for it.
    none.SetAsSingleChannel(block, 2, 9, MakeChannelFormatDimension(kChannelFormatFloat, 3));
    EXPECT_EQ(0u, none.GetChannelMask());
}

TEST(VertexData, LegacyMaskAndChannelConversion)
{
    // The low five bits keep their places and old bit 5, the tangent, moves to bit 7: 0x3F becomes
    // 0x1F | 0x80 = 0x9F.
    EXPECT_EQ(0x9Fu, VertexData::ConvertLegacyShaderChannelMask(0x3F));
    EXPECT_EQ(0x80u, VertexData::ConvertLegacyShaderChannelMask(0x20));
    EXPECT_EQ(0x03u, VertexData::ConvertLegacyShaderChannelMask(0x03));
}

TEST(VertexData, ChannelsInfoOrdersByBytes)
{
    ChannelInfo a[8], b[8];
    // The difference sits in the last channel, so the comparison has to run through the whole
    // array to find it.
    b[7].dimension = 1;
    EXPECT_TRUE(VertexChannelsInfo(a) < VertexChannelsInfo(b));
    EXPECT_FALSE(VertexChannelsInfo(b) < VertexChannelsInfo(a));
    EXPECT_TRUE(VertexChannelsInfo(a) == VertexChannelsInfo());
}

// ---------------------------------------------------------------- stored form

namespace
{
    // Writes a stored record by hand: mask, count, channel array, byte block.
    template<bool kSwap>
    dynamic_array<uint8_t> WriteRecord(uint32_t mask, uint32_t count, const std::vector<ChannelInfo>& channels,
                                       const std::vector<uint8_t>& bytes)
    {
        // The order of the fields must match VertexData::Transfer. Nothing is checked here, so a
        // test can write a mask, count, channel list and byte block that contradict each other.
        dynamic_array<uint8_t> out(kMemTempAlloc);
        MemoryCacheWriter cacher(out);
        StreamedBinaryWrite<kSwap> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        writer.Transfer(mask, "m_CurrentChannels");
        writer.Transfer(count, "m_VertexCount");
        dynamic_array<ChannelInfo> array(kMemTempAlloc);
        // An empty list still writes an array, with a length of zero, which is how the oldest
        // records are imitated.
        array.assign(channels.begin(), channels.end());
        writer.Transfer(array, "m_Channels");
        uint32_t size = static_cast<uint32_t>(bytes.size());
        writer.TransferTypeless(&size, "m_DataSize");
        writer.TransferTypelessData(size, const_cast<uint8_t*>(bytes.data()));
        // The cache writes into out through cacher, so it has to be completed before out is
        // returned.
        cache.CompleteWriting();
        return out;
    }

    // Leaves offset at its default; the tests below expect the reader to work out offsets from
    // formats, dimensions and the mask.
    ChannelInfo Info(uint8_t stream, uint8_t format, uint8_t dimension)
    {
        ChannelInfo c;
        c.stream = stream;
        c.format = format;
        c.dimension = dimension;
        return c;
    }

    // Writes and reads back a two-stream block: position and tangent at stride 28, then colour and
    // texture coordinate from 144 (5 * 28 = 140, rounded up to 16).
    template<bool kSwap>
    void RoundTrip()
    {
        VertexData data;
        data.Resize(5, 0x01 | 0x04 | 0x08 | 0x80, 0, VertexLayouts::kVertexStreamsSkinnedHotColdSplit, VertexLayouts::kVertexChannelsDefault);
        FillFloats(data, kShaderChannelVertex, 3.0F);
        FillFloats(data, kShaderChannelTangent, -7.0F);
        data.MakeStrideIterator<ColorRGBA32>(kShaderChannelColor)[4] = ColorRGBA32(9, 8, 7, 6);
        // The owner of the record swaps the bytes for the other byte order, both ways.
        if (kSwap)
            data.SwapEndianess();
        // Transfer hands the byte block over untyped, so it is stored just as it lies in memory.
        // That is why data is swapped before the write and swapped back after it, to be in native
        // order again for the comparison.
        dynamic_array<uint8_t> bytes = WriteToBytes<kSwap>(data);
        if (kSwap)
            data.SwapEndianess();
        VertexData back;
        ReadFromBytes<kSwap>(bytes, back);
        EXPECT_EQ(data.GetChannelMask(), back.GetChannelMask());
        EXPECT_EQ(data.GetDataSize(), back.GetDataSize());
        for (int c = 0; c < 8; c++)
            EXPECT_EQ(data.GetChannel(c), back.GetChannel(c)) << c;
        for (int s = 0; s < 4; s++)
            EXPECT_EQ(data.GetStream(s), back.GetStream(s)) << s;
        // The reader swaps the header fields but not the vertex bytes, so back must be swapped
        // before its block can equal data's.
        if (kSwap)
            back.SwapEndianess();
        EXPECT_EQ(0, memcmp(data.GetDataPtr(), back.GetDataPtr(), data.GetDataSize()));
    }
}

TEST(VertexData, StoredFormRoundTripsInBothByteOrders)
{
    RoundTrip<false>();
    RoundTrip<true>();
}

TEST(VertexData, StoredSixChannelRecordMovesTheTangentAndWidensColour)
{
    // In the six-channel form index 5 is the tangent and colour is stored with dimension 1,
    // meaning one 4-byte unit. The reader must move the tangent to index 7 and turn colour into
    // four components.
    std::vector<ChannelInfo> six = {Info(0, 0, 3), Info(0, 0, 0), Info(0, kChannelFormatColor, 1),
                                    Info(0, 0, 2), Info(0, 0, 0), Info(0, 0, 4)};
    const uint32_t stride = 12 + 4 + 8 + 16;
    std::vector<uint8_t> bytes(2 * stride, 0x11);
    // 0x2D sets bits 0, 2, 3 and 5, matching the filled entries above; bit 5 must come back as bit
    // 7.
    dynamic_array<uint8_t> record = WriteRecord<false>(0x2D, 2, six, bytes);
    VertexData data;
    ReadFromBytes<false>(record, data);
    EXPECT_EQ(0x01u | 0x04u | 0x08u | 0x80u, data.GetChannelMask());
    EXPECT_EQ(4, data.GetChannel(kShaderChannelTangent).dimension);
    EXPECT_EQ(4, data.GetChannel(kShaderChannelColor).dimension);
    // Position, colour and texture coordinate take 12 + 4 + 8 = 24 bytes. Widening colour's
    // dimension must not change its size, or this offset and the total of 80 bytes would be off.
    EXPECT_EQ(24, data.GetChannel(kShaderChannelTangent).offset);
    EXPECT_EQ(stride * 2, data.GetDataSize());
}

TEST(VertexData, StoredRecordWithoutChannelsTakesTheDefaultLayout)
{
    // Oldest form: legacy mask (vertex + old tangent bit 5), default formats.
    const uint32_t stride = 12 + 16;
    std::vector<uint8_t> bytes(3 * stride, 0);
    dynamic_array<uint8_t> record = WriteRecord<false>(0x21, 3, {}, bytes);
    VertexData data;
    ReadFromBytes<false>(record, data);
    EXPECT_EQ(0x81u, data.GetChannelMask());
    // With no stored channels the formats come from the default layout: a 12-byte position
    // directly followed by a 16-byte tangent.
    EXPECT_EQ(12, data.GetChannel(kShaderChannelTangent).offset);
    EXPECT_EQ(3 * stride, data.GetDataSize());
}

TEST(VertexData, StoredRecordWithUnknownChannelCountKeepsNoChannels)
{
    SerializeLogCapture log;
    // A list of three is neither empty nor one of the two known lengths, six and eight, so the
    // reader can't tell which channel an entry stands for.
    std::vector<ChannelInfo> three = {Info(0, 0, 3), Info(0, 0, 3), Info(0, 0, 3)};
    dynamic_array<uint8_t> record = WriteRecord<false>(0x07, 1, three, std::vector<uint8_t>(36, 1));
    VertexData data;
    ReadFromBytes<false>(record, data);
    EXPECT_EQ(1u, log.Count("Unknown shader channel count"));
    EXPECT_EQ(0u, data.GetChannelMask());
}

TEST(VertexData, CorruptStoredRecordsAreRefusedAndLeftEmpty)
{
    struct Case { const char* what; std::vector<ChannelInfo> channels; uint32_t count; size_t bytes; };
    const std::vector<ChannelInfo> eight(8);
    auto with = [&](int channel, ChannelInfo c) { std::vector<ChannelInfo> v = eight; v[channel] = c; return v; };
    // Each record breaks one rule. The first needs 4 * 12 = 48 bytes and has 47. In the two-stream
    // case 39 bytes cover the first stream's 36 but end before the second, which starts at 48. In
    // the last, 0x10000000 * 16 is 2^32, which would wrap to 0 in 32 bits and seem to fit in 64
    // bytes.
    const Case cases[] = {
        {"data shorter than the layout", with(0, Info(0, 0, 3)), 4, 47},
        {"stream past the fourth", with(0, Info(4, 0, 3)), 1, 12},
        {"stream 255", with(1, Info(255, 0, 3)), 1, 12},
        {"format past the table", with(0, Info(0, 5, 3)), 1, 12},
        {"dimension past four", with(0, Info(0, 0, 200)), 1, 12},
        {"second stream short", [&] { auto v = with(0, Info(0, 0, 3)); v[3] = Info(1, 0, 2); return v; }(), 3, 16 + 3 * 8 - 1},
        {"size past 32 bits", with(0, Info(0, 0, 4)), 0x10000000u, 64},
    };
    for (const Case& c : cases)
    {
        SerializeLogCapture log;
        dynamic_array<uint8_t> record = WriteRecord<false>(0xFF, c.count, c.channels, std::vector<uint8_t>(c.bytes, 0x5A));
        VertexData data;
        const size_t end = ReadFromBytes<false>(record, data);
        EXPECT_EQ(1u, log.Count("Corrupt vertex data")) << c.what;
        EXPECT_EQ(0u, data.GetChannelMask()) << c.what;
        EXPECT_EQ(0u, data.GetVertexCount()) << c.what;
        EXPECT_EQ(nullptr, data.GetDataPtr()) << c.what;
        // A refused record must still be read to its end, since Transfer skips the byte block with
        // a null target; otherwise whatever follows in the stream would be read from the wrong
        // place.
        EXPECT_EQ(record.size(), end) << c.what;
    }
}

TEST(VertexData, StoredRecordWithExtraBytesIsAccepted)
{
    // Two vertices of 12 bytes need 24 and the record carries 40. The reader asks for at least
    // enough bytes and keeps the stored size, not the computed one.
    dynamic_array<uint8_t> record = WriteRecord<false>(0x01, 2, [] { std::vector<ChannelInfo> v(8); v[0] = Info(0, 0, 3); return v; }(),
                                                       std::vector<uint8_t>(40, 0));
    VertexData data;
    ReadFromBytes<false>(record, data);
    EXPECT_EQ(2u, data.GetVertexCount());
    EXPECT_EQ(40u, data.GetDataSize());
}

// The block a stored record is read into is not cleared first: the read
// fills all of it, the spare bytes after it are still zero, and a record
// whose stream ends inside its bytes is refused rather than half read.
TEST(VertexData, StoredBytesFillAnUnclearedBlockWhoseSpareBytesAreZero)
{
    const std::vector<ChannelInfo> channels = [] { std::vector<ChannelInfo> v(8); v[0] = Info(0, 0, 3); return v; }();
    const uint32_t count = 64, size = count * 12;
    // The step of 7 is odd, so the pattern runs through all 256 byte values before it repeats, and
    // data that is shifted or left unread shows up in the comparison.
    std::vector<uint8_t> stored(size);
    for (uint32_t i = 0; i < size; i++)
        stored[i] = static_cast<uint8_t>(i * 7 + 1);
    dynamic_array<uint8_t> record = WriteRecord<false>(0x01, count, channels, stored);
    // The second pass drops the last 100 bytes of the record while its size field still says 768,
    // so the stream ends inside the vertex data.
    for (int cut : { 0, 100 })
    {
        // A freed block of the same size full of other bytes, for the read to get back.
        uint8_t* used = VertexData::AllocateMemory(size);
        // The spare bytes are filled too, so zeros found there after the read must have been
        // written and can't be left over from a fresh block.
        memset(used, 0xEE, size + kVertexDataSpareBytes);
        KORVI_FREE(kMemVertexData, used);

        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        bytes.assign(record.begin(), record.end() - cut);
        SerializeLogCapture log;
        VertexData data;
        ReadFromBytes<false>(bytes, data);
        if (cut > 0)
        {
            EXPECT_EQ(1u, log.Count("Corrupt vertex data"));
            EXPECT_EQ(nullptr, data.GetDataPtr());
            continue;
        }
        ASSERT_NE(nullptr, data.GetDataPtr());
        ASSERT_EQ(size, data.GetDataSize());
        EXPECT_EQ(0, memcmp(stored.data(), data.GetDataPtr(), size));
        // These bytes lie past GetDataSize() but inside the allocation, which is
        // kVertexDataSpareBytes longer than the data.
        for (uint32_t i = size; i < size + kVertexDataSpareBytes; i++)
            EXPECT_EQ(0, data.GetDataPtr()[i]) << i;
    }
}

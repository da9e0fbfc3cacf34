/*
 * Lays out vertex channels in interleaved streams and allocates, resizes, converts and remaps the
 * block that holds them. UpdateStreams is the centre: it recomputes offsets, strides and data size
 * from channel masks without touching the block, so the constructors and Resize call it first,
 * then allocate and copy. CopyVertexDataChannels moves elements between two layouts and skips
 * channels absent on either side. For stored data, ApplyStoredChannels has to run before
 * ValidateStoredLayout, because the check reads the streams and the flag that the former sets.
 */
#include "Runtime/Graphics/Mesh/VertexData.h"
#include <algorithm>
#include <cmath>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Math/Half.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Utilities/LogAssert.h"

// A name's index is also its channel's bit in a mask: "vertex" is bit 0 and "tangent" bit 7, so
// the order must match the ShaderChannel values.
const char* const kShaderChannelNames[kShaderChannelCount] = {
    "vertex", "normal", "color", "texcoord", "texcoord1", "texcoord2", "texcoord3", "tangent"};

namespace
{
    // Bytes per component, indexed by VertexChannelFormat; a new format needs its entry at the
    // same position.
    const uint8_t kChannelFormatSizes[kChannelFormatCount] = {4, 2, 1, 1, 4};
    const ProfilerInformation kProfileCopyChannels("CopyChannels");

    // With all eight channels present these defaults give 12 + 12 + 4 + 4 * 8 + 16 = 76 bytes per
    // vertex.
    VertexChannelsLayout MakeDefaultChannels()
    {
        VertexChannelsLayout layout;
        layout.channels[kShaderChannelVertex] = {kChannelFormatFloat, 3};
        layout.channels[kShaderChannelNormal] = {kChannelFormatFloat, 3};
        layout.channels[kShaderChannelColor] = {kChannelFormatColor, 4};
        for (int i = kShaderChannelTexCoord0; i <= kShaderChannelTexCoord3; i++)
            layout.channels[i] = {kChannelFormatFloat, 2};
        layout.channels[kShaderChannelTangent] = {kChannelFormatFloat, 4};
        return layout;
    }
}

namespace VertexLayouts
{
    VertexChannelsLayout kVertexChannelsDefault = MakeDefaultChannels();
    const VertexStreamsLayout kVertexStreamsDefault = {{0xFF, 0, 0, 0}};
    // 0x83 is bits 0, 1 and 7 (vertex, normal, tangent) in stream 0; 0x7C is bits 2 to 6 (colour
    // and the four texcoords) in stream 1. The masks share no bit and together cover all eight
    // channels.
    const VertexStreamsLayout kVertexStreamsSkinnedHotColdSplit = {{0x83, 0x7C, 0, 0}};
}

int GetChannelFormatSize(uint8_t format)
{
    // An unknown format has size 0, which keeps the table read in range and makes its elements
    // take no room.
    return format < kChannelFormatCount ? kChannelFormatSizes[format] : 0;
}

int CalculateVertexElementSize(ChannelFormatDimension fd)
{
    // The low byte is the format and the high byte the dimension: 0x0300 is float with three
    // components, so 4 * 3 = 12 bytes.
    return GetChannelFormatSize(static_cast<uint8_t>(fd & 0xFF)) * (fd >> 8);
}

// Packs the channels without padding, in channel order. With the default layout and mask 0x7 the
// offsets are 0, 12 and 24 and the result is 28. Slots of offsetsOut for channels outside the mask
// are not written.
uint32_t CalculateVertexSize(uint32_t channelMask, const VertexChannelsLayout& layout, uint32_t* offsetsOut)
{
    uint32_t size = 0;
    for (ShaderChannelIterator it; it.IsValid(); ++it)
    {
        if ((channelMask & it.GetMask()) == 0)
            continue;
        if (offsetsOut != nullptr)
            offsetsOut[it.channel] = size;
        const VertexChannelsLayout::Channel& c = layout.channels[it.channel];
        size += CalculateVertexElementSize(MakeChannelFormatDimension(c.format, c.dimension));
    }
    return size;
}

// Merges two channel sets into one interleaved vertex. A channel in both masks takes its format
// from the first layout. Entries of channels in neither mask are left untouched, so the caller has
// to reset channelsOut beforehand if it reads them.
uint32_t BuildSingleStreamChannelInfo(uint32_t firstMask, const VertexChannelsLayout& firstLayout,
                                      uint32_t secondMask, const VertexChannelsLayout& secondLayout, ChannelInfo* channelsOut)
{
    uint32_t offset = 0;
    for (ShaderChannelIterator it; it.IsValid(); ++it)
    {
        const VertexChannelsLayout::Channel* c;
        if (firstMask & it.GetMask())
            c = &firstLayout.channels[it.channel];
        else if (secondMask & it.GetMask())
            c = &secondLayout.channels[it.channel];
        else
            continue;
        ChannelInfo& info = channelsOut[it.channel];
        info.stream = 0;
        info.offset = static_cast<uint8_t>(offset);
        info.format = c->format;
        info.dimension = c->dimension;
        offset += CalculateVertexElementSize(MakeChannelFormatDimension(c->format, c->dimension));
    }
    return offset;
}

uint32_t BuildSingleStreamChannelInfo(uint32_t channelMask, const VertexChannelsLayout& layout, ChannelInfo* channelsOut)
{
    // The second mask is 0, so the second layout is never read; passing layout again merely
    // satisfies the reference.
    return BuildSingleStreamChannelInfo(channelMask, layout, 0, layout, channelsOut);
}

// ---------------------------------------------------------------- VertexDataInfo

VertexDataInfo::VertexDataInfo()
    : m_VertexSize(0), m_Data(nullptr), m_CurrentChannels(0), m_VertexCount(0), m_DataSize(0), m_DynamicBatchable(true)
{
}

// Gives the byte position of the channel in vertex 0; vertex v lies v times the stream's stride
// further on. An absent channel has a reset description naming stream 0, so test for presence
// before relying on the result.
uint32_t VertexDataInfo::GetChannelOffset(int channel) const
{
    return m_Channels[channel].offset + m_Streams[m_Channels[channel].stream].offset;
}

// Searches the stream masks rather than the channel's own stream field, which is 0 for an absent
// channel and could not be told from stream 0. Returns -1 when no stream holds the channel.
int VertexDataInfo::GetStreamIndex(int channel) const
{
    const uint32_t mask = 1u << channel;
    for (int i = 0; i < kMaxVertexStreams; i++)
        if (m_Streams[i].channelMask & mask)
            return i;
    return -1;
}

int VertexDataInfo::GetActiveStreamCount() const
{
    int count = 0;
    for (int i = 0; i < kMaxVertexStreams; i++)
        count += m_Streams[i].channelMask != 0 ? 1 : 0;
    return count;
}

// Carries the masks only. Offsets and strides depend on vertex count and formats, and
// UpdateStreams works them out again from this layout.
VertexStreamsLayout VertexDataInfo::GetStreamsLayout() const
{
    VertexStreamsLayout layout;
    for (int i = 0; i < kMaxVertexStreams; i++)
        layout.channelMasks[i] = m_Streams[i].channelMask;
    return layout;
}

VertexChannelsLayout VertexDataInfo::GetChannelsLayout() const
{
    VertexChannelsLayout layout;
    for (int i = 0; i < kShaderChannelCount; i++)
        layout.channels[i] = {m_Channels[i].format, m_Channels[i].dimension};
    return layout;
}

// Caches the batching test for the current layout, so it has to run after every change to channels
// or streams.
void VertexDataInfo::UpdateDynamicBatchable()
{
    m_DynamicBatchable = IsVertexFormatCompatibleWithDynamicBatching(*this);
}

void VertexDataInfo::UpdateStreams(uint32_t vertexCount, uint32_t addChannels, uint32_t removeChannels,
                                   const VertexStreamsLayout& streams, const VertexChannelsLayout& channels)
{
    // Worked out before m_CurrentChannels is cleared below. A channel in both addChannels and
    // removeChannels stays, because the add is applied last.
    const uint32_t newChannels = addChannels | (m_CurrentChannels & ~removeChannels);
    m_VertexCount = vertexCount;
    m_CurrentChannels = 0;
    m_VertexSize = 0;
    uint64_t runningOffset = 0;
    for (int s = 0; s < kMaxVertexStreams; s++)
    {
        StreamInfo& stream = m_Streams[s];
        // Streams left empty end up fully zeroed, so Resize can compare whole stream tables to
        // detect an unchanged layout.
        stream.Reset();
        // The stream masks must not overlap: a channel in two of them would be counted in both
        // strides, while its description would name only the later stream.
        const uint32_t mask = streams.channelMasks[s] & newChannels;
        if (mask == 0)
            continue;
        m_CurrentChannels |= mask;
        uint32_t stride = 0;
        for (ShaderChannelIterator it; it.IsValid(); ++it)
        {
            if ((mask & it.GetMask()) == 0)
                continue;
            ChannelInfo& info = m_Channels[it.channel];
            // Only added channels take a new format. Kept ones retain format and dimension but
            // still get a new stream and offset, since their neighbours may have changed.
            if (addChannels & it.GetMask())
            {
                info.format = channels.channels[it.channel].format;
                info.dimension = channels.channels[it.channel].dimension;
            }
            info.stream = static_cast<uint8_t>(s);
            info.offset = static_cast<uint8_t>(stride);
            stride += info.GetElementSize();
        }
        // Rounds the start of each non-empty stream up to 16. Three vertices of stride 20 end at
        // byte 60, so the next stream starts at 64. The end of the last stream is not rounded.
        runningOffset = (runningOffset + kVertexStreamAlignment - 1) & ~uint64_t(kVertexStreamAlignment - 1);
        stream.channelMask = mask;
        stream.offset = static_cast<uint32_t>(runningOffset);
        // Fits a byte while dimensions stay within 4: eight channels of at most 16 bytes make 128.
        stream.stride = static_cast<uint8_t>(stride);
        m_VertexSize += stride;
        runningOffset += uint64_t(vertexCount) * stride;
    }
    // Also drops channels that were requested but that no stream mask covers, so a valid
    // description always has its bit in m_CurrentChannels.
    for (ShaderChannelIterator it; it.IsValid(); ++it)
        if ((m_CurrentChannels & it.GetMask()) == 0)
            m_Channels[it.channel].Reset();
    m_DataSize = static_cast<uint32_t>(runningOffset);
    UpdateDynamicBatchable();
}

// Expects a freshly constructed object: offsets and the other streams are not reset here. A
// channel number out of range still sets stride and size but leaves the mask 0, so the block is
// described without a named channel.
void VertexDataInfo::SetAsSingleChannel(void* data, uint32_t vertexCount, int channel, ChannelFormatDimension fd)
{
    const uint32_t elementSize = CalculateVertexElementSize(fd);
    m_Data = static_cast<uint8_t*>(data);
    m_VertexCount = vertexCount;
    m_Streams[0].stride = static_cast<uint8_t>(elementSize);
    m_VertexSize = elementSize;
    m_DataSize = elementSize * vertexCount;
    m_CurrentChannels = channel >= 0 && channel < kShaderChannelCount ? 1u << channel : 0;
    m_Streams[0].channelMask = m_CurrentChannels;
    if (m_CurrentChannels != 0)
    {
        m_Channels[channel].format = static_cast<uint8_t>(fd & 0xFF);
        m_Channels[channel].dimension = static_cast<uint8_t>(fd >> 8);
    }
    UpdateDynamicBatchable();
}

// ---------------------------------------------------------------- element copies

namespace
{
    // Float has to be on one side of a conversion. Half to colour, for example, is refused, and so
    // is anything involving the UInt32 format.
    bool IsSupportedConversion(uint8_t from, uint8_t to)
    {
        if (to == kChannelFormatFloat)
            return from == kChannelFormatFloat16 || from == kChannelFormatColor || from == kChannelFormatByte;
        if (from == kChannelFormatFloat)
            return to == kChannelFormatColor || to == kChannelFormatByte;
        return false;
    }

    // Reads through memcpy because a component need not be aligned for its type. Colour bytes map
    // 0..255 to 0..1; signed bytes are scaled by about 1/127, so 127 gives 1 and -128 slightly
    // less than -1.
    float ReadComponent(const uint8_t* p, uint8_t format)
    {
        switch (format)
        {
            case kChannelFormatFloat: { float f; memcpy(&f, p, 4); return f; }
            case kChannelFormatFloat16: { uint16_t h; memcpy(&h, p, 2); return HalfToFloat(h); }
            case kChannelFormatColor: return *p / 255.0F;
            case kChannelFormatByte: return static_cast<int8_t>(*p) * 0.007874016F;
            default: return 0.0F;
        }
    }

    void WriteComponent(uint8_t* p, uint8_t format, float v)
    {
        switch (format)
        {
            case kChannelFormatFloat: memcpy(p, &v, 4); break;
            case kChannelFormatFloat16: { uint16_t h = FloatToHalf(v); memcpy(p, &h, 2); break; }
            case kChannelFormatColor: *p = NormalizedToByte(v); break;
            case kChannelFormatByte: { int8_t b = NormalizedToSignedByte(v); memcpy(p, &b, 1); break; }
            default: break;
        }
    }

    // Copies the components both sides have and zeroes the rest of a larger destination: float 2
    // into float 3 copies 8 bytes and clears 4. A smaller destination drops the trailing
    // components.
    void CopySameFormat(const uint8_t* src, size_t srcStride, size_t srcSize, uint8_t* dst, size_t dstStride, size_t dstSize, uint32_t count)
    {
        const size_t copy = std::min(srcSize, dstSize);
        for (uint32_t v = 0; v < count; v++, src += srcStride, dst += dstStride)
        {
            // Fixed sizes become word moves.
            switch (copy)
            {
                case 4: memcpy(dst, src, 4); break;
                case 8: memcpy(dst, src, 8); break;
                case 12: memcpy(dst, src, 12); break;
                default: memcpy(dst, src, copy); break;
            }
            if (dstSize > copy)
                memset(dst + copy, 0, dstSize - copy);
        }
    }
}

// Both blocks must hold at least vertexCount vertices and must not overlap, as elements are copied
// with memcpy. Work goes channel by channel, each side stepping by its own stride, so the two
// layouts may group channels into streams differently.
void CopyVertexDataChannels(uint32_t vertexCount, uint32_t channelMask, const VertexDataInfo& source, VertexDataInfo& dest)
{
    PROFILER_AUTO(kProfileCopyChannels, nullptr);
    for (ShaderChannelIterator it; it.IsValid(); ++it)
    {
        if ((channelMask & it.GetMask()) == 0)
            continue;
        const ChannelInfo& from = source.GetChannel(it.channel);
        const ChannelInfo& to = dest.GetChannel(it.channel);
        // A channel missing from the source leaves the destination bytes as they were, which is
        // zero in a newly allocated block.
        if (!from.IsValid() || !to.IsValid())
            continue;
        const StreamInfo& fromStream = source.GetStream(from.stream);
        const StreamInfo& toStream = dest.GetStream(to.stream);
        const uint8_t* src = source.GetDataPtr() + fromStream.offset + from.offset;
        uint8_t* dst = dest.GetDataPtr() + toStream.offset + to.offset;
        if (from.format == to.format)
        {
            CopySameFormat(src, fromStream.stride, from.GetElementSize(), dst, toStream.stride, to.GetElementSize(), vertexCount);
            continue;
        }
        if (!IsSupportedConversion(from.format, to.format))
        {
            // Only this channel is given up; its destination bytes stay unchanged and the loop
            // goes on with the next one.
            ErrorString("Unsupported conversion of vertex formats");
            continue;
        }
        const int n = std::min(from.dimension, to.dimension);
        const int fromSize = GetChannelFormatSize(from.format);
        const int toSize = GetChannelFormatSize(to.format);
        // When a converted position gains a fourth component it becomes 1, as for a point in
        // homogeneous coordinates. Half 3 to float 4 thus yields (x, y, z, 1), while other
        // channels get 0 there.
        const float w = it.channel == kShaderChannelVertex ? 1.0F : 0.0F;
        for (uint32_t v = 0; v < vertexCount; v++, src += fromStream.stride, dst += toStream.stride)
        {
            for (int c = 0; c < n; c++)
                WriteComponent(dst + c * toSize, to.format, ReadComponent(src + c * fromSize, from.format));
            for (int c = n; c < to.dimension; c++)
                WriteComponent(dst + c * toSize, to.format, c == 3 ? w : 0.0F);
        }
    }
}

// The vertices from firstVertex to firstVertex + count must lie within the block; nothing here
// checks the range. Only the bytes of the chosen channels change, so interleaved neighbours keep
// their values.
void ClearVertexDataChannels(uint32_t firstVertex, uint32_t count, uint32_t channelMask, VertexDataInfo& info)
{
    for (ShaderChannelIterator it; it.IsValid(); ++it)
    {
        if ((channelMask & it.GetMask()) == 0 || !info.GetChannel(it.channel).IsValid())
            continue;
        const ChannelInfo& channel = info.GetChannel(it.channel);
        const StreamInfo& stream = info.GetStream(channel.stream);
        const int value = it.channel == kShaderChannelColor ? 0xFF : 0;
        uint8_t* p = info.GetDataPtr() + stream.offset + channel.offset + size_t(firstVertex) * stream.stride;
        for (uint32_t v = 0; v < count; v++, p += stream.stride)
            memset(p, value, channel.GetElementSize());
    }
}

// ---------------------------------------------------------------- VertexData

uint8_t* VertexData::AllocateMemory(size_t size, bool clearData)
{
    // The result has to be freed under the same label, kMemVertexData, as Deallocate does.
    uint8_t* data = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED(kMemVertexData, size + kVertexDataSpareBytes, kVertexDataAlignment));
    if (clearData)
        memset(data, 0, size + kVertexDataSpareBytes);
    else
        memset(data + size, 0, kVertexDataSpareBytes);
    return data;
}

void VertexData::Deallocate()
{
    if (m_Data != nullptr)
        KORVI_FREE(kMemVertexData, m_Data);
    m_Data = nullptr;
}

// Exchanges the block pointers together with the layout that describes them, so no vertex bytes
// are copied and each block stays owned by exactly one object.
void VertexData::Swap(VertexData& other)
{
    std::swap_ranges(m_Channels, m_Channels + kShaderChannelCount, other.m_Channels);
    std::swap_ranges(m_Streams, m_Streams + kMaxVertexStreams, other.m_Streams);
    std::swap(m_VertexSize, other.m_VertexSize);
    std::swap(m_Data, other.m_Data);
    std::swap(m_CurrentChannels, other.m_CurrentChannels);
    std::swap(m_VertexCount, other.m_VertexCount);
    std::swap(m_DataSize, other.m_DataSize);
    std::swap(m_DynamicBatchable, other.m_DynamicBatchable);
}

void VertexData::Clear()
{
    Deallocate();
    for (ChannelInfo& c : m_Channels)
        c.Reset();
    for (StreamInfo& s : m_Streams)
        s.Reset();
    m_VertexSize = 0;
    m_CurrentChannels = 0;
    m_VertexCount = 0;
    m_DataSize = 0;
    UpdateDynamicBatchable();
}

// Keeps the source's formats and stream grouping but only the channels in channelMask. Bits the
// source lacks are dropped, since its stream masks do not cover them.
VertexData::VertexData(const VertexDataInfo& source, uint32_t channelMask)
{
    UpdateStreams(source.GetVertexCount(), channelMask, 0, source.GetStreamsLayout(), source.GetChannelsLayout());
    m_Data = AllocateMemory(m_DataSize);
    if (source.GetDataPtr() == nullptr)
        return;
    if (m_DataSize == source.GetDataSize())
        memcpy(m_Data, source.GetDataPtr(), m_DataSize);
    else
        CopyVertexDataChannels(m_VertexCount, m_CurrentChannels, source, *this);
}

// Rebuilds the source in another layout. Channels in channelMask that the source lacks are present
// in the result with zero values, because the block is cleared first.
VertexData::VertexData(const VertexDataInfo& source, uint32_t channelMask,
                       const VertexStreamsLayout& streams, const VertexChannelsLayout& channels)
{
    UpdateStreams(source.GetVertexCount(), channelMask, 0, streams, channels);
    m_Data = AllocateMemory(m_DataSize);
    if (source.GetDataPtr() == nullptr)
        return;
    // Equal size alone is not enough for a plain copy here, since the requested layout may order
    // or format the same number of bytes differently.
    const bool sameLayout = m_DataSize == source.GetDataSize() && m_CurrentChannels == source.GetChannelMask() &&
        std::equal(m_Channels, m_Channels + kShaderChannelCount, source.GetChannels()) &&
        std::equal(m_Streams, m_Streams + kMaxVertexStreams, source.GetStreams());
    if (sameLayout)
        memcpy(m_Data, source.GetDataPtr(), m_DataSize);
    else
        CopyVertexDataChannels(m_VertexCount, m_CurrentChannels, source, *this);
}

void VertexData::Resize(uint32_t vertexCount, uint32_t addChannels, uint32_t removeChannels,
                        const VertexStreamsLayout& streams, const VertexChannelsLayout& channels)
{
    // A shallow copy that remembers the old layout and block. VertexDataInfo does not free its
    // block, so each path below must release, reuse or reallocate it.
    VertexDataInfo old = *this;
    UpdateStreams(vertexCount, addChannels, removeChannels, streams, channels);
    if (vertexCount == 0)
    {
        // m_Data still points to the old block at this point, so this frees it. The channel layout
        // just set stays for a later Resize.
        Deallocate();
        return;
    }
    // Stream offsets are compared too. With one stream the offset stays 0 and any vertex count can
    // match. With two, growing from 10 to 20 vertices of stride 40 moves the second stream from
    // 400 to 800, so the data must be copied stream by stream.
    const bool sameLayout = std::equal(m_Channels, m_Channels + kShaderChannelCount, old.m_Channels) &&
        std::equal(m_Streams, m_Streams + kMaxVertexStreams, old.m_Streams);
    if (old.m_Data != nullptr && sameLayout)
    {
        m_Data = static_cast<uint8_t*>(KORVI_REALLOC_ALIGNED(kMemVertexData, old.m_Data, m_DataSize + kVertexDataSpareBytes, kVertexDataAlignment));
        const size_t end = size_t(m_DataSize) + kVertexDataSpareBytes;
        // When the block grows, the new vertices and the spare bytes read as zero, just as they do
        // in a freshly allocated block.
        if (end > old.m_DataSize)
            memset(m_Data + old.m_DataSize, 0, end - old.m_DataSize);
        return;
    }
    m_Data = AllocateMemory(m_DataSize);
    if (old.m_Data != nullptr)
    {
        // Channels present before and after keep their values, converted if the format changed.
        // Newly added ones stay zero, as do vertices past the old count.
        CopyVertexDataChannels(std::min(old.m_VertexCount, vertexCount), old.m_CurrentChannels & m_CurrentChannels, old, *this);
        KORVI_FREE(kMemVertexData, old.m_Data);
    }
}

// Builds the result in a second block because indices may repeat or run backwards: with {1, 0},
// writing in place would overwrite vertex 0 before it was read.
void RemapVertexDataChannels(const uint32_t* indices, uint32_t count, VertexData& data)
{
    VertexData remapped;
    remapped.Resize(count, data.GetChannelMask(), 0, data.GetStreamsLayout(), data.GetChannelsLayout());
    for (ShaderChannelIterator it; it.IsValid(); ++it)
    {
        if (!data.HasChannel(it.channel))
            continue;
        const ChannelInfo& channel = data.GetChannel(it.channel);
        const size_t size = channel.GetElementSize();
        const StreamInfo& fromStream = data.GetStream(channel.stream);
        const StreamInfo& toStream = remapped.GetStream(remapped.GetChannel(it.channel).stream);
        const uint8_t* src = data.GetDataPtr() + fromStream.offset + channel.offset;
        uint8_t* dst = remapped.GetDataPtr() + toStream.offset + remapped.GetChannel(it.channel).offset;
        for (uint32_t j = 0; j < count; j++)
        {
            // A bad index is logged and its new vertex stays zero in that channel; the error is
            // repeated for each channel present.
            if (indices[j] < data.GetVertexCount())
                memcpy(dst + size_t(j) * toStream.stride, src + size_t(indices[j]) * fromStream.stride, size);
            else
                ErrorString("Index out of range in RemapVertexDataChannels()");
        }
    }
    // The old block moves into remapped and is freed when that goes out of scope.
    data.Swap(remapped);
}

// Changes the data in place, so a second call restores the previous order. The layout must already
// be set, since it tells which bytes form a component.
void VertexData::SwapEndianess()
{
    if (m_Data == nullptr)
        return;
    for (int s = 0; s < kMaxVertexStreams; s++)
    {
        const StreamInfo& stream = m_Streams[s];
        if (stream.channelMask == 0)
            continue;
        for (uint32_t v = 0; v < m_VertexCount; v++)
        {
            uint8_t* vertex = m_Data + stream.offset + size_t(v) * stream.stride;
            for (ShaderChannelIterator it; it.IsValid(); ++it)
            {
                if ((stream.channelMask & it.GetMask()) == 0)
                    continue;
                const ChannelInfo& c = m_Channels[it.channel];
                uint8_t* p = vertex + c.offset;
                for (int k = 0; k < c.dimension; k++)
                {
                    if (c.format == kChannelFormatFloat)
                    {
                        // Goes through memcpy because a component may start at an unaligned
                        // address. 0x0000803F becomes 0x3F800000, which is 1.0.
                        uint32_t bits; memcpy(&bits, p + 4 * k, 4);
                        bits = SwapEndianBytes32(bits); memcpy(p + 4 * k, &bits, 4);
                    }
                    else if (c.format == kChannelFormatFloat16)
                    {
                        uint16_t bits; memcpy(&bits, p + 2 * k, 2);
                        bits = SwapEndianBytes16(bits); memcpy(p + 2 * k, &bits, 2);
                    }
                }
            }
        }
    }
}

uint32_t VertexData::ConvertLegacyShaderChannelMask(uint32_t mask)
{
    // The first five bits keep their place and bit 5, the older tangent, moves to bit 7: 0x3F
    // becomes 0x9F. Higher bits are shifted past the byte and dropped.
    return ((mask & 0x1F) | ((mask >> 5) << 7)) & 0xFF;
}

// Works in place, so the array needs eight slots although six were stored. Any other count leaves
// it unchanged.
void VertexData::ConvertLegacyShaderChannels(ChannelInfo* channels, int storedCount)
{
    if (storedCount != 6)
        return;
    // Slot 5 held the tangent in the older order but is texcoord2 now, so it has to be saved
    // before that slot is reset.
    const ChannelInfo tangent = channels[5];
    channels[kShaderChannelTexCoord2].Reset();
    channels[kShaderChannelTexCoord3].Reset();
    channels[kShaderChannelTangent] = tangent;
    ChannelInfo& color = channels[kShaderChannelColor];
    // Colour components are one byte each, so a stored dimension of 1 would describe a single
    // byte; 4 covers the whole colour. An absent colour stays absent.
    if (color.format == kChannelFormatColor && color.IsValid())
        color.dimension = 4;
}

// ---------------------------------------------------------------- stored form

void VertexData::ApplyStoredChannels(const ChannelInfo* stored, int storedCount, uint32_t storedMask, uint32_t vertexCount)
{
    Deallocate();
    ChannelInfo channels[kShaderChannelCount];
    uint32_t mask = storedMask;
    if (storedCount == kShaderChannelCount)
        std::copy(stored, stored + kShaderChannelCount, channels);
    else if (storedCount == 6)
    {
        std::copy(stored, stored + 6, channels);
        ConvertLegacyShaderChannels(channels, 6);
    }
    else if (storedCount == 0)
        mask = ConvertLegacyShaderChannelMask(storedMask);
    else
    {
        ErrorString("Unknown shader channel count");
        mask = 0;
    }

    // Refused descriptions leave nothing: the corrupt-record check below
    // sees the flag and empties the object.
    m_StoredLayoutCorrupt = false;
    uint32_t present = 0;
    VertexStreamsLayout streams = {{0, 0, 0, 0}};
    for (int i = 0; i < kShaderChannelCount; i++)
    {
        const ChannelInfo& c = channels[i];
        if (!c.IsValid())
            continue;
        // Tested before use because the stream number indexes the four masks below and the format
        // indexes the size table.
        if (c.stream >= kMaxVertexStreams || c.format >= kChannelFormatCount || c.dimension > kMaxChannelDimension)
        {
            m_StoredLayoutCorrupt = true;
            continue;
        }
        present |= 1u << i;
        streams.channelMasks[c.stream] |= 1u << i;
    }
    for (int i = 0; i < kShaderChannelCount; i++)
        m_Channels[i] = (present & (1u << i)) ? channels[i] : ChannelInfo();
    m_CurrentChannels = mask;
    if (present != 0)
    {
        VertexChannelsLayout layout;
        for (int i = 0; i < kShaderChannelCount; i++)
            layout.channels[i] = {m_Channels[i].format, m_Channels[i].dimension};
        m_CurrentChannels = 0;
        // Adding the present channels and removing all others makes the result independent of what
        // the object held before.
        UpdateStreams(vertexCount, present, ~present, streams, layout);
    }
    else
    {
        for (ChannelInfo& c : m_Channels)
            c.Reset();
        m_CurrentChannels = 0;
        // With no usable description the mask alone decides: its channels get the default formats,
        // all in stream 0.
        UpdateStreams(vertexCount, mask & kVertexChannelMaskAll, ~(mask & kVertexChannelMaskAll),
                      VertexLayouts::kVertexStreamsDefault, VertexLayouts::kVertexChannelsDefault);
    }
}

// Repeats the layout arithmetic in 64 bits and compares it with the stored size. Three vertices
// with strides 20 and 8 need 64 + 24 = 88 bytes: 87 is refused, while 88 or more passes.
bool VertexData::ValidateStoredLayout(uint32_t storedDataSize) const
{
    // Stream offsets were computed in 32 bits; a layout past 32 bits wrapped them.
    uint64_t end = 0;
    for (int s = 0; s < kMaxVertexStreams; s++)
    {
        if (m_Streams[s].channelMask == 0)
            continue;
        end = ((end + kVertexStreamAlignment - 1) & ~uint64_t(kVertexStreamAlignment - 1)) + uint64_t(m_VertexCount) * m_Streams[s].stride;
    }
    // The 32-bit limit catches what m_DataSize cannot show: 67108864 vertices of 76 bytes need
    // 5100273664 bytes.
    if (m_StoredLayoutCorrupt || end > UINT32_MAX || storedDataSize < end)
    {
        ErrorString("Corrupt vertex data");
        return false;
    }
    return true;
}

void VertexData::AllocateForRead(uint32_t byteCount, bool readWritesEveryByte)
{
    Deallocate();
    // Takes the stored size, which may exceed the computed one. A count of 0 leaves the block
    // null.
    m_DataSize = byteCount;
    // Clearing megabytes the read then overwrites would cost as much as the read.
    if (byteCount > 0)
        m_Data = AllocateMemory(byteCount, !readWritesEveryByte);
}

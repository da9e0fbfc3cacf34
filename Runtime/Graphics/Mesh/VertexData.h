#pragma once
// Vertex data: up to eight channels spread over up to four interleaved
// streams in one block of bytes, described by a VertexDataInfo.
//
// Layout invariants kept by every layout operation: each stream's channel mask
// is a subset of m_CurrentChannels; a present channel names the stream whose
// mask holds it and lies inside that stream's stride; stream offsets are
// multiples of 16; m_DataSize is the offset of the last non-empty stream plus
// the vertex count times its stride.
//
// The block belongs to VertexData (label kMemVertexData, 32-byte aligned, 16
// spare zero bytes past the end so vector code may load whole registers).
// VertexDataInfo alone never owns its block. Main thread, or a thread that
// owns the object alone.
//
// Damaged stored data: a stored record whose channel descriptions or byte
// count do not fit the layout they describe is refused with one error and
// read as empty vertex data (no channels, no vertices, no block).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// The names the channels go by in shaders and tools.
extern const char* const kShaderChannelNames[kShaderChannelCount];

enum { kMaxVertexStreams = 4 };
enum { kVertexDataSpareBytes = 16, kVertexDataAlignment = 32, kVertexStreamAlignment = 16 };
enum { kVertexChannelMaskAll = (1 << kShaderChannelCount) - 1 };

// Walks the channels in order with their mask bits.
struct ShaderChannelIterator
{
    int channel = 0;
    uint32_t mask = 1;
    bool IsValid() const { return channel < kShaderChannelCount; }
    bool AnyRemaining(uint32_t channels) const { return (channels & ~(mask - 1)) != 0; }
    ShaderChannelIterator& operator++() { channel++; mask <<= 1; return *this; }
    ShaderChannel GetChannel() const { return static_cast<ShaderChannel>(channel); }
    uint32_t GetMask() const { return mask; }
};

enum VertexChannelFormat
{
    kChannelFormatFloat = 0,
    kChannelFormatFloat16,
    kChannelFormatColor,   // unsigned normalised bytes (vertex colours)
    kChannelFormatByte,    // signed normalised bytes
    kChannelFormatUInt32,
    kChannelFormatCount
};
enum { kMaxChannelDimension = 4 };

int GetChannelFormatSize(uint8_t format);

// A format and a dimension packed as format | dimension << 8.
typedef uint16_t ChannelFormatDimension;
inline ChannelFormatDimension MakeChannelFormatDimension(uint8_t format, uint8_t dimension)
{
    return static_cast<ChannelFormatDimension>(format | (dimension << 8));
}
int CalculateVertexElementSize(ChannelFormatDimension fd);

struct ChannelInfo
{
    uint8_t stream;
    uint8_t offset;
    uint8_t format;
    uint8_t dimension; // 0: the channel is absent

    ChannelInfo() : stream(0), offset(0), format(0), dimension(0) {}
    bool IsValid() const { return dimension != 0; }
    void Reset() { *this = ChannelInfo(); }
    int GetElementSize() const { return CalculateVertexElementSize(MakeChannelFormatDimension(format, dimension)); }
    bool operator==(const ChannelInfo& o) const
    {
        return stream == o.stream && offset == o.offset && format == o.format && dimension == o.dimension;
    }
    bool operator!=(const ChannelInfo& o) const { return !(*this == o); }

    static const char* GetTypeString() { return "ChannelInfo"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(stream, "stream");
        transfer.Transfer(offset, "offset");
        transfer.Transfer(format, "format");
        transfer.Transfer(dimension, "dimension");
    }
};
static_assert(sizeof(ChannelInfo) == 4, "channel descriptions are four bytes");

struct StreamInfo
{
    uint32_t channelMask;
    uint32_t offset;
    uint8_t stride;
    uint8_t pad[3];

    StreamInfo() : channelMask(0), offset(0), stride(0), pad{0, 0, 0} {}
    void Reset() { *this = StreamInfo(); }
    bool operator==(const StreamInfo& o) const
    {
        return channelMask == o.channelMask && offset == o.offset && stride == o.stride;
    }
    bool operator!=(const StreamInfo& o) const { return !(*this == o); }
};

struct VertexStreamsLayout
{
    uint32_t channelMasks[kMaxVertexStreams];
};

struct VertexChannelsLayout
{
    struct Channel
    {
        uint8_t format;
        uint8_t dimension;
        Channel() : format(0), dimension(0) {}
        Channel(uint8_t f, uint8_t d) : format(f), dimension(d) {}
    };
    Channel channels[kShaderChannelCount];
};

namespace VertexLayouts
{
    // Filled before any mesh is loaded.
    extern VertexChannelsLayout kVertexChannelsDefault;
    extern const VertexStreamsLayout kVertexStreamsDefault;
    extern const VertexStreamsLayout kVertexStreamsSkinnedHotColdSplit;
}

// The eight channel descriptions as a map key (ordered as their bytes are).
struct VertexChannelsInfo
{
    ChannelInfo channels[kShaderChannelCount];

    VertexChannelsInfo() {}
    explicit VertexChannelsInfo(const ChannelInfo source[kShaderChannelCount])
    {
        memcpy(channels, source, sizeof(channels));
    }
    bool operator<(const VertexChannelsInfo& o) const { return memcmp(channels, o.channels, sizeof(channels)) < 0; }
    bool operator==(const VertexChannelsInfo& o) const { return memcmp(channels, o.channels, sizeof(channels)) == 0; }
};
static_assert(sizeof(VertexChannelsInfo) == 32, "eight channel descriptions");

template<class T>
class StrideIterator
{
public:
    StrideIterator() : m_Pointer(nullptr), m_Stride(1) {}
    StrideIterator(void* pointer, size_t stride) : m_Pointer(static_cast<uint8_t*>(pointer)), m_Stride(stride) {}
    T& operator*() const { return *reinterpret_cast<T*>(m_Pointer); }
    T* operator->() const { return reinterpret_cast<T*>(m_Pointer); }
    T& operator[](size_t i) const { return *reinterpret_cast<T*>(m_Pointer + i * m_Stride); }
    StrideIterator& operator++() { m_Pointer += m_Stride; return *this; }
    StrideIterator operator++(int) { StrideIterator r = *this; m_Pointer += m_Stride; return r; }
    StrideIterator operator+(size_t n) const { return StrideIterator(m_Pointer + n * m_Stride, m_Stride); }
    bool operator==(const StrideIterator& o) const { return m_Pointer == o.m_Pointer; }
    bool operator!=(const StrideIterator& o) const { return m_Pointer != o.m_Pointer; }
    void* GetPointer() const { return m_Pointer; }
    size_t GetStride() const { return m_Stride; }

private:
    uint8_t* m_Pointer;
    size_t m_Stride;
};

class VertexDataInfo
{
public:
    VertexDataInfo();

    const ChannelInfo& GetChannel(int channel) const { return m_Channels[channel]; }
    const ChannelInfo* GetChannels() const { return m_Channels; }
    const StreamInfo& GetStream(int stream) const { return m_Streams[stream]; }
    const StreamInfo* GetStreams() const { return m_Streams; }
    bool HasChannel(int channel) const { return (m_CurrentChannels & (1u << channel)) != 0; }
    uint32_t GetChannelMask() const { return m_CurrentChannels; }
    uint32_t GetVertexCount() const { return m_VertexCount; }
    uint32_t GetVertexSize() const { return m_VertexSize; }
    uint32_t GetDataSize() const { return m_DataSize; }
    uint8_t* GetDataPtr() const { return m_Data; }
    bool IsDynamicBatchable() const { return m_DynamicBatchable; }

    uint32_t GetChannelOffset(int channel) const;
    int GetStreamIndex(int channel) const;
    int GetActiveStreamCount() const;
    VertexStreamsLayout GetStreamsLayout() const;
    VertexChannelsLayout GetChannelsLayout() const;

    // The layout rule: channels of each stream in channel order, strides
    // unrounded, stream offsets rounded up to 16. Channels in addChannels
    // take their format from channelsLayout, others keep theirs; a channel no
    // stream mask covers is dropped.
    void UpdateStreams(uint32_t vertexCount, uint32_t addChannels, uint32_t removeChannels,
                       const VertexStreamsLayout& streams, const VertexChannelsLayout& channels);

    // Describes an outside block that holds one channel; takes no ownership.
    void SetAsSingleChannel(void* data, uint32_t vertexCount, int channel, ChannelFormatDimension fd);

    // Null with stride 1 when there is no block or no such channel.
    template<class T>
    StrideIterator<T> MakeStrideIterator(int channel, uint32_t firstVertex = 0) const
    {
        if (m_Data == nullptr || channel < 0 || channel >= kShaderChannelCount || !m_Channels[channel].IsValid())
            return StrideIterator<T>();
        const StreamInfo& stream = m_Streams[m_Channels[channel].stream];
        return StrideIterator<T>(m_Data + stream.offset + m_Channels[channel].offset + size_t(firstVertex) * stream.stride,
                                 stream.stride);
    }

protected:
    void UpdateDynamicBatchable();

    ChannelInfo m_Channels[kShaderChannelCount];
    StreamInfo m_Streams[kMaxVertexStreams];
    uint32_t m_VertexSize;
    uint8_t* m_Data;
    uint32_t m_CurrentChannels;
    uint32_t m_VertexCount;
    uint32_t m_DataSize;
    bool m_DynamicBatchable;

    friend class VertexData;
    friend void RemapVertexDataChannels(const uint32_t*, uint32_t, class VertexData&);
};

class VertexData : public VertexDataInfo
{
public:
    VertexData() {}
    VertexData(const VertexDataInfo& source, uint32_t channelMask);
    VertexData(const VertexDataInfo& source, uint32_t channelMask,
               const VertexStreamsLayout& streams, const VertexChannelsLayout& channels);
    ~VertexData() { Deallocate(); }
    VertexData(const VertexData&) = delete;
    VertexData& operator=(const VertexData&) = delete;

    // size + 16 spare bytes, 32-byte aligned, zero-filled, kMemVertexData;
    // with clearData false only the spare bytes are (the caller writes the rest).
    static uint8_t* AllocateMemory(size_t size, bool clearData = true);
    void Deallocate();
    void Swap(VertexData& other);

    void Resize(uint32_t vertexCount, uint32_t addChannels, uint32_t removeChannels,
                const VertexStreamsLayout& streams, const VertexChannelsLayout& channels);

    // Reverses the bytes of every float and half component (stored data of
    // the other byte order); byte formats are left alone.
    void SwapEndianess();

    // Six stored descriptions of the older layout into eight.
    static void ConvertLegacyShaderChannels(ChannelInfo* channels, int storedCount);
    static uint32_t ConvertLegacyShaderChannelMask(uint32_t mask);

    // Empties the object: no channels, no vertices, no block.
    void Clear();

    static const char* GetTypeString() { return "VertexData"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

private:
    // Checks channel descriptions and the stored byte count against the
    // layout they describe; logs and returns false when they do not fit.
    bool ValidateStoredLayout(uint32_t storedDataSize) const;
    void ApplyStoredChannels(const ChannelInfo* channels, int storedCount, uint32_t storedMask, uint32_t vertexCount);
    // A block for byteCount stored bytes. Zero-filled, unless the reader
    // writes every one of them itself (the streamed reader does, zeros where
    // the stream ends short): then only the spare bytes are cleared.
    void AllocateForRead(uint32_t byteCount, bool readWritesEveryByte = false);

    // Set while reading when a stored channel description is out of its range.
    bool m_StoredLayoutCorrupt = false;
};

inline void swap(VertexData& a, VertexData& b) { a.Swap(b); }

// Sum of the element sizes of the channels in the mask; offsetsOut (eight
// slots, may be null) receives each present channel's running offset.
uint32_t CalculateVertexSize(uint32_t channelMask, const VertexChannelsLayout& layout, uint32_t* offsetsOut = nullptr);
// Stream 0 descriptions of the channels in the mask; returns the stride.
uint32_t BuildSingleStreamChannelInfo(uint32_t channelMask, const VertexChannelsLayout& layout, ChannelInfo* channelsOut);
uint32_t BuildSingleStreamChannelInfo(uint32_t firstMask, const VertexChannelsLayout& firstLayout,
                                      uint32_t secondMask, const VertexChannelsLayout& secondLayout, ChannelInfo* channelsOut);

// Copies and converts channels of the first vertexCount vertices.
void CopyVertexDataChannels(uint32_t vertexCount, uint32_t channelMask, const VertexDataInfo& source, VertexDataInfo& dest);
// New vertex j becomes old vertex indices[j].
void RemapVertexDataChannels(const uint32_t* indices, uint32_t count, VertexData& data);
// Colour is filled with 0xFF (opaque white), every other channel with 0.
void ClearVertexDataChannels(uint32_t firstVertex, uint32_t count, uint32_t channelMask, VertexDataInfo& info);

#include "Runtime/Graphics/Mesh/VertexDataTransfer.h"

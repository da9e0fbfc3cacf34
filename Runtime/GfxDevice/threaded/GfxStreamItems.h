#pragma once
// How values are laid into the device command stream. Every value is one
// item: its size rounded up to 4 bytes, starting at a multiple of 4, or of 8
// when the value holds a 64-bit field (on a 64-bit host that includes every
// pointer, so records are copied in their host layout). Writer and reader
// agree on the item split alone: no item carries a size or a type.
//
// Byte blocks: an inline block is one item; a streamed block is a uint32
// total followed by chunks of at most kGfxStreamChunkSize bytes, each item
// followed by the marker item; buffer data chooses between a pointer, an
// inline block and a streamed block (see GfxDeviceClient::WriteBufferData).
#include <cstdint>
#include <cstring>
#include "Runtime/Threads/ThreadedStreamBuffer.h"

enum
{
    kGfxStreamChunkSize = 4096,
    kGfxCommandQueueSize = 8 * 1024 * 1024,
    kGfxReleaseEveryNthCommand = 128,
    // A writer that filled the ring resumes once this share of it is free.
    kGfxWriteResumeDivisor = 8,
    // How far ahead of its position the render thread asks for the stream's bytes.
    kGfxReadPrefetchDistance = 1024,
    // How far ahead of its position the client asks for the ring's lines.
    kGfxWritePrefetchDistance = 2048,
    // How far ahead of its position the client evicts the ring's lines from
    // the render thread's caches (see ThreadedStreamBuffer::SetWriterEvictDistance).
    kGfxWriteEvictDistance = 16 * 1024,
    // How far the client gets ahead of a render thread that caught up with it
    // before that goes on (it waits tens of microseconds at most, and goes
    // on at once when the client stops): a render thread on the client's
    // heels would take each line and each publication from it as written.
    kGfxReadResumeSpace = 64 * 1024,
    kGfxMaxDisplayListDepth = 4,
    kGfxMaxComputeBuffers = 16
};

// The per-item helpers below are always inlined: each is a compare and a
// copy, and the worker's one large command switch would otherwise call them.
template<typename T>
constexpr ThreadedStreamBuffer::size_type GfxItemAlignment()
{
    return alignof(T) >= 8 ? 8 : 4;
}

template<typename T>
inline __attribute__((always_inline)) void WriteGfxItem(ThreadedStreamBuffer& stream, const T& value)
{
    stream.WriteValueType(value, GfxItemAlignment<T>());
}

// Room for one item of T, for a writer that fills the fields in place:
// building the value first and copying it costs a round trip through the
// stack, whose wide reloads of freshly written narrow fields stall. Null
// only where the stream refuses the write (with an assertion message).
template<typename T>
inline __attribute__((always_inline)) T* PlaceGfxItem(ThreadedStreamBuffer& stream)
{
    return static_cast<T*>(stream.GetWriteDataPointer(sizeof(T), GfxItemAlignment<T>()));
}

// A lone bool is a 4-byte item whose first byte holds the value.
inline __attribute__((always_inline)) void WriteGfxBool(ThreadedStreamBuffer& stream, bool value)
{
    stream.WriteValueType<uint32_t>(value ? 1u : 0u);
}

template<typename T>
inline __attribute__((always_inline)) T ReadGfxItem(ThreadedStreamBuffer& stream)
{
    T value{};
    stream.ReadValueType(value, GfxItemAlignment<T>());
    return value;
}

inline __attribute__((always_inline)) bool ReadGfxBool(ThreadedStreamBuffer& stream)
{
    return (ReadGfxItem<uint32_t>(stream) & 0xFF) != 0;
}

// An item used in place: valid until the reader releases read space.
template<typename T>
inline __attribute__((always_inline)) const T& ReadGfxItemRef(ThreadedStreamBuffer& stream)
{
    return *static_cast<const T*>(stream.GetReadDataPointer(sizeof(T), GfxItemAlignment<T>()));
}

// An array item of count elements (nothing at all when count is 0; nothing
// either when the stream refuses it, which it reports).
template<typename T>
inline __attribute__((always_inline)) void WriteGfxArray(ThreadedStreamBuffer& stream, const T* values, uint32_t count)
{
    if (count == 0)
        return;
    void* destination = stream.GetWriteDataPointer(sizeof(T) * count, GfxItemAlignment<T>());
    if (destination == nullptr)
        return;
    // The common single element is a copy of known size, made in place
    // rather than by a call.
    if (count == 1)
        memcpy(destination, values, sizeof(T));
    else
        memcpy(destination, values, sizeof(T) * count);
}

template<typename T>
inline __attribute__((always_inline)) const T* ReadGfxArray(ThreadedStreamBuffer& stream, uint32_t count)
{
    if (count == 0)
        return nullptr;
    return static_cast<const T*>(stream.GetReadDataPointer(sizeof(T) * count, GfxItemAlignment<T>()));
}

// A text as a uint32 length L (text length + 1) and an inline block of L bytes with its NUL.
inline void WriteGfxText(ThreadedStreamBuffer& stream, const char* text)
{
    const uint32_t length = static_cast<uint32_t>((text != nullptr ? strlen(text) : 0) + 1);
    stream.WriteValueType<uint32_t>(length);
    char* destination = static_cast<char*>(stream.GetWriteDataPointer(length, 4));
    if (destination == nullptr)
        return;
    if (length > 1)
        memcpy(destination, text, length - 1);
    destination[length - 1] = '\0';
}

inline const char* ReadGfxText(ThreadedStreamBuffer& stream)
{
    const uint32_t length = ReadGfxItem<uint32_t>(stream);
    const char* text = static_cast<const char*>(stream.GetReadDataPointer(length, 4));
    // A writer always ends the text; a zero length could only come from a broken stream.
    return length != 0 && text[length - 1] == '\0' ? text : "";
}

inline void WriteGfxStreamedBlock(ThreadedStreamBuffer& stream, const void* data, uint32_t size)
{
    stream.WriteStreamingData(data, size, 4, kGfxStreamChunkSize);
}

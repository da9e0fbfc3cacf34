#pragma once
// The animator's recorder buffer: per-frame snapshots of an avatar memory
// and a controller memory, each one relocatable block (CopyBlob), with the
// time of the frame counted from the first. Unbounded (capacity 0: the
// array grows) or a ring of at most kMaxFrames frames. Playing a frame hands
// out the stored blocks themselves; the caller copies them where it needs.
// Main thread only.
#include <cstdint>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace anivora
{
namespace animation
{
    struct AvatarMemory;
    struct ControllerMemory;
}
}

struct AvatarFrame
{
    anivora::animation::AvatarMemory* avatarMemory = nullptr;
    anivora::animation::ControllerMemory* controllerMemory = nullptr;
    float time = 0.0F;
};

class AvatarPlayback
{
public:
    enum { kMaxFrames = 10000 };

    explicit AvatarPlayback(const MemLabelId& label);
    virtual ~AvatarPlayback();
    AvatarPlayback(const AvatarPlayback&) = delete;
    AvatarPlayback& operator=(const AvatarPlayback&) = delete;

    // Below 1: unbounded. Above kMaxFrames: clamped, with a warning.
    void Init(int frameCount);
    // Frees every frame; the capacity stays.
    void Clear();
    int NextIndex(int index) const;

    void RecordFrame(float deltaTime, const anivora::animation::AvatarMemory* avatarMemory,
                     const anivora::animation::ControllerMemory* controllerMemory);
    // Chooses the frame for time (the last one not after it, clamped to the
    // first and last) and answers its time; 0 and no outputs when empty.
    float PlayFrame(float time, anivora::animation::AvatarMemory*& avatarMemory, anivora::animation::ControllerMemory*& controllerMemory);

    float CursorTime() const { return TimeAt(m_CursorIndex); }
    float StartTime() const { return TimeAt(m_StartIndex); }
    float StopTime() const { return TimeAt(m_StopIndex); }

    int GetFrameCapacity() const { return m_FrameCapacity; }
    int GetStartIndex() const { return m_StartIndex; }
    int GetStopIndex() const { return m_StopIndex; }
    int GetCursorIndex() const { return m_CursorIndex; }
    size_t GetFrameCount() const { return m_Frames.size(); }
    const AvatarFrame& GetFrame(int index) const { return m_Frames[index]; }
    anivora::memory::Allocator& GetAllocator() { return m_Allocator; }

private:
    float TimeAt(int index) const { return m_CursorIndex < 0 || index < 0 ? -1.0F : m_Frames[index].time; }
    void FreeFrame(AvatarFrame& frame);

    dynamic_array<AvatarFrame> m_Frames;
    int32_t m_FrameCapacity;
    int32_t m_StartIndex;
    int32_t m_StopIndex;
    int32_t m_CursorIndex;
    anivora::memory::AnivoraAllocator m_Allocator;
};

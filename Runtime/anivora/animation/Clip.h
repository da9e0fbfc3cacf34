#pragma once
// A runtime clip: the curves of one animation clip in three stores, sampled
// into one float per curve. Curve indices run through the stores in order:
// streamed 0 .. S-1, dense S .. S+D-1, constant S+D .. S+D+C-1.
//
// Streamed store: a key stream of little-endian 32-bit words. Frames in
// non-decreasing time, each (time float, key count K) then K keys of (curve
// index, c0, c1, c2, c3): 8 + 20 K bytes. A key holds its curve from the
// frame time t0 on: ((c0 x + c1) x + c2) x + c3 with x = t - t0. The stream
// ends with a frame at +infinity without keys.
//
// Dense store: frame-major samples (curve c of frame f at f D + c) at a
// fixed rate from a begin time, linearly interpolated.
//
// Memories carry each instance's seek position: one memory per clip
// instance. A clip is shared read-only. Sampling allocates nothing, locks
// nothing, and reads inside the stores' counts whatever they hold; stored
// clips are trusted only after ValidateClip accepted them.
#include <cstdint>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Serialize/Blobification/OffsetPtr.h"
#include "Runtime/anivora/ValueArray.h"

namespace anivora
{
namespace animation
{
    struct StreamedClip
    {
        DECLARE_SERIALIZE(StreamedClip)
        uint32_t dataSize = 0;  // words
        OffsetPtr<uint32_t> data;
        uint32_t curveCount = 0;
    };

    struct DenseClip
    {
        DECLARE_SERIALIZE(DenseClip)
        int32_t m_FrameCount = 0;
        uint32_t m_CurveCount = 0;
        float m_SampleRate = 0.0F;
        float m_BeginTime = 0.0F;
        uint32_t m_SampleArraySize = 0;
        OffsetPtr<float> m_SampleArray;
    };

    struct ConstantClip
    {
        DECLARE_SERIALIZE(ConstantClip)
        uint32_t curveCount = 0;
        OffsetPtr<float> data;
    };

    struct Clip
    {
        DECLARE_SERIALIZE(Clip)
        StreamedClip m_StreamedClip;
        DenseClip m_DenseClip;
        ConstantClip m_ConstantClip;
        // Null in clips built at run time; older data carries its value binding here.
        OffsetPtr<ValueArrayConstant> m_Binding;
    };

    struct ClipInput
    {
        float m_Time = 0.0F;
    };

    struct ClipOutput
    {
        float* m_Values = nullptr;  // one per curve index; null without curves
    };

    // The current keys of four curves (4 g .. 4 g + 3) side by side, lane by
    // lane, so that one four-lane step evaluates them: each key's frame time
    // and its coefficients c0 .. c3.
    struct StreamedCurveKeyGroup
    {
        float m_Time[4] = {0.0F, 0.0F, 0.0F, 0.0F};
        float m_Coefficients[4][4] = {};  // [coefficient][lane]
    };

    struct StreamedClipMemory
    {
        uint32_t m_CurveCount = 0;
        OffsetPtr<StreamedCurveKeyGroup> m_KeyGroups;  // (count + 3) / 4, all zero when new
        float m_LastTime;       // -infinity when new
        uint32_t m_ReadOffset;  // bytes: the next unread frame
        StreamedClipMemory();
        float KeyTime(uint32_t curve) const { return m_KeyGroups[curve / 4].m_Time[curve % 4]; }
        float& Coefficient(uint32_t curve, int c) const { return m_KeyGroups[curve / 4].m_Coefficients[c][curve % 4]; }
    };

    struct ClipMemory
    {
        StreamedClipMemory m_StreamedClipCache;
        int32_t m_ConstantClipValueCount = 0;
    };

    // The clip's total curve count S + D + C.
    uint32_t GetClipCurveCount(const Clip& clip);

    // All stores empty, no binding; the count is not used (builders fill the stores).
    Clip* CreateClipSimple(uint32_t curveCount, memory::Allocator& allocator);
    // count zeros (none for 0); false when they could not be linked.
    bool CreateConstantClip(ConstantClip& clip, uint32_t count, memory::Allocator& allocator);
    // Frees the three stores' arrays and the clip, not the binding; null does nothing.
    void DestroyClip(Clip* clip, memory::Allocator& allocator);
    void DestroyStreamedClip(StreamedClip& clip, memory::Allocator& allocator);
    void DestroyDenseClip(DenseClip& clip, memory::Allocator& allocator);
    void DestroyConstantClip(ConstantClip& clip, memory::Allocator& allocator);

    // Samples the leading curveCount curves (at least S + D): constants
    // beyond it are left alone by EvaluateClip.
    ClipMemory* CreateClipMemory(const Clip* clip, int32_t curveCount, memory::Allocator& allocator);
    ClipMemory* CreateClipMemory(const Clip* clip, memory::Allocator& allocator);
    bool CreateStreamedClipMemory(const StreamedClip& clip, StreamedClipMemory& memory, memory::Allocator& allocator);
    void DestroyStreamedClipMemory(StreamedClipMemory& memory, memory::Allocator& allocator);
    void DestroyClipMemory(ClipMemory* memory, memory::Allocator& allocator);
    ClipOutput* CreateClipOutput(int32_t count, memory::Allocator& allocator);
    ClipOutput* CreateClipOutput(const Clip* clip, memory::Allocator& allocator);
    // Bytes that always hold CreateClipMemory(clip) and then
    // CreateClipOutput(clip) carved one after the other from one block at
    // any 4-byte aligned start (each record with its alignment's slack); 0
    // when that would not fit a size_t.
    size_t ClipMemoryAndOutputSize(const Clip& clip);
    void DestroyClipOutput(ClipOutput* output, memory::Allocator& allocator);

    // Writes every sampled curve at the input's time, in curve-index order.
    void EvaluateClip(const Clip* clip, const ClipInput* input, ClipMemory* memory, ClipOutput* output);
    // One curve; 0 for an index past the clip's curves.
    float EvaluateClipAtIndex(const Clip* clip, const ClipInput* input, ClipMemory* memory, uint32_t index);
    // out[i] = EvaluateClipAtIndex(clip, input, memory, indices[i]) for i < count,
    // the dense frames around the time found once for all of them.
    void EvaluateClipAtIndices(const Clip* clip, const ClipInput* input, ClipMemory* memory, const uint32_t* indices, uint32_t count,
                               float* out);

    // Brings the curve keys to time: nothing for the last time, a replay
    // from the start for an earlier one, the frames passed for a later one.
    void SeekClip(const StreamedClip& clip, StreamedClipMemory& memory, float time);
    void SampleClip(const StreamedClip& clip, StreamedClipMemory& memory, float time, float* out);
    void SampleClip(const DenseClip& clip, float time, float* out);
    void SampleClip(const ConstantClip& clip, uint32_t count, float* out);
    float SampleClipAtIndex(const StreamedClip& clip, StreamedClipMemory& memory, float time, uint32_t index);
    float SampleClipAtIndex(const DenseClip& clip, float time, uint32_t index);
    float SampleClipAtIndex(const ConstantClip& clip, uint32_t index);

    // After a read: a key stream with room for a first key of every curve,
    // whose frames stay inside its words, name curves below its curve
    // count, do not go back in time and end with the +infinity frame; a
    // dense sample count of frames x curves (at least one frame when it has
    // curves); a valid binding. False with one error naming owner otherwise.
    bool ValidateClip(const Clip& clip, const char* owner);

    template<class TransferFunction>
    void StreamedClip::Transfer(TransferFunction& transfer)
    {
        TransferOffsetPtr(data, dataSize, "data", transfer);
        transfer.Transfer(curveCount, "curveCount");
    }

    template<class TransferFunction>
    void DenseClip::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_FrameCount, "m_FrameCount");
        transfer.Transfer(m_CurveCount, "m_CurveCount");
        transfer.Transfer(m_SampleRate, "m_SampleRate");
        transfer.Transfer(m_BeginTime, "m_BeginTime");
        TransferOffsetPtr(m_SampleArray, m_SampleArraySize, "m_SampleArray", transfer);
    }

    template<class TransferFunction>
    void ConstantClip::Transfer(TransferFunction& transfer)
    {
        TransferOffsetPtr(data, curveCount, "data", transfer);
    }

    template<class TransferFunction>
    void Clip::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_StreamedClip, "m_StreamedClip");
        transfer.Transfer(m_DenseClip, "m_DenseClip");
        transfer.Transfer(m_ConstantClip, "m_ConstantClip");
        TransferOffsetPtrRecord(m_Binding, "m_Binding", transfer, 4);
    }
}
}

template<>
struct SerializeTraits<anivora::animation::StreamedClip> : SerializeTraits<anivora::animation::StreamedClip, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 8 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::animation::DenseClip> : SerializeTraits<anivora::animation::DenseClip, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 20 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::animation::ConstantClip> : SerializeTraits<anivora::animation::ConstantClip, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 4 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::animation::Clip> : SerializeTraits<anivora::animation::Clip, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 36 };
    static bool MightContainPPtr() { return false; }
};
